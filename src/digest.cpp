/*
 * Compiles a digest of stored claims by one of two routes that fill the same Digest record. The
 * template route ranks the claims itself: importance discounted by age, the latest decisions, and
 * the most-mentioned projects. It then writes the prompt text as a numbered list. The
 * language-model route is three calls in order: build_digest_prompt lists the claims with 1-based
 * markers, parse_digest_response checks the shape of the model's answer and re-serialises it, and
 * assemble_digest_from_llm checks the indices against the claims and builds the digest. Both
 * routes parse one timestamp per claim up front and finish the text with the same trim and byte
 * cut.
 */
#include "digest.hpp"

#include <algorithm>
#include <charconv>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "util/llm_answer.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace vc::digest {

namespace {

constexpr std::uint64_t kDay = 86400;
constexpr std::uint64_t kMonth = 30 * kDay;  // 30-day months
constexpr std::uint64_t kYear = 365 * kDay;  // 365-day years
// The age in days of a claim without a timestamp, for ranking.
constexpr double kUndatedAgeDays = 10000.0;

// The only prompt text of the template route's empty digest.
constexpr std::string_view kEmptyPromptText = "No memories stored yet. I'll learn about you as we chat.";

// Seconds from `then` to `now`, 0 when `then` is not before `now`. The difference
// of two 64-bit times needs 64 unsigned bits: `now` is any integer the host passes,
// and a timestamp may lie before the epoch.
std::uint64_t seconds_since(std::int64_t then, std::int64_t now) {
  // Casting both to unsigned and subtracting is exact modulo 2^64: then = -10 and now = 5 give 15,
  // even though -10 casts to a huge number.
  if (now <= then) return 0;
  return static_cast<std::uint64_t>(now) - static_cast<std::uint64_t>(then);
}

void append_number(std::string& out, std::uint64_t n) {
  // 24 bytes hold the 20 digits of the largest 64-bit value.
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, r.ptr);
}

// Whitespace at the end removed, then the text cut to the byte limit at a
// character boundary.
std::string finish_prompt_text(std::string text) {
  // The kept view begins at the start of text, so resizing to its length keeps exactly that prefix
  // without a copy.
  const std::string_view kept = text::truncate_bytes(text::trim_end(text), kPromptTextMaxBytes);
  text.resize(kept.size());
  return text;
}

Result<std::vector<Claim>> read_claims(std::string_view claims_json) {
  auto claims = json::read<std::vector<Claim>>(claims_json);
  if (!claims) return fail_value("invalid claims JSON: " + claims.error().to_string());
  return std::move(*claims);
}

// One parse per claim, in input order, so callers can index timestamps by claim position.
std::vector<std::optional<std::int64_t>> timestamps_of(std::span<const Claim> claims) {
  std::vector<std::optional<std::int64_t>> out;
  out.reserve(claims.size());
  for (const Claim& c : claims) out.push_back(claim_timestamp(c));
  return out;
}

std::uint64_t version_of(std::span<const std::optional<std::int64_t>> timestamps) {
  // Starting at 0 makes the version the newest positive timestamp, or 0 when no claim has one. For
  // timestamps 100, none and 250 it is 250.
  std::int64_t v = 0;
  for (const auto& t : timestamps) {
    if (t && *t > v) v = *t;
  }
  return static_cast<std::uint64_t>(v);
}

// The fields both routes fill the same way.
Digest digest_frame(std::span<const Claim> claims, std::span<const std::optional<std::int64_t>> timestamps,
                    std::int64_t now) {
  Digest d;
  d.version = version_of(timestamps);
  d.compiled_at = compiled_at(now);
  d.fact_count = static_cast<std::uint32_t>(claims.size());
  d.entity_count = entity_count(claims);
  return d;
}

DigestClaim digest_claim_at(const Claim& claim, std::optional<std::int64_t> timestamp, std::int64_t now) {
  return DigestClaim{claim.text, claim.category, claim.confidence, relative_age(timestamp, now)};
}

// ---- the template route -------------------------------------------------------------

struct Ranked {
  // Score and input index of one claim; the index is both the tie-break and the way back to the
  // claim.
  double score;
  std::size_t position;
};

