// Contradiction resolution: the trust score of a compact claim (confidence,
// corroboration, recency and source validation, weighted), the pairwise resolution,
// the detection of stored claims that a new claim may contradict, and the action
// taken for each: supersede the existing claim, skip the new one, or keep both when
// the scores are too close to call. A pinned claim is never displaced.
//
// Contents: `ResolutionWeights`, `ScoreComponents`, `ResolutionOutcome`
// (`score_components`, `resolve` with the tie going to claim A); detection (`detect`:
// the first shared entity identifier, then `reranker::cosine` in the band [lower,
// upper)); `ResolutionAction` (internally tagged by "type"; `SupersedeExisting` and
// `TieLeaveBoth` share `PairAction`'s field table), `resolve_with_candidates`, the
// host-driven pin and tie rules, the shadow-mode filter and the exported constants.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "claim.hpp"
#include "util/error.hpp"
#include "util/json.hpp"
#include "util/json_shape.hpp"

namespace vc::contradiction {

// ---- records -----------------------------------------------------------------------
// The weight of each component in a claim's score. Read as given: neither checked nor
// normalised.
struct ResolutionWeights {
  double confidence = 0.25;
  double corroboration = 0.15;
  double recency = 0.4;
  double validation = 0.2;
};

struct ScoreComponents {
  double confidence = 0;      // cf clamped to 0..1
  double corroboration = 0;   // sqrt(cc), cc 0 counted as 1, capped at 3
  double recency = 0;         // 1 / (age_days / 30 + 1)
  double validation = 0;      // 1.0, 0.95 or 0.7 by source agent
  double weighted_total = 0;  // the claim's score
};

struct ResolutionOutcome {
  std::string winner_id;
  std::string loser_id;
  double winner_score = 0;
  double loser_score = 0;
  double score_delta = 0;  // winner_score - loser_score
  ScoreComponents winner_components;
  ScoreComponents loser_components;
};

// A stored claim offered to detection.
struct DetectContradictionsItem {
  claim::Claim claim;
  std::string id;
  std::vector<float> embedding;
};

struct DetectedContradiction {
  std::string claim_a_id;  // the new claim
  std::string claim_b_id;  // the existing claim
  std::string entity_id;   // the first shared entity
  double similarity = 0;
};

// ResolutionAction: internally tagged by "type", written first.
enum class SkipReason : std::uint8_t { ExistingPinned, ExistingWins, BelowThreshold };
inline constexpr std::array<std::string_view, 3> kSkipReasonNames = {"existing_pinned", "existing_wins",
                                                                     "below_threshold"};

struct NoContradiction {};

// The members shared by "supersede_existing" and "tie_leave_both". The optional ones are
// absent in actions built by the host-driven rules.
struct PairAction {
  std::string existing_id;
  std::string new_id;
  double similarity = 0;
  double score_gap = 0;  // the new claim's score minus the existing one's
  std::optional<std::string> entity_id;
  std::optional<double> winner_score;
  std::optional<double> loser_score;
  std::optional<ScoreComponents> winner_components;
  std::optional<ScoreComponents> loser_components;
};
struct SupersedeExisting : PairAction {};
struct TieLeaveBoth : PairAction {};

struct SkipNew {
  SkipReason reason{};
  std::string existing_id;
  std::string new_id;
  std::optional<std::string> entity_id;
  std::optional<double> similarity;
  std::optional<double> winner_score;  // the existing claim's
  std::optional<double> loser_score;
  std::optional<ScoreComponents> winner_components;
  std::optional<ScoreComponents> loser_components;
};

using ResolutionAction = std::variant<NoContradiction, SupersedeExisting, SkipNew, TieLeaveBoth>;  // tag order
inline constexpr std::array<std::string_view, 4> kResolutionActionNames = {"no_contradiction", "supersede_existing",
                                                                           "skip_new", "tie_leave_both"};

inline constexpr std::int64_t kCandidateCap = 20;
inline constexpr double kTieZoneScoreTolerance = 0.01;

// ---- operations ------------------------------------------------------------------
// The components and score of a claim at `now` (Unix seconds) under `weights`.
ScoreComponents score_components(const claim::Claim& claim, std::int64_t now, const ResolutionWeights& weights);

// A against B: the higher score wins, an exact tie goes to A.
ResolutionOutcome resolve(const claim::Claim& a, std::string_view a_id, const claim::Claim& b, std::string_view b_id,
                          std::int64_t now, const ResolutionWeights& weights);

// The stored items that share an entity with the new claim and whose similarity to it
// lies in [lower, upper), in input order, one record at most per item.
std::vector<DetectedContradiction> detect(const claim::Claim& new_claim, std::string_view new_id,
                                          std::span<const float> new_embedding,
                                          std::span<const DetectContradictionsItem> existing, double lower,
                                          double upper);

// ---- exported ------------------------------------------------------------------
std::string default_resolution_weights();
// Claim read first, then weights.
Result<std::string> compute_score_components(std::string_view claim_json, std::int64_t now_unix_seconds,
                                             std::string_view weights_json);
Result<std::string> resolve_pair(std::string_view claim_a_json, std::string_view claim_a_id,
                                 std::string_view claim_b_json, std::string_view claim_b_id,
                                 std::int64_t now_unix_seconds, std::string_view weights_json);

Result<std::string> detect_contradictions(std::string_view new_claim_json, std::string_view new_claim_id,
                                          std::string_view new_embedding_json, std::string_view existing_json,
                                          double lower_threshold, double upper_threshold);
Result<std::string> resolve_with_candidates(std::string_view new_claim_json, std::string_view new_claim_id,
                                            std::string_view new_embedding_json, std::string_view candidates_json,
                                            std::string_view weights_json, double threshold_lower,
                                            double threshold_upper, std::int64_t now_unix, double tie_tolerance);
// The pin and tie rules for a host that ran the formula itself. Cannot fail.
std::string respect_pin_in_resolution(std::string_view existing_claim_json, std::string_view new_claim_id,
                                      std::string_view existing_claim_id, std::string_view resolution_winner,
                                      double score_gap, double similarity, double tie_tolerance);
// The actions in canonical form when mode is exactly "active", else [].
Result<std::string> filter_shadow_mode(std::string_view actions_json, std::string_view mode);
std::int64_t contradiction_candidate_cap();
double tie_zone_score_tolerance();

}  // namespace vc::contradiction

