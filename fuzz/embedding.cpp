// The embedding decoder: any payload decodes or fails cleanly; a decoded embedding encodes
// to a canonical payload that is a fixed point (decode, encode again: the same text).
#include <cstring>

#include "embedding_codec.hpp"
#include "fuzz_common.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vc;
  std::string_view raw(reinterpret_cast<const char*>(data), size);
  // Raw binary16 values: half -> float -> half is exact (NaN payloads keep being NaN).
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    std::uint16_t h = static_cast<std::uint16_t>(data[i] | data[i + 1] << 8);
    float f = embedding_codec::half_to_float(h);
    std::uint16_t back = embedding_codec::float_to_half(f);
    bool nan = (h & 0x7c00) == 0x7c00 && (h & 0x03ff) != 0;
    fuzz::require(nan ? ((back & 0x7c00) == 0x7c00 && (back & 0x03ff) != 0) : back == h,
                  "binary16 -> float -> binary16 is exact");
  }
  if (!fuzz::valid_utf8(raw)) return 0;
  auto v = embedding_codec::decode_embedding_universal(raw);
  if (!v) return 0;
  auto e1 = embedding_codec::encode_embedding_canonical(*v);
  if (!e1) return 0;
  auto v2 = embedding_codec::decode_embedding_universal(*e1);
  fuzz::require(v2.has_value() && v2->size() == v->size(), "a canonical payload decodes");
  auto e2 = embedding_codec::encode_embedding_canonical(*v2);
  fuzz::require(e2 && *e2 == *e1, "the canonical payload is a fixed point");
  return 0;
}
