// Compiled with floating-point contraction allowed (CMakeLists.txt): every value made
// here is used only within the bound of dot_kernel.hpp, which holds for fused and
// separate multiply-adds alike.
#include "util/dot_kernel.hpp"

#include <algorithm>
#include <cmath>
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <cpuid.h>
#endif
#include <cstring>
#include <new>

namespace vc::dot_kernel {

bool fast_eligible(std::span<const float> v) {
  if (padded(v.size()) > kMaxStride) return false;
  // Written so that a NaN fails too.
  for (const float x : v) {
    if (!(std::fabs(x) <= kMaxMagnitude)) return false;
  }
  return true;
}

void RowMatrix::Free::operator()(float* p) const { ::operator delete[](p, std::align_val_t{64}); }

RowMatrix::RowMatrix(std::size_t rows, std::size_t length) : stride_(padded(length)) {
  const std::size_t count = std::max<std::size_t>(rows * stride_, kQuantum);
  data_.reset(static_cast<float*>(::operator new[](count * sizeof(float), std::align_val_t{64})));
  std::memset(data_.get(), 0, count * sizeof(float));
}

Margin Margin::for_stride(std::size_t stride) {
  const double n = static_cast<double>(stride);
  return Margin{2.0 * n * 0x1p-24, 4.0 * n * 0x1p-150};
}

namespace {

#if defined(__GNUC__) || defined(__clang__)
#define VC_INLINE [[gnu::always_inline]] inline
// The block loops run over compile-time counts: unrolled, the accumulators live in registers.
#define VC_UNROLL _Pragma("GCC unroll 16")

// A block of R rows of a against C rows of b, W lanes at a time: R*C independent
// accumulators, each row of a and of b loaded once per step. The lane sums are added
// at the end, in any order (the bound covers every order).
typedef float Lanes4 __attribute__((vector_size(16)));
typedef float Lanes8 __attribute__((vector_size(32)));
typedef float Lanes16 __attribute__((vector_size(64)));
template <int W>
struct LanesOf;
template <>
struct LanesOf<4> {
  using type = Lanes4;
};
template <>
struct LanesOf<8> {
  using type = Lanes8;
};
template <>
struct LanesOf<16> {
  using type = Lanes16;
};
template <int W>
using Lanes = typename LanesOf<W>::type;

// The sum of the lanes: halves added as vectors, down to four lanes.
template <int W>
VC_INLINE float lane_sum(const Lanes<W>& v) {
  if constexpr (W == 4) {
    float l[4];
    std::memcpy(l, &v, sizeof l);
    return (l[0] + l[2]) + (l[1] + l[3]);
  } else {
    Lanes<W / 2> lo;
    Lanes<W / 2> hi;
    std::memcpy(&lo, &v, sizeof lo);
    std::memcpy(&hi, reinterpret_cast<const char*>(&v) + sizeof lo, sizeof hi);
    const Lanes<W / 2> half = lo + hi;
    return lane_sum<W / 2>(half);
  }
}

template <int W, int R, int C>
VC_INLINE void tile(const float* const* a, const float* const* b, std::size_t stride, float (&out)[R][C]) {
  Lanes<W> acc[R][C];
  VC_UNROLL
  for (int r = 0; r < R; ++r) {
    VC_UNROLL
    for (int c = 0; c < C; ++c) acc[r][c] = Lanes<W>{};
  }
  for (std::size_t x = 0; x < stride; x += W) {
    Lanes<W> bv[C];
    VC_UNROLL
    for (int c = 0; c < C; ++c) std::memcpy(&bv[c], b[c] + x, sizeof(Lanes<W>));
    VC_UNROLL
    for (int r = 0; r < R; ++r) {
      Lanes<W> av;
      std::memcpy(&av, a[r] + x, sizeof(Lanes<W>));
      VC_UNROLL
      for (int c = 0; c < C; ++c) acc[r][c] += av * bv[c];
    }
  }
  VC_UNROLL
  for (int r = 0; r < R; ++r) {
    VC_UNROLL
    for (int c = 0; c < C; ++c) {
      out[r][c] = lane_sum<W>(acc[r][c]);
    }
  }
}
#else
#define VC_INLINE inline

// Without vector extensions: the same blocks with plain accumulators.
template <int W, int R, int C>
VC_INLINE void tile(const float* const* a, const float* const* b, std::size_t stride, float (&out)[R][C]) {
  float acc[R][C][W] = {};
  for (std::size_t x = 0; x < stride; x += W) {
    for (int r = 0; r < R; ++r) {
      for (int c = 0; c < C; ++c) {
        for (int l = 0; l < W; ++l) acc[r][c][l] += a[r][x + l] * b[c][x + l];
      }
    }
  }
  for (int r = 0; r < R; ++r) {
    for (int c = 0; c < C; ++c) {
      float s = 0;
      for (int l = 0; l < W; ++l) s += acc[r][c][l];
      out[r][c] = s;
    }
  }
}
#endif

// Every row of a against every row of b, C rows of b at a time (they stay in the first
// cache level while the rows of a pass by). A short block at an edge repeats its last
// row; the repeated results are dropped.
template <int W, int R, int C>
VC_INLINE void blocks(const float* const* a, std::size_t m, const float* const* b, std::size_t k, std::size_t stride,
                      float* out) {
  for (std::size_t j = 0; j < k; j += C) {
    const std::size_t cols = std::min<std::size_t>(C, k - j);
    const float* bs[C];
    for (std::size_t c = 0; c < C; ++c) bs[c] = b[j + std::min(c, cols - 1)];
    for (std::size_t i = 0; i < m; i += R) {
      const std::size_t rows = std::min<std::size_t>(R, m - i);
      const float* as[R];
      for (std::size_t r = 0; r < R; ++r) as[r] = a[i + std::min(r, rows - 1)];
      float t[R][C];
      tile<W, R, C>(as, bs, stride, t);
      for (std::size_t r = 0; r < rows; ++r) {
        for (std::size_t c = 0; c < cols; ++c) out[(i + r) * k + j + c] = t[r][c];
      }
    }
  }
}

// Block shapes follow the register file: 32 vector registers with AVX-512 (4x4
// accumulators of 16 lanes), 16 with AVX2 and SSE2 (3x3 of 8 or 4 lanes).
void dots_baseline(const float* const* a, std::size_t m, const float* const* b, std::size_t k, std::size_t stride,
                   float* out) {
  blocks<4, 3, 3>(a, m, b, k, stride, out);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define VC_X86_DISPATCH 1
[[gnu::target("avx2,fma")]] void dots_avx2(const float* const* a, std::size_t m, const float* const* b, std::size_t k,
                                           std::size_t stride, float* out) {
  blocks<8, 3, 3>(a, m, b, k, stride, out);
}

[[gnu::target("avx512f,avx2,fma")]] void dots_avx512(const float* const* a, std::size_t m, const float* const* b,
                                                     std::size_t k, std::size_t stride, float* out) {
  blocks<16, 4, 4>(a, m, b, k, stride, out);
}

// The processor's features, read with cpuid once: a unit counts only when the
// operating system also saves its registers (XCR0, read with xgetbv). Read here
// rather than through __builtin_cpu_supports, whose table some runtimes (zig's
// compiler-rt, which the cross-built wheels link) never fill.
struct X86Units {
  bool avx2 = false;    // AVX2 and FMA, with the YMM state enabled
  bool avx512 = false;  // AVX-512F besides, with the opmask and ZMM states enabled
};

X86Units read_x86_units() {
  X86Units units;
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return units;
  const bool fma = (c >> 12) & 1u, osxsave = (c >> 27) & 1u, avx = (c >> 28) & 1u;
  if (!osxsave || !avx || __get_cpuid_max(0, nullptr) < 7) return units;
  unsigned xcr0 = 0, xcr0_high = 0;
  __asm__ volatile("xgetbv" : "=a"(xcr0), "=d"(xcr0_high) : "c"(0));
  const bool ymm_state = (xcr0 & 0x6u) == 0x6u;                  // SSE and AVX
  const bool zmm_state = ymm_state && (xcr0 & 0xe0u) == 0xe0u;    // opmask, ZMM_Hi256, Hi16_ZMM
  __cpuid_count(7, 0, a, b, c, d);
  const bool avx2 = (b >> 5) & 1u, avx512f = (b >> 16) & 1u;
  units.avx2 = ymm_state && avx2 && fma;
  units.avx512 = units.avx2 && zmm_state && avx512f;
  return units;
}

// Read when the library loads, before any thread of ours exists: no lock to take on
// the first call, none a fork could leave held.
const X86Units g_x86_units = read_x86_units();

const X86Units& x86_units() { return g_x86_units; }

#endif

}  // namespace

bool available(Unit u) {
  switch (u) {
    case Unit::Baseline: return true;
#ifdef VC_X86_DISPATCH
    case Unit::Avx2: return x86_units().avx2;
    case Unit::Avx512: return x86_units().avx512;
#else
    case Unit::Avx2:
    case Unit::Avx512: return false;
#endif
  }
  return false;
}

Unit best_unit() {
  if (available(Unit::Avx512)) return Unit::Avx512;
  if (available(Unit::Avx2)) return Unit::Avx2;
  return Unit::Baseline;
}

std::string_view name(Unit u) {
  switch (u) {
    case Unit::Avx512: return "avx512f";
    case Unit::Avx2: return "avx2";
    case Unit::Baseline: break;
  }
  return "baseline";
}

void dots_on(Unit u, const float* const* a, std::size_t m, const float* const* b, std::size_t k, std::size_t stride,
             float* out) {
  if (m == 0 || k == 0) return;
#ifdef VC_X86_DISPATCH
  if (u == Unit::Avx512) return dots_avx512(a, m, b, k, stride, out);
  if (u == Unit::Avx2) return dots_avx2(a, m, b, k, stride, out);
#endif
  (void)u;
  dots_baseline(a, m, b, k, stride, out);
}

void dots(const float* const* a, std::size_t m, const float* const* b, std::size_t k, std::size_t stride, float* out) {
  dots_on(best_unit(), a, m, b, k, stride, out);
}

}  // namespace vc::dot_kernel
