// The JSON frame's readers and writers (see frame.hpp).
#include "capi/frame.hpp"

#include <cmath>
#include <cstring>
#include <limits>

#include "util/codec.hpp"
#include "util/number_format.hpp"

namespace vc::capi {

// A tag is the single key of an object with exactly one member. A non-object, an empty object or
// one with several members gives an empty view, which matches no tag.
std::string_view tag_of(const json::Value& v) {
  const json::Object* o = v.as_object();
  if (!o || o->size() != 1) return {};
  return (*o)[0].key;
}

// Gives the type name used in TypeError messages. A floating value that the source wrote as an
// integer literal counts as "int". Objects are named by their tag, so {"hex": ...} is "bytes" and
// an untagged object is "dict".
std::string_view type_name(const json::Value& v, const Source& src) {
  switch (v.kind()) {
    case json::Value::Kind::null: return "NoneType";
    case json::Value::Kind::boolean: return "bool";
    case json::Value::Kind::integer:
    case json::Value::Kind::unsigned_integer: return "int";
    case json::Value::Kind::floating: return src.is_integer_literal(v) ? "int" : "float";
    case json::Value::Kind::string: return "str";
    case json::Value::Kind::array: return "list";
    case json::Value::Kind::object: break;
  }
  const std::string_view tag = tag_of(v);
  if (tag == "hex") return "bytes";
  if (tag == "float") return "float";
  if (tag == "floats") return "list";
  if (tag == "lsh_hasher") return "LshHasher";
  return "dict";
}

// Each fail_* helper stores the fault through the context and returns false, so readers can end
// with return fail_....
bool fail_type(const ArgContext& c, std::string_view expected, const json::Value& got) {
  *c.fault = Fault{"TypeError", arg_type_message(c.param, expected, type_name(got, *c.source))};
  return false;
}

bool fail_range(const ArgContext& c, std::string_view range) {
  *c.fault = Fault{"OverflowError", out_of_range_message(c.param, range)};
  return false;
}

bool fail_value(const ArgContext& c, std::string message) {
  *c.fault = Fault{"ValueError", std::move(message)};
  return false;
}

// Used for a recognised tag with a malformed inner value. For example, the message reads "vc_call:
// argument 'x': ..." and is raised as ValueError.
bool fail_encoding(const ArgContext& c, std::string_view what) {
  std::string msg = "vc_call: argument '";
  msg.append(c.param).append("': ").append(what);
  *c.fault = Fault{"ValueError", std::move(msg)};
  return false;
}

// The inner value of an object with one member, the tag.
static const json::Value& tagged(const json::Value& v) { return (*v.as_object())[0].value; }

bool read_str(const json::Value& v, std::string_view& out, const ArgContext& c) {
  if (auto s = v.as_str()) {
    out = *s;
    return true;
  }
  return fail_type(c, "str", v);
}

static bool decode_hex(const json::Value& v, Bytes& out, const ArgContext& c) {
  const auto text = tagged(v).as_str();
  if (!text) return fail_encoding(c, "bytes are written as {\"hex\": \"...\"}");
  auto bytes = codec::hex_decode(*text);
  // Any hex_decode failure, such as an odd number of digits, is reported with this one message.
  if (!bytes) return fail_encoding(c, "bytes are written as an even number of hex digits");
  out = std::move(*bytes);
  return true;
}

bool read_bytes(const json::Value& v, Bytes& out, const ArgContext& c) {
  if (tag_of(v) == "hex") return decode_hex(v, out, c);
  return fail_type(c, "bytes", v);
}

static bool decode_float_tag(const json::Value& v, double& out, const ArgContext& c) {
  const auto name = tagged(v).as_str();
  // Only these three exact spellings are accepted. Finite doubles arrive as plain JSON numbers,
  // never in this tag.
  if (name && *name == "nan") {
    out = std::numeric_limits<double>::quiet_NaN();
  } else if (name && *name == "inf") {
    out = std::numeric_limits<double>::infinity();
  } else if (name && *name == "-inf") {
    out = -std::numeric_limits<double>::infinity();
  } else {
    return fail_encoding(c, "a non-finite double is written as {\"float\": \"nan\" | \"inf\" | \"-inf\"}");
  }
  return true;
}

bool read_double(const json::Value& v, double& out, const ArgContext& c) {
  switch (v.kind()) {
    // A boolean reads as 1.0 or 0.0.
    case json::Value::Kind::boolean: out = *v.as_bool() ? 1.0 : 0.0; return true;
    case json::Value::Kind::integer: out = static_cast<double>(*v.as_i64()); return true;
    // A large u64 may round. For example, 18446744073709551615 becomes 2^64 as a double.
    case json::Value::Kind::unsigned_integer: out = static_cast<double>(*v.as_u64()); return true;
    case json::Value::Kind::floating:
      out = *v.as_f64();
      // An integer literal beyond the doubles is an int that float() refuses.
      if (std::isinf(out) && c.source->is_integer_literal(v)) {
        *c.fault = Fault{"OverflowError", "argument '" + std::string(c.param) + "': int too large to convert to float"};
        return false;
      }
      return true;
    default: break;
  }
  if (tag_of(v) == "float") return decode_float_tag(v, out, c);
  return fail_type(c, "float", v);
}

// An integer argument: the value when it fits 64 bits, or which way it leaves them.
struct IntArg {
  // kind says which of i or u holds the value. too_small and too_large carry no value, only the
  // direction.
  enum { fits_signed, fits_unsigned, too_small, too_large } kind;
  std::int64_t i = 0;
  std::uint64_t u = 0;
};

static bool read_int(const json::Value& v, IntArg& out, const ArgContext& c) {
  switch (v.kind()) {
    // A boolean reads as the signed integer 1 or 0.
    case json::Value::Kind::boolean: out = {IntArg::fits_signed, *v.as_bool() ? 1 : 0, 0}; return true;
    case json::Value::Kind::integer: out = {IntArg::fits_signed, *v.as_i64(), 0}; return true;
    case json::Value::Kind::unsigned_integer: out = {IntArg::fits_unsigned, 0, *v.as_u64()}; return true;
    case json::Value::Kind::floating:
      if (c.source->is_integer_literal(v)) {
        // A floating value written as an integer literal is taken to lie outside 64 bits, and its
        // sign picks the direction. For example, -9223372036854775809 is too_small.
        out = {*v.as_f64() < 0 ? IntArg::too_small : IntArg::too_large, 0, 0};
        return true;
      }
      break;
    default: break;
  }
  return fail_type(c, "int", v);
}

bool read_int64(const json::Value& v, std::int64_t& out, const ArgContext& c) {
  IntArg a{};
  if (!read_int(v, a, c)) return false;
  // Only signed values pass. An unsigned_integer value is reported as out of range here, the same
  // as too_small and too_large.
  if (a.kind != IntArg::fits_signed) return fail_range(c, kSigned64);
  out = a.i;
  return true;
}

bool read_uint64(const json::Value& v, std::uint64_t& out, const ArgContext& c) {
  IntArg a{};
  if (!read_int(v, a, c)) return false;
  // Any non-negative value of either kind is accepted. For example, -1 fails with the unsigned
  // range message.
  if (a.kind == IntArg::fits_signed && a.i >= 0) {
    out = static_cast<std::uint64_t>(a.i);
  } else if (a.kind == IntArg::fits_unsigned) {
    out = a.u;
  } else {
    return fail_range(c, kUnsigned64);
  }
  return true;
}

bool read_uint32(const json::Value& v, std::uint32_t& out, const ArgContext& c) {
  IntArg a{};
  if (!read_int(v, a, c)) return false;
  // Only signed values from 0 to 4294967295 pass. For example, 4294967296 and any unsigned_integer
  // value fail.
  if (a.kind != IntArg::fits_signed || a.i < 0 || a.i > 0xFFFFFFFF) return fail_range(c, kUnsigned32);
  out = static_cast<std::uint32_t>(a.i);
  return true;
}

bool read_bool(const json::Value& v, bool& out, const ArgContext& c) {
  if (auto b = v.as_bool()) {
    out = *b;
    return true;
  }
  return fail_type(c, "bool", v);
}

// On success, items points either at v's own array or at packed. packed must therefore outlive
// every use of items.
bool read_sequence(const json::Value& v, json::Array& packed, const json::Array*& items, const ArgContext& c) {
  if (const json::Array* a = v.as_array()) {
    items = a;
    return true;
  }
  const std::string_view tag = tag_of(v);
  if (tag == "floats") {
    const auto text = tagged(v).as_str();
    auto raw = codec::base64_decode(text ? *text : std::string_view("?"));
    // Each binary64 value takes 8 bytes. For example, 24 decoded bytes give 3 doubles, and 20
    // bytes are refused.
    if (!raw || raw->size() % 8 != 0)
      return fail_encoding(c, "a packed list is written as {\"floats\": \"<base64 of binary64 values>\"}");
    packed.clear();
    packed.reserve(raw->size() / 8);
    for (std::size_t i = 0; i < raw->size(); i += 8) {
      std::uint64_t bits = 0;
      // Bytes are shifted in from index 7 down to 0, so byte i is the least significant:
      // little-endian order. For example, 00 00 00 00 00 00 F0 3F gives the bits
      // 0x3FF0000000000000, which is 1.0.
      for (int b = 7; b >= 0; --b) bits = bits << 8 | (*raw)[i + static_cast<std::size_t>(b)];
      double d = 0;
      std::memcpy(&d, &bits, sizeof d);
      packed.emplace_back(d);
    }
    items = &packed;
    return true;
  }
  if (tag == "hex") {  // bytes are a sequence of their integers
    Bytes bytes;
    if (!decode_hex(v, bytes, c)) return false;
    packed.clear();
    packed.reserve(bytes.size());
    // Each byte becomes an integer from 0 to 255 that the integer readers accept.
    for (std::uint8_t b : bytes) packed.emplace_back(static_cast<std::int64_t>(b));
    items = &packed;
    return true;
  }
  return fail_type(c, "a sequence", v);
}

// Writes finite values as numbers and others as {"float": "nan" | "inf" | "-inf"}, the form
// decode_float_tag reads back.
void write_double(json::Writer& w, double d) {
  if (std::isfinite(d)) {
    w.number(d);
    return;
  }
  w.begin_object();
  w.key("float");
  w.string(std::isnan(d) ? "nan" : d > 0 ? "inf" : "-inf");
  w.end_object();
}

// Writes bytes as {"hex": "..."}, the form read_bytes reads back.
void write_bytes(json::Writer& w, ByteView b) {
  w.begin_object();
  w.key("hex");
  w.string(codec::hex_encode(b));
  w.end_object();
}

// Every other alternative of the variant falls to the last branch, a dict. It is wrapped as
// {"dict": {...}}, so a dict whose only key is "hex" or "float" is not read back as a tagged
// value.
void write_value(json::Writer& w, const PyValue& v) {
  std::visit(
      [&w](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, PyValue::None>) {
          w.null();
        } else if constexpr (std::is_same_v<T, bool>) {
          w.boolean(x);
        } else if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, std::uint64_t>) {
          w.number(x);
        } else if constexpr (std::is_same_v<T, double>) {
          write_double(w, x);
        } else if constexpr (std::is_same_v<T, std::string>) {
          w.string(x);
        } else if constexpr (std::is_same_v<T, Bytes> || std::is_same_v<T, SecretBytes>) {
          write_bytes(w, ByteView(x.data(), x.size()));
        } else if constexpr (std::is_same_v<T, PyList>) {
          w.begin_array();
          for (const PyValue& item : x) write_value(w, item);
          w.end_array();
        } else {
          w.begin_object();
          w.key("dict");
          w.begin_object();
          for (const auto& [key, value] : x) {
            w.key(key);
            write_value(w, value);
          }
          w.end_object();
          w.end_object();
        }
      },
      v.v);
}

}  // namespace vc::capi
