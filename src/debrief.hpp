// The system prompts of the three moments the host asks the language model for
// memories (after each exchange, before compacting a long conversation, when a
// conversation has ended), and the reader of the debrief answer.
//
// The prompt texts are protocol: every client of the memory service sends them
// byte for byte. The extraction and compaction prompts end their lines with CR LF,
// the debrief prompt with LF; none has a final line break.
//
// The compaction prompt is one skeleton with the differences to the extraction prompt
// marked; the type and source lines are checked against the vocabularies at compile
// time. The reader: `read_debrief_items` / `parse_debrief_response`.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/types.hpp"

namespace vc::json::shape {
struct Type;
struct Catalogue;
}  // namespace vc::json::shape

namespace vc::debrief {

enum class DebriefType : std::uint8_t { Summary, Context };
// The names of the types, in the enumeration's order, and the keys of an item's dict.
inline constexpr std::array<std::string_view, 2> kDebriefTypeNames = {"summary", "context"};
inline constexpr std::array<std::string_view, 3> kDebriefItemKeys = {"text", "type", "importance"};

struct DebriefItem {
  std::string text;  // trimmed, 5 to 512 bytes
  DebriefType type = DebriefType::Context;
  std::int64_t importance = 7;  // 6 to 10
};

constexpr std::size_t kMaxItems = 5;
constexpr std::size_t kMinTextBytes = 5;
constexpr std::size_t kMaxTextBytes = 512;
constexpr std::int64_t kMinImportance = 6;
constexpr std::int64_t kMaxImportance = 10;
constexpr std::int64_t kDefaultImportance = 7;

// The placeholder the host replaces with the facts already stored.
inline constexpr std::string_view kStoredFactsPlaceholder = "{already_stored_facts}";

// The items of a debrief answer: at most five, bad elements skipped one by one;
// anything unreadable gives none. Never fails.
std::vector<DebriefItem> read_debrief_items(std::string_view response);

// ---- exported --------------------------------------------------------------------
PyValue parse_debrief_response(std::string_view response);  // list of {text, type, importance}
// The shape of one item's dict (a Python dict, not JSON; described from the names above).
json::shape::Type debrief_item_shape(json::shape::Catalogue& c);
std::string get_debrief_system_prompt();
std::string get_extraction_system_prompt();
std::string get_compaction_system_prompt();

}  // namespace vc::debrief
