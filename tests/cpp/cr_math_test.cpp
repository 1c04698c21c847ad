#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "util/cr_math.hpp"

using namespace vc;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Case {
  double x, want;
};

// Bit for bit, and any NaN for a NaN.
::testing::AssertionResult Same(double got, double want) {
  if ((got != got && want != want) || std::bit_cast<std::uint64_t>(got) == std::bit_cast<std::uint64_t>(want))
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << std::hexfloat << "got " << got << ", want " << want;
}

// The nearest doubles according to MPFR (gmpy2, IEEE double context): the exact
// cases and the ends of each range (subnormals, overflow and underflow thresholds,
// the 2^-27 and 2^-54 shortcuts, the quick stages' limits), the example of a glibc
// log that is not correctly rounded (0x1.df5498b820ab6p-1, 0.9361922955289035),
// and the arguments of bench/check_cr_math.sh's run whose values lie closest to a
// rounding boundary (exp(2^-53) is 2^-55 ulp from one).
const Case kLnCases[] = {
    {0x1.0000000000000p+0, 0.0},
    {0.0, -kInf},
    {-0.0, -kInf},
    {-0x1.0000000000000p+0, kNaN},
    {kInf, kInf},
    {-kInf, kNaN},
    {kNaN, kNaN},
    {0x0.0000000000001p-1022, -0x1.74385446d71c3p+9},
    {0x1.0000000000000p-1022, -0x1.6232bdd7abcd2p+9},
    {0x1.fffffffffffffp+1023, 0x1.62e42fefa39efp+9},
    {0x1.df5498b820ab6p-1, -0x1.0e1135456e73ap-4},
    {0x1.0000000000000p+1, 0x1.62e42fefa39efp-1},
    {0x1.0000000000000p-1, -0x1.62e42fefa39efp-1},
    {0x1.0000000000001p+0, 0x1.fffffffffffffp-53},
    {0x1.fffffffffffffp-1, -0x1.0000000000000p-53},
    {0x1.0000000000000p-32, -0x1.62e42fefa39efp+4},
    {0x1.fffffffe00000p-1, -0x1.0000000080000p-32},
    {0x1.0000000000006p+0, 0x1.7fffffffffffcp-50},
    {0x1.07f744a275dd2p+1, 0x1.72948dee204e3p-1},
    {0x1.41a428a31f461p+2, 0x1.9d536417157e3p+0},
    {0x1.4c909163e8fe2p+1, 0x1.e8dc193fc7256p-1},
    {0x1.6243b5c49dbc5p-1, -0x1.791e9ca2ab17ep-2},
    {0x1.6f721c68908dep-1, -0x1.53b5fefc1db7ep-2},
    {0x1.736350071566bp-314, -0x1.b28d62df6a753p+7},
    {0x1.a9f0fabe560f0p-4, -0x1.21b934ef3819fp+1},
    {0x1.b19af5affe126p-961, -0x1.4ccb32a6cccb8p+9},
    {0x1.f0bbc3ba57889p+331, 0x1.cc306e7ae496cp+7},
    {0x1.ffffffffffff4p-1, -0x1.8000000000005p-50},
    {0x1.ffffffffffffep-1, -0x1.0000000000001p-52},
    // Near 1, where ln x is about z = x - 1 and z^2/2 must be exact: a rounded
    // square misrounded these.
    {0x1.0060ddb388395p+0, 0x1.832d928c3204ap-10},
    {0x1.0075a89ad235ap+0, 0x1.d6366547b5613p-10},
    {0x1.00358fb578c9ep+0, 0x1.ac50debead58ap-11},
    {0x1.006f49fdd0fedp+0, 0x1.bcc750c6bb7f9p-10},
    {0x1.007c529660b44p+0, 0x1.f0d1c053ff3aep-10},
    {0x1.0074607c8356bp+0, 0x1.d11842e931709p-10},
    {0x1.003a2b274ca7fp+0, 0x1.d1246411bee61p-11},
    {0x1.ffb3d4c876e25p-1, -0x1.30c38a1462ae0p-11},
    {0x1.ffcaa71f1a68bp-1, -0x1.aadd44902ceafp-12},
};
const Case kCosCases[] = {
    {0.0, 0x1.0000000000000p+0},
    {-0.0, 0x1.0000000000000p+0},
    {kInf, kNaN},
    {-kInf, kNaN},
    {kNaN, kNaN},
    {0x1.0000000000000p-27, 0x1.0000000000000p+0},
    {0x1.0000000000001p-27, 0x1.0000000000000p+0},
    {0x1.921fb54442d18p-30, 0x1.0000000000000p+0},
    {0x1.921fb54442d18p+0, 0x1.1a62633145c07p-54},
    {0x1.921fb54442d18p+1, -0x1.0000000000000p+0},
    {0x1.2d97c7f3321d2p+2, -0x1.a79394c9e8a0ap-53},
    {0x1.921fb54442d18p+2, 0x1.0000000000000p+0},
    {0x1.0f0cf064dd592p+73, 0x1.0be2cef01c8f4p-1},
    {0x1.fffffffffffffp+1023, -0x1.fffe62ecfab75p-1},
    {0x1.0000000000000p+20, 0x1.e33ada92fe2aep-1},
    {0x1.0000000000000p+20, 0x1.e33ada92fe2aep-1},
    {0x1.921fb54442d18p-1, 0x1.6a09e667f3bcdp-1},
    {-0x1.1af9591f47d0fp+11, -0x1.15b1181ad4b63p-2},
    {0x1.0aac9aedb115fp+2, -0x1.09b1c806e9333p-1},
    {0x1.1b5efab3bf437p+2, -0x1.1fa0847d81a22p-2},
    {0x1.21ac0f597c716p+318, 0x1.e95ba75540587p-2},
    {0x1.39aa5c7a3a8b8p-5, 0x1.ff9fee7f5e2bap-1},
    {0x1.4bfc4d81485cap+790, 0x1.f4f026d397153p-1},
    {0x1.536b4f3fd7bb5p-3, 0x1.f8fc084ea16fap-1},
    {0x1.74e14096a0091p-1, 0x1.7e1d9b12acac6p-1},
    {0x1.ad0f3e7617fc1p+433, -0x1.c87da1e245b66p-1},
    {0x1.d3b4611424b72p+10, -0x1.f837f76f47705p-43},
};
const Case kExpCases[] = {
    {0.0, 0x1.0000000000000p+0},
    {-0.0, 0x1.0000000000000p+0},
    {kInf, kInf},
    {-kInf, 0.0},
    {kNaN, kNaN},
    {0x1.62e42fefa39efp+9, 0x1.fffffffffff2ap+1023},
    {0x1.62e42fefa39f0p+9, kInf},
    {-0x1.6232bdd7abcd2p+9, 0x1.000000000007cp-1022},
    {-0x1.74910d52d3051p+9, 0x0.0000000000001p-1022},
    {-0x1.74910d52d3052p+9, 0.0},
    {-0x1.74385446d71b8p+9, 0x0.0000000000001p-1022},
    {0x1.56e1fc2f8f359p-997, 0x1.0000000000000p+0},
    {-0x1.56e1fc2f8f359p-997, 0x1.0000000000000p+0},
    {0x1.0000000000000p-54, 0x1.0000000000000p+0},
    {-0x1.0000000000000p-55, 0x1.0000000000000p+0},
    {0x1.0000000000000p+0, 0x1.5bf0a8b145769p+1},
    {-0x1.62e42fefa39efp-1, 0x1.0000000000000p-1},
    {0x1.6200000000000p+9, 0x1.586f6bf260cf1p+1021},
    {-0x1.6200000000000p+9, 0x1.7c8ab2288c9abp-1022},
    {0x1.6280000000000p+9, 0x1.d422d2be5dc9bp+1022},
    {0x1.6280000000001p+9, 0x1.d422d2be5e043p+1022},
    {-0x1.6200000000001p+9, 0x1.7c8ab2288c6b2p-1022},
    {-0x1.235bb909e05d6p+4, 0x1.a838f50ca3dbdp-27},
    {-0x1.748bc57e814edp+9, 0x0.0000000000001p-1022},
    {-0x1.748deddc3f0cbp+9, 0x0.0000000000001p-1022},
    {-0x1.749104621c6f0p+9, 0x0.0000000000001p-1022},
    {-0x1.8000000000000p-53, 0x1.fffffffffffffp-1},
    {-0x1.b2f56dd9dacd8p+0, 0x1.767d1924944ebp-3},
    {-0x1.b9788a3ac1dd4p-21, 0x1.ffffe468781abp-1},
    {-0x1.0000000000000p-54, 0x1.0000000000000p+0},
    {0x1.0000000000000p-53, 0x1.0000000000001p+0},
    {0x1.8000000000000p-53, 0x1.0000000000001p+0},
};

