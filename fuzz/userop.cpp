// User operations and call data: reading, hashing and the call-data builders never break on
// any text; hashing is deterministic and a hash signs.
#include <vector>

#include "fuzz_common.hpp"
#include "userop.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vc;
  FuzzedDataProvider in(data, size);
  // The first values read choose one of four paths and then the chain id and entry point. Every
  // remaining byte becomes the text under test.
  int which = in.ConsumeIntegralInRange(0, 3);
  std::uint64_t chain_id = in.ConsumeIntegral<std::uint64_t>();
  auto entrypoint = fuzz::take_text(in, 64);
  auto text = fuzz::rest_text(in);
  // If either piece is absent there is nothing to test, so the input is skipped.
  if (!entrypoint || !text) return 0;
  switch (which) {
    case 0: {
      auto h = userop::hash_userop(*text, *entrypoint, chain_id);
      if (!h) break;
      fuzz::require(h->size() == 32, "a user-operation hash has 32 bytes");
      auto h2 = userop::hash_userop(*text, *entrypoint, chain_id);
      fuzz::require(h2 && *h2 == *h, "hashing is deterministic");
      // A fixed key of repeated bytes is used. The check is only that a 32-byte hash signs to 65
      // bytes, not what the signature is.
      std::vector<std::uint8_t> key(32, 0x11);
      auto sig = userop::sign_userop(*h, key);
      fuzz::require(sig && sig->size() == 65, "a hash signs to 65 bytes");
      break;
    }
    case 1:
      (void)userop::build_single_calldata_from_prepared(*text);
      break;
    case 2:
      (void)userop::build_batch_calldata_from_prepared(*text);
      break;
    // The range 0..3 leaves only which == 3 for this case.
    default:
      (void)userop::data_edge_address(*text);
      (void)userop::encode_single_call(as_bytes(*text), *entrypoint);
      break;
  }
  return 0;
}
