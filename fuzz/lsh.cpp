// LshHasher shapes: any seed and shape within bounds builds or fails cleanly; an embedding of
// the right length gives one 64-digit bucket per table, the same for the float and double
// forms; a wrong length fails.
#include <cmath>
#include <vector>

#include "fuzz_common.hpp"
#include "lsh.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vc;
  FuzzedDataProvider in(data, size);
  auto seed = in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange<std::size_t>(0, 40));
  // Small shapes, so that a run tries many: dims * tables * bits hyperplane values are drawn
  // per input. Bits cross the 16-lane groups of the dot products.
  auto dims = in.ConsumeIntegralInRange<std::uint64_t>(0, 80);
  auto tables = in.ConsumeIntegralInRange<std::uint64_t>(0, 6);
  auto bits = in.ConsumeIntegralInRange<std::uint64_t>(0, 70);
  auto h = lsh::LshHasher::create(seed, dims, tables, bits);
  if (!h) return 0;
  fuzz::require(seed.size() >= 16 && dims > 0 && tables > 0 && bits > 0, "only a valid shape builds");
  std::size_t n = in.ConsumeBool() ? dims : in.ConsumeIntegralInRange<std::size_t>(0, 2 * dims);
  std::vector<float> ef;
  std::vector<double> ed;
  for (std::size_t i = 0; i < n; ++i) {
    float f = in.ConsumeFloatingPoint<float>();
    ef.push_back(f);
    ed.push_back(f);
  }
  auto r = h->hash(ed);
  fuzz::require(r.has_value() == (n == dims), "only the right length hashes");
  if (!r) return 0;
  fuzz::require(r->size() == tables, "one bucket per table");
  for (const auto& b : *r) fuzz::require(b.size() == 64, "a bucket has 64 hex digits");
  std::vector<std::string> viaf;
  fuzz::require(h->hash_into(std::span<const float>(ef), viaf).has_value() && viaf == *r,
                "float and double forms agree");
  return 0;
}