// Input positions of the top claims: score descending, the lower position first
// among equal scores.
std::vector<std::size_t> top_claim_positions(std::span<const Claim> claims,
                                             std::span<const std::optional<std::int64_t>> timestamps,
                                             std::int64_t now) {
  std::vector<Ranked> ranked;
  ranked.reserve(claims.size());
  for (std::size_t k = 0; k < claims.size(); ++k) {
    double age_days = kUndatedAgeDays;
    // A timestamp in the future has age 0.
    if (timestamps[k]) age_days = static_cast<double>(seconds_since(*timestamps[k], now)) / 86400.0;
    // The score is importance divided by one plus the age in 30-day months. Importance 8 scores 8
    // at 0 days and 4 at 30 days; undated (10000 days), it scores about 0.024.
    const double score = (1.0 / (age_days / 30.0 + 1.0)) * static_cast<double>(claims[k].importance);
    ranked.push_back({score, k});
  }
  // With fewer claims than the limit, all of them are kept.
  const auto keep = std::min(kTopClaimLimit, ranked.size());
  // Scores are finite and positions distinct, so this order is total and a partial
  // sort picks the same entries as a stable sort by score.
  std::partial_sort(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(keep), ranked.end(),
                    [](const Ranked& a, const Ranked& b) {
                      return a.score != b.score ? a.score > b.score : a.position < b.position;
                    });
  std::vector<std::size_t> out;
  out.reserve(keep);
  for (std::size_t i = 0; i < keep; ++i) out.push_back(ranked[i].position);
  return out;
}

// Input positions of the latest decisions: timestamp descending, undated last, the
// lower position first among equals.
std::vector<std::size_t> recent_decision_positions(std::span<const Claim> claims,
                                                   std::span<const std::optional<std::int64_t>> timestamps) {
  std::vector<std::size_t> decisions;
  for (std::size_t k = 0; k < claims.size(); ++k) {
    if (claims[k].category == ClaimCategory::Dec) decisions.push_back(k);
  }
  const auto keep = std::min(kRecentDecisionLimit, decisions.size());
  // Comparing optionals with > puts dated decisions newest first and undated ones after them.
  // Equal timestamps, including two nullopts, fall back to the lower position.
  std::partial_sort(decisions.begin(), decisions.begin() + static_cast<std::ptrdiff_t>(keep), decisions.end(),
                    [&](std::size_t a, std::size_t b) {
                      // nullopt compares below every value.
                      if (timestamps[a] != timestamps[b]) return timestamps[a] > timestamps[b];
                      return a < b;
                    });
  // partial_sort orders only the first keep elements; the rest are cut off here.
  decisions.resize(keep);
  return decisions;
}

struct ProjectTally {
  std::string normalized;
  std::string display;  // the name as the first mention wrote it
  std::uint64_t count;
};

std::vector<std::string> active_projects(std::span<const Claim> claims) {
  std::vector<ProjectTally> tallies;
  std::unordered_map<std::string, std::size_t> index;
  for (const Claim& c : claims) {
    for (const claim::EntityRef& e : c.entities) {
      if (e.type != memory_types::EntityType::Project) continue;
      // Only Project entities are counted, and mentions whose normalised name is empty are
      // skipped. Spellings that normalise alike share one tally, which keeps the display name of
      // the first mention.
      std::string normalized = claim::normalize_entity_name(e.name);
      if (normalized.empty()) continue;
      const auto [it, inserted] = index.try_emplace(normalized, tallies.size());
      if (inserted) {
        tallies.push_back({std::move(normalized), e.name, 1});
      } else {
        ++tallies[it->second].count;
      }
    }
  }
  const auto keep = std::min(kActiveProjectLimit, tallies.size());
  // Normalised names are distinct, so the order is total.
  std::partial_sort(tallies.begin(), tallies.begin() + static_cast<std::ptrdiff_t>(keep), tallies.end(),
                    [](const ProjectTally& a, const ProjectTally& b) {
                      // Most mentions come first. Equal counts are ordered by normalised name, so
                      // "alpha" comes before "beta" when both have three mentions.
                      return a.count != b.count ? a.count > b.count : a.normalized < b.normalized;
                    });
  std::vector<std::string> out;
  out.reserve(keep);
  for (std::size_t i = 0; i < keep; ++i) out.push_back(std::move(tallies[i].display));
  return out;
}

// Example: names A and B give "A, B"; an empty list adds nothing.
void append_joined(std::string& out, std::span<const std::string> names) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i != 0) out += ", ";
    out += names[i];
  }
}

// The sections both prompt blocks end with: the latest decisions and the projects.
void append_decisions_and_projects(std::string& out, const Digest& d) {
  // Each section is written only when it has entries and opens with an empty line, so a digest
  // without decisions or projects ends after its facts.
  if (!d.recent_decisions.empty()) {
    out += "\nRecent decisions:\n";
    for (const DigestClaim& c : d.recent_decisions) {
      out += "- ";
      out += c.text;
      out += '\n';
    }
  }
  if (!d.active_projects.empty()) {
    out += "\nActive projects: ";
    append_joined(out, d.active_projects);
    out += '\n';
  }
}

