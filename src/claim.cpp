#include "claim.hpp"

#include "crypto.hpp"
#include "util/codec.hpp"
#include "util/text.hpp"

namespace vc::claim {

std::string normalize_entity_name(std::string_view name) {
  const std::string spaced = text::collapse_white_space(name);
  return text::nfc(text::to_lower_per_char(spaced));
}

std::string deterministic_entity_id(std::string_view name) {
  const auto digest = crypto::sha256(as_bytes(normalize_entity_name(name)));
  return codec::hex_encode(ByteView(digest.data(), 8));
}

}  // namespace vc::claim
