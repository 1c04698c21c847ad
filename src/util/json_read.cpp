// The JSON reader: tokens, positions and fault descriptions.
//
// The descriptions and the positions they carry are part of what callers see, so
// they are kept exactly: a syntax fault points at the byte where it was noticed
// (either the last byte consumed or the byte looked at), a type fault at the end of
// the offending value, and a fault that concerns a whole record (missing field,
// duplicate or unknown member, a validation or hook fault) at the point reached
// once the enclosing object or list has been closed.
#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "util/json.hpp"

// fast_float (header only, used at build time) turns a decimal significand and exponent
// into the nearest double with integer arithmetic: the same algorithm std::from_chars
// runs inside libstdc++, without parsing the literal a second time.
#if defined(__has_include)
#if __has_include(<fast_float/fast_float.h>)
#include <fast_float/fast_float.h>
#define VC_HAVE_FAST_FLOAT 1
#endif
#endif

namespace vc::json {

std::string Error::to_string() const {
  if (line == 0) return message;
  std::string s = message;
  s += " at line ";
  s += std::to_string(line);
  s += " column ";
  s += std::to_string(column);
  return s;
}

// --- Value -------------------------------------------------------------------------------

std::optional<bool> Value::as_bool() const {
  if (const bool* b = std::get_if<bool>(&v_)) return *b;
  return std::nullopt;
}

std::optional<std::int64_t> Value::as_i64() const {
  if (const std::int64_t* i = std::get_if<std::int64_t>(&v_)) return *i;
  return std::nullopt;
}

std::optional<std::uint64_t> Value::as_u64() const {
  if (const std::int64_t* i = std::get_if<std::int64_t>(&v_)) {
    if (*i >= 0) return static_cast<std::uint64_t>(*i);
    return std::nullopt;
  }
  if (const std::uint64_t* u = std::get_if<std::uint64_t>(&v_)) return *u;
  return std::nullopt;
}

std::optional<double> Value::as_f64() const {
  switch (kind()) {
    case Kind::integer: return static_cast<double>(std::get<std::int64_t>(v_));
    case Kind::unsigned_integer: return static_cast<double>(std::get<std::uint64_t>(v_));
    case Kind::floating: return std::get<double>(v_);
    default: return std::nullopt;
  }
}

std::optional<std::string_view> Value::as_str() const {
  if (const std::string* s = std::get_if<std::string>(&v_)) return std::string_view(*s);
  return std::nullopt;
}

const Value* Value::get(std::string_view key) const {
  const Object* obj = as_object();
  if (!obj) return nullptr;
  for (auto it = obj->rbegin(); it != obj->rend(); ++it) {
    if (it->key == key) return &it->value;
  }
  return nullptr;
}

Error error_at(const Value& v, std::string message) {
  return Error{std::move(message), v.end_line(), v.end_column()};
}

namespace detail {
namespace {

std::string_view code_text(Code c) {
  switch (c) {
    case Code::EofList: return "EOF while parsing a list";
    case Code::EofObject: return "EOF while parsing an object";
    case Code::EofString: return "EOF while parsing a string";
    case Code::EofValue: return "EOF while parsing a value";
    case Code::ExpectedColon: return "expected `:`";
    case Code::ExpectedListCommaOrEnd: return "expected `,` or `]`";
    case Code::ExpectedObjectCommaOrEnd: return "expected `,` or `}`";
    case Code::ExpectedIdent: return "expected ident";
    case Code::ExpectedValue: return "expected value";
    case Code::InvalidEscape: return "invalid escape";
    case Code::InvalidNumber: return "invalid number";
    case Code::NumberOutOfRange: return "number out of range";
    case Code::InvalidUnicode: return "invalid unicode code point";
    case Code::ControlCharacter: return "control character (\\u0000-\\u001F) found while parsing a string";
    case Code::KeyMustBeString: return "key must be a string";
    case Code::LoneLeadingSurrogate: return "lone leading surrogate in hex escape";
    case Code::TrailingComma: return "trailing comma";
    case Code::TrailingCharacters: return "trailing characters";
    case Code::UnexpectedEndOfHexEscape: return "unexpected end of hex escape";
    case Code::RecursionLimit: return "recursion limit exceeded";
  }
  return "invalid JSON";
}

// A string quoted for a message: control characters escaped (\n, \t, \r, \0, \u{1b}),
// quotes and backslashes escaped, everything else as is.
void append_quoted(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  auto code_point = [&](unsigned cp) {
    out += "\\u{";
    if (cp >= 0x10) out += kHex[cp >> 4];
    out += kHex[cp & 15];
    out += '}';
  };
  out += '"';
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '\0': out += "\\0"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          code_point(c);
        } else if (c == 0xc2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) < 0xa0) {
          code_point(static_cast<unsigned char>(s[i + 1]));  // C1 controls U+0080..U+009F
          ++i;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

void append_unexpected(std::string& out, const Unexpected& u) {
  switch (u.kind) {
    case Unexpected::Null: out += "null"; break;
    case Unexpected::Bool: out += u.b ? "boolean `true`" : "boolean `false`"; break;
    case Unexpected::Int: out += "integer `" + std::to_string(u.i) + "`"; break;
    case Unexpected::UInt: out += "integer `" + std::to_string(u.u) + "`"; break;
    case Unexpected::Float: {
      char buf[number_detail::kJsonNumberMax];
      out += "floating point `";
      out.append(buf, number_detail::write_double(buf, u.d));
      out += '`';
      break;
    }
    case Unexpected::Str:
      out += "string ";
      append_quoted(out, u.s);
      break;
    case Unexpected::Seq: out += "sequence"; break;
    case Unexpected::Map: out += "map"; break;
  }
}

void append_one_of(std::string& out, std::span<const std::string_view> names) {
  auto tick = [&](std::string_view n) {
    out += '`';
    out += n;
    out += '`';
  };
  if (names.size() == 1) {
    tick(names[0]);
  } else if (names.size() == 2) {
    tick(names[0]);
    out += " or ";
    tick(names[1]);
  } else {
    out += "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i) out += ", ";
      tick(names[i]);
    }
  }
}

Error message(std::string text) { return Error{std::move(text)}; }

std::string ticked(std::string_view what, std::string_view name) {
  std::string s(what);
  s += " `";
  s += name;
  s += '`';
  return s;
}

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The end of the run of ASCII digits starting at p, eight bytes at a time: the
// fraction of a float is long (embeddings carry 17 digits), and a byte loop pays a
// mispredicted exit and a dependent step per digit.
const char* skip_digits(const char* p, const char* end) {
  constexpr std::uint64_t kZeros = 0x3030303030303030;
  constexpr std::uint64_t kSixes = 0x0606060606060606;
  constexpr std::uint64_t kHigh = 0xF0F0F0F0F0F0F0F0;
  while (end - p >= 8) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
    // A digit byte becomes 0..9 after the xor, and stays below 0x10 after adding 6;
    // any other byte sets a bit of its high nibble in one of the two. A carry out of
    // a byte only comes from a non-digit byte, so the lowest flagged byte is exact.
    const std::uint64_t x = v ^ kZeros;
    const std::uint64_t flags = (x | (x + kSixes)) & kHigh;
    if (flags != 0) return p + std::countr_zero(flags) / 8;
    p += 8;
  }
  while (p != end && is_digit(*p)) ++p;
  return p;
}

// Bytes that need no attention inside a string: printable ASCII other than '"' and '\'.
constexpr auto kPlain = [] {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x80; ++c) t[static_cast<std::size_t>(c)] = true;
  t['"'] = t['\\'] = false;
  return t;
}();
// The same when skipping a string: any byte but '"', '\' and control characters.
constexpr auto kSkipPlain = [] {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x100; ++c) t[static_cast<std::size_t>(c)] = true;
  t['"'] = t['\\'] = false;
  return t;
}();

