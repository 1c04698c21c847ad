// The embedding payload a host seals beside a fact: the production model's
// 640-dimensional vectors as IEEE 754 binary16 (half the storage), any other
// length as binary32, little-endian, in padded standard base64. The reader
// also takes the oldest payloads, a JSON array of numbers.
//
// The payload carries no width marker: the decoded byte count decides, and
// 1280 bytes always mean 640 half-precision values.
//
// Contents: `encode_embedding_canonical`, `decode_embedding_universal`, and the
// binary16 conversions `float_to_half` (round to nearest even) and `half_to_float`
// (exact).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"

namespace vc::embedding_codec {

constexpr std::size_t kHalfDimensions = 640;
constexpr std::size_t kHalfPayloadBytes = 2 * kHalfDimensions;  // 1280
constexpr float kHalfMax = 65504.0f;                            // largest finite binary16

// binary32 -> binary16, round to nearest, ties to even: values too small for the
// smallest subnormal become a zero of the same sign, values beyond the range
// infinities, NaN a quiet NaN with the same sign and leading payload bits.
std::uint16_t float_to_half(float x);
// binary16 -> binary32, exact (subnormals, signed zeros, infinities, NaN payloads).
float half_to_float(std::uint16_t h);

// Failures (kind InvalidInput): a NaN or infinite component; for 640 dimensions
// a component beyond ±65504. A 320-dimensional vector is written as binary32 like
// any other length; its 1280 bytes read back as 640 half-precision values.
Result<std::string> encode_embedding_canonical(const std::vector<float>& embedding);

// Failures: a JSON array that does not parse (kind Parse, "invalid JSON
// embedding array: ..."), base64 that does not decode (kind Parse, "base64
// decode failed: ..."), a byte count that is neither 1280 nor a multiple of 4
// (kind InvalidInput).
Result<std::vector<float>> decode_embedding_universal(std::string_view payload);

}  // namespace vc::embedding_codec
