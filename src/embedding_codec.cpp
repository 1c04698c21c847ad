#include "embedding_codec.hpp"

#include <bit>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "util/codec.hpp"
#include "util/text.hpp"

namespace vc::embedding_codec {

namespace {

// A float as messages show it: the shortest single-precision digits in plain
// decimal, no exponent, no fraction when integral ("70000", "65504.5"), and
// "NaN", "inf", "-inf".
std::string plain_float_text(float x) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x < 0 ? "-inf" : "inf";
  // The shortest round-trip digits come as "-d.ddde±XX"; lay them out again.
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  const std::size_t e_at = sci.find('e');
  std::string_view mantissa = sci.substr(0, e_at);
  int exponent = 0;
  std::from_chars(sci.data() + e_at + 1 + (sci[e_at + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exponent);
  std::string out;
  if (mantissa.front() == '-') {
    out += '-';
    mantissa.remove_prefix(1);
  }
  std::string digits(1, mantissa.front());
  if (mantissa.size() > 2) digits.append(mantissa.substr(2));  // skip the point
  const int n = static_cast<int>(digits.size());
  const int point = exponent + 1;  // digits before the decimal point
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (point >= n) {
    out += digits;
    out.append(static_cast<std::size_t>(point - n), '0');
  } else {
    out.append(digits, 0, static_cast<std::size_t>(point));
    out += '.';
    out.append(digits, static_cast<std::size_t>(point));
  }
  return out;
}

std::unexpected<Error> invalid_input(std::string msg) { return fail(ErrorKind::InvalidInput, std::move(msg)); }

// ---- the oldest payloads: a JSON array of numbers ------------------------------------
//
// Read with the house JSON fault descriptions ("EOF while parsing a list at line 1
// column 5"); the position is that of the offending character, or of the last
// character when the text ends too early.
class NumberArrayReader {
 public:
  explicit NumberArrayReader(std::string_view text) : s_(text) {}

  // The text starts with '['.
  Result<std::vector<float>> read() {
    std::vector<float> out;
    ++i_;
    skip_space();
    if (at_end()) return fault_at_end("EOF while parsing a list");
    if (s_[i_] == ']') {
      ++i_;
    } else {
      for (;;) {
        VC_TRY(const float value, number());
        out.push_back(value);
        skip_space();
        if (at_end()) return fault_at_end("EOF while parsing a list");
        const char c = s_[i_];
        if (c == ']') {
          ++i_;
          break;
        }
        if (c != ',') return fault("expected `,` or `]`");
        ++i_;
        skip_space();
        if (at_end()) return fault_at_end("EOF while parsing a list");
        if (s_[i_] == ']') return fault("trailing comma");
      }
    }
    skip_space();
    if (!at_end()) return fault("trailing characters");
    return out;
  }

 private:
  bool at_end() const { return i_ >= s_.size(); }

  void skip_space() {
    while (!at_end() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
  }

  // " at line L column C" for byte offset `at` (columns count bytes, 1-based).
  std::string position(std::size_t at) const {
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t k = 0; k < at && k < s_.size(); ++k)
      if (s_[k] == '\n') {
        ++line;
        line_start = k + 1;
      }
    return " at line " + std::to_string(line) + " column " + std::to_string(at - line_start + 1);
  }

  std::unexpected<Error> fault(const std::string& what) const { return fault_at(what, i_); }
  std::unexpected<Error> fault_at_end(const std::string& what) const {
    return fault_at(what, s_.empty() ? 0 : s_.size() - 1);
  }
  std::unexpected<Error> fault_at(const std::string& what, std::size_t at) const {
    return fail(ErrorKind::Parse, "invalid JSON embedding array: " + what + position(at));
  }

  // What the value starting at i_ is, for "invalid type" descriptions; empty
  // when no JSON value starts there.
  std::string describe_value() const {
    const std::string_view rest = s_.substr(i_);
    switch (rest.front()) {
      case '"': {
        std::size_t k = 1;
        while (k < rest.size() && rest[k] != '"') k += rest[k] == '\\' ? 2 : 1;
        return "string " + std::string(rest.substr(0, std::min(k + 1, rest.size())));
      }
      case '[':
        return "sequence";
      case '{':
        return "map";
      case 't':
        return rest.starts_with("true") ? "boolean `true`" : std::string();
      case 'f':
        return rest.starts_with("false") ? "boolean `false`" : std::string();
      case 'n':
        return rest.starts_with("null") ? "null" : std::string();
      default:
        return {};
    }
  }

  // One number (RFC 8259 grammar), read as a double and rounded to float.
  Result<float> number() {
    const std::size_t start = i_;
    const char c = s_[i_];
    if (c != '-' && (c < '0' || c > '9')) {
      const std::string what = describe_value();
      if (what.empty()) return fault("expected value");
      return fault("invalid type: " + what + ", expected f32");
    }
    const auto digits = [&] {
      const std::size_t from = i_;
      while (!at_end() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
      return i_ - from;
    };
    if (s_[i_] == '-') ++i_;
    if (at_end()) return fault_at_end("EOF while parsing a value");
    if (s_[i_] == '0') {
      ++i_;
      if (!at_end() && s_[i_] >= '0' && s_[i_] <= '9') return fault("invalid number");
    } else if (digits() == 0) {
      return fault("invalid number");
    }
    if (!at_end() && s_[i_] == '.') {
      ++i_;
      if (at_end()) return fault_at_end("EOF while parsing a value");
      if (digits() == 0) return fault("invalid number");
    }
    if (!at_end() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      ++i_;
      if (!at_end() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (at_end()) return fault_at_end("EOF while parsing a value");
      if (digits() == 0) return fault("invalid number");
    }
    const std::string_view lexeme = s_.substr(start, i_ - start);
    double value = 0.0;
    const auto r = std::from_chars(lexeme.data(), lexeme.data() + lexeme.size(), value);
    if (r.ec == std::errc::result_out_of_range) {
      // Too small for a double reads as a zero of its sign; too large is a fault.
      if (too_large(lexeme)) return fault_at("number out of range", start);
      return lexeme.front() == '-' ? -0.0f : 0.0f;
    }
    return static_cast<float>(value);
  }

  // Whether a valid, non-zero number lexeme that a double cannot hold is too
  // large (rather than too small): the power of ten of its first significant
  // digit, plus the written exponent, is positive.
  static bool too_large(std::string_view lexeme) {
    const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
    std::size_t k = lexeme.front() == '-' ? 1 : 0;
    const std::size_t int_start = k;
    while (k < lexeme.size() && is_digit(lexeme[k])) ++k;
    const auto int_digits = static_cast<std::int64_t>(k - int_start);
    std::int64_t power = 0;
    bool found = false;
    for (std::size_t j = int_start; j < k && !found; ++j)
      if (lexeme[j] != '0') {
        power = int_digits - 1 - static_cast<std::int64_t>(j - int_start);
        found = true;
      }
    if (k < lexeme.size() && lexeme[k] == '.') {
      ++k;
      for (std::int64_t j = 1; k < lexeme.size() && is_digit(lexeme[k]); ++k, ++j)
        if (!found && lexeme[k] != '0') {
          power = -j;
          found = true;
        }
    }
    std::int64_t exponent = 0;
    bool negative = false;
    if (k < lexeme.size()) {  // 'e' or 'E'
      ++k;
      if (lexeme[k] == '+' || lexeme[k] == '-') negative = lexeme[k++] == '-';
      for (; k < lexeme.size() && exponent < std::int64_t{1} << 50; ++k) exponent = exponent * 10 + (lexeme[k] - '0');
    }
    return power + (negative ? -exponent : exponent) > 0;
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

void put_le16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

void put_le32(std::uint8_t* p, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) p[k] = static_cast<std::uint8_t>(v >> (8 * k));
}

std::uint32_t get_le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
         (std::uint32_t{p[3]} << 24);
}

}  // namespace

std::uint16_t float_to_half(float x) {
  const auto f = std::bit_cast<std::uint32_t>(x);
  const auto sign = static_cast<std::uint16_t>((f >> 16) & 0x8000u);
  const std::uint32_t a = f & 0x7fffffffu;
  if (a >= 0x7f800000u) {
    if (a == 0x7f800000u) return static_cast<std::uint16_t>(sign | 0x7c00u);
    // NaN: quiet, with the leading payload bits kept.
    return static_cast<std::uint16_t>(sign | 0x7e00u | ((a >> 13) & 0x3ffu));
  }
  // 65520 and above round past the largest finite half (65504) to infinity.
  if (a >= 0x477ff000u) return static_cast<std::uint16_t>(sign | 0x7c00u);
  if (a >= 0x38800000u) {
    // 2^-14 and above: a normal half. Rebias the exponent (127 -> 15) and drop
    // 13 fraction bits, rounding to nearest even: adding 0xfff plus the lowest
    // kept bit carries exactly when the dropped part is above one half, or is
    // one half and the kept part odd. A carry out of the fraction moves into
    // the exponent, which is the correct result.
    const std::uint32_t odd = (a >> 13) & 1u;
    return static_cast<std::uint16_t>(sign | ((a - 0x38000000u + 0xfffu + odd) >> 13));
  }
  // Below 2^-14: a subnormal half q * 2^-24, or zero.
  const std::uint32_t e = a >> 23;
  if (e < 102) return sign;  // below 2^-25, half the smallest subnormal
  const std::uint32_t m = (a & 0x7fffffu) | 0x800000u;
  const std::uint32_t shift = 126 - e;  // 14 .. 24
  std::uint32_t q = m >> shift;
  const std::uint32_t rest = m & ((1u << shift) - 1);
  const std::uint32_t halfway = 1u << (shift - 1);
  if (rest > halfway || (rest == halfway && (q & 1u) != 0)) ++q;  // may reach 0x400, the smallest normal
  return static_cast<std::uint16_t>(sign | q);
}

float half_to_float(std::uint16_t h) {
  const std::uint32_t sign = std::uint32_t{h & 0x8000u} << 16;
  const std::uint32_t e = (h >> 10) & 0x1fu;
  std::uint32_t m = h & 0x3ffu;
  std::uint32_t bits;
  if (e == 0x1f) {
    bits = sign | 0x7f800000u | (m << 13);
  } else if (e != 0) {
    bits = sign | ((e + 112) << 23) | (m << 13);
  } else if (m == 0) {
    bits = sign;
  } else {
    // Subnormal: normalise m * 2^-24.
    std::uint32_t exponent = 113;
    while ((m & 0x400u) == 0) {
      m <<= 1;
      --exponent;
    }
    bits = sign | (exponent << 23) | ((m & 0x3ffu) << 13);
  }
  return std::bit_cast<float>(bits);
}

Result<std::string> encode_embedding_canonical(const std::vector<float>& embedding) {
  const std::size_t n = embedding.size();
  if (n == 0) return std::string();
  if (n == kHalfDimensions / 2)
    return invalid_input("embedding has 320 components: its binary32 payload would be " +
                         std::to_string(kHalfPayloadBytes) + " bytes and read back as " +
                         std::to_string(kHalfDimensions) + " half-precision values");
  const bool half = n == kHalfDimensions;
  for (std::size_t i = 0; i < n; ++i) {
    const float x = embedding[i];
    if (!std::isfinite(x))
      return invalid_input("embedding[" + std::to_string(i) + "] is " + plain_float_text(x) +
                           " \u2014 non-finite components are not encodable (they would permanently poison "
                           "cosine similarity on-chain)");
    if (half && std::fabs(x) > kHalfMax)
      return invalid_input("embedding[" + std::to_string(i) + "] = " + plain_float_text(x) +
                           " exceeds the f16 range (|x| <= " + plain_float_text(kHalfMax) +
                           "); refusing to silently saturate to \u00b1inf");
  }
  Bytes bytes(half ? 2 * n : 4 * n);
  if (half) {
    for (std::size_t i = 0; i < n; ++i) put_le16(&bytes[2 * i], float_to_half(embedding[i]));
  } else {
    for (std::size_t i = 0; i < n; ++i) put_le32(&bytes[4 * i], std::bit_cast<std::uint32_t>(embedding[i]));
  }
  return codec::base64_encode(bytes);
}

Result<std::vector<float>> decode_embedding_universal(std::string_view payload) {
  const std::string_view text = text::trim(payload);
  if (!text.empty() && text.front() == '[') return NumberArrayReader(text).read();
  auto decoded = codec::base64_decode(text);
  if (!decoded) return fail(ErrorKind::Parse, "base64 decode failed: " + decoded.error());
  const Bytes& b = *decoded;
  std::vector<float> out;
  if (b.size() == kHalfPayloadBytes) {
    out.resize(kHalfDimensions);
    for (std::size_t i = 0; i < kHalfDimensions; ++i)
      out[i] = half_to_float(static_cast<std::uint16_t>(b[2 * i] | (b[2 * i + 1] << 8)));
    return out;
  }
  if (b.size() % 4 != 0)
    return invalid_input("decoded embedding buffer has length " + std::to_string(b.size()) + " (expected " +
                         std::to_string(kHalfPayloadBytes) + " for f16, or a multiple of 4 for f32)");
  out.resize(b.size() / 4);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = std::bit_cast<float>(get_le32(&b[4 * i]));
  return out;
}

}  // namespace vc::embedding_codec