// The length of the well-formed UTF-8 sequence at p (lead byte >= 0x80), or 0.
std::size_t utf8_length(const char* p, const char* end) {
  const auto at = [&](std::ptrdiff_t i) { return p + i < end ? static_cast<unsigned char>(p[i]) : 0u; };
  const auto cont = [&](std::ptrdiff_t i) { return (at(i) & 0xc0) == 0x80; };
  const unsigned c = at(0);
  if (c >= 0xc2 && c <= 0xdf) return cont(1) ? 2 : 0;
  if (c == 0xe0) return at(1) >= 0xa0 && at(1) <= 0xbf && cont(2) ? 3 : 0;
  if (c == 0xed) return at(1) >= 0x80 && at(1) <= 0x9f && cont(2) ? 3 : 0;
  if (c >= 0xe1 && c <= 0xef) return cont(1) && cont(2) ? 3 : 0;
  if (c == 0xf0) return at(1) >= 0x90 && at(1) <= 0xbf && cont(2) && cont(3) ? 4 : 0;
  if (c >= 0xf1 && c <= 0xf3) return cont(1) && cont(2) && cont(3) ? 4 : 0;
  if (c == 0xf4) return at(1) >= 0x80 && at(1) <= 0x8f && cont(2) && cont(3) ? 4 : 0;
  return 0;
}

