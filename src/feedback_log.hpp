// Feedback and weight tuning: a user's override of a contradiction decision (for
// example pinning the claim the formula discarded) is logged as feedback, turned into a
// counterexample, and nudges the resolution weights towards the components on which the
// user's choice was stronger. The feedback log (JSON Lines) and the weights file (pretty
// JSON) are stored by the host; everything here transforms the texts passed in.
//
// Contents: `FeedbackEntry`, `Counterexample`, `WeightsFile` and their vocabularies;
// appending, reading (warnings per line) and rotating the feedback log; feedback from a
// decision, `counterexample_of`, `tune` (one weight-update step with its constants);
// the weights file (default, pretty writing, version check).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contradiction.hpp"
#include "util/error.hpp"
#include "util/json.hpp"

namespace vc::feedback_log {

using contradiction::ResolutionWeights;
using contradiction::ScoreComponents;

// ---- records -----------------------------------------------------------------------
enum class FormulaWinner : std::uint8_t { A, B };
inline constexpr std::array<std::string_view, 2> kFormulaWinnerNames = {"a", "b"};

enum class UserDecision : std::uint8_t { PinA, PinB, PinBoth, Unpin };
inline constexpr std::array<std::string_view, 4> kUserDecisionNames = {"pin_a", "pin_b", "pin_both", "unpin"};

enum class UserPinned : std::uint8_t { Loser, Both };
inline constexpr std::array<std::string_view, 2> kUserPinnedNames = {"loser", "both"};

struct FeedbackEntry {
  std::int64_t ts = 0;  // seconds since the Unix epoch
  std::string claim_a_id;
  std::string claim_b_id;
  FormulaWinner formula_winner{};
  UserDecision user_decision{};
  ScoreComponents winner_components;  // the formula winner's
  ScoreComponents loser_components;
};

struct Counterexample {
  ScoreComponents formula_winner;
  ScoreComponents formula_loser;
  UserPinned user_pinned{};
};

inline constexpr std::uint32_t kWeightsFileVersion = 1;

struct WeightsFile {
  std::uint32_t version = kWeightsFileVersion;
  std::int64_t updated_at = 0;
  ResolutionWeights weights;
  double threshold_lower = 0.3;   // the similarity band of detection, lower bound inclusive
  double threshold_upper = 0.85;  // upper bound exclusive
  std::uint32_t feedback_count = 0;
  std::int64_t last_tuning_ts = 0;  // absent reads as 0
};

// What read_feedback_jsonl returns.
struct FeedbackReadout {
  std::vector<FeedbackEntry> entries;
  std::vector<std::string> warnings;  // "line N: fault"
};

// ---- tuning constants ---------------------------------------------------------------
inline constexpr double kLearningRate = 0.02;
inline constexpr double kMinWeight = 0.05;
inline constexpr double kMaxWeight = 0.6;
inline constexpr double kMinWeightSum = 0.9;  // outside [0.9, 1.1] the weights are re-normalised
inline constexpr double kMaxWeightSum = 1.1;

// ---- operations ------------------------------------------------------------------
// The counterexample of a feedback entry, or nullopt when the user agreed with the formula.
std::optional<Counterexample> counterexample_of(const FeedbackEntry& entry);
// One tuning step.
ResolutionWeights tune(const ResolutionWeights& weights, const Counterexample& example);

// ---- exported ------------------------------------------------------------------
Result<std::string> append_feedback_to_jsonl(std::string_view existing, std::string_view entry_json);
std::string read_feedback_jsonl(std::string_view content);
std::string rotate_feedback_log(std::string_view content, std::int64_t max_lines);
std::optional<std::string> build_feedback_from_decision(std::string_view decision_json, std::string_view action,
                                                        std::int64_t now_unix);
// A Counterexample as compact JSON, or the text null.
Result<std::string> feedback_to_counterexample(std::string_view entry_json);
// Weights read first, then the counterexample.
Result<std::string> apply_feedback(std::string_view weights_json, std::string_view counterexample_json);
std::string default_weights_file(std::int64_t now_unix_seconds);
Result<std::string> serialize_weights_file(std::string_view file_json);
Result<std::string> parse_weights_file(std::string_view content);

}  // namespace vc::feedback_log

namespace vc::json {

template <>
struct Vocabulary<feedback_log::FormulaWinner> {
  static constexpr auto names = feedback_log::kFormulaWinnerNames;
};
template <>
struct Vocabulary<feedback_log::UserDecision> {
  static constexpr auto names = feedback_log::kUserDecisionNames;
};
template <>
struct Vocabulary<feedback_log::UserPinned> {
  static constexpr auto names = feedback_log::kUserPinnedNames;
};

template <>
struct Record<feedback_log::FeedbackEntry> {
  using T = feedback_log::FeedbackEntry;
  static constexpr std::string_view name = "FeedbackEntry";
  static constexpr auto fields = std::make_tuple(
      field("ts", &T::ts), field("claim_a_id", &T::claim_a_id), field("claim_b_id", &T::claim_b_id),
      field("formula_winner", &T::formula_winner), field("user_decision", &T::user_decision),
      field("winner_components", &T::winner_components), field("loser_components", &T::loser_components));
};

template <>
struct Record<feedback_log::Counterexample> {
  using T = feedback_log::Counterexample;
  static constexpr std::string_view name = "Counterexample";
  static constexpr auto fields = std::make_tuple(field("formula_winner", &T::formula_winner),
                                                 field("formula_loser", &T::formula_loser),
                                                 field("user_pinned", &T::user_pinned));
};

template <>
struct Record<feedback_log::WeightsFile> {
  using T = feedback_log::WeightsFile;
  static constexpr std::string_view name = "WeightsFile";
  static constexpr auto fields = std::make_tuple(
      field("version", &T::version), field("updated_at", &T::updated_at), field("weights", &T::weights),
      field("threshold_lower", &T::threshold_lower), field("threshold_upper", &T::threshold_upper),
      field("feedback_count", &T::feedback_count), defaulted("last_tuning_ts", &T::last_tuning_ts));
};

template <>
struct Record<feedback_log::FeedbackReadout> {
  using T = feedback_log::FeedbackReadout;
  static constexpr std::string_view name = "FeedbackReadout";
  static constexpr auto fields = std::make_tuple(field("entries", &T::entries), field("warnings", &T::warnings));
};

}  // namespace vc::json
