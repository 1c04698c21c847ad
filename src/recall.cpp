/*
 * Turns a JSON list of recalled memories into a Markdown block for a model prompt.
 * recall_context_header writes the title, today's date and an instruction line, and
 * format_recall_context appends one "- [category] (date) text" bullet per item. Items are read
 * through the json::Record specialisation below, so each absent key keeps its default. A memory
 * whose date cannot be formatted loses only its "(date) " part.
 */
#include "recall.hpp"

#include <optional>
#include <tuple>
#include <vector>

#include "util/json.hpp"
#include "util/json_shape.hpp"
#include "util/time.hpp"

namespace vc::recall {

namespace {

// One memory to list. Every key may be missing; null, a float time or a repeated
// key make the whole list unreadable.
struct RecallItem {
  std::string category;
  std::string text;
  std::int64_t created_at = 0;
};

}  // namespace
}  // namespace vc::recall

namespace vc::json {
// Every field is defaulted, so an item missing a key still reads, with an empty string or a
// created_at of 0.
template <>
struct Record<recall::RecallItem> {
  using I = recall::RecallItem;
  static constexpr std::string_view name = "RecallItem";
  static constexpr auto fields = std::make_tuple(defaulted("category", &I::category), defaulted("text", &I::text),
                                                 defaulted("created_at", &I::created_at));
};
}  // namespace vc::json

namespace vc::recall {

json::shape::Type recall_items_shape(json::shape::Catalogue& c) {
  return json::shape::describe<std::vector<RecallItem>>(c);
}

namespace {

constexpr std::string_view kHeaderTitle = "## Relevant memories from Vellumcrest\nThe current date is ";
constexpr std::string_view kHeaderRest =
    ". Each memory is tagged with the date it was recorded. When the question involves timing or duration, "
    "reason carefully about the dates and compute differences precisely.\n";

}  // namespace

std::string format_memory_date(std::int64_t created_at_unix) {
  // A created_at of 0 or below, or past kLastDatedSecond, gives "", so the bullet drops its date;
  // 86400 gives 1970-01-02.
  if (created_at_unix <= 0 || created_at_unix > kLastDatedSecond) return {};
  return time::format_date(time::civil_from_days(time::days_of(created_at_unix)));
}

std::string recall_context_header(std::int64_t now_unix) {
  std::string out;
  // The 10 is the width of a YYYY-MM-DD date; a longer year or an empty date only changes how much
  // of the reservation is used.
  out.reserve(kHeaderTitle.size() + 10 + kHeaderRest.size());
  out += kHeaderTitle;
  out += format_memory_date(now_unix);
  out += kHeaderRest;
  return out;
}

std::string format_recall_context(std::string_view items_json, std::int64_t now_unix) {
  std::string out = recall_context_header(now_unix);
  auto items = json::read<std::vector<RecallItem>>(items_json);
  // An unreadable list still yields the header, so the prompt always gets the date line.
  if (!items) return out;
  bool first = true;
  for (const RecallItem& item : *items) {
    // Bullets are joined by newlines with none after the last; the header already ends with one.
    if (!first) out += '\n';
    first = false;
    out += "- [";
    out += item.category;
    out += "] ";
    const std::string date = format_memory_date(item.created_at);
    if (!date.empty()) {
      out += '(';
      out += date;
      out += ") ";
    }
    out += item.text;
  }
  return out;
}

}  // namespace vc::recall