// Seeded arguments over the ranges the module uses and beyond.
std::vector<double> Arguments(int which) {
  std::mt19937_64 rng(1234 + which);
  auto unit = [&] { return (static_cast<double>(static_cast<std::uint32_t>(rng())) + 1.0) / 4294967297.0; };
  auto bits = [&](int lo_exp, int n_exp) {
    return std::bit_cast<double>((static_cast<std::uint64_t>(1023 + lo_exp + static_cast<int>(rng() % n_exp)) << 52) |
                                 (rng() >> 12));
  };
  std::vector<double> out;
  for (int i = 0; i < 4000; ++i) {
    switch (which) {
      case 0:
        out.push_back(unit());
        out.push_back(bits(-1022, 2046));
        out.push_back(1.0 + static_cast<double>(rng() >> 11) * 0x1p-60);  // near 1: [1 - 2^-8, 1 + 2^-7]
        out.push_back(1.0 - static_cast<double>(rng() >> 11) * 0x1p-61);
        break;
      case 1:
        out.push_back(unit() * 6.283185307179586);
        out.push_back(bits(-26, 46) * ((i & 1) ? -1 : 1));
        break;
      default:
        out.push_back(-746.0 + 1456.0 * unit());
        out.push_back(bits(-53, 62) * ((i & 1) ? -1 : 1));
        break;
    }
  }
  return out;
}

}  // namespace

