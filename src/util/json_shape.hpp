// The shapes of JSON records, read from the same field tables (Record<T>) that the reader
// and the writer use, so a description cannot drift from what the code reads and writes.
//
//   json::shape::Catalogue c;
//   json::shape::Type t = json::shape::describe<std::vector<search::SubgraphFact>>(c);
//   // t: a list of the record SubgraphFact; c.records: SubgraphFact and its fields
//   std::string text = c.write();  // the catalogue as JSON (format below)
//
// describe<T> walks T as the reader does: a record is its fields in table order (name,
// type, presence, the default of a field_or / defaulted field, whether the writer may leave
// it out); a vocabulary is its names in declaration order; std::optional<T> is "T or null";
// vectors are lists, string maps are maps, json::Value is any JSON. A type with a Custom<T>
// hook reads and writes its JSON by hand, so the hook states its shape beside its reader:
//
//   static json::shape::Type shape(json::shape::Catalogue& c);
//
// usually a tagged union (Catalogue::tagged_union) of records described from their tables,
// with the hook's own tag names. The catalogue marks such shapes "hand"; records declared
// only for a text written by hand (Catalogue::hand_record) are marked the same way.
//
// The catalogue as JSON (`write`):
//   {"records": [{"name": "SubgraphFact", "origin": "table", "deny_unknown": false,
//                 "tag": null,              // or {"name": "type", "value": "skip_new"} for a variant
//                 "fields": [{"name": "id", "type": "str", "presence": "required",
//                             "default": null, "omitted_when_written": false}, ...]}, ...],
//    "unions": [{"name": "ResolutionAction", "tag": "type", "variants": ["NoContradiction", ...]}],
//    "aliases": [{"name": "SubgraphFactsJson", "type": {"list": {"record": "SubgraphFact"}}}]}
// A type is "str", "bool", "bytes", "any", an integer ("u8" ... "i64"), a float ("f32",
// "f64"), {"list": T}, {"map": T} (string keys), {"nullable": T}, {"record": name},
// {"union": name} or {"vocabulary": [names]}. Records come in dependency order: every
// record after the records its fields name. presence is "required", "optional" (absent or
// null reads as absent; left out when absent), "nullable" (as optional, but written as
// null) or "defaulted" (absent reads as the default, given as JSON text).
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "util/json.hpp"

namespace vc::json::shape {

struct Type {
  enum class Kind : std::uint8_t {
    text, boolean, bytes, any, integer, number, list, map, nullable, record, union_, vocabulary
  };
  Type() = default;
  Type(Kind k, std::string_view n = {}) : kind(k), name(n) {}  // NOLINT(google-explicit-constructor)
  Kind kind = Kind::any;
  std::string_view name{};                 // integer, number: "u8".."i64", "f32", "f64"; record, union: its name
  std::vector<Type> item{};                // list, map, nullable: the element (one)
  std::span<const std::string_view> names{};  // vocabulary: the names in declaration order
};

struct FieldShape {
  FieldShape(std::string_view n, Type t, Presence p = Presence::Required)
      : name(n), type(std::move(t)), presence(p) {}
  std::string_view name;
  Type type;
  Presence presence = Presence::Required;
  std::string fallback;            // the default as JSON text (defaulted fields); empty otherwise
  bool omitted_when_written = false;  // the writer leaves the member out in some cases
};

struct RecordShape {
  std::string_view name;
  std::vector<FieldShape> fields;
  bool deny_unknown = false;
  bool hand = false;  // read or written by hand, not from a field table
  std::string_view tag_name{}, tag_value{};  // a variant of a tagged union: its tag member
  const void* identity = nullptr;  // the field table (one per record type)
};

struct UnionShape {
  std::string_view name;
  std::string_view tag;
  std::vector<std::string_view> variants;  // record names, in the order of the tag names
};

struct AliasShape {
  std::string_view name;
  Type type;
};

struct Catalogue {
  std::vector<RecordShape> records;
  std::vector<UnionShape> unions;
  std::vector<AliasShape> aliases;
  // Names that two different types claim, and records that contain themselves (faults of
  // the tables; the module refuses to load).
  std::vector<std::string> clashes;
  std::vector<std::string_view> open;  // the records being described

