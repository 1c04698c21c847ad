#include "util/cr_math.hpp"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

// Every step below is one IEEE operation in double precision; the build never
// contracts a*b+c into a fused multiply-add (CMakeLists.txt), which the exact
// products of Dekker's algorithm rely on.

namespace vc::crmath {

namespace {

struct LnEntry {
  double r;     // about 1/c for the interval's centre c, at most 24 significant bits
  double t_hi;  // -ln(r), less ln 2 from kLnHigh on, as a double-double
  double t_lo;
};

#include "util/cr_math_tables.inc"

// The checker (bench/check_cr_math.sh) also builds the quick stages with a smaller
// error test, to show that the stated bounds hold with a margin.
#ifndef VC_CR_MATH_TEST_SCALE
#define VC_CR_MATH_TEST_SCALE 1.0
#endif
constexpr double kTestScale = VC_CR_MATH_TEST_SCALE;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// ---------------------------------------------------------------------------
// Double-double arithmetic, over doubles or over vectors of doubles (the lanes
// below): the same operations lane by lane.

template <class T>
struct DoubleDouble {
  T hi, lo;
};
using DD = DoubleDouble<double>;

template <class T>
[[gnu::always_inline]] inline DoubleDouble<T> two_sum(T a, T b) {
  const T s = a + b;
  const T bb = s - a;
  return {s, (a - (s - bb)) + (b - bb)};
}

template <class T>
[[gnu::always_inline]] inline DoubleDouble<T> fast_two_sum(T a, T b) {  // |a| >= |b| or a == 0
  const T s = a + b;
  return {s, b - (s - a)};
}

template <class T>
[[gnu::always_inline]] inline DoubleDouble<T> split(T a) {  // hi: 26 bits, lo: 26 bits and a sign
  const T c = 134217729.0 * a;       // 2^27 + 1
  const T hi = c - (c - a);
  return {hi, a - hi};
}

template <class T>
[[gnu::always_inline]] inline DoubleDouble<T> two_prod(T a, T b) {  // a * b exactly
  const T p = a * b;
  const DoubleDouble<T> sa = split(a), sb = split(b);
  return {p, ((sa.hi * sb.hi - p) + sa.hi * sb.lo + sa.lo * sb.hi) + sa.lo * sb.lo};
}

// The nearest double to every value within err of hi + lo, when they share one.
// err must exceed the true error bound by a margin (err / 4 is enough) that covers
// the rounding of lo -+ err; the interval's ends round monotonically.
inline bool round_interval(DD v, double err, double& out) {
  const double a = v.hi + (v.lo - err * kTestScale);
  const double b = v.hi + (v.lo + err * kTestScale);
  if (a != b) return false;
  out = a;
  return true;
}

inline std::uint64_t bits_of(double x) { return std::bit_cast<std::uint64_t>(x); }
inline double from_bits(std::uint64_t b) { return std::bit_cast<double>(b); }
inline double pow2(int e) { return from_bits(static_cast<std::uint64_t>(e + 1023) << 52); }  // -1022 <= e <= 1023

// ---------------------------------------------------------------------------
// Big unsigned integers (little-endian 64-bit limbs, no leading zero limb), for
// the exact stage. A fixed-point number with P fraction bits is the integer
// v * 2^P; every operation truncates, so each costs at most one unit of 2^-P.

__extension__ typedef unsigned __int128 u128;

struct Big {
  std::vector<std::uint64_t> d;

