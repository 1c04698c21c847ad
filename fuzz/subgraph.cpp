// The subgraph's answers: every reader of an answer text never breaks; hex blobs convert to
// base64 of the same bytes.
#include "fuzz_common.hpp"
#include "search.hpp"
#include "util/codec.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vc;
  FuzzedDataProvider in(data, size);
  int which = in.ConsumeIntegralInRange(0, 4);
  double rrf_k = in.ConsumeFloatingPoint<double>();
  auto text = fuzz::rest_text(in);
  if (!text) return 0;
  switch (which) {
    case 0:
      (void)search::parse_search_response(*text);
      break;
    case 1:
      (void)search::parse_broadened_response(*text);
      break;
    case 2:
      (void)search::confirm_indexed_parse(*text);
      break;
    case 3:
      (void)search::merge_expansion_results(*text, rrf_k);
      break;
    default:
      if (auto b = search::hex_blob_to_base64(*text)) {
        auto bytes = codec::base64_decode(*b);
        fuzz::require(bytes.has_value(), "a converted blob is canonical base64");
      }
      break;
  }
  return 0;
}
