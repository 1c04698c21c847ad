/*
 * Turns a language model's raw answer into a JSON value of a requested kind. strip_code_fence
 * trims the text and removes a Markdown fence around it. read_json_answer then parses the whole
 * stripped text, and only if that fails does it parse the span from the first opening bracket to
 * the last closing one.
 */
#include "util/llm_answer.hpp"

#include "util/text.hpp"

namespace vc::llm_answer {

namespace {

constexpr std::string_view kFence = "```";

std::optional<json::Value> parse_as(std::string_view text, json::Value::Kind kind) {
  auto v = json::parse(text);
  if (!v || v->kind() != kind) return std::nullopt;
  return std::move(*v);
}

}  // namespace

std::string_view strip_code_fence(std::string_view raw) {
  std::string_view s = text::trim(raw);
  if (!s.starts_with(kFence)) return s;
  // The opening fence line carries the language tag, if any.
  if (const std::size_t lf = s.find('\n'); lf != std::string_view::npos) s.remove_prefix(lf + 1);
  if (s.size() >= kFence.size() && s.ends_with(kFence)) {
    s.remove_suffix(kFence.size());
    s = text::trim_end(s);
  }
  return s;
}

std::optional<json::Value> read_json_answer(std::string_view raw, json::Value::Kind kind) {
  const std::string_view s = strip_code_fence(raw);
  // A value of the wrong kind counts as a failure here too, so a bare array answer still falls
  // through to the bracket search when an object was asked for.
  if (auto whole = parse_as(s, kind)) return whole;
  const bool object = kind == json::Value::Kind::object;
  const std::size_t open = s.find(object ? '{' : '[');
  const std::size_t close = s.rfind(object ? '}' : ']');
  // A closing bracket before the opening one, as in "} ... {", has no span to parse.
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
  return parse_as(s.substr(open, close - open + 1), kind);
}

}  // namespace vc::llm_answer