  bool zero() const { return d.empty(); }
  void trim() {
    while (!d.empty() && d.back() == 0) d.pop_back();
  }
};

Big big(std::uint64_t v) {
  Big b;
  if (v != 0) b.d.push_back(v);
  return b;
}

std::size_t bit_length(const Big& a) {
  if (a.zero()) return 0;
  return 64 * (a.d.size() - 1) + static_cast<std::size_t>(std::bit_width(a.d.back()));
}

bool bit(const Big& a, std::size_t i) {
  const std::size_t limb = i / 64;
  return limb < a.d.size() && ((a.d[limb] >> (i % 64)) & 1) != 0;
}

int cmp(const Big& a, const Big& b) {
  if (a.d.size() != b.d.size()) return a.d.size() < b.d.size() ? -1 : 1;
  for (std::size_t i = a.d.size(); i-- > 0;)
    if (a.d[i] != b.d[i]) return a.d[i] < b.d[i] ? -1 : 1;
  return 0;
}

Big shl(const Big& a, std::size_t n) {
  if (a.zero()) return a;
  Big r;
  const std::size_t limbs = n / 64, s = n % 64;
  r.d.assign(a.d.size() + limbs + 1, 0);
  for (std::size_t i = 0; i < a.d.size(); ++i) {
    r.d[i + limbs] |= a.d[i] << s;
    if (s != 0) r.d[i + limbs + 1] |= a.d[i] >> (64 - s);
  }
  r.trim();
  return r;
}

Big shr(const Big& a, std::size_t n) {
  const std::size_t limbs = n / 64, s = n % 64;
  if (limbs >= a.d.size()) return Big{};
  Big r;
  r.d.assign(a.d.size() - limbs, 0);
  for (std::size_t i = 0; i < r.d.size(); ++i) {
    r.d[i] = a.d[i + limbs] >> s;
    if (s != 0 && i + limbs + 1 < a.d.size()) r.d[i] |= a.d[i + limbs + 1] << (64 - s);
  }
  r.trim();
  return r;
}

Big add(const Big& a, const Big& b) {
  const Big& x = a.d.size() >= b.d.size() ? a : b;
  const Big& y = a.d.size() >= b.d.size() ? b : a;
  Big r;
  r.d.resize(x.d.size() + 1);
  std::uint64_t carry = 0;
  for (std::size_t i = 0; i < x.d.size(); ++i) {
    const u128 s = u128{x.d[i]} + (i < y.d.size() ? y.d[i] : 0) + carry;
    r.d[i] = static_cast<std::uint64_t>(s);
    carry = static_cast<std::uint64_t>(s >> 64);
  }
  r.d.back() = carry;
  r.trim();
  return r;
}

Big sub(const Big& a, const Big& b) {  // a >= b
  Big r;
  r.d.resize(a.d.size());
  std::uint64_t borrow = 0;
  for (std::size_t i = 0; i < a.d.size(); ++i) {
    const std::uint64_t y = i < b.d.size() ? b.d[i] : 0;
    const u128 s = u128{a.d[i]} - y - borrow;
    r.d[i] = static_cast<std::uint64_t>(s);
    borrow = static_cast<std::uint64_t>(s >> 64) != 0 ? 1 : 0;
  }
  r.trim();
  return r;
}

Big mul(const Big& a, const Big& b) {
  if (a.zero() || b.zero()) return Big{};
  Big r;
  r.d.assign(a.d.size() + b.d.size(), 0);
  for (std::size_t i = 0; i < a.d.size(); ++i) {
    std::uint64_t carry = 0;
    for (std::size_t j = 0; j < b.d.size(); ++j) {
      const u128 t = u128{a.d[i]} * b.d[j] + r.d[i + j] + carry;
      r.d[i + j] = static_cast<std::uint64_t>(t);
      carry = static_cast<std::uint64_t>(t >> 64);
    }
    r.d[i + b.d.size()] = carry;
  }
  r.trim();
  return r;
}

Big mul_small(const Big& a, std::uint64_t m) { return mul(a, big(m)); }

Big div_small(const Big& a, std::uint64_t m) {  // floor(a / m), m > 0
  Big r;
  r.d.resize(a.d.size());
  u128 rem = 0;
  for (std::size_t i = a.d.size(); i-- > 0;) {
    const u128 cur = (rem << 64) | a.d[i];
    r.d[i] = static_cast<std::uint64_t>(cur / m);
    rem = cur % m;
  }
  r.trim();
  return r;
}

// floor(a / b) and the remainder, b > 0; one quotient bit at a time.
std::pair<Big, Big> divmod(const Big& a, const Big& b) {
  if (cmp(a, b) < 0) return {Big{}, a};
  const std::size_t shift = bit_length(a) - bit_length(b);
  Big q, r = a;
  q.d.assign(shift / 64 + 1, 0);
  Big bs = shl(b, shift);
  for (std::size_t i = shift + 1; i-- > 0;) {
    if (cmp(r, bs) >= 0) {
      r = sub(r, bs);
      q.d[i / 64] |= std::uint64_t{1} << (i % 64);
    }
    bs = shr(bs, 1);
  }
  q.trim();
  return {q, r};
}

// Fixed point with P fraction bits: a * b.
Big fmul(const Big& a, const Big& b, std::size_t p) { return shr(mul(a, b), p); }

// A signed big number: magnitude and sign.
struct SBig {
  Big mag;
  bool neg = false;
};

SBig sadd(const SBig& a, const SBig& b) {
  if (a.neg == b.neg) return {add(a.mag, b.mag), a.neg};
  const int c = cmp(a.mag, b.mag);
  if (c >= 0) return {sub(a.mag, b.mag), c == 0 ? false : a.neg};
  return {sub(b.mag, a.mag), b.neg};
}

// v * 2^s (v >= 0) rounded to the nearest double, ties to even, with gradual
// underflow and overflow to infinity.
double round_big(const Big& v, std::int64_t s) {
  if (v.zero()) return 0.0;
  const auto nb = static_cast<std::int64_t>(bit_length(v));
  const std::int64_t ex = nb - 1 + s;  // v * 2^s lies in [2^ex, 2^(ex+1))
  if (ex > 1023) return kInf;
  const std::int64_t kept = ex >= -1022 ? 53 : ex + 1075;  // significant bits the double can keep
  if (kept < 0) return 0.0;                                 // below half the least subnormal
  const std::int64_t drop = nb - kept;
  std::uint64_t mant;
  if (drop <= 0) {
    mant = v.d[0] << -drop;  // nb <= 53: one limb
  } else {
    const Big top = shr(v, static_cast<std::size_t>(drop));
    mant = top.zero() ? 0 : top.d[0];
    const auto below = static_cast<std::size_t>(drop - 1);  // the bits under the half bit
    const bool half = bit(v, below);
    bool sticky = false;
    for (std::size_t i = 0; i < below / 64 && i < v.d.size(); ++i) sticky = sticky || v.d[i] != 0;
    if (below / 64 < v.d.size() && below % 64 != 0)
      sticky = sticky || (v.d[below / 64] & ((std::uint64_t{1} << (below % 64)) - 1)) != 0;
    if (half && (sticky || (mant & 1) != 0)) ++mant;
  }
  return std::ldexp(static_cast<double>(mant), static_cast<int>(drop + s));  // exact
}

// The nearest double to every value in [v - err, v + err] times 2^s, when they
// share one (and the interval does not reach zero).
bool round_big_interval(const Big& v, const Big& err, std::int64_t s, double& out) {
  if (cmp(err, v) >= 0) return false;
  const double a = round_big(sub(v, err), s);
  const double b = round_big(add(v, err), s);
  if (a != b) return false;
  out = a;
  return true;
}

// ln 2 = 2 atanh(1/3) with P fraction bits; error below 5 (n + 2) units, n terms.
Big ln2_fixed(std::size_t p, std::uint64_t& n) {
  Big t = div_small(shl(big(1), p), 3), s;
  n = 0;
  for (std::uint64_t k = 0; !t.zero(); ++k, ++n) {
    s = add(s, div_small(t, 2 * k + 1));
    t = div_small(t, 9);
  }
  return shl(s, 1);
}

// atan(1/m) with P fraction bits; error below 3 (n + 2) units.
Big atan_inv_fixed(std::uint64_t m, std::size_t p, std::uint64_t& n) {
  Big t = div_small(shl(big(1), p), m), pos, neg;
  n = 0;
  for (std::uint64_t k = 0; !t.zero(); ++k, ++n) {
    Big term = div_small(t, 2 * k + 1);
    if (k % 2 == 0)
      pos = add(pos, term);
    else
      neg = add(neg, term);
    t = div_small(t, m * m);
  }
  return sub(pos, neg);
}

// pi/2 = 8 atan(1/5) - 2 atan(1/239) (Machin) with P fraction bits, and its error bound.
Big pi_by_2_fixed(std::size_t p, std::uint64_t& err) {
  std::uint64_t n5 = 0, n239 = 0;
  const Big a = atan_inv_fixed(5, p, n5);
  const Big b = atan_inv_fixed(239, p, n239);
  err = 8 * 3 * (n5 + 2) + 2 * 3 * (n239 + 2);
  return sub(mul_small(a, 8), mul_small(b, 2));
}

// A finite positive double as m * 2^e with m an integer below 2^53 whose top bit is bit 52.
void decompose(double x, std::uint64_t& m, std::int64_t& e) {
  std::uint64_t b = bits_of(x) & 0x7fffffffffffffffULL;
  std::int64_t be = static_cast<std::int64_t>(b >> 52);
  m = b & ((std::uint64_t{1} << 52) - 1);
  if (be == 0) {  // subnormal
    const int shift = std::countl_zero(m) - 11;
    m <<= shift;
    be = 1 - shift;
  } else {
    m |= std::uint64_t{1} << 52;
  }
  e = be - 1075;
}

constexpr std::size_t kFirstPrecision = 128;
constexpr std::size_t kLastPrecision = std::size_t{1} << 20;  // never reached: see the header

// ---------------------------------------------------------------------------
// The quick stages of ln and cos, written once over vectors of doubles (the
// compiler's vector extensions): one lane for the one-at-a-time functions, two for
// ln_many and cos_many (SSE2 on baseline x86-64, NEON on arm64). Each lane runs the
// same operations in the same order, so a lane decides exactly as one call would;
// a lane the quick stage leaves undecided (or whose argument it does not take)
// goes through the one-at-a-time function.

template <int N>
struct Lanes;
template <>
struct Lanes<1> {
  using V = double __attribute__((vector_size(8)));
  using VI = std::int64_t __attribute__((vector_size(8)));
  using VU = std::uint64_t __attribute__((vector_size(8)));
};
template <>
struct Lanes<2> {
  using V = double __attribute__((vector_size(16)));
  using VI = std::int64_t __attribute__((vector_size(16)));
  using VU = std::uint64_t __attribute__((vector_size(16)));
};

template <int N>
struct LaneMath {
  static constexpr int kLanes = N;
  using V = typename Lanes<N>::V;
  using VI = typename Lanes<N>::VI;
  using VU = typename Lanes<N>::VU;

