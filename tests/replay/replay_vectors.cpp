// Replays every known-answer vector of vectors/*.json through the JSON call surface
// (vc_call.h), where no Python runs: under qemu, under wine, under the sanitizers.
// Each vector's args and kwargs go to vc_call as written; its result or error must come
// back exactly (the same comparison as tools/vectors/format.py: the same types, members
// in the same order, doubles bit for bit, texts byte for byte), and a check is run as
// docs/VECTORS.md describes it (sealed blobs opened through vc_call's decrypt).
//
//   vc_replay_vectors <vectors dir or file>... [--verbose]
//
// Prints one line per failing vector and a summary; exit status 1 on any failure.
#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "capi/source.hpp"
#include "capi/vc_call.h"
#include "util/codec.hpp"
#include "util/json.hpp"

namespace {

using vc::capi::Source;
using vc::json::Array;
using vc::json::Member;
using vc::json::Object;
using vc::json::Value;

// A value and the text it was read from.
struct Ref {
  // The value must have been parsed from this source's text, since show and same ask the source
  // for the value's literal and whether it was written as an integer.
  const Value& v;
  const Source& src;
};

// Scans the members in order and returns the first with this key, so a duplicate key yields its
// first value; a non-object or a missing key gives nullptr.
const Value* member(const Value& v, std::string_view key) {
  const Object* o = v.as_object();
  if (!o) return nullptr;
  for (const Member& m : *o)
    if (m.key == key) return &m.value;
  return nullptr;
}

// A tag is the key of an object with exactly one member: {"lsh_hasher": {...}} gives "lsh_hasher",
// while {} or a two-member object gives an empty view.
std::string_view tag_of(const Value& v) {
  const Object* o = v.as_object();
  return o && o->size() == 1 ? std::string_view((*o)[0].key) : std::string_view();
}

// Shows the value as written in its source, cut to its first 200 bytes with "..." appended so that
// a failure line stays short.
std::string show(Ref r) {
  std::string_view lit = r.src.literal(r.v);
  if (lit.size() > 200) return std::string(lit.substr(0, 200)) + "...";
  return std::string(lit);
}

// Two values are the same: the same kinds (an integer literal is not a double),
// integers by their digits, doubles bit for bit, texts byte for byte, arrays and
// objects member by member in order. In the tagged encoding an instance's properties
// ({"lsh_hasher": {...}}) may come in any order.
bool same(Ref a, Ref b, bool tagged) {
  // Numbers are compared before kinds, and whether a number is an integer comes from its literal
  // text, so 1 and 1.0 are never the same even where both parse to the same value.
  const bool a_num = a.v.is_number(), b_num = b.v.is_number();
  if (a_num || b_num) {
    if (!a_num || !b_num) return false;
    const bool a_int = a.src.is_integer_literal(a.v), b_int = b.src.is_integer_literal(b.v);
    if (a_int != b_int) return false;
    if (a_int) {
      // Both the signed and the unsigned readings must agree. When either value does not fit a
      // 64-bit integer, the literal texts decide, digit for digit.
      if (a.v.is_integer() && b.v.is_integer()) return a.v.as_i64() == b.v.as_i64() && a.v.as_u64() == b.v.as_u64();
      return a.src.literal(a.v) == b.src.literal(b.v);
    }
    // Comparing bit patterns makes 0.0 (all bits clear) differ from -0.0 (only bit 63 set),
    // although == would call them equal.
    return std::bit_cast<std::uint64_t>(*a.v.as_f64()) == std::bit_cast<std::uint64_t>(*b.v.as_f64());
  }
  if (a.v.kind() != b.v.kind()) return false;
  switch (a.v.kind()) {
    case Value::Kind::null: return true;
    case Value::Kind::boolean: return a.v.as_bool() == b.v.as_bool();
    case Value::Kind::string: return a.v.as_str() == b.v.as_str();
    case Value::Kind::array: {
      const Array &x = *a.v.as_array(), &y = *b.v.as_array();
      if (x.size() != y.size()) return false;
      for (std::size_t i = 0; i < x.size(); ++i)
        if (!same({x[i], a.src}, {y[i], b.src}, tagged)) return false;
      return true;
    }
    // Objects leave the switch and are compared below; any other kind is never the same.
    case Value::Kind::object: break;
    default: return false;
  }
  const Object &x = *a.v.as_object(), &y = *b.v.as_object();
  if (x.size() != y.size()) return false;
  // Only when both sides carry the lsh_hasher tag are the properties matched by key. Equal counts
  // plus every key of x found in y make it an order-free comparison. Other objects compare
  // position by position.
  if (tagged && tag_of(a.v) == "lsh_hasher" && tag_of(b.v) == "lsh_hasher") {
    const Value &px = x[0].value, &py = y[0].value;
    if (!px.as_object() || !py.as_object() || px.as_object()->size() != py.as_object()->size()) return false;
    for (const Member& m : *px.as_object()) {
      const Value* other = member(py, m.key);
      if (!other || !same({m.value, a.src}, {*other, b.src}, tagged)) return false;
    }
    return true;
  }
  for (std::size_t i = 0; i < x.size(); ++i)
    if (x[i].key != y[i].key || !same({x[i].value, a.src}, {y[i].value, b.src}, tagged)) return false;
  return true;
}

// One call through the C ABI; the answer parsed.
struct Answer {
  // The raw answer is kept for failure messages and for the Source that reads literals out of it.
  std::string text;
  vc::json::Value value;
};

// The views are copied into std::string to get NUL-terminated C strings. The answer buffer is
// owned by a unique_ptr that releases it through vc_free on every return path. A null kwargs
// passes no keyword arguments.
bool call(std::string_view function, std::string_view args, const char* kwargs, Answer& out, std::string& problem) {
  std::unique_ptr<char, void (*)(char*)> answer(vc_call(std::string(function).c_str(), std::string(args).c_str(), kwargs),
                                                &vc_free);
  if (!answer) {
    problem = "vc_call returned NULL";
    return false;
  }
  // The text is copied out before parsing, so the buffer can be freed when the function returns.
  out.text = answer.get();
  auto parsed = vc::json::parse(out.text);
  if (!parsed) {
    problem = "the answer is not JSON: " + parsed.error().to_string();
    return false;
  }
  out.value = std::move(*parsed);
  return true;
}

// The whole text must match, not just a part of it. A pattern that fails to compile counts as no
// match instead of throwing out of the replay.
bool full_match(std::string_view pattern, std::string_view text) {
  try {
    return std::regex_match(text.begin(), text.end(), std::regex(pattern.begin(), pattern.end()));
  } catch (const std::regex_error&) {
    return false;
  }
}

// A sealed blob: nonce (24) || tag (16) || ciphertext, opening under the key to the text.
void check_sealed(const Value& got, const Value& want, std::string_view encoding, std::vector<std::string>& problems) {
  // A non-string result or a failed decode is reported and stops the check.
  const auto text = got.as_str();
  if (!text) return problems.push_back("expected a text");
  auto raw = encoding == "hex" ? vc::codec::hex_decode(*text) : vc::codec::base64_decode(*text);
  if (!raw) return problems.push_back("not " + std::string(encoding));
  // The expectation must carry a plaintext string and a key object with a hex string; these
  // lookups are not checked for null.
  const auto plaintext = member(want, "plaintext")->as_str();
  // 24 nonce bytes plus 16 tag bytes make 40. A 5-byte plaintext, for example, must seal to 45 raw
  // bytes.
  if (raw->size() != 40 + plaintext->size()) return problems.push_back("sealed length " + std::to_string(raw->size()));
  std::string key = "{\"hex\":\"" + std::string(*member(*member(want, "key"), "hex")->as_str()) + "\"}";
  // Whatever the blob's own encoding, it is re-encoded as base64 and passed with the key as
  // {"hex": ...} to the library's decrypt.
  std::string args = "[\"" + vc::codec::base64_encode(*raw) + "\"," + key + "]";
  Answer opened;
  std::string problem;
  if (!call("decrypt", args, nullptr, opened, problem)) return problems.push_back(problem);
  const Value* result = member(opened.value, "result");
  if (!result || result->as_str() != plaintext) problems.push_back("does not open to its text: " + opened.text);
}

// The fields of a protobuf message in order: number and value (a varint as an integer, a
// 64-bit field as a double, a length-delimited field as bytes).
struct Field {
  // Only the member selected by the wire type holds the value: varint for 0, f64 for 1, bytes for
  // 2.
  std::uint64_t number = 0;
  int wire = 0;
  std::uint64_t varint = 0;
  double f64 = 0;
  vc::Bytes bytes;
};

// Decodes the whole buffer and returns false on any truncation or unsupported wire type; on
// failure out may already hold the fields read so far.
bool read_fields(const vc::Bytes& data, std::vector<Field>& out) {
  std::size_t i = 0;
  // Base-128 varint with the low group first. The loop stops after ten bytes (shift 63), so a
  // longer run of continuation bits fails.
  auto varint = [&](std::uint64_t& v) {
    v = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      if (i >= data.size()) return false;
      const std::uint8_t b = data[i++];
      v |= std::uint64_t(b & 0x7f) << shift;
      if (!(b & 0x80)) return true;
    }
    return false;
  };
  while (i < data.size()) {
    std::uint64_t key = 0;
    if (!varint(key)) return false;
    Field f;
    // The key packs the field number above three wire-type bits: 0x08 is field 1, wire 0, and 0x12
    // is field 2, wire 2.
    f.number = key >> 3;
    f.wire = static_cast<int>(key & 7);
    if (f.wire == 0) {
      if (!varint(f.varint)) return false;
    } else if (f.wire == 1) {
      if (data.size() - i < 8) return false;
      std::uint64_t bits = 0;
      // The first byte becomes the least significant. The bytes 00 00 00 00 00 00 f0 3f give
      // 0x3ff0000000000000, which is 1.0.
      for (int b = 7; b >= 0; --b) bits = bits << 8 | data[i + static_cast<std::size_t>(b)];
      f.f64 = std::bit_cast<double>(bits);
      i += 8;
    } else if (f.wire == 2) {
      std::uint64_t n = 0;
      // Comparing against the bytes left, rather than computing i + n, keeps a huge length from
      // wrapping around.
      if (!varint(n) || n > data.size() - i) return false;
      f.bytes.assign(data.begin() + static_cast<std::ptrdiff_t>(i), data.begin() + static_cast<std::ptrdiff_t>(i + n));
      i += n;
    } else {
      // Wire types 3, 4 and 5 (groups and 32-bit fields) are not read, and they make the whole
      // buffer unreadable.
      return false;
    }
    out.push_back(std::move(f));
  }
  return true;
}

