// RFC 3339: any text reads as an instant or not at all; an instant that reads is written in
// every layout and reads back to the same instant (within the years the text can hold);
// the whole-seconds reader agrees.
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
  // The text has four-digit years: an offset can carry an instant that reads outside
  // 0000-9999 in UTC (0000-01-01T00:00:05+05:30 is in year -1), and no text holds that.
  static const std::int64_t first = time::days_from_civil({0, 1, 1}) * 86400;
  static const std::int64_t last = time::days_from_civil({9999, 12, 31}) * 86400 + 86399;
  if (t->seconds < first || t->seconds > last) return 0;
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
