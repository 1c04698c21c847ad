// Model answers: the debrief, digest, profile and triage readers take any answer text.
#include "debrief.hpp"
#include "digest.hpp"
#include "fuzz_common.hpp"
#include "smart_import.hpp"
#include "util/json.hpp"
#include "util/llm_answer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vc;
  FuzzedDataProvider in(data, size);
  // Cases 0 to 4 pick a reader; 5 falls to the default, the code-fence helpers.
  int which = in.ConsumeIntegralInRange(0, 5);
  auto text = fuzz::rest_text(in);
  if (!text) return 0;
  switch (which) {
    case 0:
      // Every item returned must have text of 5 to 512 bytes and importance 6 to 10, whatever the
      // answer held.
      for (const auto& item : debrief::read_debrief_items(*text))
        fuzz::require(item.text.size() >= 5 && item.text.size() <= 512 && item.importance >= 6 &&
                          item.importance <= 10,
                      "debrief items keep their bounds");
      (void)debrief::parse_debrief_response(*text);
      break;
    case 1:
      // A digest answer may be refused, but what is accepted must parse as JSON.
      if (auto d = digest::parse_digest_response(*text))
        fuzz::require(json::parse(*d).has_value(), "a parsed digest answer is JSON");
      break;
    case 2:
      // These readers give a text for any answer, and it must always parse as JSON.
      fuzz::require(json::parse(smart_import::parse_profile_batch_response(*text)).has_value(),
                    "a partial profile is JSON");
      break;
    case 3:
      fuzz::require(json::parse(smart_import::parse_profile_response(*text)).has_value(), "a profile is JSON");
      break;
    case 4:
      fuzz::require(json::parse(smart_import::parse_triage_response(*text)).has_value(),
                    "triage decisions are JSON");
      break;
    default: {
      // The stripped answer must be a view inside the caller's text, not of other storage, so it
      // stays valid exactly as long as that text.
      std::string_view s = llm_answer::strip_code_fence(*text);
      fuzz::require(s.data() >= text->data() && s.data() + s.size() <= text->data() + text->size(),
                    "the stripped answer lies inside the answer");
      (void)llm_answer::read_json_answer(*text, json::Value::Kind::object);
      (void)llm_answer::read_json_answer(*text, json::Value::Kind::array);
      break;
    }
  }
  return 0;
}