void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xc0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xe0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  }
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Whether a number literal that from_chars found out of range is too large (rather than
// too small): the decimal position of its leading significant digit decides.
bool too_large(const char* p, const char* end) {
  if (*p == '-') ++p;
  long long int_digits = 0;
  long long lead = -1;  // index of the first non-zero digit
  long long index = 0;
  bool fraction = false;
  for (; p != end && *p != 'e' && *p != 'E'; ++p) {
    if (*p == '.') {
      fraction = true;
      continue;
    }
    if (!fraction) ++int_digits;
    if (*p != '0' && lead < 0) lead = index;
    ++index;
  }
  if (lead < 0) return false;
  long long exp = 0;
  if (p != end) {
    ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    for (; p != end && exp < 1'000'000'000; ++p) exp = exp * 10 + (*p - '0');
    if (negative) exp = -exp;
  }
  return int_digits - lead + exp > 0;
}

// ---- number literals in one pass -----------------------------------------------------
//
// The general reader checks a literal's grammar byte by byte and then hands the text to
// std::from_chars, which parses it again. The steps below do both at once for the
// literals that make up nearly all input (at most 19 significant digits) and leave every
// other case, faults included, to the general steps, which then describe it exactly as
// before. They agree with the general steps on every literal they accept: same extent,
// same kind (integer or float), same value.

// A well-formed literal, digits gathered: value = (negative ? -1 : 1) * mantissa * 10^exponent.
struct Literal {
  const char* end = nullptr;  // the first byte after the literal
  std::uint64_t mantissa = 0;
  std::int64_t exponent = 0;
  bool negative = false;
  bool is_float = false;  // a fraction or an exponent is present
  bool exact = false;     // at most 19 significant digits: mantissa holds them all
};

// Eight bytes as one word, the first byte lowest.
std::uint64_t load8(const char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
  return v;
}
// The value of eight decimal digits held one per byte (0..9), the first byte lowest and
// most significant.
constexpr std::uint64_t eight_digits_value(std::uint64_t x) {
  constexpr std::uint64_t kMask = 0x000000FF000000FF;
  constexpr std::uint64_t kMul1 = 100 + (1000000ULL << 32);
  constexpr std::uint64_t kMul2 = 1 + (10000ULL << 32);
  x = (x * 10) + (x >> 8);
  return ((x & kMask) * kMul1 + ((x >> 16) & kMask) * kMul2) >> 32;
}
constexpr std::uint64_t kPow10[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};

#if defined(__SSE2__)
// Sixteen bytes at p when all are decimal digits: their value, else nullopt. A fraction
// of an embedding value has 16 to 19 digits; this takes the first 16 in one step.
[[gnu::always_inline]] inline std::optional<std::uint64_t> sixteen_digits(const char* p) {
  const __m128i d = _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), _mm_set1_epi8('0'));
  const __m128i nine = _mm_set1_epi8(9);
  if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(d, nine), nine)) != 0xFFFF) return std::nullopt;
  // Pairs, then fours, then eights of digits, by multiply-adds of 16-bit lanes.
  const __m128i zero = _mm_setzero_si128();
  const __m128i tens = _mm_madd_epi16(_mm_unpacklo_epi8(d, zero), _mm_set1_epi32(0x0001000A));
  const __m128i tens_hi = _mm_madd_epi16(_mm_unpackhi_epi8(d, zero), _mm_set1_epi32(0x0001000A));
  const __m128i fours = _mm_madd_epi16(_mm_packs_epi32(tens, tens_hi), _mm_set1_epi32(0x00010064));
  const __m128i eights = _mm_madd_epi16(_mm_packs_epi32(fours, fours), _mm_set1_epi32(0x00012710));
  const auto high = static_cast<std::uint32_t>(_mm_cvtsi128_si32(eights));
  const auto low = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(eights, 1)));
  return std::uint64_t{high} * 100000000 + low;
}
#endif

// Reads the literal at p (p < end) when scan_number would accept it as it stands; false
// for anything it would refuse or cut differently.
[[gnu::always_inline]] inline bool read_literal(const char* p, const char* end, Literal& lit) {
  const char* s = p;
  lit.negative = *s == '-';
  if (lit.negative && ++s == end) return false;
  const char* const digits = s;
  std::uint64_t m = 0;
  if (*s == '0') {
    ++s;
    if (s != end && is_digit(*s)) return false;
  } else if (is_digit(*s)) {
    do {
      m = m * 10 + static_cast<std::uint64_t>(*s - '0');
      ++s;
    } while (s != end && is_digit(*s));
  } else {
    return false;
  }
  std::ptrdiff_t count = s - digits;  // digits before the exponent
  std::int64_t exponent = 0;
  lit.is_float = false;
  if (s != end && *s == '.') {
    const char* const fraction = ++s;
#if defined(__SSE2__)
    if (end - s >= 16) {
      if (const auto v = sixteen_digits(s)) {
        m = m * 10000000000000000 + *v;
        s += 16;
      }
    }
#endif
    // Eight bytes at a time (see skip_digits): whole words of digits, then the digits
    // in front of the first other byte, shifted in as if led by zeros.
    constexpr std::uint64_t kZeros = 0x3030303030303030;
    constexpr std::uint64_t kSixes = 0x0606060606060606;
    constexpr std::uint64_t kHigh = 0xF0F0F0F0F0F0F0F0;
    for (;;) {
      if (end - s < 8) {
        while (s != end && is_digit(*s)) {
          m = m * 10 + static_cast<std::uint64_t>(*s - '0');
          ++s;
        }
        break;
      }
      const std::uint64_t x = load8(s) ^ kZeros;
      const std::uint64_t flags = (x | (x + kSixes)) & kHigh;
      if (flags == 0) {
        m = m * 100000000 + eight_digits_value(x);
        s += 8;
        continue;
      }
      const int k = std::countr_zero(flags) / 8;
      if (k != 0) {
        m = m * kPow10[k] + eight_digits_value(x << (64 - 8 * k));
        s += k;
      }
      break;
    }
    if (s == fraction) return false;
    count += s - fraction;
    exponent = -(s - fraction);
    lit.is_float = true;
  }
  if (s != end && (*s == 'e' || *s == 'E')) {
    ++s;
    bool down = false;
    if (s != end && (*s == '+' || *s == '-')) down = *s++ == '-';
    if (s == end || !is_digit(*s)) return false;
    std::int64_t e = 0;
    do {
      if (e < 100'000'000) e = e * 10 + (*s - '0');  // far past any double: from_chars decides
      ++s;
    } while (s != end && is_digit(*s));
    exponent += down ? -e : e;
    lit.is_float = true;
  }
  lit.exact = true;
  if (count > 19) {
    // Leading zeros (as in 0.000123...) carry no digit of the significand.
    std::ptrdiff_t zeros = 0;
    for (const char* q = digits; q != s && (*q == '0' || *q == '.'); ++q) zeros += *q == '0';
    lit.exact = count - zeros <= 19;
  }
  lit.end = s;
  lit.mantissa = m;
  lit.exponent = exponent;
  return true;
}

