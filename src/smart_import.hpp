// Smart import: past conversations become short summaries, a user profile built
// by the language model batch by batch and then merged, and a per-conversation
// decision (EXTRACT or SKIP) whether facts are worth extracting. The module holds
// the pure steps; the host calls the model between them and keeps all state.
//
// Prompt builders fail only on malformed input JSON; the answer parsers never
// fail: whatever cannot be read becomes an empty value.
//
// Contents: `ConversationChunk` to `ChunkSummary` (`shorten`: White_Space trimmed, cut
// at 300 bytes on a character boundary, then "..."); the batch, merge, triage and
// enrichment prompts (the two conversation listings, `profile_context`);
// `PartialProfile`, `UserProfile`, `ChunkDecision` and the lenient readers of the
// model's profile and triage answers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"
#include "util/json.hpp"

namespace vc::smart_import {

struct ChunkMessage {
  std::string role;  // "user", "assistant" or any other text
  std::string content;
};

// One conversation, or one slice of it.
struct ConversationChunk {
  std::uint64_t index = 0;
  std::optional<std::string> title;
  std::vector<ChunkMessage> messages;  // in conversation order
  std::optional<std::string> timestamp;  // free text
};

struct ChunkSummary {
  std::uint64_t index = 0;
  std::string title;
  std::string first_message;  // first message whose role is exactly "user", shortened
  std::string last_message;   // last message of any role, shortened
  std::uint64_t message_count = 0;
  std::optional<std::string> timestamp;  // written as null when absent
};

// The profile of one batch: every field optional, written as null when absent.
struct PartialProfile {
  std::optional<std::string> identity;
  std::optional<std::vector<std::string>> themes;
  std::optional<std::vector<std::string>> projects;
  std::optional<std::vector<std::string>> stack;
  std::optional<std::vector<std::string>> decisions;
  std::optional<std::vector<std::string>> interests;
  std::optional<std::vector<std::string>> skip_patterns;
};

// The merged profile: the lists are always written, possibly empty.
struct UserProfile {
  std::optional<std::string> identity;
  std::vector<std::string> themes;
  std::vector<std::string> projects;
  std::vector<std::string> stack;
  std::vector<std::string> decisions;
  std::vector<std::string> interests;
  std::vector<std::string> skip_patterns;
};

enum class Decision : std::uint8_t { Extract, Skip };

struct ChunkDecision {
  std::uint64_t chunk_index = 0;  // as the model gave it: by convention the summary's index
  Decision decision = Decision::Extract;
  std::string reason;
};

// A text with White_Space trimmed, cut to at most `max_bytes` bytes at a character
// boundary with "..." appended when it was longer.
std::string shorten(std::string_view text, std::size_t max_bytes);
constexpr std::size_t kSummaryTextBytes = 300;

// The lines of a profile that the triage and enrichment prompts show, joined by a
// line feed; "No profile information available." when there is none.
std::string profile_context(const UserProfile& profile);

// ---- exported --------------------------------------------------------------------
Result<std::string> chunks_to_summaries(std::string_view chunks_json);
Result<std::string> build_profile_batch_prompt(std::string_view summaries_json);
std::string parse_profile_batch_response(std::string_view llm_output);
Result<std::string> build_profile_merge_prompt(std::string_view partials_json);
std::string parse_profile_response(std::string_view llm_output);
Result<std::string> build_triage_prompt(std::string_view profile_json, std::string_view summaries_json);
std::string parse_triage_response(std::string_view llm_output);
Result<std::string> enrich_extraction_prompt(std::string_view profile_json, std::string_view base_prompt);

}  // namespace vc::smart_import

namespace vc::json {

template <>
struct Record<smart_import::ChunkMessage> {
  using M = smart_import::ChunkMessage;
  static constexpr std::string_view name = "ChunkMessage";
  static constexpr auto fields = std::make_tuple(field("role", &M::role), field("content", &M::content));
};

template <>
struct Record<smart_import::ConversationChunk> {
  using C = smart_import::ConversationChunk;
  static constexpr std::string_view name = "ConversationChunk";
  static constexpr auto fields = std::make_tuple(field("index", &C::index), optional("title", &C::title),
                                                 field("messages", &C::messages),
                                                 optional("timestamp", &C::timestamp));
};

template <>
struct Record<smart_import::ChunkSummary> {
  using S = smart_import::ChunkSummary;
  static constexpr std::string_view name = "ChunkSummary";
  static constexpr auto fields = std::make_tuple(
      field("index", &S::index), field("title", &S::title), field("first_message", &S::first_message),
      field("last_message", &S::last_message), field("message_count", &S::message_count),
      nullable("timestamp", &S::timestamp));
};

template <>
struct Record<smart_import::PartialProfile> {
  using P = smart_import::PartialProfile;
  static constexpr std::string_view name = "PartialProfile";
  static constexpr auto fields = std::make_tuple(
      nullable("identity", &P::identity), nullable("themes", &P::themes), nullable("projects", &P::projects),
      nullable("stack", &P::stack), nullable("decisions", &P::decisions), nullable("interests", &P::interests),
      nullable("skip_patterns", &P::skip_patterns));
};

template <>
struct Record<smart_import::UserProfile> {
  using P = smart_import::UserProfile;
  static constexpr std::string_view name = "UserProfile";
  static constexpr auto fields = std::make_tuple(
      nullable("identity", &P::identity), field("themes", &P::themes), field("projects", &P::projects),
      field("stack", &P::stack), field("decisions", &P::decisions), field("interests", &P::interests),
      field("skip_patterns", &P::skip_patterns));
};

template <>
struct Vocabulary<smart_import::Decision> {
  static constexpr std::array<std::string_view, 2> names = {"EXTRACT", "SKIP"};
};

template <>
struct Record<smart_import::ChunkDecision> {
  using D = smart_import::ChunkDecision;
  static constexpr std::string_view name = "ChunkDecision";
  static constexpr auto fields = std::make_tuple(field("chunk_index", &D::chunk_index),
                                                 field("decision", &D::decision), field("reason", &D::reason));
};

}  // namespace vc::json
