// RFC 3339: any text reads as an instant or not at all; an instant that reads is written in
// every layout and reads back to the same instant; the whole-seconds reader agrees.
#include "fuzz_common.hpp"
#include "util/time.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vc;
  std::string_view raw(reinterpret_cast<const char*>(data), size);
  if (!fuzz::valid_utf8(raw)) return 0;
  auto t = time::parse_rfc3339(raw);
  auto s = time::parse_rfc3339_seconds(raw);
  fuzz::require(t.has_value() == s.has_value() && (!t || t->seconds == *s), "the two readers agree");
  if (!t) return 0;
  fuzz::require(t->nanos < 1000000000u, "nanoseconds stay below a second");
  if (t->seconds < time::kFirstCivilSecond || t->seconds > time::kLastCivilSecond) return 0;
  for (auto offset : {time::Offset::Z, time::Offset::PlusZero}) {
    std::string text = time::format_rfc3339(*t, time::Fraction::Shortest, offset);
    auto back = time::parse_rfc3339(text);
    fuzz::require(back && back->seconds == t->seconds && back->nanos == t->nanos,
                  "a written instant reads back to the same instant");
    std::string whole = time::format_rfc3339(*t, time::Fraction::None, offset);
    auto w = time::parse_rfc3339(whole);
    fuzz::require(w && w->seconds == t->seconds && w->nanos == 0, "whole seconds read back");
  }
  return 0;
}
