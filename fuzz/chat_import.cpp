// Chat-export import: any text (JSON export, HTML page or pasted lines) imports or is
// refused without breaking; the result is JSON that reads back.
#include "fuzz_common.hpp"
#include "import_parsers.hpp"
#include "util/json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vc;
  std::string_view raw(reinterpret_cast<const char*>(data), size);
  if (!fuzz::valid_utf8(raw)) return 0;
  std::string out = import_parsers::parse_gemini(raw);
  fuzz::require(json::read<import_parsers::ChatImportResult>(out).has_value(), "the import result reads back");
  return 0;
}
