// Text forms of floating-point numbers.
//
// Two layouts, both built from the shortest digits that read back to the same
// value (double or single precision):
//
//   JSON layout (format_double / format_float): decimal notation when the number
//   is in [1e-5, 1e16) for doubles or [1e-6, 1e13) for floats, always with a
//   fraction ("1.0", "0.5", "0.00001", "1000000000000000.0"); scientific notation
//   otherwise, without "+" and without padded exponents ("1e-7", "1.5e16",
//   "5e-324"). -0.0 stays "-0.0". NaN and infinities have no JSON form: "null".
//
//   Plain layout (format_plain), for numbers shown in messages: decimal notation
//   only, no fraction when the value is integral ("70000", "65504.5", "0.0000001",
//   "100000000000000000000"), and "NaN", "inf", "-inf".
#pragma once

#include <cstddef>
#include <string>

namespace vc {

std::string format_double(double x);
std::string format_float(float x);

std::string format_plain(double x);
std::string format_plain(float x);

// A double rounded to single precision, to nearest with ties to even; magnitudes
// that round past the largest float become infinities (a plain cast of an
// out-of-range double is undefined in C++).
float narrow_to_float(double d);

namespace number_detail {
// Room for any JSON-layout number: sign, 17 digits, point, up to five zeros, "e-324".
inline constexpr std::size_t kJsonNumberMax = 32;
// The JSON layout written into `out` (at least kJsonNumberMax bytes); returns its length.
// Non-finite values write "NaN", "inf" or "-inf" (callers that emit JSON write null instead).
std::size_t write_double(char* out, double x);
std::size_t write_float(char* out, float x);
}  // namespace number_detail

}  // namespace vc
