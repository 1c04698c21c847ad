// Hex and base64 codecs, and little-endian words.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/error.hpp"
#include "util/types.hpp"

namespace vc::codec {

// Lowercase hex.
std::string hex_encode(ByteView bytes);
void hex_encode_to(ByteView bytes, char* out);  // writes 2 * bytes.size() chars
// Hex decoding (either case). On failure the description of the first fault:
// "Odd number of digits" or "Invalid character 'g' at position 3".
Expected<Bytes, std::string> hex_decode(std::string_view text);

// Padded standard base64 (RFC 4648 alphabet with + and /).
constexpr std::size_t base64_encoded_size(std::size_t n) { return (n + 2) / 3 * 4; }
std::string base64_encode(ByteView bytes);
// Canonical decoding; on failure one of the descriptions
// "Invalid symbol {byte}, offset {offset}.", "Invalid input length: {n}",
// "Invalid last symbol {byte}, offset {offset}.", "Invalid padding".
Expected<Bytes, std::string> base64_decode(std::string_view text);

// The unsigned 32-bit word of four bytes in little-endian order (single-precision
// embedding payloads, the LSH hasher's HKDF output).
constexpr std::uint32_t read_le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}

}  // namespace vc::codec
