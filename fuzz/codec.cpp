// Hex and base64: decoding any text never breaks, canonical text round-trips, and bytes
// encode to a text that decodes back to them.
#include <algorithm>
#include <cctype>

#include "fuzz_common.hpp"
#include "util/codec.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vc;
  std::string_view raw(reinterpret_cast<const char*>(data), size);
  // A byte view over the same input, so the hex and base64 round trips run on every input, before
  // the UTF-8 check, since bytes parameters take any input.
  ByteView bytes(data, size);

  std::string hex = codec::hex_encode(bytes);
  auto hb = codec::hex_decode(hex);
  fuzz::require(hb && *hb == Bytes(bytes.begin(), bytes.end()), "hex of bytes decodes to the bytes");
  std::string b64 = codec::base64_encode(bytes);
  // The encoded length must equal what base64_encoded_size predicts from the byte count alone.
  fuzz::require(b64.size() == codec::base64_encoded_size(size), "base64 length");
  auto bb = codec::base64_decode(b64);
  fuzz::require(bb && *bb == Bytes(bytes.begin(), bytes.end()), "base64 of bytes decodes to the bytes");

  if (!fuzz::valid_utf8(raw)) return 0;
  // Upper-case hex digits may decode, but the encoder must give lower case: "AB" has to encode
  // back to "ab".
  if (auto d = codec::hex_decode(raw)) {
    std::string lower(raw);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    fuzz::require(codec::hex_encode(*d) == lower, "decoded hex encodes to the lower-case text");
  }
  // Here the text must match exactly, so a reader that accepted a non-canonical spelling would
  // break the property.
  if (auto d = codec::base64_decode(raw)) {
    fuzz::require(codec::base64_encode(*d) == raw, "decoding accepts canonical base64 only");
  }
  return 0;
}
