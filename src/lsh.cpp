/*
 * Builds random-hyperplane hashers and turns an embedding into one hex bucket identifier per
 * table. `create` expands the seed with HKDF-SHA256 into a byte stream for each table, turns every
 * 8 bytes into one normal deviate by Box-Muller, and stores the deviates interleaved in groups of
 * kLanes hyperplanes. `table_bits` computes the kLanes dot products of a group together and writes
 * their signs as '0'/'1'. `hash_into` puts the table label in front of those bits and appends the
 * SHA-256 hex of that text. The float overload widens the embedding and then takes the double
 * path.
 */
#include "lsh.hpp"

#include <cmath>
#include <cstring>
#include <limits>

#include "util/codec.hpp"
#include "util/cr_math.hpp"
#include "util/hash.hpp"

#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
#include <emmintrin.h>
// SSE2 pairs of doubles are used only where the target guarantees SSE2; elsewhere `table_bits`
// runs the scalar loop, which gives the same sums.
#define VC_LSH_SSE2 1
#else
#define VC_LSH_SSE2 0
#endif

namespace vc::lsh {

namespace {

constexpr std::size_t kMaxExpand = 8160;  // 255 * 32, one HKDF-SHA256 expansion

Unexpected<Error> lsh_error(std::string msg) { return fail(ErrorKind::Lsh, std::move(msg)); }

}  // namespace

Result<LshHasher> LshHasher::create(ByteView seed, std::uint64_t dims, std::uint64_t n_tables, std::uint64_t n_bits) {
  if (seed.size() < 16) return lsh_error("seed too short: expected >= 16 bytes, got " + std::to_string(seed.size()));
  if (dims == 0) return lsh_error("dims must be positive, got 0");
  if (n_tables == 0) return lsh_error("n_tables must be positive, got 0");
  if (n_bits == 0) return lsh_error("n_bits must be positive, got 0");

  // Refuse shapes whose hyperplanes cannot be held in memory at all, counting the
  // hyperplanes as stored: n_bits padded up to whole groups of kLanes.
  const std::uint64_t groups = n_bits / kLanes + (n_bits % kLanes != 0 ? 1 : 0);
  // The extra division by 64 keeps both the element count times sizeof(double) and the
  // 8-byte-per-value stream well inside size_t; for example, n_bits 20 gives groups 2.
  const std::uint64_t limit = std::numeric_limits<std::size_t>::max() / 64 / kLanes;
  // The limit is tested by division, so the products being checked can never overflow.
  if (dims > limit / groups || dims * groups > limit / n_tables)
    return lsh_error("hyperplanes too large: " + std::to_string(n_tables) + " tables of " + std::to_string(n_bits) +
                     " x " + std::to_string(dims) + " values");

  LshHasher h;
  h.dims_ = dims;
  h.n_tables_ = n_tables;
  h.n_bits_ = n_bits;
  const auto d = static_cast<std::size_t>(dims);
  const auto nb = static_cast<std::size_t>(n_bits);
  h.groups_ = static_cast<std::size_t>(groups);
  // Zero-filling leaves the unused lanes of a last partial group at zero.
  h.planes_.assign(static_cast<std::size_t>(n_tables) * h.groups_ * d * kLanes, 0.0);

  const std::size_t n_values = d * nb;
  const std::size_t n_bytes = 8 * n_values;
  // The stream is reused for every table and sized for dims * n_bits values; each value takes 8
  // bytes: 4 for the logarithm's input and 4 for the angle.
  std::vector<std::uint8_t> stream(n_bytes);
  std::string info;
  constexpr std::size_t kChunk = 64;
  double log_a[kChunk], cos_b[kChunk];
  for (std::size_t t = 0; t < n_tables; ++t) {
    // The info string carries the table and block numbers, so each HKDF call draws distinct bytes
    // from the one seed with an empty salt; table 2, block 0 uses "lsh_table_2_block_0".
    const std::string label = "lsh_table_" + std::to_string(t) + "_block_";
    std::size_t have = 0;
    for (std::size_t k = 0; have < n_bytes; ++k) {
      info = label;
      info += std::to_string(k);
      // For dims 768 and n_bits 16, n_bytes is 98304: blocks 0 to 11 take 8160 bytes each, and
      // block 12 takes the last 384.
      const std::size_t take = std::min(kMaxExpand, n_bytes - have);
      hash::hkdf_sha256(seed, ByteView(), info, stream.data() + have, take);
      have += take;
    }
    double* table = h.planes_.data() + t * h.groups_ * d * kLanes;
    const std::uint8_t* p = stream.data();
    for (std::size_t plane = 0; plane < nb; ++plane) {
      // The stream is consumed plane by plane, each in dimension order; out starts at this plane's
      // lane in its group and moves kLanes doubles per dimension.
      double* out = table + (plane / kLanes) * d * kLanes + plane % kLanes;
      for (std::size_t first = 0; first < d; first += kChunk) {
        const std::size_t count = std::min(kChunk, d - first);
        // Box-Muller, in exactly this order, in double precision; ln and cos
        // correctly rounded, several values at a time.
        for (std::size_t i = 0; i < count; ++i, p += 8) {
          // Adding 1 and dividing by 2^32 + 1 maps every 32-bit value strictly into (0, 1), so the
          // logarithm never sees zero.
          log_a[i] = (static_cast<double>(codec::read_le32(p)) + 1.0) / 4294967297.0;
          cos_b[i] = (static_cast<double>(codec::read_le32(p + 4)) + 1.0) / 4294967297.0 * 6.283185307179586;
        }
        crmath::ln_many(log_a, log_a, count);
        crmath::cos_many(cos_b, cos_b, count);
        // sqrt(-2 ln u1) * cos(2 pi u2) gives one deviate per 8 bytes; the sine partner is not
        // computed.
        for (std::size_t i = 0; i < count; ++i, out += kLanes) *out = std::sqrt(log_a[i] * -2.0) * cos_b[i];
      }
    }
  }
  return h;
}

// `e` must hold dims values and `bits` room for n_bits characters.
void LshHasher::table_bits(std::size_t table, const double* e, char* bits) const {
  const auto d = static_cast<std::size_t>(dims_);
  const auto nb = static_cast<std::size_t>(n_bits_);
  const double* base = planes_.data() + table * groups_ * d * kLanes;
  for (std::size_t g = 0; g < groups_; ++g) {
    // kLanes independent sums, each accumulated in dimension order with a
    // separate multiply and add: the same bits as one plane at a time.
    alignas(16) double acc[kLanes] = {};
    const double* p = base + g * d * kLanes;
#if VC_LSH_SSE2
    static_assert(kLanes == 16);
    __m128d a0 = _mm_setzero_pd(), a1 = a0, a2 = a0, a3 = a0, a4 = a0, a5 = a0, a6 = a0, a7 = a0;
    for (std::size_t k = 0; k < d; ++k, p += kLanes) {
      const __m128d x = _mm_set1_pd(e[k]);
      a0 = _mm_add_pd(a0, _mm_mul_pd(_mm_loadu_pd(p + 0), x));
      a1 = _mm_add_pd(a1, _mm_mul_pd(_mm_loadu_pd(p + 2), x));
      a2 = _mm_add_pd(a2, _mm_mul_pd(_mm_loadu_pd(p + 4), x));
      a3 = _mm_add_pd(a3, _mm_mul_pd(_mm_loadu_pd(p + 6), x));
      a4 = _mm_add_pd(a4, _mm_mul_pd(_mm_loadu_pd(p + 8), x));
      a5 = _mm_add_pd(a5, _mm_mul_pd(_mm_loadu_pd(p + 10), x));
      a6 = _mm_add_pd(a6, _mm_mul_pd(_mm_loadu_pd(p + 12), x));
      a7 = _mm_add_pd(a7, _mm_mul_pd(_mm_loadu_pd(p + 14), x));
    }
    _mm_store_pd(acc + 0, a0);
    _mm_store_pd(acc + 2, a1);
    _mm_store_pd(acc + 4, a2);
    _mm_store_pd(acc + 6, a3);
    _mm_store_pd(acc + 8, a4);
    _mm_store_pd(acc + 10, a5);
    _mm_store_pd(acc + 12, a6);
    _mm_store_pd(acc + 14, a7);
#else
    for (std::size_t k = 0; k < d; ++k, p += kLanes) {
      const double x = e[k];
      for (std::size_t l = 0; l < kLanes; ++l) acc[l] += p[l] * x;
    }
#endif
    const std::size_t first = g * kLanes;
    const std::size_t count = std::min(kLanes, nb - first);
    // Lanes past n_bits in the last group are computed but never written; a dot product of exactly
    // zero yields '1'.
    for (std::size_t l = 0; l < count; ++l) bits[first + l] = acc[l] >= 0.0 ? '1' : '0';
  }
}

Result<void> LshHasher::hash_into(std::span<const double> embedding, std::vector<std::string>& out) const {
  // The size is checked before anything is appended, so on a mismatch `out` is left as it was.
  if (embedding.size() != dims_)
    return lsh_error("embedding dimension mismatch: expected " + std::to_string(dims_) + ", got " +
                     std::to_string(embedding.size()));
  std::string text;
  for (std::size_t t = 0; t < n_tables_; ++t) {
    text = "lsh_t";
    text += std::to_string(t);
    text += '_';
    const std::size_t prefix = text.size();
    // The bits are written in place after the prefix; table 0 with n_bits 16 hashes "lsh_t0_" plus
    // 16 characters, which is 23 bytes.
    text.resize(prefix + static_cast<std::size_t>(n_bits_));
    table_bits(t, embedding.data(), text.data() + prefix);
    out.push_back(codec::hex_encode(hash::sha256(as_bytes(text))));
  }
  return {};
}

Result<std::vector<std::string>> LshHasher::hash(std::span<const double> embedding) const {
  std::vector<std::string> out;
  out.reserve(static_cast<std::size_t>(n_tables_));
  VC_CHECK(hash_into(embedding, out));
  return out;
}

Result<void> LshHasher::hash_into(std::span<const float> embedding, std::vector<std::string>& out) const {
  // Widening float to double is exact, so a float embedding lands in the same buckets as the
  // doubles of the same values.
  const std::vector<double> wide(embedding.begin(), embedding.end());
  return hash_into(std::span<const double>(wide), out);
}

}  // namespace vc::lsh
