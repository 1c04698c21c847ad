#include "embedding_codec.hpp"

#include <bit>
#include <cmath>
#include <utility>

#include "util/codec.hpp"
#include "util/json.hpp"
#include "util/number_format.hpp"
#include "util/text.hpp"

namespace vc::embedding_codec {

namespace {

Unexpected<Error> invalid_input(std::string msg) { return fail(ErrorKind::InvalidInput, std::move(msg)); }

void put_le16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

void put_le32(std::uint8_t* p, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) p[k] = static_cast<std::uint8_t>(v >> (8 * k));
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
  const bool half = n == kHalfDimensions;
  for (std::size_t i = 0; i < n; ++i) {
    const float x = embedding[i];
    if (!std::isfinite(x))
      return invalid_input("embedding[" + std::to_string(i) + "] is " + format_plain(x) +
                           " \u2014 non-finite components are not encodable (they would permanently poison "
                           "cosine similarity on-chain)");
    if (half && std::fabs(x) > kHalfMax)
      return invalid_input("embedding[" + std::to_string(i) + "] = " + format_plain(x) +
                           " exceeds the f16 range (|x| <= " + format_plain(kHalfMax) +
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
  if (!text.empty() && text.front() == '[') {
    // The oldest payloads: a JSON array of numbers, each read as a double and
    // rounded to single precision.
    auto values = json::read<std::vector<float>>(text);
    if (!values) return fail(ErrorKind::Parse, "invalid JSON embedding array: " + values.error().to_string());
    return std::move(*values);
  }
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
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = std::bit_cast<float>(codec::read_le32(&b[4 * i]));
  return out;
}

}  // namespace vc::embedding_codec
