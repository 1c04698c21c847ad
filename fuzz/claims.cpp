// Claims and legacy blobs: a compact claim that reads writes a text that reads back to the
// same claim; canonicalisation is idempotent; every other claim reader never breaks.
#include "claim.hpp"
#include "fuzz_common.hpp"
#include "memory_types.hpp"
#include "pins.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vc;
  std::string_view raw(reinterpret_cast<const char*>(data), size);
  if (!fuzz::valid_utf8(raw)) return 0;
  if (auto c = claim::read_claim(raw)) {
    std::string w = claim::write_claim(*c);
    auto c2 = claim::read_claim(w);
    fuzz::require(c2 && claim::write_claim(*c2) == w, "a written claim reads back to itself");
  }
  if (auto k = claim::canonicalize_claim(raw)) {
    auto k2 = claim::canonicalize_claim(*k);
    fuzz::require(k2 && *k2 == *k, "canonicalisation is idempotent");
  }
  std::string p = claim::parse_claim_or_legacy(raw);
  fuzz::require(claim::read_claim(p).has_value(), "a claim or legacy blob becomes a compact claim");
  (void)memory_types::validate_memory_claim_v1(raw);
  (void)memory_types::is_pinned_claim_json(raw);
  (void)pins::is_pinned_claim(raw);
  (void)claim::deterministic_entity_id(raw);
  return 0;
}