TEST(CrMath, KnownValues) {
  for (const Case& c : kLnCases) EXPECT_TRUE(Same(crmath::ln(c.x), c.want)) << "ln " << std::hexfloat << c.x;
  for (const Case& c : kCosCases) EXPECT_TRUE(Same(crmath::cos(c.x), c.want)) << "cos " << std::hexfloat << c.x;
  for (const Case& c : kExpCases) EXPECT_TRUE(Same(crmath::exp(c.x), c.want)) << "exp " << std::hexfloat << c.x;
}

// The hard cases again through the exact stage alone, which must settle them.
TEST(CrMath, ExactStageSettlesTheHardCases) {
  for (const Case& c : kLnCases) {
    if (c.x > 0 && c.x < kInf && c.x != 1.0) {
      EXPECT_TRUE(Same(crmath::ln_exact(c.x), c.want)) << std::hexfloat << c.x;
    }
  }
  for (const Case& c : kCosCases) {
    if (std::fabs(c.x) > 0x1p-27 && std::fabs(c.x) < kInf) {
      EXPECT_TRUE(Same(crmath::cos_exact(c.x), c.want)) << std::hexfloat << c.x;
    }
  }
  for (const Case& c : kExpCases) {
    if (std::fabs(c.x) > 0x1p-54 && std::fabs(c.x) < kInf) {
      EXPECT_TRUE(Same(crmath::exp_exact(c.x), c.want)) << std::hexfloat << c.x;
    }
  }
}

// Two independent evaluations: wherever the quick stage (tables, double-double)
// decides, the exact stage (big-integer series) gives the same double. A wrong
// error bound in the quick stage or a slip in either shows here. (The big check
// against MPFR is bench/check_cr_math.sh.)
TEST(CrMath, QuickAndExactStagesAgree) {
  struct Fn {
    const char* name;
    bool (*quick)(double, double&);
    double (*exact)(double);
  } fns[] = {{"ln", crmath::ln_quick, crmath::ln_exact},
             {"cos", crmath::cos_quick, crmath::cos_exact},
             {"exp", crmath::exp_quick, crmath::exp_exact}};
  for (int f = 0; f < 3; ++f) {
    std::size_t decided = 0;
    const std::vector<double> args = Arguments(f);
    for (double x : args) {
      double q;
      if (!fns[f].quick(x, q)) continue;
      ++decided;
      ASSERT_TRUE(Same(fns[f].exact(x), q)) << fns[f].name << " " << std::hexfloat << x;
    }
    EXPECT_GT(decided, args.size() * 96 / 100) << fns[f].name;  // the quick stage decides nearly always
  }
}

// The batch entry points give what one call at a time gives, also for the
// arguments their lanes leave to the one-at-a-time path (zero, negative,
// subnormal, huge, NaN), at every length (the tail after the last full vector).
TEST(CrMath, ManyMatchesOneAtATime) {
  for (int which = 0; which < 2; ++which) {
    std::vector<double> in = Arguments(which);
    in.insert(in.begin() + 5, {0.0, -0.0, -1.0, 5e-324, kInf, -kInf, kNaN, 1e300, 1.0, 0x1p-30, 0x1p21});
    for (std::size_t n : {in.size(), in.size() - 1, std::size_t{1}, std::size_t{0}}) {
      std::vector<double> out(n);
      if (which == 0)
        crmath::ln_many(in.data(), out.data(), n);
      else
        crmath::cos_many(in.data(), out.data(), n);
      for (std::size_t i = 0; i < n; ++i)
        ASSERT_TRUE(Same(out[i], which == 0 ? crmath::ln(in[i]) : crmath::cos(in[i]))) << std::hexfloat << in[i];
    }
  }
}
