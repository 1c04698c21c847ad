/*
 * Turns a user's override of a contradiction decision into a step of weight tuning, and transforms
 * the texts of the feedback log and the weights file. Each feedback entry is validated before it
 * is appended as one JSON line, is read back with a warning for each bad line, or is dropped when
 * the log is rotated to its newest lines. A logged decision becomes an entry, the entry becomes a
 * counterexample only when the user overrode the formula, and `tune` applies that counterexample
 * to the weights. The weights file is created with defaults, written pretty, or checked for its
 * version and rewritten compactly.
 */
#include "feedback_log.hpp"

#include "decision_log.hpp"
#include "util/text.hpp"

namespace vc::feedback_log {

namespace {

// Raised to lo first, then lowered to hi.
double clamp(double x, double lo, double hi) {
  if (x < lo) x = lo;
  if (x > hi) x = hi;
  return x;
}

// Moves the weight by the learning rate times the loser-minus-winner gap, with the gap clamped to
// -1..1. For example, weight 0.3, loser 0.9 and winner 0.2 give a gap of 0.7 and a weight of 0.3 +
// 0.014 = 0.314, which is then kept within 0.05..0.6.
double step(double weight, double loser, double winner) {
  const double d = clamp(loser - winner, -1.0, 1.0);
  return clamp(d * kLearningRate + weight, kMinWeight, kMaxWeight);
}

}  // namespace

std::optional<Counterexample> counterexample_of(const FeedbackEntry& e) {
  // The user overrode the formula by pinning its loser, or by pinning both claims.
  const UserDecision loser_pin = e.formula_winner == FormulaWinner::A ? UserDecision::PinB : UserDecision::PinA;
  UserPinned pinned{};
  if (e.user_decision == loser_pin) {
    pinned = UserPinned::Loser;
  } else if (e.user_decision == UserDecision::PinBoth) {
    pinned = UserPinned::Both;
  } else {
    return std::nullopt;
  }
  return Counterexample{e.winner_components, e.loser_components, pinned};
}

ResolutionWeights tune(const ResolutionWeights& w, const Counterexample& x) {
  // Pinning both claims favours neither side, so the weights stay unchanged.
  if (x.user_pinned == UserPinned::Both) return w;
  const ScoreComponents& win = x.formula_winner;
  const ScoreComponents& lose = x.formula_loser;
  ResolutionWeights t;
  t.confidence = step(w.confidence, lose.confidence, win.confidence);
  t.corroboration = step(w.corroboration, lose.corroboration, win.corroboration);
  t.recency = step(w.recency, lose.recency, win.recency);
  t.validation = step(w.validation, lose.validation, win.validation);
  const double sum = ((t.confidence + t.corroboration) + t.recency) + t.validation;
  // Each weight is divided by the sum and clamped again. For example, a sum of 1.2 multiplies each
  // weight by about 0.833.
  if (sum < kMinWeightSum || sum > kMaxWeightSum) {
    // The weights are at least 0.05 each here, so the sum is never 0.
    const double scale = 1.0 / sum;
    t.confidence = clamp(t.confidence * scale, kMinWeight, kMaxWeight);
    t.corroboration = clamp(t.corroboration * scale, kMinWeight, kMaxWeight);
    t.recency = clamp(t.recency * scale, kMinWeight, kMaxWeight);
    t.validation = clamp(t.validation * scale, kMinWeight, kMaxWeight);
  }
  return t;
}

Result<std::string> append_feedback_to_jsonl(std::string_view existing, std::string_view entry_json) {
  const auto entry = json::read<FeedbackEntry>(entry_json);
  if (!entry) return fail_value("invalid feedback entry JSON: " + entry.error().to_string());
  return decision_log::append_line(existing, json::write(*entry));
}

std::string read_feedback_jsonl(std::string_view content) {
  FeedbackReadout out;
  // Every line is counted, blank ones included, so a warning's number is the line's number in the
  // file.
  std::size_t number = 0;
  std::size_t begin = 0;
  for (;;) {
    const std::size_t nl = content.find('\n', begin);
    // A count of npos takes the rest of the content, and that is the last piece. A final line feed
    // leaves an empty last piece, which is skipped.
    const std::string_view piece = content.substr(begin, nl == std::string_view::npos ? nl : nl - begin);
    ++number;
    const std::string_view line = text::trim(piece);
    if (!line.empty()) {
      auto entry = json::read<FeedbackEntry>(line);
      if (entry) {
        out.entries.push_back(std::move(*entry));
      } else {
        out.warnings.push_back("line " + std::to_string(number) + ": " + entry.error().to_string());
      }
    }
    if (nl == std::string_view::npos) break;
    begin = nl + 1;
  }
  return json::write(out);
}

std::string rotate_feedback_log(std::string_view content, std::int64_t max_lines) {
  // A zero or negative limit empties the log.
  if (max_lines <= 0) return {};
  // The non-empty lines (a final line feed ends the last line, it does not start another).
  std::vector<std::string_view> lines;
  std::size_t begin = 0;
  while (begin < content.size()) {
    std::size_t nl = content.find('\n', begin);
    if (nl == std::string_view::npos) nl = content.size();
    if (nl > begin) lines.push_back(content.substr(begin, nl - begin));
    begin = nl + 1;
  }
  // Within the limit, the content is returned as it is, blank lines included. Blank lines are
  // dropped only when lines are cut.
  if (lines.size() <= static_cast<std::uint64_t>(max_lines)) return std::string(content);
  std::string out;
  for (std::size_t i = lines.size() - static_cast<std::size_t>(max_lines); i < lines.size(); ++i) {
    out += lines[i];
    out += '\n';
  }
  return out;
}

std::optional<std::string> build_feedback_from_decision(std::string_view decision_json, std::string_view action,
                                                        std::int64_t now_unix) {
  const auto decision = json::read<decision_log::DecisionLogEntry>(decision_json);
  // An unreadable decision, or one without both sets of score components, gives no feedback.
  if (!decision || !decision->winner_components || !decision->loser_components) return std::nullopt;
  UserDecision user{};
  if (action == "pin_loser") {
    user = UserDecision::PinA;
  } else if (action == "unpin_winner") {
    // The formula winner is B, so `counterexample_of` turns PinB into nullopt. Only "pin_loser"
    // (PinA) gives a counterexample later.
    user = UserDecision::PinB;
  } else {
    return std::nullopt;
  }
  // A supersession: the existing claim (a) lost to the new claim (b).
  const FeedbackEntry entry{now_unix, decision->existing_claim_id, decision->new_claim_id, FormulaWinner::B, user,
                            *decision->winner_components, *decision->loser_components};
  return json::write(entry);
}

Result<std::string> feedback_to_counterexample(std::string_view entry_json) {
  const auto entry = json::read<FeedbackEntry>(entry_json);
  if (!entry) return fail_value("invalid feedback entry JSON: " + entry.error().to_string());
  const auto example = counterexample_of(*entry);
  // When the user agreed with the formula, the result is the JSON text null and not an error.
  if (!example) return std::string("null");
  return json::write(*example);
}

Result<std::string> apply_feedback(std::string_view weights_json, std::string_view counterexample_json) {
  const auto weights = json::read<ResolutionWeights>(weights_json);
  if (!weights) return fail_value("invalid weights JSON: " + weights.error().to_string());
  const auto example = json::read<Counterexample>(counterexample_json);
  if (!example) return fail_value("invalid counterexample JSON: " + example.error().to_string());
  return json::write(tune(*weights, *example));
}

std::string default_weights_file(std::int64_t now_unix_seconds) {
  WeightsFile file;
  file.updated_at = now_unix_seconds;
  return json::write(file);
}

Result<std::string> serialize_weights_file(std::string_view file_json) {
  const auto file = json::read<WeightsFile>(file_json);
  if (!file) return fail_value("invalid weights file JSON: " + file.error().to_string());
  return json::write_pretty(*file);
}

Result<std::string> parse_weights_file(std::string_view content) {
  const auto file = json::read<WeightsFile>(content);
  if (!file) return fail_value("failed to parse weights file: " + file.error().to_string());
  // Only version 1 is accepted. An absent `last_tuning_ts` reads as 0 and is written out as 0.
  if (file->version != kWeightsFileVersion) {
    return fail_value("unsupported weights file version: " + std::to_string(file->version) + " (expected " +
                      std::to_string(kWeightsFileVersion) + ")");
  }
  return json::write(*file);
}

}  // namespace vc::feedback_log