  const RecordShape* find(std::string_view name) const;
  // Adds a record (once per name); `fill` appends its fields.
  template <class Fill>
  Type record(std::string_view name, const void* identity, bool deny_unknown, bool hand, Fill&& fill);
  // A record declared for a text that is written or read by hand.
  Type hand_record(std::string_view name, std::vector<FieldShape> fields);
  // A union tagged by the member `tag`: variant i has the tag value names[i] and the
  // members of the record described by variants[i] (a record type), other than the tag.
  Type tagged_union(std::string_view name, std::string_view tag, std::span<const std::string_view> names,
                    std::vector<Type> variants);
  void alias(std::string_view name, Type type) { aliases.push_back({name, std::move(type)}); }

  std::string write() const;
};

Type scalar(Type::Kind kind, std::string_view name = {});
Type list_of(Type t);
Type nullable(Type t);

template <class T>
Type describe(Catalogue& c);

template <class T>
concept shaped_custom = requires(Catalogue& c) {
  { Custom<T>::shape(c) } -> std::same_as<Type>;
};

// A field of a table as its shape.
template <class F>
FieldShape field_shape(const F& f, Catalogue& c) {
  using M = typename F::member_type;
  FieldShape out(f.name, describe<M>(c), f.presence);
  if (f.presence == Presence::Defaulted) {
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(f.fallback)>, NoDefault>) {
      out.fallback = write(M{});
    } else {
      out.fallback = write(static_cast<M>(f.fallback));
    }
  }
  out.omitted_when_written = f.presence == Presence::Optional || f.skip != nullptr || f.skip_fallback;
  return out;
}

template <class Fill>
Type Catalogue::record(std::string_view name, const void* identity, bool deny_unknown, bool hand, Fill&& fill) {
  Type t{Type::Kind::record, name};
  for (const RecordShape& r : records) {
    if (r.name != name) continue;
    if (r.identity != identity) clashes.push_back("two records are named " + std::string(name));
    return t;
  }
  for (std::string_view o : open) {
    if (o != name) continue;
    clashes.push_back("the record " + std::string(name) + " contains itself");
    return t;
  }
  RecordShape r{name, {}, deny_unknown, hand, {}, {}, identity};
  open.push_back(name);
  fill(r.fields);  // nested records first: the catalogue stays in dependency order
  open.pop_back();
  records.push_back(std::move(r));
  return t;
}

template <class T>
Type describe(Catalogue& c) {
  using K = Type::Kind;
  if constexpr (custom_type<T>) {
    static_assert(shaped_custom<T>, "a Custom<T> hook states its shape: static Type shape(Catalogue&)");
    return Custom<T>::shape(c);
  } else if constexpr (std::is_same_v<T, Value>) {
    return scalar(K::any);
  } else if constexpr (detail::is_optional<T>::value) {
    return nullable(describe<typename T::value_type>(c));
  } else if constexpr (vocabulary_type<T>) {
    Type t{K::vocabulary};
    t.names = std::span<const std::string_view>(Vocabulary<T>::names);
    return t;
  } else if constexpr (detail::is_text<T>::value) {
    return scalar(K::text);
  } else if constexpr (std::is_same_v<T, bool>) {
    return scalar(K::boolean);
  } else if constexpr (std::is_arithmetic_v<T>) {
    return scalar(std::is_floating_point_v<T> ? K::number : K::integer, detail::number_name<T>());
  } else if constexpr (detail::is_vector<T>::value) {
    return list_of(describe<typename T::value_type>(c));
  } else if constexpr (detail::is_string_map<T>::value) {
    Type t{K::map};
    t.item.push_back(describe<typename T::mapped_type>(c));
    return t;
  } else if constexpr (record_type<T>) {
    return c.record(Record<T>::name, &Record<T>::fields, detail::denies_unknown<T>(), false,
                    [&](std::vector<FieldShape>& fields) {
                      std::apply([&](const auto&... f) { (fields.push_back(field_shape(f, c)), ...); },
                                 Record<T>::fields);
                    });
  } else {
    static_assert(detail::always_false<T>, "this type has no JSON form");
  }
}

// The std::variant V as a union tagged by the member `tag`: alternative i has the tag
// value names[i] and the members of its record (one with no fields for a bare tag).
template <class V>
Type tagged_union_of(Catalogue& c, std::string_view name, std::string_view tag,
                     std::span<const std::string_view> names) {
  return [&]<class... A>(std::variant<A...>*) {
    return c.tagged_union(name, tag, names, std::vector<Type>{describe<A>(c)...});
  }(static_cast<V*>(nullptr));
}

// describe<T> as a function pointer, for tables of shapes.
template <class T>
Type shape_of(Catalogue& c) {
  return describe<T>(c);
}

}  // namespace vc::json::shape
