// Digests: a compact summary of what the system knows about a user, compiled from
// the user's compact claims and injected into later conversations as identity
// context. Two routes build the same `Digest` record: the template route ranks the
// claims by fixed rules; the language-model route writes a prompt, reads the
// model's answer and assembles the digest from the claims the model chose.
//
// Every operation takes the current time as an argument except
// `build_digest_prompt`, whose age labels use the system clock.
//
// Contents: `Digest`, `DigestClaim`, `ParsedDigestResponse`; what both routes share
// (`claim_timestamp`, `relative_age`, `entity_count`, `digest_version`, `compiled_at`,
// `digest_claim`); the template digest (ranking by recency and importance, latest
// decisions, project tallies, the prompt block); the digest prompt
// (`build_digest_prompt_at` is the clock-free core); the model's answer
// (`llm_answer::strip_code_fence`, checks in order) and the assembled digest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "claim.hpp"
#include "memory_types.hpp"
#include "util/error.hpp"
#include "util/json.hpp"

namespace vc::digest {

using claim::Claim;
using memory_types::ClaimCategory;

// One entry of `top_claims` or `recent_decisions`.
struct DigestClaim {
  std::string text;           // the claim's t
  ClaimCategory category{};   // the claim's c, written as its compact key
  double confidence = 0.0;    // the claim's cf
  std::string age;            // relative_age of the claim at the digest's time
};

// The digest; every field is always written, in this order.
struct Digest {
  std::uint64_t version = 0;  // the largest positive claim timestamp, else 0
  std::string compiled_at;    // the digest's time, RFC 3339 UTC with "Z"
  std::uint32_t fact_count = 0;
  std::uint32_t entity_count = 0;
  std::uint32_t contradiction_count = 0;  // always 0
  std::string identity;                   // empty in a template digest
  std::vector<DigestClaim> top_claims;
  std::vector<DigestClaim> recent_decisions;
  std::vector<std::string> active_projects;
  std::uint32_t active_contradictions = 0;  // always 0
  std::string prompt_text;                  // at most kPromptTextMaxBytes
};

// The language model's answer, once cleaned and checked.
struct ParsedDigestResponse {
  std::string identity;
  std::vector<std::uint64_t> top_claim_indices;        // 1-based
  std::vector<std::uint64_t> recent_decision_indices;  // 1-based
  std::vector<std::string> active_project_names;
};

inline constexpr std::size_t kPromptTextMaxBytes = 2000;
inline constexpr std::size_t kTopClaimLimit = 10;
inline constexpr std::size_t kRecentDecisionLimit = 3;
inline constexpr std::size_t kActiveProjectLimit = 10;

// ---- shared by both routes ---------------------------------------------------------
// The claim's ea as whole Unix seconds, when present and an RFC 3339 date-time.
std::optional<std::int64_t> claim_timestamp(const Claim& claim);
// "unknown", "today", "yesterday", "{N} days ago", "1 month ago", "{N} months ago",
// "1 year ago", "{N} years ago" (30-day months, 365-day years); a timestamp in the
// future is "today".
std::string relative_age(std::optional<std::int64_t> timestamp, std::int64_t now);
// Distinct normalised names over every entity of every claim.
std::uint32_t entity_count(std::span<const Claim> claims);
// The largest claim timestamp, starting from 0 (never negative).
std::uint64_t digest_version(std::span<const Claim> claims);
// RFC 3339 UTC, whole seconds, "Z"; the epoch for a time outside the civil range.
std::string compiled_at(std::int64_t now);
DigestClaim digest_claim(const Claim& claim, std::int64_t now);

// ---- exported ------------------------------------------------------------------------
// The template digest of a JSON array of compact claims, as compact JSON.
Result<std::string> build_template_digest(std::string_view claims_json, std::int64_t now_unix_seconds);
// The digest prompt, its age labels taken at the system clock's current second.
Result<std::string> build_digest_prompt(std::string_view claims_json);
// The same prompt with the age labels taken at `now` (the clock-free core).
Result<std::string> build_digest_prompt_at(std::string_view claims_json, std::int64_t now);
// The model's raw answer (a code fence around it tolerated) as a checked
// ParsedDigestResponse, compact JSON.
Result<std::string> parse_digest_response(std::string_view raw);
// The digest of the claims the model chose, as compact JSON.
Result<std::string> assemble_digest_from_llm(std::string_view parsed_json, std::string_view claims_json,
                                             std::int64_t now_unix_seconds);

}  // namespace vc::digest

namespace vc::json {

template <>
struct Record<digest::DigestClaim> {
  using T = digest::DigestClaim;
  static constexpr std::string_view name = "DigestClaim";
  static constexpr auto fields = std::make_tuple(field("text", &T::text), field("category", &T::category),
                                                 field("confidence", &T::confidence), field("age", &T::age));
};

template <>
struct Record<digest::Digest> {
  using T = digest::Digest;
  static constexpr std::string_view name = "Digest";
  static constexpr auto fields = std::make_tuple(
      field("version", &T::version), field("compiled_at", &T::compiled_at), field("fact_count", &T::fact_count),
      field("entity_count", &T::entity_count), field("contradiction_count", &T::contradiction_count),
      field("identity", &T::identity), field("top_claims", &T::top_claims),
      field("recent_decisions", &T::recent_decisions), field("active_projects", &T::active_projects),
      field("active_contradictions", &T::active_contradictions), field("prompt_text", &T::prompt_text));
};

template <>
struct Record<digest::ParsedDigestResponse> {
  using T = digest::ParsedDigestResponse;
  static constexpr std::string_view name = "ParsedDigestResponse";
  static constexpr auto fields =
      std::make_tuple(field("identity", &T::identity), field("top_claim_indices", &T::top_claim_indices),
                      field("recent_decision_indices", &T::recent_decision_indices),
                      field("active_project_names", &T::active_project_names));
};

}  // namespace vc::json