// A field's value in the tagged encoding, as text.
std::string field_text(const Field& f) {
  // NaN and the infinities have no JSON number form, so they are written as {"float": ...} tags to
  // match the tagged encoding of the expected values.
  if (f.wire == 0) return std::to_string(f.varint);
  if (f.wire == 2) return "{\"hex\":\"" + vc::codec::hex_encode(f.bytes) + "\"}";
  if (std::isnan(f.f64)) return "{\"float\":\"nan\"}";
  if (std::isinf(f.f64)) return f.f64 > 0 ? "{\"float\":\"inf\"}" : "{\"float\":\"-inf\"}";
  std::string out;
  vc::json::Writer(out).number(f.f64);
  return out;
}

// Expectations are [number, expectation] pairs in field order. Each expectation is equals, matches
// or member. A member expectation looks up a named string in members (nullptr when there is no
// enclosing object, which makes every member expectation fail). With "as":"hex" that string is
// decoded before the bytes are compared.
void check_protobuf(const vc::Bytes& data, const Value& expectations, const Source& src, const Value* members,
                    std::vector<std::string>& problems) {
  std::vector<Field> got;
  if (!read_fields(data, got)) return problems.push_back("unreadable protobuf");
  const Array& want = *expectations.as_array();
  if (got.size() != want.size()) return problems.push_back("fields differ in number");
  for (std::size_t k = 0; k < got.size(); ++k) {
    const Array& pair = *want[k].as_array();
    const Field& f = got[k];
    const std::string where = "field " + std::to_string(f.number);
    if (pair[0].as_u64() != f.number) {
      problems.push_back(where + ": expected field " + show({pair[0], src}));
      continue;
    }
    const Value& e = pair[1];
    if (const Value* equals = member(e, "equals")) {
      const std::string text = field_text(f);
      // The field's text gets its own Source, because same reads literals from the text each value
      // came from.
      const Source field_src(text);
      auto value = vc::json::parse(text);
      if (!value || !same({*value, field_src}, {*equals, src}, true))
        problems.push_back(where + ": expected " + show({*equals, src}) + ", got " + text);
    } else if (const Value* matches = member(e, "matches")) {
      if (!full_match(*matches->as_str(), vc::as_chars(f.bytes))) problems.push_back(where + ": does not match");
    } else if (const Value* name = member(e, "member")) {
      const Value* m = members ? member(*members, *name->as_str()) : nullptr;
      const Value* as = member(e, "as");
      vc::Bytes want_bytes;
      if (m && m->as_str()) {
        if (as && as->as_str() == "hex") {
          auto decoded = vc::codec::hex_decode(*m->as_str());
          if (decoded) want_bytes = *decoded;
        } else {
          want_bytes.assign(m->as_str()->begin(), m->as_str()->end());
        }
      }
      if (!m || want_bytes != f.bytes) problems.push_back(where + ": not the member " + std::string(*name->as_str()));
    } else {
      problems.push_back(where + ": unknown expectation");
    }
  }
}

