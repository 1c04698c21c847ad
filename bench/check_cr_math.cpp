// The big agreement check of the correctly rounded ln, cos and exp (src/util/cr_math.cpp)
// against MPFR (53 bits, round to nearest, gradual underflow): 10^7 random arguments
// per function over each range the module uses, the exact stage alone on a sample,
// and the arguments whose values lie closest to a rounding boundary. Slow (minutes);
// not part of the test suite, which replays a small sample (tests/test_cr_math.py).
//
//     bash bench/check_cr_math.sh [COUNT]      # COUNT per range, default 10000000
//
// Built twice by that script: as shipped, and with the quick stage's error test
// shrunk sixteenfold (-DVC_CR_MATH_TEST_SCALE=0.0625), which still agrees with MPFR
// everywhere when the stated error bounds hold with that margin.
#include <mpfr.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "util/cr_math.hpp"

namespace cm = vc::crmath;

namespace {

using MpfrFn = int (*)(mpfr_ptr, mpfr_srcptr, mpfr_rnd_t);

struct Fn {
  const char* name;
  double (*full)(double);
  bool (*quick)(double, double&);
  double (*exact)(double);
  MpfrFn ref;
};

double mpfr_rn(MpfrFn f, double x) {
  mpfr_t a, y;
  mpfr_init2(a, 53);
  mpfr_init2(y, 53);
  mpfr_set_d(a, x, MPFR_RNDN);
  int inex = f(y, a, MPFR_RNDN);
  inex = mpfr_subnormalize(y, inex, MPFR_RNDN);
  const double r = mpfr_get_d(y, MPFR_RNDN);
  mpfr_clear(a);
  mpfr_clear(y);
  return r;
}

// The distance (in units in the last place) of the exact value from the nearest
// rounding boundary (a midpoint between two doubles), from a 300-bit value.
double midpoint_distance(MpfrFn f, double x) {
  const mpfr_exp_t emin = mpfr_get_emin(), emax = mpfr_get_emax();
  mpfr_set_emin(mpfr_get_emin_min());
  mpfr_set_emax(mpfr_get_emax_max());
  mpfr_t a, y;
  mpfr_init2(a, 53);
  mpfr_init2(y, 300);
  mpfr_set_d(a, x, MPFR_RNDN);
  f(y, a, MPFR_RNDN);
  double d = 1.0;
  if (mpfr_regular_p(y)) {
    // value in [2^(e-1), 2^e): one unit in the last place is 2^(e-53), or 2^-1074 below 2^-1022
    const long ulp = std::max<long>(mpfr_get_exp(y) - 53, -1074);
    mpfr_abs(y, y, MPFR_RNDN);
    mpfr_mul_2si(y, y, -ulp, MPFR_RNDN);
    mpfr_frac(y, y, MPFR_RNDN);
    mpfr_sub_d(y, y, 0.5, MPFR_RNDN);
    d = std::fabs(mpfr_get_d(y, MPFR_RNDN));
  }
  mpfr_clear(a);
  mpfr_clear(y);
  mpfr_set_emin(emin);
  mpfr_set_emax(emax);
  return d;
}

bool same(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0 || (a != a && b != b); }

struct Tally {
  std::uint64_t n = 0, wrong = 0, quick_missed = 0, exact_checked = 0, exact_wrong = 0;
  std::vector<std::pair<double, double>> hardest;  // (distance, x), smallest distances
};

void check_one(const Fn& f, double x, Tally& t, bool exact_too) {
  ++t.n;
  const double want = mpfr_rn(f.ref, x);
  const double got = f.full(x);
  if (!same(got, want)) {
    if (++t.wrong <= 10) std::printf("  WRONG %s(%a): got %a, MPFR %a\n", f.name, x, got, want);
  }
  double q;
  if (!f.quick(x, q)) {
    ++t.quick_missed;
    t.hardest.emplace_back(midpoint_distance(f.ref, x), x);
    if (t.hardest.size() > 64) {
      std::sort(t.hardest.begin(), t.hardest.end());
      t.hardest.resize(16);
    }
  }
  if (exact_too) {
    ++t.exact_checked;
    const double e = f.exact(x);
    if (!same(e, want) && ++t.exact_wrong <= 10)
      std::printf("  EXACT WRONG %s(%a): got %a, MPFR %a\n", f.name, x, e, want);
  }
}

bool report(const Fn& f, const char* range, Tally& t) {
  std::sort(t.hardest.begin(), t.hardest.end());
  std::printf("%-4s %-34s %10" PRIu64 " args: %" PRIu64 " differ from MPFR; quick stage undecided %" PRIu64
              " (1 in %.0f); exact stage alone %" PRIu64 " args, %" PRIu64 " differ\n",
              f.name, range, t.n, t.wrong, t.quick_missed, t.quick_missed ? double(t.n) / t.quick_missed : 0.0,
              t.exact_checked, t.exact_wrong);
  for (std::size_t i = 0; i < t.hardest.size() && i < 3; ++i)
    std::printf("       closest to a midpoint: %s(%a) at %.3g ulp\n", f.name, t.hardest[i].second, t.hardest[i].first);
  return t.wrong == 0 && t.exact_wrong == 0;
}

double from_bits(std::uint64_t b) {
  double d;
  std::memcpy(&d, &b, sizeof d);
  return d;
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t count = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 10000000;
  const std::uint64_t exact_every = 100;  // the exact stage alone on every 100th argument
  mpfr_set_emin(-1073);
  mpfr_set_emax(1024);
  std::mt19937_64 rng(20261213);
  auto u32 = [&] { return static_cast<std::uint32_t>(rng()); };
  auto unit = [&] { return (static_cast<double>(u32()) + 1.0) / 4294967297.0; };  // the hasher's (0, 1)
  auto signed_bits = [&](int lo_exp, int n_exp) {  // random fraction, exponent in [lo_exp, lo_exp + n_exp), either sign
    const double x = from_bits((static_cast<std::uint64_t>(1023 + lo_exp + static_cast<int>(rng() % n_exp)) << 52) |
                               (rng() >> 12));
    return (rng() & 1) ? -x : x;
  };
  const Fn ln{"ln", cm::ln, cm::ln_quick, cm::ln_exact, mpfr_log};
  const Fn cos{"cos", cm::cos, cm::cos_quick, cm::cos_exact, mpfr_cos};
  const Fn exp{"exp", cm::exp, cm::exp_quick, cm::exp_exact, mpfr_exp};

  struct Range {
    const Fn* f;
    const char* name;
    std::function<double()> next;
    std::uint64_t n;
  };
  std::vector<Range> ranges = {
      {&ln, "Box-Muller ln((u+1)/(2^32+1))", unit, count},
      {&ln, "BM25 ln((N-d+0.5)/(d+0.5)+1)",
       [&] {
         const double n = static_cast<double>(1 + rng() % 1000000);
         const double d = static_cast<double>(1 + rng() % static_cast<std::uint64_t>(n));
         return (n - d + 0.5) / (d + 0.5) + 1.0;
       },
       count},
      {&ln, "near 1: [1 - 2^-8, 1 + 2^-7]",
       [&] { return (rng() & 1) ? 1.0 + static_cast<double>(rng() >> 11) * 0x1p-60
                                : 1.0 - static_cast<double>(rng() >> 11) * 0x1p-61; },
       count},
      {&ln, "all positive doubles (random bits)", [&] { return from_bits(1 + rng() % 0x7fefffffffffffffULL); },
       count},
      {&cos, "Box-Muller cos(b*6.283185307179586)", [&] { return unit() * 6.283185307179586; }, count},
      {&cos, "|x| in [2^-30, 2^20) (random bits)",
       [&] { return signed_bits(-30, 50); },
       count / 10},
      {&cos, "|x| in [2^20, 2^1024) (random bits)",
       [&] { return from_bits((static_cast<std::uint64_t>(1023 + 20 + rng() % 1004) << 52) | (rng() >> 12)); },
       count / 1000},
      {&exp, "pin decay (-days*ln2)/half_life",
       [&] {
         const double days = static_cast<double>(1 + rng() % 2000000000ULL) / 86400.0;
         return (days * -0.6931471805599453) / static_cast<double>(1 + rng() % 3650);
       },
       count},
      {&exp, "x in [-746, 710] (uniform)",
       [&] { return -746.0 + 1456.0 * (static_cast<double>(rng() >> 11) * 0x1p-53); }, count},
      {&exp, "|x| in [2^-60, 2^9) (random bits)",
       [&] { return signed_bits(-60, 69); },
       count / 10},
  };
  bool ok = true;
  for (Range& r : ranges) {
    Tally t;
    for (std::uint64_t i = 0; i < r.n; ++i) check_one(*r.f, r.next(), t, i % exact_every == 0);
    ok = report(*r.f, r.name, t) && ok;
    std::fflush(stdout);
  }
  // The batch entry points (several lanes at a time) on the hasher's arguments.
  for (auto [f, many, name] : {std::tuple{&ln, &cm::ln_many, "ln_many, Box-Muller arguments"},
                               std::tuple{&cos, &cm::cos_many, "cos_many, Box-Muller arguments"}}) {
    Tally t;
    std::vector<double> in(4099), out(4099);
    for (std::uint64_t done = 0; done < count; done += in.size()) {
      for (double& v : in) v = f == &ln ? unit() : unit() * 6.283185307179586;
      many(in.data(), out.data(), in.size());
      for (std::size_t i = 0; i < in.size(); ++i) {
        ++t.n;
        const double want = mpfr_rn(f->ref, in[i]);
        if (!same(out[i], want) && ++t.wrong <= 10)
          std::printf("  WRONG %s(%a): got %a, MPFR %a\n", name, in[i], out[i], want);
      }
    }
    ok = report(*f, name, t) && ok;
  }
  // Constructed near-midpoint arguments: exp((2i+1) 2^-53) = 1 + (2i+1) 2^-53 + ...
  // and exp(-(2i+1) 2^-54) lie (2i+1)^2 2^-55 ulp from a midpoint; ln and cos at the
  // doubles next to 1, 2, e, pi/2 and their multiples.
  {
    Tally te, tl, tc;
    for (int i = 0; i < 100000; ++i) {
      check_one(exp, (2 * i + 1) * 0x1p-53, te, true);
      check_one(exp, -(2 * i + 1) * 0x1p-54, te, true);
    }
    for (double c : {1.0, 2.0, 0.5, 2.718281828459045, 10.0, 1e-300, 1e300}) {
      double x = c;
      for (int i = 0; i < 1000; ++i) x = std::nextafter(x, 0.0), check_one(ln, x, tl, true);
      x = c;
      for (int i = 0; i < 1000; ++i) x = std::nextafter(x, 1e308), check_one(ln, x, tl, true);
    }
    for (int k = 1; k < 2000; ++k) {
      double x = k * 1.5707963267948966;
      for (int i = 0; i < 8; ++i) x = std::nextafter(x, 0.0);
      for (int i = 0; i < 16; ++i) x = std::nextafter(x, 1e308), check_one(cos, x, tc, true);
    }
    ok = report(exp, "constructed: exp((2i+1) 2^-53) etc.", te) && ok;
    ok = report(ln, "constructed: near 1, 2, e, 10, 1e+-300", tl) && ok;
    ok = report(cos, "constructed: near k pi/2, k < 2000", tc) && ok;
  }
  std::printf(ok ? "all agree with MPFR\n" : "DIFFERENCES FOUND\n");
  return ok ? 0 : 1;
}