// The double nearest to a float literal (or an integer literal outside the integer
// ranges), as std::from_chars gives it, with the general reader's range rule: a value
// too small for a double is a zero of the literal's sign. False when the literal is too
// large for a double (the general steps report that).
[[gnu::always_inline]] inline bool literal_double(const Literal& lit, const char* start, double& out) {
  if (lit.exact) {
    const std::uint64_t m = lit.mantissa;
    const std::int64_t q = lit.exponent;
    if (m == 0) {
      out = lit.negative ? -0.0 : 0.0;
      return true;
    }
    // Both the significand and the power of ten are exact doubles: one rounding.
    static constexpr double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                         1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    if (m <= (std::uint64_t{1} << 53) && q >= -22 && q <= 22) {
      double d = static_cast<double>(m);
      d = q < 0 ? d / kPowers[-q] : d * kPowers[q];
      out = lit.negative ? -d : d;
      return true;
    }
#ifdef VC_HAVE_FAST_FLOAT
    using Binary = fast_float::binary_format<double>;
    if (q >= Binary::smallest_power_of_ten() && q <= Binary::largest_power_of_ten()) {
      const fast_float::adjusted_mantissa am = fast_float::compute_float<Binary>(q, m);
      // A negative power asks for the slow algorithm; 0 with no mantissa is an underflow
      // and the infinite power an overflow: all left to std::from_chars below.
      if (am.power2 > 0 || (am.power2 == 0 && am.mantissa != 0)) {
        if (am.power2 < Binary::infinite_power()) {
          std::uint64_t bits = am.mantissa | static_cast<std::uint64_t>(am.power2) << 52;
          if (lit.negative) bits |= std::uint64_t{1} << 63;
          out = std::bit_cast<double>(bits);
          return true;
        }
      }
    }
#endif
  }
  double d = 0;
  const auto r = std::from_chars(start, lit.end, d);
  if (r.ec == std::errc::result_out_of_range) {
    if (too_large(start, lit.end)) return false;
    d = lit.negative ? -0.0 : 0.0;
  }
  out = d;
  return true;
}

// The number a literal reads as (the rules of TextIn::scan_number); false when the
// general steps must decide (an integer literal of 20 digits or more, a double overflow).
[[gnu::always_inline]] inline bool literal_number(const Literal& lit, const char* start, Number& out) {
  if (!lit.is_float) {
    if (!lit.exact) return false;
    const std::uint64_t m = lit.mantissa;
    if (!lit.negative) {
      if (m <= static_cast<std::uint64_t>(INT64_MAX)) {
        out.kind = Number::Int, out.i = static_cast<std::int64_t>(m);
      } else {
        out.kind = Number::UInt, out.u = m;
      }
      return true;
    }
    constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
    if (m != 0 && m <= kMinMagnitude) {  // -0 and values below the i64 minimum are doubles
      out.kind = Number::Int;
      out.i = m == kMinMagnitude ? INT64_MIN : -static_cast<std::int64_t>(m);
      return true;
    }
  }
  double d = 0;
  if (!literal_double(lit, start, d)) return false;
  out.kind = Number::Float, out.d = d;
  return true;
}

}  // namespace

Unexpected unexpected_of(const Value& v) {
  Unexpected u{Unexpected::Null};
  switch (v.kind()) {
    case Value::Kind::null: break;
    case Value::Kind::boolean: u.kind = Unexpected::Bool, u.b = *v.as_bool(); break;
    case Value::Kind::integer: u.kind = Unexpected::Int, u.i = *v.as_i64(); break;
    case Value::Kind::unsigned_integer: u.kind = Unexpected::UInt, u.u = *v.as_u64(); break;
    case Value::Kind::floating: u.kind = Unexpected::Float, u.d = *v.as_f64(); break;
    case Value::Kind::string: u.kind = Unexpected::Str, u.s = *v.as_str(); break;
    case Value::Kind::array: u.kind = Unexpected::Seq; break;
    case Value::Kind::object: u.kind = Unexpected::Map; break;
  }
  return u;
}

Unexpected unexpected_of(const Number& n) {
  Unexpected u{Unexpected::Int};
  switch (n.kind) {
    case Number::Int: u.i = n.i; break;
    case Number::UInt: u.kind = Unexpected::UInt, u.u = n.u; break;
    case Number::Float: u.kind = Unexpected::Float, u.d = n.d; break;
  }
  return u;
}

Error invalid_type(const Unexpected& u, Expected exp) {
  std::string s = "invalid type: ";
  append_unexpected(s, u);
  s += ", expected ";
  s += exp.a;
  s += exp.b;
  return message(std::move(s));
}

