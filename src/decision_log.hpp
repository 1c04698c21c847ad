// The decision log: every contradiction decision as one line of JSON Lines text that
// the host stores and passes in whole. Entries are built from resolution actions,
// appended to the text, and searched newest first for the decision behind a claim;
// a superseded claim's own JSON is kept so that the host can restore it.
//
// Contents: `DecisionLogEntry`, entries built from resolution actions (the shadow
// substitution, the superseded claim's JSON), `append_line` (the one JSON Lines append
// rule, also used by the feedback log), and the newest-first searches for a superseded
// claim and for the decision behind a pin.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "contradiction.hpp"
#include "util/error.hpp"
#include "util/json.hpp"

namespace vc::decision_log {

using contradiction::ScoreComponents;

struct DecisionLogEntry {
  std::int64_t ts = 0;  // seconds since the Unix epoch
  std::string entity_id;  // "" when the action named none
  std::string new_claim_id;
  std::string existing_claim_id;
  double similarity = 0;
  std::string action;  // "supersede_existing", "skip_new", "tie_leave_both" or "shadow"
  std::optional<std::string> reason;
  std::optional<double> winner_score;
  std::optional<double> loser_score;
  std::optional<ScoreComponents> winner_components;
  std::optional<ScoreComponents> loser_components;
  std::optional<std::string> loser_claim_json;  // the superseded claim's JSON text
  std::string mode;
};

inline constexpr std::int64_t kMaxLines = 10000;

// JSON Lines appending, shared by the host-stored logs: `line` and a line feed after
// `log`, with a line feed put in between when `log` is not empty and does not end in one.
std::string append_line(std::string_view log, std::string_view line);

// ---- exported ------------------------------------------------------------------
// One entry per action other than "no_contradiction", in action order. `new_claim_json`
// is accepted and not read.
Result<std::string> build_decision_log_entries(std::string_view actions_json, std::string_view new_claim_json,
                                               std::string_view existing_claims_json, std::string_view mode,
                                               std::int64_t now_unix);
// Appends `entry_json` verbatim. Cannot fail.
std::string append_decision_entry(std::string_view existing_content, std::string_view entry_json);
// The loser claim JSON of the newest supersession of `fact_id`, or nullopt.
std::optional<std::string> find_loser_claim_in_decision_log(std::string_view fact_id, std::string_view log_content);
// The newest supersession with components in which `fact_id` is the winner (new claim)
// or the loser (existing claim), in canonical form; nullopt when none or for another role.
std::optional<std::string> find_decision_for_pin(std::string_view fact_id, std::string_view role,
                                                 std::string_view log_content);
std::int64_t decision_log_max_lines();

}  // namespace vc::decision_log

namespace vc::json {

template <>
struct Record<decision_log::DecisionLogEntry> {
  using T = decision_log::DecisionLogEntry;
  static constexpr std::string_view name = "DecisionLogEntry";
  static constexpr auto fields = std::make_tuple(
      field("ts", &T::ts), field("entity_id", &T::entity_id), field("new_claim_id", &T::new_claim_id),
      field("existing_claim_id", &T::existing_claim_id), field("similarity", &T::similarity),
      field("action", &T::action), optional("reason", &T::reason), optional("winner_score", &T::winner_score),
      optional("loser_score", &T::loser_score), optional("winner_components", &T::winner_components),
      optional("loser_components", &T::loser_components), optional("loser_claim_json", &T::loser_claim_json),
      field("mode", &T::mode));
};

}  // namespace vc::json
