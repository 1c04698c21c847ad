// The recall block: the recalled memories as a small Markdown block for the
// model's prompt, a header with today's date, then one bullet per memory.
//
// Contents: `format_memory_date` (through `time::civil_from_days`), the header and
// `format_recall_context`.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "util/time.hpp"

namespace vc::json::shape {
struct Type;
struct Catalogue;
}  // namespace vc::json::shape

namespace vc::recall {

// The last second a memory date is written for: 31 December of the year 262143.
constexpr std::int64_t kLastDatedSecond = time::kLastCivilSecond;

// The UTC date of a Unix time as YYYY-MM-DD; "" for 0, for negative times and for
// times past kLastDatedSecond. Years past 9999 are written with all their digits.
std::string format_memory_date(std::int64_t created_at_unix);

std::string recall_context_header(std::int64_t now_unix);

// The header, then "- [category] (date) text" per item of a JSON array of
// {category, text, created_at}; a list that cannot be read, or an empty one,
// gives the header alone.
std::string format_recall_context(std::string_view items_json, std::int64_t now_unix);
// The shape of the list format_recall_context reads.
json::shape::Type recall_items_shape(json::shape::Catalogue& c);

}  // namespace vc::recall