  using VDD = DoubleDouble<V>;

  static V vabs(V x) { return std::bit_cast<V>(std::bit_cast<VI>(x) & 0x7fffffffffffffffLL); }
  static V vsel(VI m, V a, V b) { return std::bit_cast<V>((std::bit_cast<VI>(a) & m) | (std::bit_cast<VI>(b) & ~m)); }
  static V vsplat(double d) {
    V v;
    for (int l = 0; l < N; ++l) v[l] = d;
    return v;
  }
  static VI vtrunc(V x) { return __builtin_convertvector(x, VI); }
  static V vdouble(VI i) { return __builtin_convertvector(i, V); }

  // ln of each lane: x = 2^e * m, m in [1, 2), shift subtracted from e (an
  // argument scaled up by 2^shift); the table entry of m's top 9 fraction bits gives
  // r with m * r within 2^-9 of 1 and T = -ln(r) (less ln 2 for the upper entries,
  // which stand for m / 2 so that ln x near 1 has no cancellation):
  //   ln x = e' ln 2 + T + log1p(z),  z = m * r - 1, exact as a double-double.
  // ok: all ones where the lane decided (a positive normal argument whose interval
  // rounds to one double).
  [[gnu::always_inline]] static V ln(V x, VI shift, VI& ok) {
    const VI ix = std::bit_cast<VI>(x);
    const VI biased = ix >> 52;  // negative for a negative argument
    const VI valid = (biased >= 1) & (biased <= 0x7fe);
    const VI frac = ix & ((std::int64_t{1} << 52) - 1);
    const VI i = frac >> (52 - kLnBits);
    V r, t_hi, t_lo;
    for (int l = 0; l < N; ++l) {
      const LnEntry& t = kLnTable[i[l]];
      r[l] = t.r;
      t_hi[l] = t.t_hi;
      t_lo[l] = t.t_lo;
    }
    const V ee = vdouble(biased - 1023 - shift - (i >= kLnHigh));  // a true comparison is -1
    const V m = std::bit_cast<V>(frac | 0x3ff0000000000000LL);
    const VDD ms = split(m);
    const V mh = ms.hi, ml = ms.lo;
    // mh * r and ml * r are exact (26 + 24 and 27 + 24 bits); mh * r - 1 is exact
    // (Sterbenz), so z = zh + zl exactly, |z| <= 2^-9.
    const VDD z = two_sum(mh * r - 1.0, ml * r);
    // log1p(z) = z - z^2/2 + z^3 (1/3 - z/4 + ... + z^6/9), the last omitted term
    // below 2^-84 |z|. zh^2 as a double-double (Dekker's exact square), zl's share
    // of z^2/2 is zh zl; the rest in double (relative error below 2^-50 of a term below
    // 2^-19.5 |z|), zl's share of z^3/3 added apart.
    const V zh = z.hi;
    const VDD zs = split(zh);
    const V za = zs.hi, zb = zs.lo;
    const V uh = zh * zh;
    const V ul = ((za * za - uh) + 2.0 * za * zb) + zb * zb;  // zh^2 = uh + ul exactly (Dekker)
    const V u2 = uh * uh;  // Estrin's scheme: short dependency chains
    const V poly = (0x1.5555555555555p-2 - 0.25 * zh) + uh * (0.2 - 0x1.5555555555555p-3 * zh) +
                   u2 * ((0x1.2492492492492p-3 - 0.125 * zh) + uh * 0x1.c71c71c71c71cp-4);
    const V tail = (zh * uh) * poly + uh * z.lo;
    // e' ln 2 (the first part exact: 42 bits times at most 11) + T + z - z^2/2.
    const VDD s1 = two_sum(ee * kLn2Hi, t_hi);
    const VDD s2 = two_sum(s1.hi, zh);
    const VDD s3 = two_sum(s2.hi, -0.5 * uh);
    const V lo = ((s1.lo + s2.lo) + (s3.lo + ee * kLn2Lo)) + ((t_lo + z.lo) + (tail - zh * z.lo - 0.5 * ul));
    const VDD v = fast_two_sum(s3.hi, lo);
    // Error: below 2^-70 |ln x| (the polynomial's double steps, at most 2^-71 |z|,
    // |z| <= 2 |ln x| wherever e' = T = 0, else |ln x| >= 2^-10 > |z|); checked
    // against MPFR by bench/check_cr_math.cpp. The test uses 2^-67: the nearest double
    // to every value within err of v, when they share one (err exceeds the true bound
    // by a margin that covers the rounding of v.lo -+ err; the ends round monotonically).
    const V err = vabs(v.hi) * (0x1p-67 * kTestScale);
    const V a = v.hi + (v.lo - err), b = v.hi + (v.lo + err);
    ok = valid & (a == b);
    return a;
  }