// The result must be a string holding a JSON object whose members appear in exactly the listed
// order. Each listed entry is [name, expectation], where the expectation is equals (untagged),
// matches, sealed or protobuf.
void check_json_members(const Value& got, const Value& check, const Source& src, std::vector<std::string>& problems) {
  const auto text = got.as_str();
  if (!text) return problems.push_back("expected JSON text");
  auto parsed = vc::json::parse(*text);
  if (!parsed || !parsed->as_object()) return problems.push_back("not a JSON object");
  const Source text_src(*text);
  const Object& members = *parsed->as_object();
  const Array& wanted = *member(check, "members")->as_array();
  // When the counts differ, no member is checked at all.
  if (members.size() != wanted.size()) return problems.push_back("members differ in number");
  for (std::size_t k = 0; k < wanted.size(); ++k) {
    const Array& pair = *wanted[k].as_array();
    const std::string name(*pair[0].as_str());
    if (members[k].key != name) {
      problems.push_back("member " + std::to_string(k) + " is " + members[k].key + ", expected " + name);
      continue;
    }
    const Value& value = members[k].value;
    const Value& e = pair[1];
    if (const Value* equals = member(e, "equals")) {
      if (!same({value, text_src}, {*equals, src}, false))
        problems.push_back(name + ": expected " + show({*equals, src}) + ", got " + show({value, text_src}));
    } else if (const Value* matches = member(e, "matches")) {
      if (!value.as_str() || !full_match(*matches->as_str(), *value.as_str()))
        problems.push_back(name + ": does not match");
    } else if (const Value* sealed = member(e, "sealed")) {
      std::vector<std::string> inner;
      check_sealed(value, *sealed, *member(*sealed, "encoding")->as_str(), inner);
      for (auto& p : inner) problems.push_back(name + ": " + p);
    } else if (const Value* fields = member(e, "protobuf")) {
      vc::Bytes bytes;
      // The bytes arrive as a JSON array of integers. [8, 300] fails at 300, and so does a
      // negative or non-integer element.
      bool ok = value.as_array() != nullptr;
      if (ok)
        for (const Value& b : *value.as_array()) {
          auto byte = b.as_u64();
          if (!byte || *byte > 255) {
            ok = false;
            break;
          }
          bytes.push_back(static_cast<std::uint8_t>(*byte));
        }
      if (!ok) {
        problems.push_back(name + ": expected an array of byte values");
        continue;
      }
      std::vector<std::string> inner;
      // The whole parsed object is passed, so a field's member expectation can name another member
      // of the same JSON text.
      check_protobuf(bytes, *fields, src, &*parsed, inner);
      for (auto& p : inner) problems.push_back(name + ": " + p);
    } else {
      problems.push_back(name + ": unknown expectation");
    }
  }
}

