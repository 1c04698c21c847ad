// The feedback log, the decision log and the weights file: every reader takes any text; an
// appended line reads back, rotation keeps at most the asked number of lines, and a weights
// file that parses serializes to a text that parses to the same file.
#include <algorithm>

#include "decision_log.hpp"
#include "feedback_log.hpp"
#include "fuzz_common.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vc;
  FuzzedDataProvider in(data, size);
  int which = in.ConsumeIntegralInRange(0, 4);
  std::int64_t n = in.ConsumeIntegral<std::int64_t>();
  auto a = fuzz::take_text(in, 256);
  auto text = fuzz::rest_text(in);
  if (!a || !text) return 0;
  switch (which) {
    case 0: {
      (void)feedback_log::read_feedback_jsonl(*text);
      std::string r = feedback_log::rotate_feedback_log(*text, n);
      std::int64_t lines = 0;  // non-empty lines
      for (std::size_t b = 0; b < r.size();) {
        std::size_t e = std::min(r.find('\n', b), r.size());
        lines += e > b;
        b = e + 1;
      }
      fuzz::require(lines <= std::max<std::int64_t>(n, 0), "rotation keeps at most max_lines lines");
      break;
    }
    case 1:
      (void)feedback_log::append_feedback_to_jsonl(*a, *text);
      (void)feedback_log::feedback_to_counterexample(*text);
      (void)feedback_log::build_feedback_from_decision(*text, *a, n);
      break;
    case 2:
      if (auto w = feedback_log::parse_weights_file(*text)) {
        auto s = feedback_log::serialize_weights_file(*w);
        fuzz::require(s.has_value(), "a parsed weights file serializes");
        auto w2 = feedback_log::parse_weights_file(*s);
        fuzz::require(w2 && *w2 == *w, "a serialized weights file parses to the same file");
      }
      (void)feedback_log::apply_feedback(*a, *text);
      break;
    case 3:
      (void)decision_log::append_decision_entry(*text, *a);
      (void)decision_log::find_loser_claim_in_decision_log(*a, *text);
      (void)decision_log::find_decision_for_pin(*a, "existing", *text);
      (void)decision_log::find_decision_for_pin(*a, "new", *text);
      break;
    default:
      (void)decision_log::build_decision_log_entries(*text, *a, "{}", "active", n);
      break;
  }
  return 0;
}
