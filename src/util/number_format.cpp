/*
 * Formats floating-point numbers as text. shortest_digits takes the shortest round-trip digits and
 * the decimal point position from std::to_chars scientific output. layout_json (behind
 * write_double and write_float) or layout_plain then places those digits. Every caller screens out
 * NaN and infinities before extracting digits. narrow_to_float rounds a double to float without an
 * out-of-range cast.
 */
#include <limits>
#include "util/number_format.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

namespace vc {
namespace {

// The shortest round-trip digits of a finite number: value = 0.d1d2...dn * 10^point.
struct Digits {
  // Digits only, with the point and sign removed: at most 17 for a double.
  char d[24];
  int n = 0;
  // Worked example: 123.45 prints as "1.2345e+02", so the digits are 12345, the exponent is 2 and
  // point is 3.
  int point = 0;
  bool negative = false;
};

template <class F>
Digits shortest_digits(F x) {
  char buf[48];
  // Without a precision, scientific to_chars gives the shortest digits that round-trip.
  const auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
  const char* p = buf;
  Digits g;
  if (*p == '-') {
    g.negative = true;
    ++p;
  }
  while (p < r.ptr && *p != 'e') {
    if (*p != '.') g.d[g.n++] = *p;
    ++p;
  }
  int exp = 0;
  // Steps past 'e' and any '+', because from_chars accepts a leading '-' but not a '+'.
  std::from_chars(p + 1 + (p[1] == '+'), r.ptr, exp);
  g.point = exp + 1;
  return g;
}

char* put_zeros(char* p, int count) {
  for (int i = 0; i < count; ++i) *p++ = '0';
  return p;
}

char* put_digits(char* p, const char* d, int count) {
  std::memcpy(p, d, static_cast<std::size_t>(count));
  return p + count;
}

// Decimal notation when min_point < point <= max_point, scientific otherwise.
std::size_t layout_json(char* out, const Digits& g, int min_point, int max_point) {
  char* p = out;
  if (g.negative) *p++ = '-';
  const int n = g.n;
  const int point = g.point;
  // 1e15 as a double has digits "1" and point 16, giving "1" plus 15 zeros plus ".0". With 1e16,
  // point 17 exceeds 16, so it goes scientific as "1e16".
  if (point >= n && point <= max_point) {  // integral: digits, zeros, ".0"
    p = put_digits(p, g.d, n);
    p = put_zeros(p, point - n);
    *p++ = '.';
    *p++ = '0';
  } else if (point > 0 && point <= max_point) {
    // 123.45 (point 3, n 5) becomes "123" then "." then "45".
    p = put_digits(p, g.d, point);
    *p++ = '.';
    p = put_digits(p, g.d + point, n - point);
  } else if (point > min_point && point <= 0) {
    *p++ = '0';
    *p++ = '.';
    // 0.00001 has point -4, which is above -5, giving "0.00001". 1e-6 has point -5 and falls to
    // scientific.
    p = put_zeros(p, -point);
    p = put_digits(p, g.d, n);
  } else {
    *p++ = g.d[0];
    if (n > 1) {
      *p++ = '.';
      p = put_digits(p, g.d + 1, n - 1);
    }
    *p++ = 'e';
    // The exponent is point-1, written unpadded with only a '-' sign; 8 bytes fit "-324".
    p = std::to_chars(p, p + 8, point - 1).ptr;
  }
  return static_cast<std::size_t>(p - out);
}

std::string layout_plain(const Digits& g) {
  std::string s;
  const int n = g.n;
  const int point = g.point;
  // Room for the longer of the digits or the padded integer part, the leading fraction zeros, the
  // sign and "0.".
  s.reserve(static_cast<std::size_t>((point > n ? point : n) + (point < 0 ? -point : 0) + 4));
  if (g.negative) s += '-';
  if (point <= 0) {
    s += "0.";
    s.append(static_cast<std::size_t>(-point), '0');
    s.append(g.d, static_cast<std::size_t>(n));
  } else if (point >= n) {
    s.append(g.d, static_cast<std::size_t>(n));
    s.append(static_cast<std::size_t>(point - n), '0');
  } else {
    s.append(g.d, static_cast<std::size_t>(point));
    s += '.';
    s.append(g.d + point, static_cast<std::size_t>(n - point));
  }
  return s;
}

template <class F>
std::size_t write_nonfinite(char* out, F x) {
  const char* text = std::isnan(x) ? "NaN" : (x < 0 ? "-inf" : "inf");
  const std::size_t len = std::strlen(text);
  std::memcpy(out, text, len);
  return len;
}

template <class F>
std::string plain(F x) {
  // Non-finite values must be screened first, because shortest_digits assumes a finite number.
  if (!std::isfinite(x)) return std::isnan(x) ? "NaN" : (x < 0 ? "-inf" : "inf");
  return layout_plain(shortest_digits(x));
}

}  // namespace

namespace number_detail {

std::size_t write_double(char* out, double x) {
  if (!std::isfinite(x)) return write_nonfinite(out, x);
  return layout_json(out, shortest_digits(x), -5, 16);
}

std::size_t write_float(char* out, float x) {
  if (!std::isfinite(x)) return write_nonfinite(out, x);
  // Float uses narrower decimal bounds than double (-6 and 13 against -5 and 16).
  return layout_json(out, shortest_digits(x), -6, 13);
}

}  // namespace number_detail

std::string format_double(double x) {
  // JSON has no NaN or infinity; only direct write_double callers see its "NaN" or "inf" text.
  if (!std::isfinite(x)) return "null";
  char buf[number_detail::kJsonNumberMax];
  return std::string(buf, number_detail::write_double(buf, x));
}

std::string format_float(float x) {
  if (!std::isfinite(x)) return "null";
  char buf[number_detail::kJsonNumberMax];
  return std::string(buf, number_detail::write_float(buf, x));
}

std::string format_plain(double x) { return plain(x); }
std::string format_plain(float x) { return plain(x); }

float narrow_to_float(double d) {
  // Round to nearest like the hardware does, but without the undefined behaviour of
  // converting a double beyond the float range.
  constexpr double kMax = static_cast<double>(std::numeric_limits<float>::max());
  // Float max plus half its spacing. Values strictly between max and this bound round down to max,
  // and values from it upward round to infinity, as ties-to-even would.
  constexpr double kOverflow = 0x1.ffffffp+127;  // halfway to the next power of two: rounds up
  // NaN and in-range values convert with a plain cast, which is defined for them.
  if (std::fabs(d) <= kMax || std::isnan(d)) return static_cast<float>(d);
  if (std::fabs(d) < kOverflow) return d < 0 ? -std::numeric_limits<float>::max() : std::numeric_limits<float>::max();
  return d < 0 ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
}

}  // namespace vc
