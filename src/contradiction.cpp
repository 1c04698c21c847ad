/*
 * Scores claims and settles contradictions between a new claim and stored ones. detect_items finds
 * stored items that share an entity id with the new claim and whose embedding cosine falls in a
 * half-open similarity band. resolve ranks two claims by score_components, and
 * resolve_with_candidates turns each detection into a ResolutionAction: skip the new claim, leave
 * both as a tie, or supersede the stored claim. The exported functions parse JSON inputs, report
 * the first input that fails, and write results back as JSON, where ResolutionAction travels as an
 * object tagged by its alternative's name.
 */
#include "contradiction.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "memory_types.hpp"
#include "reranker.hpp"
#include "util/time.hpp"

namespace vc::contradiction {

namespace {

constexpr double kSecondsPerDay = 86400.0;
// recency = 1 / (age / 30 + 1): 1.0 when fresh, 0.5 at 30 days, 0.25 at 90 days.
constexpr double kRecencyHalfDays = 30.0;  // recency 0.5 at this age
// A missing or unparseable date counts as this age, so recency is 1 / (10000 / 30 + 1), about
// 0.003, and an undated claim loses nearly all recency weight.
constexpr double kUndatedAgeDays = 10000.0;
// corroboration is sqrt(count) capped here, so 9 or more corroborations all score 3.0.
constexpr double kMaxCorroboration = 3.0;

constexpr std::string_view kRememberTag = "vellumcrest_remember";
constexpr std::string_view kWikiCompilePrefix = "fernwick-wiki-compile";

// Validation depends only on the source agent: an exact match of the remember tag gives 1.0, the
// wiki-compile prefix gives 0.95, and anything else, including an empty agent, gives 0.7.
double validation_of(std::string_view source_agent) {
  if (source_agent == kRememberTag) return 1.0;
  // The prefix is 21 bytes, so "at least 21 bytes and starts with it" is starts_with alone.
  if (source_agent.starts_with(kWikiCompilePrefix)) return 0.95;
  return 0.7;
}

double age_days(const std::optional<std::string>& extracted_at, std::int64_t now) {
  if (!extracted_at) return kUndatedAgeDays;
  const auto at = time::parse_rfc3339_seconds(*extracted_at);
  if (!at) return kUndatedAgeDays;
  const double age = static_cast<double>(time::elapsed_seconds(now, *at)) / kSecondsPerDay;
  // A date later than now counts as age 0, which keeps recency at most 1.0.
  return age < 0.0 ? 0.0 : age;
}

// Entities are compared by their derived ids, not by raw name, so two claims that spell a name the
// same way map to the same id.
std::vector<std::string> entity_ids(const claim::Claim& c) {
  std::vector<std::string> ids;
  ids.reserve(c.entities.size());
  for (const claim::EntityRef& e : c.entities) ids.push_back(claim::deterministic_entity_id(e.name));
  return ids;
}

// A detection together with the position of the item it came from.
struct Detection {
  DetectedContradiction found;
  std::size_t item = 0;
};

// Yields nothing when the new claim has no entities. The shared entity is the first of the new
// claim's ids, in its own order, that the item also lists. The band is [lower, upper): equal to
// lower qualifies, equal to upper does not. Each detection keeps the position of its item.
std::vector<Detection> detect_items(const claim::Claim& new_claim, std::string_view new_id,
                                    std::span<const float> new_embedding,
                                    std::span<const DetectContradictionsItem> existing, double lower, double upper) {
  std::vector<Detection> out;
  if (new_claim.entities.empty()) return out;
  const std::vector<std::string> new_ids = entity_ids(new_claim);
  for (std::size_t i = 0; i < existing.size(); ++i) {
    const DetectContradictionsItem& item = existing[i];
    // Items without an embedding cannot be compared, and an item with the new claim's own id is
    // never reported against itself.
    if (item.embedding.empty() || item.id == new_id) continue;
    const std::vector<std::string> ids = entity_ids(item.claim);
    const std::string* shared = nullptr;
    for (const std::string& id : new_ids) {
      if (std::find(ids.begin(), ids.end(), id) != ids.end()) {
        shared = &id;
        break;
      }
    }
    if (!shared) continue;
    const double similarity = reranker::cosine(new_embedding, item.embedding);
    // Written so that a NaN never qualifies.
    if (!(lower <= similarity && similarity < upper)) continue;
    out.push_back(Detection{DetectedContradiction{std::string(new_id), item.id, *shared, similarity}, i});
  }
  return out;
}

// The new claim is claim_a and the stored one claim_b, as detect_items builds them; the score gap
// is the outcome's non-negative winner-minus-loser delta.
PairAction pair_action(const ResolutionOutcome& o, const Detection& d) {
  PairAction a;
  a.existing_id = d.found.claim_b_id;
  a.new_id = d.found.claim_a_id;
  a.similarity = d.found.similarity;
  a.score_gap = o.score_delta;
  a.entity_id = d.found.entity_id;
  a.winner_score = o.winner_score;
  a.loser_score = o.loser_score;
  a.winner_components = o.winner_components;
  a.loser_components = o.loser_components;
  return a;
}

}  // namespace

// Example: confidence 1.3 clamps to 1.0, a count of 4 gives corroboration 2.0, age 30 days gives
// recency 0.5, and an ordinary agent gives 0.7. The total is then w.confidence * 1.0 +
// w.corroboration * 2.0 + w.recency * 0.5 + w.validation * 0.7.
ScoreComponents score_components(const claim::Claim& c, std::int64_t now, const ResolutionWeights& w) {
  ScoreComponents s;
  s.confidence = c.confidence;
  if (s.confidence < 0.0) s.confidence = 0.0;
  if (s.confidence > 1.0) s.confidence = 1.0;
  // A count of 0 is treated as one source, giving corroboration 1.0 rather than 0.
  const std::uint32_t count = c.corroboration_count == 0 ? 1 : c.corroboration_count;
  s.corroboration = std::min(std::sqrt(static_cast<double>(count)), kMaxCorroboration);
  s.recency = 1.0 / (age_days(c.extracted_at, now) / kRecencyHalfDays + 1.0);
  s.validation = validation_of(c.source_agent);
  // Summed in exactly this order (the core is built without contraction into FMAs).
  s.weighted_total = ((w.confidence * s.confidence + w.corroboration * s.corroboration) + w.recency * s.recency) +
                     w.validation * s.validation;
  return s;
}

// Claim a wins ties because of >=. A NaN total on either side makes the comparison false, so b
// wins. The winner and loser keep their full components so callers can report why.
ResolutionOutcome resolve(const claim::Claim& a, std::string_view a_id, const claim::Claim& b, std::string_view b_id,
                          std::int64_t now, const ResolutionWeights& weights) {
  ScoreComponents ca = score_components(a, now, weights);
  ScoreComponents cb = score_components(b, now, weights);
  ResolutionOutcome o;
  const bool a_wins = ca.weighted_total >= cb.weighted_total;
  o.winner_id = a_wins ? a_id : b_id;
  o.loser_id = a_wins ? b_id : a_id;
  o.winner_components = a_wins ? ca : cb;
  o.loser_components = a_wins ? cb : ca;
  o.winner_score = o.winner_components.weighted_total;
  o.loser_score = o.loser_components.weighted_total;
  o.score_delta = o.winner_score - o.loser_score;
  return o;
}

// The public form of detect_items, without item positions.
std::vector<DetectedContradiction> detect(const claim::Claim& new_claim, std::string_view new_id,
                                          std::span<const float> new_embedding,
                                          std::span<const DetectContradictionsItem> existing, double lower,
                                          double upper) {
  std::vector<DetectedContradiction> out;
  for (Detection& d : detect_items(new_claim, new_id, new_embedding, existing, lower, upper)) {
    out.push_back(std::move(d.found));
  }
  return out;
}

// ---- exported ------------------------------------------------------------------

std::string default_resolution_weights() { return json::write(ResolutionWeights{}); }

// The claim is parsed before the weights, and the error message names whichever input failed
// first.
Result<std::string> compute_score_components(std::string_view claim_json, std::int64_t now_unix_seconds,
                                             std::string_view weights_json) {
  const auto c = claim::read_claim(claim_json);
  if (!c) return fail_value("invalid claim JSON: " + c.error().to_string());
  const auto w = json::read<ResolutionWeights>(weights_json);
  if (!w) return fail_value("invalid weights JSON: " + w.error().to_string());
  return json::write(score_components(*c, now_unix_seconds, *w));
}

Result<std::string> resolve_pair(std::string_view claim_a_json, std::string_view claim_a_id,
                                 std::string_view claim_b_json, std::string_view claim_b_id,
                                 std::int64_t now_unix_seconds, std::string_view weights_json) {
  const auto a = claim::read_claim(claim_a_json);
  if (!a) return fail_value("invalid claim_a JSON: " + a.error().to_string());
  const auto b = claim::read_claim(claim_b_json);
  if (!b) return fail_value("invalid claim_b JSON: " + b.error().to_string());
  const auto w = json::read<ResolutionWeights>(weights_json);
  if (!w) return fail_value("invalid weights JSON: " + w.error().to_string());
  return json::write(resolve(*a, claim_a_id, *b, claim_b_id, now_unix_seconds, *w));
}

Result<std::string> detect_contradictions(std::string_view new_claim_json, std::string_view new_claim_id,
                                          std::string_view new_embedding_json, std::string_view existing_json,
                                          double lower_threshold, double upper_threshold) {
  const auto c = claim::read_claim(new_claim_json);
  if (!c) return fail_value("invalid new_claim JSON: " + c.error().to_string());
  const auto embedding = json::read<std::vector<float>>(new_embedding_json);
  if (!embedding) return fail_value("invalid new_embedding JSON: " + embedding.error().to_string());
  const auto existing = json::read<std::vector<DetectContradictionsItem>>(existing_json);
  if (!existing) {
    return fail_value("invalid existing JSON (expected array of {claim, id, embedding}): " +
                      existing.error().to_string());
  }
  return json::write(detect(*c, new_claim_id, *embedding, *existing, lower_threshold, upper_threshold));
}

// The new claim is passed to resolve as a, so it wins an exact score tie and the outcome then
// falls to the tie-tolerance test. Each detection yields exactly one action, in detection order.
Result<std::string> resolve_with_candidates(std::string_view new_claim_json, std::string_view new_claim_id,
                                            std::string_view new_embedding_json, std::string_view candidates_json,
                                            std::string_view weights_json, double threshold_lower,
                                            double threshold_upper, std::int64_t now_unix, double tie_tolerance) {
  const auto c = claim::read_claim(new_claim_json);
  if (!c) return fail_value("invalid new_claim JSON: " + c.error().to_string());
  const auto embedding = json::read<std::vector<float>>(new_embedding_json);
  if (!embedding) return fail_value("invalid new_embedding JSON: " + embedding.error().to_string());
  const auto candidates = json::read<std::vector<DetectContradictionsItem>>(candidates_json);
  if (!candidates) return fail_value("invalid candidates JSON: " + candidates.error().to_string());
  const auto w = json::read<ResolutionWeights>(weights_json);
  if (!w) return fail_value("invalid weights JSON: " + w.error().to_string());

  std::vector<ResolutionAction> actions;
  // With an empty embedding or no candidates, the result is an empty action list and no claim is
  // scored.
  if (!embedding->empty() && !candidates->empty()) {
    const std::vector<Detection> found =
        detect_items(*c, new_claim_id, *embedding, *candidates, threshold_lower, threshold_upper);
    // A detection names its candidate by identifier; when identifiers repeat, the last
    // candidate carrying it is the one resolved against.
    std::unordered_map<std::string_view, std::size_t> last;
    if (!found.empty()) {
      // Later candidates overwrite earlier ones with the same id, so the map ends at the last
      // position. The string_view keys point into candidates, which outlive the map.
      for (std::size_t i = 0; i < candidates->size(); ++i) last[(*candidates)[i].id] = i;
    }
    actions.reserve(found.size());
    for (const Detection& d : found) {
      // at() cannot miss, because every claim_b_id was copied from some candidate's id.
      const DetectContradictionsItem& existing = (*candidates)[last.at(d.found.claim_b_id)];
      // The new claim is skipped with the pair named the same way whatever the reason.
      const auto skip_new = [&](SkipReason reason) {
        SkipNew skip;
        skip.reason = reason;
        skip.existing_id = existing.id;
        skip.new_id = new_claim_id;
        skip.entity_id = d.found.entity_id;
        skip.similarity = d.found.similarity;
        return skip;
      };
      // A pinned stored claim is never scored, so its skip carries no scores or components.
      if (existing.claim.is_pinned()) {
        actions.emplace_back(skip_new(SkipReason::ExistingPinned));
        continue;
      }
      const ResolutionOutcome o = resolve(*c, new_claim_id, existing.claim, existing.id, now_unix, *w);
      if (o.winner_id != new_claim_id) {
        SkipNew skip = skip_new(SkipReason::ExistingWins);
        skip.winner_score = o.winner_score;
        skip.loser_score = o.loser_score;
        skip.winner_components = o.winner_components;
        skip.loser_components = o.loser_components;
        actions.emplace_back(std::move(skip));
      } else if (tie_tolerance > std::abs(o.score_delta)) {
        actions.emplace_back(TieLeaveBoth{pair_action(o, d)});
      } else {
        actions.emplace_back(SupersedeExisting{pair_action(o, d)});
      }
    }
  }
  return json::write(actions);
}

// The caller supplies the winner and gap instead of claims to score. The claim JSON is read only
// for its pin flag, and the action carries no entity id, scores or components.
std::string respect_pin_in_resolution(std::string_view existing_claim_json, std::string_view new_claim_id,
                                      std::string_view existing_claim_id, std::string_view resolution_winner,
                                      double score_gap, double similarity, double tie_tolerance) {
  ResolutionAction action;
  // The pin test comes first: a pinned claim is protected whatever the scores say.
  const bool pinned = memory_types::is_pinned_claim_json(existing_claim_json);
  if (pinned || resolution_winner == existing_claim_id) {
    SkipNew skip;
    skip.reason = pinned ? SkipReason::ExistingPinned : SkipReason::ExistingWins;
    skip.existing_id = existing_claim_id;
    skip.new_id = new_claim_id;
    action = std::move(skip);
  } else {
    PairAction pair;
    pair.existing_id = existing_claim_id;
    pair.new_id = new_claim_id;
    pair.similarity = similarity;
    pair.score_gap = score_gap;
    // The same strict tolerance test as resolve_with_candidates, applied to the caller's gap.
    if (tie_tolerance > std::abs(score_gap)) {
      action = TieLeaveBoth{std::move(pair)};
    } else {
      action = SupersedeExisting{std::move(pair)};
    }
  }
  return json::write(action);
}

// Actions are parsed before the mode check, so invalid JSON fails in every mode. Any mode other
// than exactly "active" yields an empty array.
Result<std::string> filter_shadow_mode(std::string_view actions_json, std::string_view mode) {
  const auto actions = json::read<std::vector<ResolutionAction>>(actions_json);
  if (!actions) return fail_value("invalid actions JSON: " + actions.error().to_string());
  if (mode != "active") return std::string("[]");
  return json::write(*actions);
}

std::int64_t contradiction_candidate_cap() { return kCandidateCap; }

double tie_zone_score_tolerance() { return kTieZoneScoreTolerance; }

}  // namespace vc::contradiction

