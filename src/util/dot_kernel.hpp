// Fast single-precision dot products with a proven bound on their distance from the
// cosine's own dot product, for the places that compare one embedding with many.
//
// The cosine's dot product is a double-precision sum in index order. Reordering it is
// not allowed, but deciding with a cheaper value is, where a bound says the decision
// cannot differ: `dots` computes the dot products of a block of rows with another
// block in single precision (any order: several accumulators, vector lanes, fused
// multiply-add), and `Margin` bounds how far such a value can lie from the ordered
// double sum. A caller decides with the fast value wherever the margin settles the
// question and takes the exact ordered sum everywhere else; every published value is
// the exact one.
//
// Contents: `padded` (row stride), `RowMatrix` (rows of one length, zero padded,
// aligned), `fast_eligible`, `dots` (run-time dispatch to AVX-512, AVX2 or the
// baseline vector unit; `Unit`, `dots_on` to choose one) and `Margin` / `compare` (the bound
// and the three-way decision).
//
// The bound. Let a, b be n floats, s = sum a_i b_i (real), P = sum |a_i b_i|. Every
// product of two floats is exact in double, so the ordered double sum d satisfies
// |d - s| <= g53(n) P with g(n) = n u / (1 - n u) (u = 2^-53), whatever the values
// (its partial sums are multiples of 2^-298 and far below the double range). The
// single-precision value f, summed in any order over the N = padded(n) terms (the
// padding adds exact zeros), each path through at most N roundings (u = 2^-24), of
// which those that land below the normal range err by at most 2^-150 in absolute
// terms, satisfies |f - s| <= g24(N) P + 2N 2^-150 (1 + g24(N)), provided nothing
// overflows: every |x| <= 2^40 and N <= 2^16 keep all products below 2^80 and all
// sums below 2^96. With P <= |a| |b| (Cauchy-Schwarz) and the cosine's denominator
// D = fl(fl(sqrt(fl(sum a^2))) fl(sqrt(fl(sum b^2)))) >= |a| |b| (1 - 2 g53(n) - 3u):
//     |f - d| <= (g24(N) + g53(N)) (1 + 3 g53(N) + 3u) D + 3N 2^-150.
// `Margin` takes twice the relative term (2N 2^-24 D) and 4N 2^-150, which also covers
// the few double roundings of forming threshold*D and the margin itself (about 2^-52
// of |threshold| D + D, negligible next to N 2^-24 D for |threshold| <= 2).
// Since |d| <= (1 + g53) |a| |b|, an eligible pair's cosine d/D lies within
// [-1.001, 1.001]: a threshold beyond +-2 decides alike when clamped to +-2.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string_view>

namespace vc::dot_kernel {

// Rows are padded with zeros to a multiple of 16 floats (one 64-byte line).
constexpr std::size_t kQuantum = 16;
constexpr std::size_t padded(std::size_t n) { return (n + kQuantum - 1) / kQuantum * kQuantum; }

// The largest padded length and the largest magnitude the bound is proven for.
constexpr std::size_t kMaxStride = std::size_t{1} << 16;
constexpr float kMaxMagnitude = 1099511627776.0f;  // 2^40

// Whether a vector may take the fast path: every element finite and at most 2^40 in
// magnitude, and a padded length the bound covers.
bool fast_eligible(std::span<const float> v);

// Rows of one length, each padded with zeros to `stride` floats, 64-byte aligned.
class RowMatrix {
 public:
  RowMatrix() = default;
  RowMatrix(std::size_t rows, std::size_t length);
  std::size_t stride() const { return stride_; }
  float* row(std::size_t i) { return data_.get() + i * stride_; }
  const float* row(std::size_t i) const { return data_.get() + i * stride_; }

 private:
  struct Free {
    void operator()(float* p) const;
  };
  std::unique_ptr<float[], Free> data_;
  std::size_t stride_ = 0;
};

// out[i * k + j] = the single-precision dot product of a[i] and b[j], each a row of
// `stride` floats (a multiple of kQuantum, rows 64-byte aligned, as RowMatrix gives).
// Runs on the widest vector unit the processor has (AVX-512, AVX2 with FMA, else the
// baseline: SSE2 on x86-64, NEON on arm64); the values differ between units only
// within the bound above.
void dots(const float* const* a, std::size_t m, const float* const* b, std::size_t k, std::size_t stride, float* out);

// The vector units `dots` can run on; `dots` takes the widest one available.
enum class Unit { Baseline, Avx2, Avx512 };
bool available(Unit u);
Unit best_unit();
std::string_view name(Unit u);  // "baseline", "avx2", "avx512f"
// `dots` on a chosen unit (one that is available), for tests that compare the units.
void dots_on(Unit u, const float* const* a, std::size_t m, const float* const* b, std::size_t k, std::size_t stride,
             float* out);

// The bound, for rows of `stride` floats: |f - d| <= rel * D + abs.
struct Margin {
  double rel = 0;
  double abs = 0;
  static Margin for_stride(std::size_t stride);
};

enum class Side { Below, AtOrAbove, Unsure };

// Where the cosine d/D of an eligible pair lies against `threshold` (clamped to
// [-2, 2] by the caller, not NaN), judged from the fast dot product f and the
// cosine's own denominator D (> 0): AtOrAbove when the exact cosine is surely at
// least the threshold, Below when surely less, Unsure when the exact sum must decide.
inline Side compare(float f, double denominator, double threshold, const Margin& m) {
  const double target = threshold * denominator;
  const double slack = m.rel * denominator + m.abs;
  const double value = f;
  if (value >= target + slack) return Side::AtOrAbove;
  if (value < target - slack) return Side::Below;
  return Side::Unsure;
}

}  // namespace vc::dot_kernel