std::string template_prompt_text(const Digest& d) {
  std::string out = "Known facts about you:\n";
  std::uint64_t n = 0;
  for (const DigestClaim& c : d.top_claims) {
    // Numbering starts at 1 and follows the ranked order of top_claims.
    append_number(out, ++n);
    out += ". ";
    out += c.text;
    out += '\n';
  }
  append_decisions_and_projects(out, d);
  return finish_prompt_text(std::move(out));
}

// ---- the language-model route ---------------------------------------------------------

constexpr std::string_view kPromptHead =
    "You are compiling a knowledge digest for a user from their extracted memory claims.\n"
    "The output will be injected into future AI agent conversations as identity context.\n"
    "It must be accurate, concise, and phrased about the user as \"you are...\".\n"
    "\n"
    "Here are the active claims:\n"
    "\n";

// The 1-based indices the model is asked for match the [n] markers that append_prompt_line writes,
// counting from 1 in claim order.
constexpr std::string_view kPromptTail =
    "\n"
    "Produce a JSON object with this exact schema. Return ONLY the JSON, no markdown fences.\n"
    "\n"
    "{\n"
    "  \"identity\": \"1-2 sentence description of the user in second person, e.g. 'You are a data engineer "
    "in Lisbon working at Northwind on Project Atlas.'\",\n"
    "  \"top_claim_indices\": [1, 3, 5],\n"
    "  \"recent_decision_indices\": [2, 4],\n"
    "  \"active_project_names\": [\"Project Atlas\"]\n"
    "}\n"
    "\n"
    "Rules:\n"
    "- The identity must be in second person (\"You are...\").\n"
    "- Prefer claims that describe ongoing state (preferences, roles, projects) over one-off facts.\n"
    "- Top claims should cover role, location, employer, current projects, key preferences and recent "
    "decisions.\n"
    "- If there are fewer than 10 active claims, return fewer indices.\n"
    "- Indices are 1-based, matching the [N] markers above\n"
    "- Never invent information not in the claims.";

// "[n] (category, conf 0.90, age) text\n"
void append_prompt_line(std::string& out, std::uint64_t n, const Claim& c, std::int64_t now) {
  out += '[';
  append_number(out, n);
  out += "] (";
  out += memory_types::long_name(c.category);
  out += ", conf ";
  // Two decimals of the exact binary value, ties to even, as printf's "%.2f".
  char buf[400];  // the largest double has 309 integral digits
  // Example: a confidence of 0.9 prints "0.90", and 0.125, exactly halfway, prints "0.12". The
  // 400-byte buffer fits any double in fixed form.
  const auto r = std::to_chars(buf, buf + sizeof buf, c.confidence, std::chars_format::fixed, 2);
  out.append(buf, r.ptr);
  out += ", ";
  // The timestamp is parsed again here, and every line of one prompt is labelled against the same
  // now.
  out += relative_age(claim_timestamp(c), now);
  out += ") ";
  out += c.text;
  out += '\n';
}

std::string field_message(std::string_view before, std::string_view field, std::string_view after) {
  std::string m(before);
  m += field;
  m += after;
  return m;
}

// An optional array of 1-based indices.
Result<std::vector<std::uint64_t>> read_indices(const json::Value& answer, std::string_view field) {
  std::vector<std::uint64_t> out;
  const json::Value* v = answer.get(field);
  // A missing field gives an empty list, not an error. A present field must be an array of JSON
  // integers from 1 up, and a negative integer gets the positive-integers message. Duplicates are
  // kept, and the upper bound is checked later against the claims.
  if (v == nullptr) return out;
  const json::Array* items = v->as_array();
  if (items == nullptr) return fail_value(field_message("field `", field, "` must be an array"));
  out.reserve(items->size());
  for (const json::Value& item : *items) {
    const auto index = item.is_integer() ? item.as_u64() : std::nullopt;
    if (!index) return fail_value(field_message("field `", field, "` must contain positive integers"));
    if (*index == 0) return fail_value(field_message("field `", field, "` contains zero; indices are 1-based"));
    out.push_back(*index);
  }
  return out;
}

// An optional array of strings; empty strings are dropped.
Result<std::vector<std::string>> read_names(const json::Value& answer, std::string_view field) {
  std::vector<std::string> out;
  const json::Value* v = answer.get(field);
  if (v == nullptr) return out;
  const json::Array* items = v->as_array();
  if (items == nullptr) return fail_value(field_message("field `", field, "` must be an array"));
  for (const json::Value& item : *items) {
    const auto s = item.as_str();
    if (!s) return fail_value(field_message("field `", field, "` must contain strings"));
    // A non-string item fails the whole answer, but empty strings are dropped silently.
    if (!s->empty()) out.emplace_back(*s);
  }
  return out;
}