Error invalid_value(const Unexpected& u, Expected exp) {
  std::string s = "invalid value: ";
  append_unexpected(s, u);
  s += ", expected ";
  s += exp.a;
  s += exp.b;
  return message(std::move(s));
}

Error invalid_length(std::size_t n, std::string_view expected) {
  std::string s = "invalid length " + std::to_string(n) + ", expected ";
  s += expected;
  return message(std::move(s));
}

Error record_length(std::size_t n, std::string_view record, std::size_t fields) {
  std::string expected = "struct ";
  expected += record;
  expected += fields == 1 ? " with 1 element" : " with " + std::to_string(fields) + " elements";
  return invalid_length(n, expected);
}

Error missing_field(std::string_view name) { return message(ticked("missing field", name)); }
Error duplicate_field(std::string_view name) { return message(ticked("duplicate field", name)); }

Error unknown_field(std::string_view name, std::span<const std::string_view> expected) {
  std::string s = ticked("unknown field", name);
  if (expected.empty()) {
    s += ", there are no fields";
  } else {
    s += ", expected ";
    append_one_of(s, expected);
  }
  return message(std::move(s));
}

Error unknown_variant(std::string_view name, std::span<const std::string_view> expected) {
  std::string s = ticked("unknown variant", name);
  if (expected.empty()) {
    s += ", there are no variants";
  } else {
    s += ", expected ";
    append_one_of(s, expected);
  }
  return message(std::move(s));
}


// --- TextIn ------------------------------------------------------------------------------

void TextIn::position(const char* at, std::uint32_t& line, std::uint32_t& column) const {
  const char* ls = at;
  while (ls != begin_ && ls[-1] != '\n') --ls;
  line = static_cast<std::uint32_t>(1 + std::count(begin_, ls, '\n'));
  column = static_cast<std::uint32_t>(at - ls);
}

bool TextIn::fail(Code c) {
  err = message(std::string(code_text(c)));
  position(p_, err.line, err.column);
  return false;
}

bool TextIn::fail_peek(Code c) {
  err = message(std::string(code_text(c)));
  position(p_ == end_ ? p_ : p_ + 1, err.line, err.column);
  return false;
}

void TextIn::fix() {
  if (err.line == 0) position(p_, err.line, err.column);
}

bool TextIn::fail_invalid_type(Expected exp) {
  Unexpected u{Unexpected::Null};
  const int c = p_ != end_ ? static_cast<unsigned char>(*p_) : -1;
  std::string_view s;
  Number n;
  switch (c) {
    case 'n':
      eat();
      if (!ident("ull")) return false;
      break;
    case 't':
    case 'f':
      eat();
      if (!ident(c == 't' ? "rue" : "alse")) return false;
      u.kind = Unexpected::Bool, u.b = c == 't';
      break;
    case '"':
      eat();
      if (!string(s)) return false;
      u.kind = Unexpected::Str, u.s = s;
      break;
    case '[': u.kind = Unexpected::Seq; break;
    case '{': u.kind = Unexpected::Map; break;
    case '-':
      eat();
      if (!number(false, n)) return false;
      u = unexpected_of(n);
      break;
    default:
      if (c < '0' || c > '9') return fail_peek(Code::ExpectedValue);
      if (!number(true, n)) return false;
      u = unexpected_of(n);
  }
  err = invalid_type(u, exp);
  fix();
  return false;
}

bool TextIn::ident(std::string_view rest) {
  for (const char expected : rest) {
    if (p_ == end_) return fail(Code::EofValue);
    if (*p_++ != expected) return fail(Code::ExpectedIdent);
  }
  return true;
}

bool TextIn::number(bool positive, Number& out) { return scan_number(positive, false, &out); }

// Integer literals keep their kind while they fit (u64 when positive, i64 when negative);
// anything else is converted to the nearest double. When skipping, only the grammar is
// checked, and a literal cut short by the end of the text is an invalid number.
bool TextIn::scan_number(bool positive, bool skipping, Number* out) {
  const char* start = positive ? p_ : p_ - 1;
  if (!skipping && p_ != end_) {
    Literal lit;
    if (read_literal(start, end_, lit) && literal_number(lit, start, *out)) {
      p_ = lit.end;
      return true;
    }
  }
  if (p_ == end_) return fail(skipping ? Code::InvalidNumber : Code::EofValue);
  const char first = *p_++;
  std::uint64_t sig = 0;
  bool is_float = false;
  if (first == '0') {
    if (p_ != end_ && is_digit(*p_)) return fail_peek(Code::InvalidNumber);
  } else if (first >= '1' && first <= '9') {
    sig = static_cast<std::uint64_t>(first - '0');
    for (; p_ != end_ && is_digit(*p_); ++p_) {
      const auto d = static_cast<std::uint64_t>(*p_ - '0');
      if (is_float) continue;
      if (sig > (UINT64_MAX - d) / 10) {
        is_float = true;
      } else {
        sig = sig * 10 + d;
      }
    }
  } else {
    return fail(Code::InvalidNumber);
  }
  if (p_ != end_ && *p_ == '.') {
    ++p_;
    const char* digits = p_;
    p_ = skip_digits(p_, end_);
    if (p_ == digits) return fail_peek(p_ == end_ && !skipping ? Code::EofValue : Code::InvalidNumber);
    is_float = true;
  }
  if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
    ++p_;
    if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
    if (p_ == end_) return fail(skipping ? Code::InvalidNumber : Code::EofValue);
    if (!is_digit(*p_++)) return fail(Code::InvalidNumber);
    p_ = skip_digits(p_, end_);
    is_float = true;
  }
  if (skipping) return true;
  if (!is_float) {
    if (positive) {
      if (sig <= static_cast<std::uint64_t>(INT64_MAX)) {
        out->kind = Number::Int, out->i = static_cast<std::int64_t>(sig);
      } else {
        out->kind = Number::UInt, out->u = sig;
      }
      return true;
    }
    constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
    if (sig != 0 && sig <= kMinMagnitude) {  // -0 and values below the i64 minimum are doubles
      out->kind = Number::Int;
      out->i = sig == kMinMagnitude ? INT64_MIN : -static_cast<std::int64_t>(sig);
      return true;
    }
  }
  double d = 0;
  const auto r = std::from_chars(start, p_, d);
  if (r.ec == std::errc::result_out_of_range) {
    if (too_large(start, p_)) return fail(Code::NumberOutOfRange);
    d = positive ? 0.0 : -0.0;
  }
  out->kind = Number::Float, out->d = d;
  return true;
}