  // cos of each lane of ax, 0 <= ax <= 2^20. ok: all ones where the lane decided.
  [[gnu::always_inline]] static V cos(V ax, VI& ok) {
    // ax = k pi/2 + r, |r| <= pi/4 (+ a little). k < 2^20, so k * A and k * B are
    // exact (A, B: 33 bits), ax - k A is exact; r = rh + rl within
    // k 2^-121 + 2^-102 |r| + 2^-149 of the exact reduction.
    const VI k = vtrunc(ax * k2ByPi + 0.5);
    const V kd = vdouble(k);
    const V a = ax - kd * kPiBy2A;
    const VDD b = two_sum(a, -(kd * kPiBy2B));
    const VDD s = two_sum(b.hi, -(kd * kPiBy2C));
    const VDD r = fast_two_sum(s.hi, b.lo + s.lo);
    const V err_r = kd * 0x1p-120 + vabs(r.hi) * 0x1p-102 + 0x1p-149;
    // cos x by quadrant: cos r, -sin r, -cos r, sin r; sin r = sign(r) sin|r|. Without
    // branches: the quadrant and the sign of r are unpredictable.
    const VI quadrant = k & 3;
    const VI odd = quadrant & 1;
    const VI r_sign = std::bit_cast<VI>(std::bit_cast<VU>(r.hi) >> 63);
    const VI negative = (((quadrant + 1) >> 1) & 1) ^ (r_sign & odd);
    const V rh = vabs(r.hi), tl = std::bit_cast<V>(std::bit_cast<VI>(r.lo) ^ (r_sign << 63));
    // |r| = a_j + t, a_j = j/256, |t| <= 2^-9; t = th + tl with th exact (Sterbenz).
    const VI j = vtrunc(rh * 256.0 + 0.5);
    const V th = rh - vdouble(j) * 0x1p-8;
    // cos t - 1 = -t^2/2 + t^4/24 - t^6/720 (next term below 2^-87) = ct: th^2/2 in
    // double is within 2^-73, tl's share is -th tl. sin t - t = t (-t^2/6 + t^4/120 -
    // t^6/5040) (next below 2^-90 |t|) = st, in double (relative error below 2^-50 of
    // a value below 2^-20.5 |t|), tl's share added apart.
    const V uh = th * th;
    const V ct = -0.5 * uh;
    const V ct_lo = uh * uh * (0x1.5555555555555p-5 - uh * 0x1.6c16c16c16c17p-10) - th * tl;
    const V st = th * uh * (-0x1.5555555555555p-3 + uh * (0x1.1111111111111p-7 - uh * 0x1.a01a01a01a01ap-13)) -
                 0.5 * tl * uh;
    // sin(a + t) = S + S ct + C t + C st and cos(a + t) = C + C ct - S t - S st, both
    // P + P ct + Q t + Q st with (P, Q) = (S, C) or (C, -S).
    V ph, pl, qh, ql;
    for (int l = 0; l < N; ++l) {
      const double* row = kSinCosTable[j[l]];
      ph[l] = row[2 - 2 * odd[l]];
      pl[l] = row[3 - 2 * odd[l]];
      qh[l] = row[2 * odd[l]];
      ql[l] = row[2 * odd[l] + 1];
    }
    const V q_sign = std::bit_cast<V>(std::bit_cast<VI>(vsplat(1.0)) | ((odd ^ 1) << 63));
    qh = qh * q_sign;
    ql = ql * q_sign;
    const VDD p1 = two_prod(qh, th);
    const VDD s1 = two_sum(ph, p1.hi);
    const VDD s2 = two_sum(s1.hi, ph * ct);
    const VDD v = fast_two_sum(
        s2.hi, ((s1.lo + s2.lo) + (pl + p1.lo)) + ((ph * ct_lo + pl * ct) + (qh * tl + ql * th + qh * st)));
    // Error: below 2^-71 |v| from the tables and the double-double steps (S ct and
    // C ct in double: within 2^-73), below 2^-70 |t| from sin t - t, plus the
    // reduction's (checked against MPFR by bench/check_cr_math.cpp). The test uses
    // about eight times that.
    const V err = (vabs(v.hi) * 0x1p-68 + vabs(th) * 0x1p-67 + 4.0 * err_r) * kTestScale;
    const V lo = v.hi + (v.lo - err), hi = v.hi + (v.lo + err);
    ok = lo == hi;
    return std::bit_cast<V>(std::bit_cast<VI>(lo) ^ (negative << 63));
  }
};

using One = LaneMath<1>;
using Two = LaneMath<2>;

}  // namespace

// ---------------------------------------------------------------------------
// ln

bool ln_quick(double x, double& out) {
  std::int64_t shift = 0;
  if ((bits_of(x) >> 52) == 0) {  // subnormal: scaled into the normal range
    x *= 0x1p54;
    shift = 54;
  }
  One::VI ok;
  const One::V r = One::ln(One::V{x}, One::VI{shift}, ok);
  out = r[0];
  return ok[0] != 0;
}

double ln_exact(double x) {
  if (x == 1.0) return 0.0;
  std::uint64_t mant;
  std::int64_t e;
  decompose(x, mant, e);  // x = mant * 2^e, mant in [2^52, 2^53)
  // ln x = e' ln 2 + ln(mant / d), d = 2^52 or 2^53 (mant / d in [0.707, 1.414)),
  // ln(mant / d) = 2 atanh(z), z = (mant - d) / (mant + d), |z| < 0.172.
  const std::uint64_t sqrt2 = 0x16A09E667F3BCDULL;  // sqrt(2) * 2^52, rounded up
  const bool upper = mant >= sqrt2;
  const std::uint64_t d = upper ? std::uint64_t{1} << 53 : std::uint64_t{1} << 52;
  const std::int64_t ee = e + 52 + (upper ? 1 : 0);
  const bool zneg = mant < d;
  const std::uint64_t num = zneg ? d - mant : mant - d;
  const std::uint64_t den = mant + d;
  for (std::size_t p = kFirstPrecision; p <= kLastPrecision; p *= 2) {
    const Big zf = div_small(shl(big(num), p), den);
    const Big z2 = fmul(zf, zf, p);
    Big s, term = zf;
    std::uint64_t n = 0;
    for (; !term.zero(); ++n) {
      s = add(s, div_small(term, 2 * n + 1));
      term = fmul(term, z2, p);
    }
    std::uint64_t nl = 0;
    const Big l2 = ln2_fixed(p, nl);
    const auto ae = static_cast<std::uint64_t>(ee < 0 ? -ee : ee);
    const SBig total = sadd({mul_small(l2, ae), ee < 0}, {shl(s, 1), zneg});
    const Big err = big(16 * (n + 2) + (ae + 1) * 8 * (nl + 2));
    double r;
    if (round_big_interval(total.mag, err, -static_cast<std::int64_t>(p), r)) return total.neg ? -r : r;
  }
  return kNaN;
}

double ln(double x) {
  if (!(x > 0.0)) return x == 0.0 ? -kInf : (x != x ? x : kNaN);
  if (x == kInf) return x;
  double r;
  if (ln_quick(x, r)) return r;
  return ln_exact(x);
}

// ---------------------------------------------------------------------------
// exp

bool exp_quick(double x, double& out) {
  if (!(x >= -708.0 && x <= 709.0)) return false;
  // x = k ln2/64 + r, |r| <= ln2/128 (+ a little): exp x = 2^q * 2^(j/64) * exp(r),
  // k = 64 q + j. k has at most 17 bits, so k * kLn2By64Hi (36 bits) is exact and so
  // is x minus it (Sterbenz); r = rh + rl within 2^-110 of the exact reduction.
  const int k = static_cast<int>(x * k64ByLn2 + (x < 0 ? -0.5 : 0.5));
  const int j = k & 63;
  const int q = (k - j) / 64;
  const double kd = k;
  const double a = x - kd * kLn2By64Hi;
  const DD b = two_prod(kd, kLn2By64Mid);
  const DD r0 = two_sum(a, -b.hi);
  const DD r = fast_two_sum(r0.hi, (r0.lo - b.lo) - kd * kLn2By64Lo);
  // exp(r) - 1 = r + r^2/2 + r^3 (1/6 + ... + r^5/8!), the next term below 2^-86;
  // r^2 as a double-double, the rest in double (a term below 2^-25).
  DD u = two_prod(r.hi, r.hi);
  u.lo += 2.0 * r.hi * r.lo;
  const double rh = r.hi;
  const double poly =
      0x1.5555555555555p-3 +
      rh * (0x1.5555555555555p-5 +
            rh * (0x1.1111111111111p-7 + rh * (0x1.6c16c16c16c17p-10 + rh * (0x1.a01a01a01a01ap-13 +
                                                                             rh * 0x1.a01a01a01a01ap-16))));
  const double tail = (rh * u.hi) * poly + 0.5 * u.hi * r.lo;
  const DD p = fast_two_sum(rh, 0.5 * u.hi);
  const double plo = p.lo + r.lo + 0.5 * u.lo + tail;
  // 2^(j/64) (1 + p), p = p.hi + plo.
  const double th = kExpTable[j][0], tl = kExpTable[j][1];
  const DD m = two_prod(th, p.hi);
  const DD y1 = fast_two_sum(th, m.hi);
  const DD y = fast_two_sum(y1.hi, y1.lo + m.lo + th * plo + tl + tl * p.hi);
  // Error below 2^-72 y (checked against MPFR by bench/check_cr_math.cpp); the
  // test uses 2^-67. The scaling by 2^q is exact: the result is normal.
  double r1;
  if (!round_interval(y, std::fabs(y.hi) * 0x1p-67, r1)) return false;
  out = r1 * pow2(q);
  return true;
}

double exp_exact(double x) {
  if (x != x) return x;
  if (x >= 710.0) return kInf;
  if (x <= -746.0) return 0.0;
  if (std::fabs(x) <= 0x1p-54) return 1.0;
  std::uint64_t mant;
  std::int64_t e;
  decompose(x, mant, e);
  const bool neg = x < 0;
  for (std::size_t p = kFirstPrecision; p <= kLastPrecision; p *= 2) {
    // x with p fraction bits is exact: e >= -106.
    const SBig xf{shl(big(mant), static_cast<std::size_t>(e + static_cast<std::int64_t>(p))), neg};
    std::uint64_t nl = 0;
    const Big l2 = ln2_fixed(p, nl);
    // x = k ln 2 + r, 0 <= r < ln 2 (as computed).
    auto k = static_cast<std::int64_t>(std::floor(x * 1.4426950408889634));
    auto reduce = [&](std::int64_t kk) {
      return sadd(xf, {mul_small(l2, static_cast<std::uint64_t>(kk < 0 ? -kk : kk)), kk >= 0});
    };
    SBig r = reduce(k);
    while (r.neg && !r.mag.zero()) r = reduce(--k);
    while (cmp(r.mag, l2) >= 0) r = reduce(++k);
    Big s, term = shl(big(1), p);
    std::uint64_t n = 0;
    for (; !term.zero(); ++n) {
      s = add(s, term);
      term = div_small(fmul(term, r.mag, p), n + 1);
    }
    const auto ak = static_cast<std::uint64_t>(k < 0 ? -k : k);
    const Big err = big(2 * (ak + 1) * 5 * (nl + 2) + 4 * (n + 2));
    double out;
    if (round_big_interval(s, err, k - static_cast<std::int64_t>(p), out)) return out;
  }
  return kNaN;
}

double exp(double x) {
  if (x != x) return x;
  if (std::fabs(x) <= 0x1p-54) return 1.0;  // exp x within 2^-54 of 1: rounds to 1
  double r;
  if (exp_quick(x, r)) return r;
  return exp_exact(x);
}

// ---------------------------------------------------------------------------
// cos

bool cos_quick(double x, double& out) {
  const double ax = std::fabs(x);
  if (!(ax <= 0x1p20)) return false;
  One::VI ok;
  const One::V r = One::cos(One::V{ax}, ok);
  out = r[0];
  return ok[0] != 0;
}

double cos_exact(double x) {
  if (!(std::fabs(x) < kInf)) return kNaN;
  const double ax = std::fabs(x);
  if (ax <= 0x1p-27) return 1.0;
  std::uint64_t mant;
  std::int64_t e;
  decompose(ax, mant, e);
  for (std::size_t p = kFirstPrecision; p <= kLastPrecision; p *= 2) {
    // Enough bits of pi/2 that k pi/2 (k up to 2^(e + 53)) keeps p + 64 of them.
    const std::size_t qbits = p + static_cast<std::size_t>(e > 0 ? e : 0) + 64;
    std::uint64_t epi = 0;
    const Big pi2 = pi_by_2_fixed(qbits, epi);
    const Big xf = shl(big(mant), static_cast<std::size_t>(e + static_cast<std::int64_t>(qbits)));
    auto [k, r] = divmod(xf, pi2);
    Big err = mul_small(add(k, big(1)), epi);
    int quadrant = static_cast<int>(k.zero() ? 0 : k.d[0] & 3);
    bool want_sin = (quadrant & 1) != 0;
    bool negative = quadrant == 1 || quadrant == 2;
    if (cmp(shl(r, 1), pi2) > 0) {  // x = (k + 1) pi/2 - r', r' = pi/2 - r
      r = sub(pi2, r);
      err = add(err, big(epi));
      quadrant = (quadrant + 1) & 3;  // cos r', sin r', -cos r', -sin r'
      want_sin = (quadrant & 1) != 0;
      negative = quadrant == 2 || quadrant == 3;
    }
    const Big r2 = fmul(r, r, qbits);
    Big pos, neg, term = want_sin ? r : shl(big(1), qbits);
    std::uint64_t n = 0, i = want_sin ? 1 : 0;
    for (; !term.zero(); ++n, i += 2) {
      if (n % 2 == 0)
        pos = add(pos, term);
      else
        neg = add(neg, term);
      term = div_small(div_small(fmul(term, r2, qbits), i + 1), i + 2);
    }
    err = add(err, big(4 * (n + 2)));
    double out;
    if (cmp(pos, neg) > 0 && round_big_interval(sub(pos, neg), err, -static_cast<std::int64_t>(qbits), out))
      return negative ? -out : out;
  }
  return kNaN;
}

double cos(double x) {
  const double ax = std::fabs(x);
  if (!(ax < kInf)) return x - x;  // NaN, also for infinities
  if (ax <= 0x1p-27) return 1.0;   // 1 - x^2/2 within 2^-55 of 1: rounds to 1
  double r;
  if (cos_quick(ax, r)) return r;
  return cos_exact(ax);
}

// ---------------------------------------------------------------------------
// Several arguments at a time: two lanes of the quick stages.

namespace {

Two::V ln_two(Two::V x, Two::VI& ok) { return Two::ln(x, Two::VI{0, 0}, ok); }

Two::V cos_two(Two::V x, Two::VI& ok) {
  Two::V ax = Two::vabs(x);
  const Two::VI valid = (ax <= 0x1p20) & (ax > 0x1p-27);
  ax = Two::vsel(valid, ax, Two::vsplat(1.0));  // keeps the table index in range
  const Two::V r = Two::cos(ax, ok);
  ok &= valid;
  return r;
}

template <Two::V (*Lanes)(Two::V, Two::VI&), double (*Single)(double)>
void many(const double* x, double* out, std::size_t n) {
  constexpr int kLanes = Two::kLanes;
  std::size_t i = 0;
  for (; i + kLanes <= n; i += kLanes) {
    Two::V in;
    std::memcpy(&in, x + i, sizeof in);
    Two::VI ok;
    const Two::V res = Lanes(in, ok);
    for (int l = 0; l < kLanes; ++l) out[i + l] = ok[l] ? res[l] : Single(in[l]);
  }
  for (; i < n; ++i) out[i] = Single(x[i]);
}

}  // namespace

void ln_many(const double* x, double* out, std::size_t n) { many<ln_two, ln>(x, out, n); }
void cos_many(const double* x, double* out, std::size_t n) { many<cos_two, cos>(x, out, n); }

}  // namespace vc::crmath