namespace vc::json {

template <>
struct Record<contradiction::ResolutionWeights> {
  using T = contradiction::ResolutionWeights;
  static constexpr std::string_view name = "ResolutionWeights";
  static constexpr auto fields =
      std::make_tuple(field("confidence", &T::confidence), field("corroboration", &T::corroboration),
                      field("recency", &T::recency), field("validation", &T::validation));
};

template <>
struct Record<contradiction::ScoreComponents> {
  using T = contradiction::ScoreComponents;
  static constexpr std::string_view name = "ScoreComponents";
  static constexpr auto fields =
      std::make_tuple(field("confidence", &T::confidence), field("corroboration", &T::corroboration),
                      field("recency", &T::recency), field("validation", &T::validation),
                      field("weighted_total", &T::weighted_total));
};

template <>
struct Record<contradiction::ResolutionOutcome> {
  using T = contradiction::ResolutionOutcome;
  static constexpr std::string_view name = "ResolutionOutcome";
  static constexpr auto fields = std::make_tuple(
      field("winner_id", &T::winner_id), field("loser_id", &T::loser_id), field("winner_score", &T::winner_score),
      field("loser_score", &T::loser_score), field("score_delta", &T::score_delta),
      field("winner_components", &T::winner_components), field("loser_components", &T::loser_components));
};

template <>
struct Record<contradiction::DetectContradictionsItem> {
  using T = contradiction::DetectContradictionsItem;
  static constexpr std::string_view name = "DetectContradictionsItem";
  static constexpr auto fields =
      std::make_tuple(field("claim", &T::claim), field("id", &T::id), field("embedding", &T::embedding));
};

template <>
struct Record<contradiction::DetectedContradiction> {
  using T = contradiction::DetectedContradiction;
  static constexpr std::string_view name = "DetectedContradiction";
  static constexpr auto fields =
      std::make_tuple(field("claim_a_id", &T::claim_a_id), field("claim_b_id", &T::claim_b_id),
                      field("entity_id", &T::entity_id), field("similarity", &T::similarity));
};

template <>
struct Vocabulary<contradiction::SkipReason> {
  static constexpr auto names = contradiction::kSkipReasonNames;
};

namespace detail {
using contradiction::PairAction;
inline constexpr auto kPairActionFields = std::make_tuple(
    field("existing_id", &PairAction::existing_id), field("new_id", &PairAction::new_id),
    field("similarity", &PairAction::similarity), field("score_gap", &PairAction::score_gap),
    optional("entity_id", &PairAction::entity_id), optional("winner_score", &PairAction::winner_score),
    optional("loser_score", &PairAction::loser_score), optional("winner_components", &PairAction::winner_components),
    optional("loser_components", &PairAction::loser_components));
}  // namespace detail

template <>
struct Record<contradiction::SupersedeExisting> {
  static constexpr std::string_view name = "SupersedeExisting";
  static constexpr auto fields = detail::kPairActionFields;
};

template <>
struct Record<contradiction::TieLeaveBoth> {
  static constexpr std::string_view name = "TieLeaveBoth";
  static constexpr auto fields = detail::kPairActionFields;
};

template <>
struct Record<contradiction::SkipNew> {
  using T = contradiction::SkipNew;
  static constexpr std::string_view name = "SkipNew";
  static constexpr auto fields = std::make_tuple(
      field("reason", &T::reason), field("existing_id", &T::existing_id), field("new_id", &T::new_id),
      optional("entity_id", &T::entity_id), optional("similarity", &T::similarity),
      optional("winner_score", &T::winner_score), optional("loser_score", &T::loser_score),
      optional("winner_components", &T::winner_components), optional("loser_components", &T::loser_components));
};

template <>
struct Record<contradiction::NoContradiction> {
  static constexpr std::string_view name = "NoContradiction";
  static constexpr auto fields = std::make_tuple();
};

// Internally tagged: "type" first, then the variant's members.
template <>
struct Custom<contradiction::ResolutionAction> {
  static constexpr std::string_view union_name = "ResolutionAction";
  static constexpr std::string_view tag = "type";
  static Result<contradiction::ResolutionAction> read(const Value& v);
  static void write(Writer& w, const contradiction::ResolutionAction& action);
  static shape::Type shape(shape::Catalogue& c) {
    return shape::tagged_union_of<contradiction::ResolutionAction>(c, union_name, tag,
                                                                   contradiction::kResolutionActionNames);
  }
};

}  // namespace vc::json