struct Tally {
  // Counts vectors, except that a file that cannot be read as a vectors file adds one failure of
  // its own.
  std::size_t passed = 0, failed = 0;
};

// Arguments are forwarded as their literal text from the file, not re-serialised, so vc_call sees
// them exactly as written. An expected error takes precedence over a result, and a result over a
// check.
void replay_file(const std::filesystem::path& path, bool verbose, Tally& tally) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  const std::string text = buffer.str();
  auto file = vc::json::parse(text);
  if (!file || !member(*file, "vectors")) {
    std::printf("%s: not a vectors file\n", path.string().c_str());
    ++tally.failed;
    return;
  }
  const Source src(text);
  for (const Value& vector : *member(*file, "vectors")->as_array()) {
    const std::string id(*member(vector, "id")->as_str());
    const std::string function(*member(vector, "function")->as_str());
    const Value* args = member(vector, "args");
    const Value* kwargs = member(vector, "kwargs");
    // The string is held in a variable so that the pointer from c_str stays valid for the whole
    // call.
    const std::string kwargs_text = kwargs ? std::string(src.literal(*kwargs)) : std::string();
    std::vector<std::string> problems;
    Answer answer;
    std::string problem;
    if (!call(function, src.literal(*args), kwargs ? kwargs_text.c_str() : nullptr, answer, problem)) {
      problems.push_back(problem);
    } else {
      const Source answer_src(answer.text);
      const Value* result = member(answer.value, "result");
      const Value* error = member(answer.value, "error");
      if (const Value* want_error = member(vector, "error")) {
        // Errors compare untagged. An answer that has a result where an error was expected fails
        // here.
        if (!error || !same({*error, answer_src}, {*want_error, src}, false))
          problems.push_back("expected the error " + show({*want_error, src}) + ", got " + answer.text);
      } else if (!result) {
        problems.push_back("unexpected " + answer.text);
      } else if (const Value* want = member(vector, "result")) {
        if (!same({*result, answer_src}, {*want, src}, true))
          problems.push_back("expected " + show({*want, src}) + ", got " + show({*result, answer_src}));
      } else if (const Value* check = member(vector, "check")) {
        const std::string_view kind = *member(*check, "kind")->as_str();
        if (kind == "sealed") {
          // A top-level sealed check always decodes base64, unlike the nested one, which takes the
          // encoding from the vector.
          check_sealed(*result, *check, "base64", problems);
        } else if (kind == "json_members") {
          check_json_members(*result, *check, src, problems);
        } else if (kind == "protobuf_fields") {
          vc::Bytes bytes;
          // The bytes to check come from a {"hex": ...} result object.
          const Value* hex = member(*result, "hex");
          auto decoded = hex && hex->as_str() ? vc::codec::hex_decode(*hex->as_str()) : vc::codec::hex_decode("?");
          if (!decoded)
            problems.push_back("expected bytes");
          else
            check_protobuf(*decoded, *member(*check, "fields"), src, nullptr, problems);
        } else {
          problems.push_back("unknown check kind " + std::string(kind));
        }
      } else {
        problems.push_back("the vector has no outcome");
      }
    }
    if (problems.empty()) {
      ++tally.passed;
      if (verbose) std::printf("ok   %s\n", id.c_str());
    } else {
      ++tally.failed;
      std::printf("FAIL %s (%s)\n", id.c_str(), path.filename().string().c_str());
      for (const std::string& p : problems) std::printf("     %s\n", p.c_str());
    }
  }
}

}  // namespace

// --verbose may appear anywhere among the arguments. A directory is scanned non-recursively for
// *.json files, while any other path is replayed as given.
int main(int argc, char** argv) {
  bool verbose = false;
  std::vector<std::filesystem::path> files;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--verbose") {
      verbose = true;
      continue;
    }
    const std::filesystem::path p(argv[i]);
    if (std::filesystem::is_directory(p)) {
      for (const auto& entry : std::filesystem::directory_iterator(p))
        if (entry.path().extension() == ".json") files.push_back(entry.path());
    } else {
      files.push_back(p);
    }
  }
  // Sorting makes the order of output independent of argument order and of the directory listing
  // order.
  std::sort(files.begin(), files.end());
  // Exit status 2 tells a usage error apart from failing vectors.
  if (files.empty()) {
    std::fprintf(stderr, "usage: vc_replay_vectors <vectors dir or file>... [--verbose]\n");
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  Tally tally;
  for (const auto& f : files) replay_file(f, verbose, tally);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%zu vectors in %zu files: %zu passed, %zu failed (%.2f s)\n", tally.passed + tally.failed, files.size(),
              tally.passed, tally.failed, seconds);
  // Any failed vector or unreadable file gives exit status 1.
  return tally.failed == 0 ? 0 : 1;
}
