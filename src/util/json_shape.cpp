// The catalogue of record shapes (see json_shape.hpp).
#include "util/json_shape.hpp"

#include <utility>

namespace vc::json::shape {

Type scalar(Type::Kind kind, std::string_view name) { return Type{kind, name}; }

// Wraps t as the single element of a list; write_type reads that element back through
// item.front().
Type list_of(Type t) {
  Type out{Type::Kind::list};
  out.item.push_back(std::move(t));
  return out;
}

Type nullable(Type t) {
  // An already nullable type is returned as is, so nullable(nullable(x)) has one level, not two.
  if (t.kind == Type::Kind::nullable) return t;
  Type out{Type::Kind::nullable};
  out.item.push_back(std::move(t));
  return out;
}

// Linear search by name, first match wins; the pointer points into records and stops being valid
// once records grows and reallocates.
const RecordShape* Catalogue::find(std::string_view name) const {
  for (const RecordShape& r : records)
    if (r.name == name) return &r;
  return nullptr;
}

// record() compares identities as pointers, so a second hand record of this name passes without a
// clash only when it passes the same character pointer. The given fields are moved in whole as the
// record's fields.
Type Catalogue::hand_record(std::string_view name, std::vector<FieldShape> fields) {
  // A hand-declared record has no table: its name is its identity.
  return record(name, name.data(), false, true, [&](std::vector<FieldShape>& out) { out = std::move(fields); });
}

Type Catalogue::tagged_union(std::string_view name, std::string_view tag, std::span<const std::string_view> names,
                             std::vector<Type> variants) {
  Type t{Type::Kind::union_, name};
  // A union already in the catalogue is kept as first declared; the new tag names and variants are
  // not checked against it.
  for (const UnionShape& u : unions)
    if (u.name == name) return t;
  if (names.size() != variants.size())
    clashes.push_back("the union " + std::string(name) + " needs one variant per tag name");
  UnionShape u{name, tag, {}};
  // Pairs tags and variants up to the shorter of the two lists, after any mismatch is noted above.
  for (std::size_t i = 0; i < variants.size() && i < names.size(); ++i) {
    RecordShape* r = nullptr;
    // Finds the catalogued record of this variant; a variant that is not a record type never
    // matches.
    for (RecordShape& s : records)
      if (variants[i].kind == Type::Kind::record && s.name == variants[i].name) r = &s;
    // A variant already tagged by another union, or twice in this one, is reported and left out,
    // since a record carries only one tag member.
    if (!r || !r->tag_name.empty()) {
      clashes.push_back("a variant of " + std::string(name) + " is not a record of its own");
      continue;
    }
    // The tag is stored on the record itself, so write() prints it under that record's tag;
    // u.variants keeps the order of the tag names.
    r->tag_name = tag;
    r->tag_value = names[i];
    u.variants.push_back(r->name);
  }
  // Added even when some variants were skipped, so the union lists only the records that took its
  // tag.
  unions.push_back(std::move(u));
  return t;
}

namespace {

void write_type(Writer& w, const Type& t) {
  using K = Type::Kind;
  switch (t.kind) {
    case K::text: return w.string("str");
    case K::boolean: return w.string("bool");
    case K::bytes: return w.string("bytes");
    case K::any: return w.string("any");
    case K::integer:
    // Integers and floats write their stored name, such as "u8" or "f64", as a plain string.
    case K::number: return w.string(t.name);
    case K::list:
    case K::map:
    case K::nullable:
      w.begin_object();
      w.key(t.kind == K::list ? "list" : t.kind == K::map ? "map" : "nullable");
      // Needs one element in item; a list of the record SubgraphFact writes {"list": {"record":
      // "SubgraphFact"}}.
      write_type(w, t.item.front());
      return w.end_object();
    case K::record:
    case K::union_:
      w.begin_object();
      w.member(t.kind == K::record ? "record" : "union", t.name);
      return w.end_object();
    case K::vocabulary:
      w.begin_object();
      w.key("vocabulary");
      w.begin_array();
      for (std::string_view n : t.names) w.string(n);
      w.end_array();
      return w.end_object();
  }
}

constexpr std::string_view presence_name(Presence p) {
  switch (p) {
    case Presence::Required: return "required";
    case Presence::Optional: return "optional";
    case Presence::Nullable: return "nullable";
    case Presence::Defaulted: return "defaulted";
  }
  // Reached only for a value outside the four enumerators.
  return "required";
}

}  // namespace

std::string Catalogue::write() const {
  std::string out;
  Writer w(out);
  w.begin_object();
  w.key("records");
  w.begin_array();
  // Records are written in catalogue order, which record() keeps as dependency order.
  for (const RecordShape& r : records) {
    w.begin_object();
    w.member("name", r.name);
    w.member("origin", r.hand ? "hand" : "table");
    w.member("deny_unknown", r.deny_unknown);
    w.key("tag");
    // Only union variants have a tag name; every other record writes null.
    if (r.tag_name.empty()) {
      w.null();
    } else {
      w.begin_object();
      w.member("name", r.tag_name);
      w.member("value", r.tag_value);
      w.end_object();
    }
    w.key("fields");
    w.begin_array();
    for (const FieldShape& f : r.fields) {
      w.begin_object();
      w.member("name", f.name);
      w.key("type");
      write_type(w, f.type);
      w.member("presence", presence_name(f.presence));
      w.key("default");
      // The fallback is already JSON text but is written as a JSON string, so a default of 0
      // appears as "0".
      if (f.presence == Presence::Defaulted) {
        w.string(f.fallback);
      } else {
        w.null();
      }
      w.member("omitted_when_written", f.omitted_when_written);
      w.end_object();
    }
    w.end_array();
    w.end_object();
  }
  w.end_array();
  w.key("unions");
  w.begin_array();
  for (const UnionShape& u : unions) {
    w.begin_object();
    w.member("name", u.name);
    w.member("tag", u.tag);
    w.key("variants");
    w.begin_array();
    for (std::string_view v : u.variants) w.string(v);
    w.end_array();
    w.end_object();
  }
  w.end_array();
  w.key("aliases");
  w.begin_array();
  for (const AliasShape& a : aliases) {
    w.begin_object();
    w.member("name", a.name);
    w.key("type");
    write_type(w, a.type);
    w.end_object();
  }
  w.end_array();
  w.end_object();
  return out;
}

}  // namespace vc::json::shape