namespace vc::json {

namespace {

// Reads v as alternative T under the shared tag. A member error without its own position is given
// v's position.
template <class T>
Result<contradiction::ResolutionAction> read_variant(const Value& v) {
  auto r = read_tagged<T>(v, Custom<contradiction::ResolutionAction>::tag);
  if (!r) {
    // A member's fault is placed where the action object ends, as for any record.
    Error e = std::move(r).error();
    return Unexpected(e.has_position() ? std::move(e) : error_at(v, std::move(e.message)));
  }
  return contradiction::ResolutionAction{std::move(*r)};
}

}  // namespace

Result<contradiction::ResolutionAction> Custom<contradiction::ResolutionAction>::read(const Value& v) {
  using Hook = Custom<contradiction::ResolutionAction>;
  // The tag's index into kResolutionActionNames chooses the alternative, so that list must follow
  // the variant's order.
  auto index = read_tag(v, Hook::tag, contradiction::kResolutionActionNames, Hook::union_name);
  if (!index) return Unexpected(std::move(index).error());
  switch (*index) {
    // NoContradiction has no fields, so only its tag is read.
    case 0: return contradiction::NoContradiction{};
    case 1: return read_variant<contradiction::SupersedeExisting>(v);
    case 2: return read_variant<contradiction::SkipNew>(v);
    default: return read_variant<contradiction::TieLeaveBoth>(v);
  }
}

void Custom<contradiction::ResolutionAction>::write(Writer& w, const contradiction::ResolutionAction& action) {
  // The name is taken by variant index, so kResolutionActionNames must list the alternatives in
  // variant order for a written action to read back as the same kind.
  const std::string_view name = contradiction::kResolutionActionNames[action.index()];
  std::visit(
      [&](const auto& a) {
        using A = std::remove_cvref_t<decltype(a)>;
        // NoContradiction is written as an object holding only its tag, which the read side
        // accepts without looking for fields.
        if constexpr (std::is_same_v<A, contradiction::NoContradiction>) {
          w.begin_object();
          w.member(Custom<contradiction::ResolutionAction>::tag, name);
          w.end_object();
        } else {
          write_tagged(w, Custom<contradiction::ResolutionAction>::tag, name, a);
        }
      },
      action);
}

}  // namespace vc::json
