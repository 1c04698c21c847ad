/*
 * Turns host JSON into typed records, conversation chunks into short summaries, and summaries and
 * profiles into prompts, then reads the model's answers back into JSON. No state is kept between
 * calls. Each step's output is the next one's input: summaries feed the batch prompt; each batch
 * answer becomes a PartialProfile; the partials feed the merge prompt; the merged answer becomes a
 * UserProfile; that profile and the summaries feed the triage prompt. Prompts are built from fixed
 * texts with generated listings and profile lines between them, and the answer readers drop
 * whatever they cannot use.
 */
#include "smart_import.hpp"

#include <array>
#include <charconv>
#include <utility>

#include "util/llm_answer.hpp"
#include "util/text.hpp"

namespace vc::smart_import {

namespace {

// ---- prompt texts (protocol: every client sends them byte for byte) ---------------

constexpr std::string_view kBatchIntro =
    "Analyze these conversation excerpts and describe who this user is.\n"
    "\n"
    "Each conversation shows its title, the user's first message, and the final message in the thread.\n"
    "\n"
    "[CONVERSATIONS]\n";

// Appended directly after the batch listing, whose last summary already ends in a blank line.
constexpr std::string_view kBatchOutro =
    "Based on all conversations above, produce a structured JSON profile of this user. "
    "Include only what is evidenced; do not speculate.\n"
    "\n"
    "Return a JSON object (no markdown fences, no commentary):\n"
    "{\n"
    "  \"identity\": \"name, role, location, company if mentioned (null if no such information)\",\n"
    "  \"themes\": [\"recurring topics\"],\n"
    "  \"projects\": [\"named projects or ongoing work streams\"],\n"
    "  \"stack\": [\"languages, frameworks, tools, cloud providers, databases\"],\n"
    "  \"decisions\": [\"specific choices made, e.g. chose PostgreSQL over MongoDB for transactional integrity\"],\n"
    "  \"interests\": [\"personal interests, hobbies, preferences, workflow habits\"],\n"
    "  \"skip_patterns\": [\"kinds of generic Q&A with no personal value, e.g. unit conversions, syntax lookups\"]\n"
    "}";

// Each partial follows under its own "--- Batch n ---" header, written by
// build_profile_merge_prompt.
constexpr std::string_view kMergeIntro =
    "Merge these partial user profiles into one coherent profile.\n"
    "\n"
    "Each profile below comes from a different batch of the same user's conversations. "
    "Combine them by these rules:\n"
    "- Deduplicate entries that are the same concept (e.g. \"Python\" named in several batches is one entry)\n"
    "- Where entries overlap, keep the most specific version (e.g. \"PostgreSQL 16\" over \"PostgreSQL\")\n"
    "- Preserve all unique information across batches\n"
    "- For identity, merge the fragments into the most complete description\n"
    "\n"
    "[PARTIAL PROFILES]\n";

constexpr std::string_view kMergeOutro =
    "Return a single merged JSON profile (no markdown fences, no commentary):\n"
    "{\n"
    "  \"identity\": \"the most complete identity description, or null\",\n"
    "  \"themes\": [\"all unique themes, deduplicated\"],\n"
    "  \"projects\": [\"all unique projects, deduplicated\"],\n"
    "  \"stack\": [\"all unique technologies, with the most specific versions\"],\n"
    "  \"decisions\": [\"all unique decisions, with their reasoning\"],\n"
    "  \"interests\": [\"all unique interests, deduplicated\"],\n"
    "  \"skip_patterns\": [\"all unique skip patterns, deduplicated\"]\n"
    "}";

// profile_context is appended right after this text, with no separator of its own.
constexpr std::string_view kTriageIntro =
    "You are classifying conversations for import into a personal memory system.\n"
    "\n"
    "[USER PROFILE]\n";

// The two leading line feeds end the profile_context text, which has no trailing line feed.
constexpr std::string_view kTriageRules =
    "\n"
    "\n"
    "For each conversation below, decide:\n"
    "- EXTRACT: conversations with personal facts, decisions, preferences, project details, technical "
    "choices, or anything this user would want remembered long-term. When in doubt, lean towards EXTRACT.\n"
    "- SKIP: generic Q&A, one-off lookups and trivial requests with no personal value (e.g. \"convert 5 "
    "miles to km\", \"what is a monad\", \"fix this typo\").\n"
    "\n"
    "[CONVERSATIONS]\n";

// The listing shows each summary as index + 1, so "conversation number minus 1" gives back the
// summary's own index, e.g. shown "5." means index 4.
constexpr std::string_view kTriageOutro =
    "Return a JSON array (no markdown fences, no commentary):\n"
    "[{\"index\": 0, \"decision\": \"EXTRACT\", \"reason\": \"discusses project architecture\"}, ...]\n"
    "\n"
    "Use 0-based indices matching the conversation numbers minus 1 (conversation 1 = index 0).";

constexpr std::string_view kEnrichIntro =
    "You are extracting facts from a conversation by a user with this background:\n"
    "\n";

// Like kTriageRules, the leading line feeds close the profile context; the trailing blank line
// separates these rules from the base prompt that follows.
constexpr std::string_view kEnrichRules =
    "\n"
    "\n"
    "Given this context:\n"
    "- Focus on facts relevant to the user's work, projects, and technical decisions\n"
    "- Extract preferences and workflow habits specific to this user\n"
    "- For decisions, always include the reasoning (\"chose X because Y\")\n"
    "- Skip generic information that is not specific to this user\n"
    "- Prioritise information connected to the known projects and themes\n"
    "\n";

// Returned by profile_context when the profile has no identity and every list is empty.
constexpr std::string_view kNoProfile = "No profile information available.";

// ---- helpers ------------------------------------------------------------------

void append_u64(std::string& out, std::uint64_t v) {
  // 20 chars hold the longest u64 (UINT64_MAX has 20 digits), so to_chars cannot run out of room
  // here.
  char buf[20];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// The number a listing shows for a summary: its index + 1, also past the u64 range.
void append_number(std::string& out, std::uint64_t index) {
  // index + 1 would wrap to 0 for UINT64_MAX, so UINT64_MAX + 1 is written out as its decimal text
  // instead.
  if (index == UINT64_MAX) {
    out += "18446744073709551616";
  } else {
    append_u64(out, index + 1);
  }
}

// The separator goes only between items; an empty list appends nothing.
void append_joined(std::string& out, const std::vector<std::string>& items, std::string_view sep) {
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += sep;
    out += items[i];
  }
}

// The text is copied between the double quotes as it is, without escaping.
void append_quoted(std::string& out, std::string_view s) {
  out += '"';
  out += s;
  out += '"';
}

// Chooses between the two listing layouts that append_listing writes.
enum class Listing { Batch, Triage };

// Three lines per summary, in input order; the batch listing leaves a blank line
// after each summary.
void append_listing(std::string& out, const std::vector<ChunkSummary>& summaries, Listing kind) {
  // With index 0, title T, time X and 3 messages, Batch writes `1. "T" (X)  [3 messages]` and
  // Triage writes `1. Title: "T" | X  [3 msgs]`, each followed by the First and Last lines;
  // without a timestamp the time part is left out.
  const bool batch = kind == Listing::Batch;
  for (const ChunkSummary& s : summaries) {
    append_number(out, s.index);
    out += batch ? ". " : ". Title: ";
    append_quoted(out, s.title);
    if (s.timestamp) {
      out += batch ? " (" : " | ";
      out += *s.timestamp;
      if (batch) out += ')';
    }
    out += "  [";
    append_u64(out, s.message_count);
    out += batch ? " messages]\n" : " msgs]\n";
    out += "   First: ";
    append_quoted(out, s.first_message);
    out += "\n   Last:  ";
    append_quoted(out, s.last_message);
    out += batch ? "\n\n" : "\n";
  }
}

// A parse failure becomes an error whose text names the input, e.g. "Invalid chunks JSON: "
// followed by the reader's message.
template <class T>
Result<T> read_input(std::string_view json_text, std::string_view what) {
  auto r = json::read<T>(json_text);
  if (!r) return fail_value("Invalid " + std::string(what) + " JSON: " + r.error().to_string());
  return std::move(*r);
}

// ---- answers ----------------------------------------------------------------------

// The string elements of an array member that are not empty, in order.
std::vector<std::string> answer_list(const json::Value& answer, std::string_view key) {
  // A missing key or a non-array value yields an empty list; non-string elements are skipped as
  // well.
  std::vector<std::string> out;
  const json::Value* v = answer.get(key);
  if (!v) return out;
  if (const json::Array* arr = v->as_array()) {
    for (const json::Value& e : *arr) {
      if (auto s = e.as_str(); s && !s->empty()) out.emplace_back(*s);
    }
  }
  return out;
}

// The literal string "null" counts as absent, as does an empty string or a non-string value.
std::optional<std::string> answer_identity(const json::Value& answer) {
  const json::Value* v = answer.get("identity");
  if (!v) return std::nullopt;
  auto s = v->as_str();
  if (!s || s->empty() || *s == "null") return std::nullopt;
  return std::string(*s);
}

// When no JSON object can be read from the output, every field stays empty, so a profile is still
// produced.
UserProfile read_profile_answer(std::string_view llm_output) {
  UserProfile p;
  const auto answer = llm_answer::read_json_answer(llm_output, json::Value::Kind::object);
  if (!answer) return p;
  p.identity = answer_identity(*answer);
  p.themes = answer_list(*answer, "themes");
  p.projects = answer_list(*answer, "projects");
  p.stack = answer_list(*answer, "stack");
  p.decisions = answer_list(*answer, "decisions");
  p.interests = answer_list(*answer, "interests");
  p.skip_patterns = answer_list(*answer, "skip_patterns");
  return p;
}

// An empty list becomes nullopt so that PartialProfile writes null rather than [].
std::optional<std::vector<std::string>> or_null(std::vector<std::string> v) {
  if (v.empty()) return std::nullopt;
  return std::optional<std::vector<std::string>>(std::move(v));
}

}  // namespace

// A trimmed text within max_bytes is returned whole; a longer one is cut and gets "...", so the
// result can be up to max_bytes + 3 bytes.
std::string shorten(std::string_view text, std::size_t max_bytes) {
  const std::string_view t = text::trim(text);
  if (t.size() <= max_bytes) return std::string(t);
  std::string out(text::truncate_bytes(t, max_bytes));
  out += "...";
  return out;
}

// begin_line puts a line feed only before the second and later lines, e.g. identity A and stack
// [x, y] give "Identity: A\nTechnical stack: x, y"; decisions become one "  - " line each under
// their label.
std::string profile_context(const UserProfile& p) {
  std::string out;
  bool any = false;
  auto begin_line = [&](std::string_view label) {
    if (any) out += '\n';
    any = true;
    out += label;
  };
  auto list_line = [&](std::string_view label, const std::vector<std::string>& items) {
    if (items.empty()) return;
    begin_line(label);
    append_joined(out, items, ", ");
  };
  if (p.identity) {
    begin_line("Identity: ");
    out += *p.identity;
  }
  list_line("Recurring themes: ", p.themes);
  list_line("Active projects: ", p.projects);
  list_line("Technical stack: ", p.stack);
  if (!p.decisions.empty()) {
    begin_line("Key decisions:");
    for (const std::string& d : p.decisions) {
      out += "\n  - ";
      out += d;
    }
  }
  list_line("Interests: ", p.interests);
  list_line("Skip patterns (generic Q&A): ", p.skip_patterns);
  // No line was written: no identity and all lists empty.
  if (!any) return std::string(kNoProfile);
  return out;
}

// Each chunk becomes one summary, in input order, with its index copied unchanged.
Result<std::string> chunks_to_summaries(std::string_view chunks_json) {
  VC_TRY(const std::vector<ConversationChunk> chunks, read_input<std::vector<ConversationChunk>>(chunks_json, "chunks"));
  std::string out;
  json::Writer w(out);
  w.begin_array();
  for (const ConversationChunk& c : chunks) {
    // The first message with role exactly "user"; when there is none, first_message stays empty.
    const ChunkMessage* first_user = nullptr;
    for (const ChunkMessage& m : c.messages) {
      if (m.role == "user") {
        first_user = &m;
        break;
      }
    }
    ChunkSummary summary;
    summary.index = c.index;
    summary.title = c.title ? *c.title : std::string("Untitled");
    if (first_user) summary.first_message = shorten(first_user->content, kSummaryTextBytes);
    // A chunk with no messages has empty first and last messages and a count of 0.
    if (!c.messages.empty()) summary.last_message = shorten(c.messages.back().content, kSummaryTextBytes);
    summary.message_count = c.messages.size();
    summary.timestamp = c.timestamp;
    w.value(summary);
  }
  w.end_array();
  return out;
}

// Reads the summaries as JSON and lists them between the batch intro and outro.
Result<std::string> build_profile_batch_prompt(std::string_view summaries_json) {
  VC_TRY(const auto summaries, read_input<std::vector<ChunkSummary>>(summaries_json, "summaries"));
  std::string out(kBatchIntro);
  append_listing(out, summaries, Listing::Batch);
  out += kBatchOutro;
  return out;
}

std::string parse_profile_batch_response(std::string_view llm_output) {
  UserProfile p = read_profile_answer(llm_output);
  // Identity passes through as read; each empty list becomes null.
  const PartialProfile partial{std::move(p.identity),      or_null(std::move(p.themes)),
                               or_null(std::move(p.projects)), or_null(std::move(p.stack)),
                               or_null(std::move(p.decisions)), or_null(std::move(p.interests)),
                               or_null(std::move(p.skip_patterns))};
  return json::write(partial);
}

// Batches are numbered from 1 in input order, and each partial is written as pretty-printed JSON.
Result<std::string> build_profile_merge_prompt(std::string_view partials_json) {
  VC_TRY(const auto partials, read_input<std::vector<PartialProfile>>(partials_json, "partials"));
  std::string out(kMergeIntro);
  for (std::size_t i = 0; i < partials.size(); ++i) {
    out += "--- Batch ";
    append_u64(out, i + 1);
    out += " ---\n";
    json::write_to(out, partials[i], /*pretty=*/true);
    out += "\n\n";
  }
  out += kMergeOutro;
  return out;
}

// Written as a UserProfile, so all lists are present, possibly empty, and identity may be null.
std::string parse_profile_response(std::string_view llm_output) {
  return json::write(read_profile_answer(llm_output));
}

// The profile is read first, so a malformed profile is reported even when the summaries are
// malformed too.
Result<std::string> build_triage_prompt(std::string_view profile_json, std::string_view summaries_json) {
  VC_TRY(const auto profile, read_input<UserProfile>(profile_json, "profile"));
  VC_TRY(const auto summaries, read_input<std::vector<ChunkSummary>>(summaries_json, "summaries"));
  std::string out(kTriageIntro);
  out += profile_context(profile);
  out += kTriageRules;
  append_listing(out, summaries, Listing::Triage);
  out += kTriageOutro;
  return out;
}

// Non-object elements and elements without a usable index are dropped; an answer that cannot be
// read as an array gives "[]".
std::string parse_triage_response(std::string_view llm_output) {
  std::vector<ChunkDecision> decisions;
  const auto answer = llm_answer::read_json_answer(llm_output, json::Value::Kind::array);
  if (answer) {
    for (const json::Value& e : *answer->as_array()) {
      if (!e.is_object()) continue;
      // "index" is the key the prompt asks for; when present it decides, valid or not.
      const json::Value* number = e.get("index");
      if (!number) number = e.get("chunk_index");
      if (!number) continue;
      // A value that as_u64 does not accept drops the element instead of falling back to
      // "chunk_index".
      const auto index = number->as_u64();
      if (!index) continue;
      ChunkDecision d;
      d.chunk_index = *index;
      if (const json::Value* v = e.get("decision")) {
        // Only "SKIP", in any letter case, gives Skip; any other or missing decision stays
        // Extract.
        if (auto s = v->as_str(); s && text::to_upper(*s) == "SKIP") d.decision = Decision::Skip;
      }
      if (const json::Value* v = e.get("reason")) {
        // A missing or non-string reason leaves the reason empty.
        if (auto s = v->as_str()) d.reason = *s;
      }
      decisions.push_back(std::move(d));
    }
  }
  return json::write(decisions);
}

// The base prompt is appended unchanged after the profile context and the enrichment rules.
Result<std::string> enrich_extraction_prompt(std::string_view profile_json, std::string_view base_prompt) {
  VC_TRY(const auto profile, read_input<UserProfile>(profile_json, "profile"));
  std::string out(kEnrichIntro);
  out += profile_context(profile);
  out += kEnrichRules;
  out += base_prompt;
  return out;
}

}  // namespace vc::smart_import