template <class F>
void TextIn::number_run(std::vector<F>& out, bool& first) {
  // Works on copies of the position and the line bookkeeping, committed element by
  // element: whatever is not taken stays for the general steps exactly as it was.
  const char* const end = end_;
  const char* p = p_;
  std::uint32_t line = line_;
  const char* line_start = line_start_;
  bool after_first = !first;
  for (;;) {
    const char* q = p;
    std::uint32_t q_line = line;
    const char* q_line_start = line_start;
    const auto blank = [&] {  // any white space; the common single space is taken inline
      while (q != end && static_cast<unsigned char>(*q) <= ' ') {
        const char c = *q;
        if (c == '\n') {
          ++q_line;
          q_line_start = q + 1;
        } else if (c != ' ' && c != '\t' && c != '\r') {
          return;
        }
        ++q;
      }
    };
    if (after_first) {
      if (q == end) break;
      if (*q != ',') {
        blank();
        if (q == end || *q != ',') break;
      }
      ++q;
    }
    if (q != end && *q == ' ') ++q;
    if (q == end) break;
    if (static_cast<unsigned char>(*q) <= ' ') {
      blank();
      if (q == end) break;
    }
    Literal lit;
    Number n;
    if (!read_literal(q, end, lit) || !literal_number(lit, q, n)) break;
    F value;
    if (n.kind == Number::Int) {
      value = static_cast<F>(n.i);
    } else if (n.kind == Number::UInt) {
      value = static_cast<F>(n.u);
    } else if constexpr (std::is_same_v<F, float>) {
      constexpr double kMax = static_cast<double>(std::numeric_limits<float>::max());
      value = std::fabs(n.d) <= kMax ? static_cast<float>(n.d) : vc::narrow_to_float(n.d);
    } else {
      value = n.d;
    }
    out.push_back(value);
    p = lit.end, line = q_line, line_start = q_line_start;
    after_first = true;
  }
  p_ = p, line_ = line, line_start_ = line_start;
  first = !after_first;
}

void TextIn::numbers(std::vector<float>& out, bool& first) { number_run(out, first); }
void TextIn::numbers(std::vector<double>& out, bool& first) { number_run(out, first); }

bool TextIn::hex4(std::uint32_t& out) {
  if (end_ - p_ < 4) {
    p_ = end_;
    return fail(Code::EofString);
  }
  std::uint32_t v = 0;
  bool ok = true;
  for (int i = 0; i < 4; ++i) {
    const int h = hex_value(p_[i]);
    ok = ok && h >= 0;
    v = v << 4 | static_cast<std::uint32_t>(h & 15);
  }
  p_ += 4;
  if (!ok) return fail(Code::InvalidEscape);
  out = v;
  return true;
}

// After a backslash: one escape, appended to `to` in UTF-8. Surrogates must pair up.
bool TextIn::escape(std::string& to) {
  if (p_ == end_) return fail(Code::EofString);
  switch (*p_++) {
    case '"': to += '"'; return true;
    case '\\': to += '\\'; return true;
    case '/': to += '/'; return true;
    case 'b': to += '\b'; return true;
    case 'f': to += '\f'; return true;
    case 'n': to += '\n'; return true;
    case 'r': to += '\r'; return true;
    case 't': to += '\t'; return true;
    case 'u': break;
    default: return fail(Code::InvalidEscape);
  }
  std::uint32_t n = 0;
  if (!hex4(n)) return false;
  if (n >= 0xdc00 && n <= 0xdfff) return fail(Code::LoneLeadingSurrogate);
  if (n < 0xd800 || n > 0xdbff) {
    append_utf8(to, n);
    return true;
  }
  for (const char c : {'\\', 'u'}) {
    if (p_ == end_) return fail(Code::EofString);
    if (*p_++ != c) return fail(Code::UnexpectedEndOfHexEscape);
  }
  std::uint32_t n2 = 0;
  if (!hex4(n2)) return false;
  if (n2 < 0xdc00 || n2 > 0xdfff) return fail(Code::LoneLeadingSurrogate);
  append_utf8(to, 0x10000 + ((n - 0xd800) << 10) + (n2 - 0xdc00));
  return true;
}