Result<void> check_indices(std::span<const std::uint64_t> indices, std::string_view field, std::size_t n) {
  for (const std::uint64_t i : indices) {
    // Example: index 4 against three claims fails with "top_claim_indices index 4 out of range
    // (1..=3)".
    if (i < 1 || i > n) {
      std::string m(field);
      m += " index ";
      append_number(m, i);
      m += " out of range (1..=";
      append_number(m, n);
      m += ')';
      return fail_value(std::move(m));
    }
  }
  return {};
}

std::vector<DigestClaim> chosen_claims(std::span<const std::uint64_t> indices, std::span<const Claim> claims,
                                       std::span<const std::optional<std::int64_t>> timestamps, std::int64_t now) {
  std::vector<DigestClaim> out;
  out.reserve(indices.size());
  for (const std::uint64_t i : indices) {
    // The conversion from 1-based is in range only because assemble_digest_from_llm runs
    // check_indices first.
    const auto k = static_cast<std::size_t>(i - 1);
    out.push_back(digest_claim_at(claims[k], timestamps[k], now));
  }
  return out;
}

std::string assembled_prompt_text(const Digest& d) {
  // The identity is trimmed here, and the facts section, when present, is separated from it by an
  // empty line.
  std::string out(text::trim(d.identity));
  if (!d.top_claims.empty()) {
    out += "\n\nKey facts:\n";
    for (const DigestClaim& c : d.top_claims) {
      out += "- ";
      out += c.text;
      out += '\n';
    }
  }
  append_decisions_and_projects(out, d);
  return finish_prompt_text(std::move(out));
}

}  // namespace

// ---- shared ---------------------------------------------------------------------------

std::optional<std::int64_t> claim_timestamp(const Claim& claim) {
  if (!claim.extracted_at) return std::nullopt;
  // Whole seconds of extracted_at; nullopt when the claim has no extracted_at.
  return time::parse_rfc3339_seconds(*claim.extracted_at);
}

std::string relative_age(std::optional<std::int64_t> timestamp, std::int64_t now) {
  if (!timestamp) return "unknown";
  const std::uint64_t d = seconds_since(*timestamp, now);  // a future timestamp is "today"
  // Buckets: below one day "today", below two "yesterday", below 30 days whole days, below 365
  // whole 30-day months, otherwise whole 365-day years. Example: 29.9 days is "29 days ago", 45
  // days "1 month ago", 400 days "1 year ago".
  if (d < kDay) return "today";
  if (d < 2 * kDay) return "yesterday";
  std::uint64_t n = 0;
  std::string_view unit;
  if (d < kMonth) {
    n = d / kDay;
    unit = " days ago";
  } else if (d < kYear) {
    n = d / kMonth;
    unit = n == 1 ? " month ago" : " months ago";
  } else {
    n = d / kYear;
    unit = n == 1 ? " year ago" : " years ago";
  }
  std::string out;
  append_number(out, n);
  out += unit;
  return out;
}

std::uint32_t entity_count(std::span<const Claim> claims) {
  // Counts distinct normalised names over entities of every type. A name mentioned by several
  // claims, or two spellings that normalise alike, counts once.
  std::unordered_set<std::string> names;
  for (const Claim& c : claims) {
    for (const claim::EntityRef& e : c.entities) names.insert(claim::normalize_entity_name(e.name));
  }
  return static_cast<std::uint32_t>(names.size());
}

std::uint64_t digest_version(std::span<const Claim> claims) { return version_of(timestamps_of(claims)); }

std::string compiled_at(std::int64_t now) {
  // A now outside the civil range of the time module is replaced by 0, so the stamp is the epoch
  // rather than an error.
  const std::int64_t t = now < time::kFirstCivilSecond || now > time::kLastCivilSecond ? 0 : now;
  return time::format_rfc3339(time::Instant{t, 0}, time::Fraction::None, time::Offset::Z);
}

DigestClaim digest_claim(const Claim& claim, std::int64_t now) {
  return digest_claim_at(claim, claim_timestamp(claim), now);
}

// ---- the template route -----------------------------------------------------------------

