// Correctly rounded ln, cos and exp: the nearest double to the exact value (ties to
// even), the one result every platform can reproduce, whatever its C library's
// log, cos and exp round to. Every transcendental value the module computes comes
// from here (the LSH hyperplanes, BM25's idf, the soft pin's decay).
//
// Each function first evaluates in double-double arithmetic (tables and short
// polynomials) with a proven error bound, then tests whether the whole interval
// that the bound allows rounds to one double. When it does not (about once in
// ten thousand calls), the value is recomputed exactly: fixed-point arithmetic on
// big integers (series for atanh, exp, sin and cos; ln 2 and pi/2 from their own
// series), its error bound counted in units of the last place, at doubling
// precision until the interval rounds to one double. That ends: ln, exp and cos
// of a double other than 1, 0 and 0 are never a rounding boundary.
//
// Exact cases: ln(1) = +0, ln(+0) = -inf, ln(+inf) = +inf, ln(x < 0) = NaN;
// exp(-inf) = +0, exp(+inf) = +inf; cos(+-inf) = NaN. A NaN argument gives NaN.
// The functions are pure: no state, safe from any thread.
#pragma once

#include <cstddef>

namespace vc::crmath {

double ln(double x);
double cos(double x);
double exp(double x);

// out[i] = ln(x[i]) or cos(x[i]) for i < n: the same results, several arguments at
// a time (the hasher's hyperplanes). out may be x.
void ln_many(const double* x, double* out, std::size_t n);
void cos_many(const double* x, double* out, std::size_t n);

// The two stages apart, for the tests and the checker. The quick stage stores the
// result and returns true when its interval rounds to one double, else returns
// false. The exact stage alone gives the same results, much slower; finite
// arguments only: ln's positive and not 1, exp's of magnitude above 2^-54 and
// cos's above 2^-27.
bool ln_quick(double x, double& out);
bool cos_quick(double x, double& out);
bool exp_quick(double x, double& out);
double ln_exact(double x);
double cos_exact(double x);
double exp_exact(double x);

}  // namespace vc::crmath