// A string without escapes is returned in place; one with escapes is decoded into the
// scratch buffer. Runs of plain bytes are skipped in a tight loop.
bool TextIn::string(std::string_view& out) {
  const char* run = p_;
  bool decoded = false;
  bool bad_utf8 = false;
  for (;;) {
    while (p_ != end_ && kPlain[static_cast<unsigned char>(*p_)]) ++p_;
    if (p_ == end_) return fail(Code::EofString);
    const auto c = static_cast<unsigned char>(*p_);
    if (c == '"') {
      if (bad_utf8) {
        ++p_;
        return fail(Code::InvalidUnicode);
      }
      if (decoded) {
        scratch_.append(run, p_);
        out = scratch_;
      } else {
        out = std::string_view(run, static_cast<std::size_t>(p_ - run));
      }
      ++p_;
      return true;
    }
    if (c == '\\') {
      if (!decoded) {
        scratch_.clear();
        decoded = true;
      }
      scratch_.append(run, p_);
      ++p_;
      if (!escape(scratch_)) return false;
      run = p_;
    } else if (c < 0x20) {
      ++p_;
      return fail(Code::ControlCharacter);
    } else {
      const std::size_t len = utf8_length(p_, end_);
      bad_utf8 = bad_utf8 || len == 0;
      p_ += len == 0 ? 1 : len;
    }
  }
}

bool TextIn::skip_string() {
  for (;;) {
    while (p_ != end_ && kSkipPlain[static_cast<unsigned char>(*p_)]) ++p_;
    if (p_ == end_) return fail(Code::EofString);
    const char c = *p_;
    if (c == '"') {
      ++p_;
      return true;
    }
    if (c != '\\') return fail(Code::ControlCharacter);
    ++p_;
    if (p_ == end_) return fail(Code::EofString);
    switch (*p_++) {
      case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': break;
      case 'u': {
        std::uint32_t ignored = 0;
        if (!hex4(ignored)) return false;
        break;
      }
      default: return fail(Code::InvalidEscape);
    }
  }
}

// Skips one value of any shape without building it and without a nesting limit: the
// open containers are kept as a stack of bytes.
bool TextIn::skip_value() {
  frames_.clear();
  char enclosing = 0;
  for (;;) {
    const int c = peek_ws();
    if (c < 0) return fail_peek(Code::EofValue);
    char frame = 0;
    switch (c) {
      case 'n': eat(); if (!ident("ull")) return false; break;
      case 't': eat(); if (!ident("rue")) return false; break;
      case 'f': eat(); if (!ident("alse")) return false; break;
      case '"': eat(); if (!skip_string()) return false; break;
      case '[':
      case '{':
        if (enclosing) frames_ += enclosing;
        enclosing = 0;
        eat();
        frame = static_cast<char>(c);
        break;
      case '-': eat(); if (!scan_number(false, true, nullptr)) return false; break;
      default:
        if (c < '0' || c > '9') return fail_peek(Code::ExpectedValue);
        if (!scan_number(true, true, nullptr)) return false;
    }
    bool accept_comma = true;
    if (frame) {
      accept_comma = false;
    } else if (enclosing) {
      frame = enclosing;
      enclosing = 0;
    } else if (!frames_.empty()) {
      frame = frames_.back();
      frames_.pop_back();
    } else {
      return true;
    }
    for (;;) {
      const int d = peek_ws();
      if (d == ',' && accept_comma) {
        eat();
        break;
      }
      if ((d == ']' && frame == '[') || (d == '}' && frame == '{')) {
        eat();
        if (frames_.empty()) return true;
        frame = frames_.back();
        frames_.pop_back();
        accept_comma = true;
        continue;
      }
      if (d < 0) return fail_peek(frame == '[' ? Code::EofList : Code::EofObject);
      if (accept_comma) return fail_peek(frame == '[' ? Code::ExpectedListCommaOrEnd : Code::ExpectedObjectCommaOrEnd);
      break;
    }
    if (frame == '{') {
      int d = peek_ws();
      if (d != '"') return fail_peek(d < 0 ? Code::EofObject : Code::KeyMustBeString);
      eat();
      if (!skip_string()) return false;
      d = peek_ws();
      if (d != ':') return fail_peek(d < 0 ? Code::EofObject : Code::ExpectedColon);
      eat();
    }
    enclosing = frame;
  }
}