Result<std::string> build_template_digest(std::string_view claims_json, std::int64_t now_unix_seconds) {
  VC_TRY(const std::vector<Claim> claims, read_claims(claims_json));
  // With no claims, only compiled_at and the fixed text are set, so version and counts stay 0 and
  // the lists stay empty.
  if (claims.empty()) {
    Digest d;
    d.compiled_at = compiled_at(now_unix_seconds);
    d.prompt_text = std::string(kEmptyPromptText);
    return json::write(d);
  }
  const auto timestamps = timestamps_of(claims);
  Digest d = digest_frame(claims, timestamps, now_unix_seconds);
  // Lists are built from input positions and copy the claim data per position, so the same claim
  // may appear both among the top claims and among the recent decisions.
  for (const std::size_t k : top_claim_positions(claims, timestamps, now_unix_seconds)) {
    d.top_claims.push_back(digest_claim_at(claims[k], timestamps[k], now_unix_seconds));
  }
  for (const std::size_t k : recent_decision_positions(claims, timestamps)) {
    d.recent_decisions.push_back(digest_claim_at(claims[k], timestamps[k], now_unix_seconds));
  }
  d.active_projects = active_projects(claims);
  // The prompt text is written last because it reads the lists already stored in d.
  d.prompt_text = template_prompt_text(d);
  return json::write(d);
}

// ---- the language-model route -------------------------------------------------------------

Result<std::string> build_digest_prompt(std::string_view claims_json) {
  // The one clock read of the digest: the age labels of the prompt.
  return build_digest_prompt_at(claims_json, time::now().seconds);
}

Result<std::string> build_digest_prompt_at(std::string_view claims_json, std::int64_t now) {
  VC_TRY(const std::vector<Claim> claims, read_claims(claims_json));
  // Unlike the template route, an empty claim list is an error here.
  if (claims.empty()) return fail_value("build_digest_prompt requires at least one claim");
  std::string out;
  // Reserves about 128 bytes per claim line on top of the fixed head and tail.
  out.reserve(kPromptHead.size() + kPromptTail.size() + claims.size() * 128);
  out += kPromptHead;
  std::uint64_t n = 0;
  for (const Claim& c : claims) append_prompt_line(out, ++n, c, now);
  out += kPromptTail;
  return out;
}

Result<std::string> parse_digest_response(std::string_view raw) {
  const std::string_view cleaned = llm_answer::strip_code_fence(raw);
  const auto answer = json::parse(cleaned);
  if (!answer) return fail_value("digest response is not valid JSON: " + answer.error().to_string());
  // Fails on the first problem found, in this order: not JSON, not an object, identity missing,
  // not a string or empty, then each optional list.
  if (!answer->is_object()) return fail_value("digest response must be a JSON object");

  ParsedDigestResponse parsed;
  const json::Value* identity = answer->get("identity");
  const auto identity_text = identity != nullptr ? identity->as_str() : std::nullopt;
  if (!identity_text) return fail_value("digest response missing `identity` string field");
  if (identity_text->empty()) return fail_value("digest response `identity` must be non-empty");
  parsed.identity = std::string(*identity_text);
  VC_TRY(parsed.top_claim_indices, read_indices(*answer, "top_claim_indices"));
  VC_TRY(parsed.recent_decision_indices, read_indices(*answer, "recent_decision_indices"));
  VC_TRY(parsed.active_project_names, read_names(*answer, "active_project_names"));
  // Indices are not range-checked here because the claim list is not an input. The re-serialised
  // ParsedDigestResponse is what assemble_digest_from_llm reads as parsed_json.
  return json::write(parsed);
}

Result<std::string> assemble_digest_from_llm(std::string_view parsed_json, std::string_view claims_json,
                                             std::int64_t now_unix_seconds) {
  auto parsed = json::read<ParsedDigestResponse>(parsed_json);
  if (!parsed) return fail_value("invalid ParsedDigestResponse JSON: " + parsed.error().to_string());
  VC_TRY(const std::vector<Claim> claims, read_claims(claims_json));
  // Both index lists must pass before any claim is looked up, so one bad index fails the whole
  // digest.
  VC_CHECK(check_indices(parsed->top_claim_indices, "top_claim_indices", claims.size()));
  VC_CHECK(check_indices(parsed->recent_decision_indices, "recent_decision_indices", claims.size()));

  const auto timestamps = timestamps_of(claims);
  Digest d = digest_frame(claims, timestamps, now_unix_seconds);
  d.identity = std::move(parsed->identity);
  d.top_claims = chosen_claims(parsed->top_claim_indices, claims, timestamps, now_unix_seconds);
  d.recent_decisions = chosen_claims(parsed->recent_decision_indices, claims, timestamps, now_unix_seconds);
  // Project names are taken from the model as given, with no check against the claims' entities.
  d.active_projects = std::move(parsed->active_project_names);
  d.prompt_text = assembled_prompt_text(d);
  return json::write(d);
}

}  // namespace vc::digest
