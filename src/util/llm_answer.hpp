// Reading a language model's raw answer: the JSON it was asked for, possibly
// wrapped in a Markdown code fence (three backquotes, often with a language tag)
// and, for the lenient readers, surrounded by prose.
//
// Shared by every parser of a model answer (smart import, debrief, digest).
//
// Contents: `strip_code_fence` (White_Space trimmed, an opening fence line and a
// closing fence dropped) and `read_json_answer` (the whole text, else the one span from
// the first opening to the last closing character).
#pragma once

#include <optional>
#include <string_view>

#include "util/json.hpp"

namespace vc::llm_answer {

// White_Space trimmed from both ends; then, when the text starts with a fence,
// everything up to and including its first line feed (if it has one) goes, and,
// when what remains is at least three bytes long and ends with a fence, that fence
// and the White_Space before it go too. A text that does not start with a fence is
// only trimmed (a closing fence alone stays). The result is a view into `raw`.
std::string_view strip_code_fence(std::string_view raw);

// The answer of the expected kind (Value::Kind::object or Value::Kind::array): the
// fence-stripped text parsed whole, or else the one span from the first opening
// character of that kind ("{" or "[") to the last closing one ("}" or "]") parsed
// on its own. nullopt when neither gives a value of that kind.
std::optional<json::Value> read_json_answer(std::string_view raw, json::Value::Kind kind);

}  // namespace vc::llm_answer