bool TextIn::value(Value& out) {
  const int c = peek_ws();
  if (c < 0) return fail_peek(Code::EofValue);
  out.line_ = line_;
  out.column_ = static_cast<std::uint32_t>(p_ - line_start_ + 1);
  switch (c) {
    case 'n':
      eat();
      if (!ident("ull")) return false;
      out.v_.emplace<std::monostate>();
      break;
    case 't':
    case 'f':
      eat();
      if (!ident(c == 't' ? "rue" : "alse")) return false;
      out.v_ = c == 't';
      break;
    case '"': {
      eat();
      std::string_view s;
      if (!string(s)) return false;
      out.v_.emplace<std::string>(s);
      break;
    }
    case '[': {
      if (!enter()) return false;
      Array items;
      bool first = true;
      bool ok = true;
      for (;;) {
        bool more = false;
        if (!next_element(first, more)) {
          ok = false;
          break;
        }
        if (!more) break;
        if (!value(items.emplace_back())) {
          ok = false;
          break;
        }
      }
      leave();
      if (!close_seq(ok)) return false;
      out.v_ = std::move(items);
      break;
    }
    case '{': {
      if (!enter()) return false;
      Object members;
      bool first = true;
      bool ok = true;
      for (;;) {
        std::string_view key;
        bool more = false;
        if (!next_key(first, key, more)) {
          ok = false;
          break;
        }
        if (!more) break;
        Member& m = members.emplace_back();
        m.key.assign(key);
        if (!colon() || !value(m.value)) {
          ok = false;
          break;
        }
      }
      leave();
      if (!close_map(ok)) return false;
      out.v_ = std::move(members);
      break;
    }
    default: {
      if (c != '-' && (c < '0' || c > '9')) return fail_peek(Code::ExpectedValue);
      if (c == '-') eat();
      Number n;
      if (!number(c != '-', n)) return false;
      switch (n.kind) {
        case Number::Int: out.v_ = n.i; break;
        case Number::UInt: out.v_ = n.u; break;
        case Number::Float: out.v_ = n.d; break;
      }
    }
  }
  out.end_line_ = line_;
  out.end_column_ = static_cast<std::uint32_t>(p_ - line_start_);
  return true;
}

bool TextIn::enter() {
  if (--depth_left_ == 0) return fail_peek(Code::RecursionLimit);
  eat();
  return true;
}

bool TextIn::next_element(bool& first, bool& more) {
  int c = peek_ws();
  if (c == ']') {
    more = false;
    return true;
  }
  if (c == ',' && !first) {
    eat();
    c = peek_ws();
  } else if (c < 0) {
    return fail_peek(Code::EofList);
  } else if (first) {
    first = false;
  } else {
    return fail_peek(Code::ExpectedListCommaOrEnd);
  }
  if (c == ']') return fail_peek(Code::TrailingComma);
  if (c < 0) return fail_peek(Code::EofValue);
  more = true;
  return true;
}

bool TextIn::next_key(bool& first, std::string_view& key, bool& more) {
  int c = peek_ws();
  if (c == '}') {
    more = false;
    return true;
  }
  if (c == ',' && !first) {
    eat();
    c = peek_ws();
  } else if (c < 0) {
    return fail_peek(Code::EofObject);
  } else if (first) {
    first = false;
  } else {
    return fail_peek(Code::ExpectedObjectCommaOrEnd);
  }
  if (c == '"') {
    eat();
    more = true;
    return string(key);
  }
  if (c == '}') return fail_peek(Code::TrailingComma);
  return fail_peek(c < 0 ? Code::EofValue : Code::KeyMustBeString);
}

bool TextIn::colon() {
  const int c = peek_ws();
  if (c == ':') {
    eat();
    return true;
  }
  return fail_peek(c < 0 ? Code::EofObject : Code::ExpectedColon);
}

bool TextIn::end_seq() {
  const int c = peek_ws();
  if (c == ']') {
    eat();
    return true;
  }
  if (c == ',') {
    eat();
    return fail_peek(peek_ws() == ']' ? Code::TrailingComma : Code::TrailingCharacters);
  }
  return fail_peek(c < 0 ? Code::EofList : Code::TrailingCharacters);
}

bool TextIn::end_map() {
  const int c = peek_ws();
  if (c == '}') {
    eat();
    return true;
  }
  return fail_peek(c == ',' ? Code::TrailingComma : c < 0 ? Code::EofObject : Code::TrailingCharacters);
}

// After a fault inside a list or an object the closing bracket is still looked for
// (and consumed when it is next), so that a fault without a position points past it.
bool TextIn::close_seq(bool ok) {
  if (ok) return end_seq();
  Error saved = std::move(err);
  (void)end_seq();
  err = std::move(saved);
  fix();
  return false;
}

bool TextIn::close_map(bool ok) {
  if (ok) return end_map();
  Error saved = std::move(err);
  (void)end_map();
  err = std::move(saved);
  fix();
  return false;
}

bool TextIn::finish() {
  if (peek_ws() >= 0) return fail_peek(Code::TrailingCharacters);
  return true;
}

}  // namespace detail

// --- tagged unions -----------------------------------------------------------------------

Result<std::size_t> read_tag(const Value& v, std::string_view tag, std::span<const std::string_view> names,
                             std::string_view union_name) {
  const auto at = [](const Value& where, Error e) {
    return Unexpected(error_at(where, std::move(e.message)));
  };
  const Object* obj = v.as_object();
  if (!obj) return at(v, detail::invalid_type(detail::unexpected_of(v), {"internally tagged enum ", union_name}));
  const Value* found = nullptr;
  for (const Member& m : *obj) {
    if (m.key != tag) continue;
    if (found) return at(v, detail::duplicate_field(tag));
    found = &m.value;
  }
  if (!found) return at(v, detail::missing_field(tag));
  const auto name = found->as_str();
  if (!name) return at(*found, detail::invalid_type(detail::unexpected_of(*found), {"variant identifier"}));
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == *name) return i;
  }
  return at(*found, detail::unknown_variant(*name, names));
}

}  // namespace vc::json
