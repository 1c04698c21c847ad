// Chat-export import: what a user exported or copied from the Gemini assistant
// (the My Activity JSON export, the Takeout HTML page of the same activity, or
// text pasted from the saved-information page) becomes conversation chunks of at
// most 20 messages and prompt/response turns. Content problems are reported in
// the result, never as failures.
//
// How: the format is recognised by content. The My Activity JSON export goes through
// the generic JSON tree (product filter, "Prompted" prefix, subtitles or description,
// RFC 3339 times); the Takeout HTML page through ICU regular expressions over UTF-8
// (`UText`, patterns compiled once per process; tags are removed by a linear scan,
// since a backtracking engine is quadratic on a `<` without `>`), with localised month
// names; pasted saved-info text line by line. Records are sorted and split into
// sessions at pauses above 1800 s, then into chunks of 20 messages and turns with their
// chunk positions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "util/json.hpp"

namespace vc::import_parsers {

struct ImportMessage {
  std::string role;  // "user" or "assistant"
  std::string text;
};

struct ImportChunk {
  std::string title;
  std::vector<ImportMessage> messages;
  std::optional<std::string> timestamp;  // RFC 3339; omitted when the session has no time
};

// One prompt/response pair and where its messages sit in the chunks.
struct ImportTurn {
  std::string user_text;
  std::string assistant_text;
  std::string text;  // both joined by a line feed, or the non-empty one
  std::optional<std::string> ts_iso;
  std::optional<std::int64_t> ts_unix;
  std::uint64_t chunk_index = 0;      // the chunk of the turn's first message
  std::uint64_t chunk_msg_start = 0;  // that message's position in the chunk
  std::uint64_t chunk_msg_end = 0;    // exclusive, at most 20
};

struct ChatImportResult {
  std::vector<ImportChunk> chunks;
  std::vector<ImportTurn> turns;
  std::uint64_t total_messages = 0;
  std::vector<std::string> warnings;
  std::vector<std::string> errors;
  std::string format;
  std::uint64_t records_count = 0;
  std::uint64_t skipped = 0;  // records of another product (JSON only)
};

// The input's format is recognised by content: JSON when it starts (after white
// space) with "[" or "{", Takeout HTML when it contains "outer-cell", pasted
// saved-info text otherwise.
ChatImportResult parse_gemini_result(std::string_view input);
// The same as compact JSON text.
std::string parse_gemini(std::string_view input);

}  // namespace vc::import_parsers

namespace vc::json {

template <>
struct Record<import_parsers::ImportMessage> {
  using M = import_parsers::ImportMessage;
  static constexpr std::string_view name = "ImportMessage";
  static constexpr auto fields = std::make_tuple(field("role", &M::role), field("text", &M::text));
};

template <>
struct Record<import_parsers::ImportChunk> {
  using C = import_parsers::ImportChunk;
  static constexpr std::string_view name = "ImportChunk";
  static constexpr auto fields = std::make_tuple(field("title", &C::title), field("messages", &C::messages),
                                                 optional("timestamp", &C::timestamp));
};

template <>
struct Record<import_parsers::ImportTurn> {
  using T = import_parsers::ImportTurn;
  static constexpr std::string_view name = "ImportTurn";
  static constexpr auto fields = std::make_tuple(
      field("user_text", &T::user_text), field("assistant_text", &T::assistant_text), field("text", &T::text),
      optional("ts_iso", &T::ts_iso), optional("ts_unix", &T::ts_unix), field("chunk_index", &T::chunk_index),
      field("chunk_msg_start", &T::chunk_msg_start), field("chunk_msg_end", &T::chunk_msg_end));
};

template <>
struct Record<import_parsers::ChatImportResult> {
  using R = import_parsers::ChatImportResult;
  static constexpr std::string_view name = "ChatImportResult";
  static constexpr auto fields = std::make_tuple(
      field("chunks", &R::chunks), field("turns", &R::turns), field("total_messages", &R::total_messages),
      field("warnings", &R::warnings), field("errors", &R::errors), field("format", &R::format),
      field("records_count", &R::records_count), field("skipped", &R::skipped));
};

}  // namespace vc::json
