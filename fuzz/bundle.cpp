// Derived bundles: parsing and validation never break on any text, and agree: a text that
// parses is valid, and a valid text parses.
#include "bundle.hpp"
#include "fuzz_common.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vc;
  std::string_view raw(reinterpret_cast<const char*>(data), size);
  if (!fuzz::valid_utf8(raw)) return 0;
  auto parsed = bundle::parse_bundle_v1(raw);
  auto valid = bundle::validate_bundle_v1(raw);
  fuzz::require(parsed.has_value() == valid.has_value(), "parse and validate agree");
  return 0;
}
