/*
 * Builds JSON Lines entries for the decision log from resolution actions, appends entries to the
 * log text, and searches that text newest line first. build_decision_log_entries turns each action
 * into a DecisionLogEntry; it writes the action name "shadow" in shadow mode and keeps the
 * superseded claim's JSON taken from the existing-claims map. The searches share newest_entry,
 * which walks the lines backwards until a predicate matches. The log is text passed in and
 * returned whole, and no state is kept between calls.
 */
#include "decision_log.hpp"

#include <map>
#include <variant>
#include <vector>

namespace vc::decision_log {

namespace {

using contradiction::PairAction;
using contradiction::ResolutionAction;

// Calls `match` on the entries of the log from the last line to the first, skipping
// empty lines and lines that do not read as an entry, until it returns true.
template <class F>
std::optional<DecisionLogEntry> newest_entry(std::string_view log, F match) {
  std::size_t end = log.size();
  while (end > 0) {
    // Trace for "a\nb\n": the empty tail after the last line feed is skipped, then "b" is read,
    // then "a". A line that does not parse as an entry is skipped, not reported.
    const std::size_t nl = log.rfind('\n', end - 1);
    const std::size_t begin = nl == std::string_view::npos ? 0 : nl + 1;
    const std::string_view line = log.substr(begin, end - begin);
    end = nl == std::string_view::npos ? 0 : nl;
    if (line.empty()) continue;
    auto entry = json::read<DecisionLogEntry>(line);
    if (entry && match(*entry)) return std::move(*entry);
  }
  return std::nullopt;
}

// Generic in its second parameter, so one body serves both the skip action and the pair actions,
// which carry the same four score members.
void copy_scores(DecisionLogEntry& e, const auto& a) {
  e.winner_score = a.winner_score;
  e.loser_score = a.loser_score;
  e.winner_components = a.winner_components;
  e.loser_components = a.loser_components;
}

}  // namespace

std::string append_line(std::string_view log, std::string_view line) {
  std::string out;
  // Example: log "x" and line "y" give "x\ny\n", and an empty log gives "y\n". The two spare bytes
  // cover the inserted and the final line feed.
  out.reserve(log.size() + line.size() + 2);
  out += log;
  if (!log.empty() && log.back() != '\n') out += '\n';
  out += line;
  out += '\n';
  return out;
}

Result<std::string> build_decision_log_entries(std::string_view actions_json, std::string_view /*new_claim_json*/,
                                               std::string_view existing_claims_json, std::string_view mode,
                                               std::int64_t now_unix) {
  const auto actions = json::read<std::vector<ResolutionAction>>(actions_json);
  if (!actions) return fail_value("invalid actions JSON: " + actions.error().to_string());
  const auto claims = json::read<std::map<std::string, std::string, std::less<>>>(existing_claims_json);
  if (!claims) return fail_value("invalid existing_claims JSON: " + claims.error().to_string());

  // Only the exact mode "shadow" changes action names; the mode string itself is copied into every
  // entry as given.
  const bool shadow = mode == "shadow";
  std::vector<DecisionLogEntry> entries;
  entries.reserve(actions->size());
  for (const ResolutionAction& action : *actions) {
    if (std::holds_alternative<contradiction::NoContradiction>(action)) continue;
    DecisionLogEntry& e = entries.emplace_back();
    e.ts = now_unix;
    e.mode = mode;
    if (const auto* skip = std::get_if<contradiction::SkipNew>(&action)) {
      e.new_claim_id = skip->new_id;
      e.existing_claim_id = skip->existing_id;
      e.entity_id = skip->entity_id.value_or("");
      e.similarity = skip->similarity.value_or(0.0);
      e.action = shadow ? "shadow" : "skip_new";
      e.reason = std::string(json::name_of(skip->reason));
      copy_scores(e, *skip);
      continue;
    }
    const auto* superseding = std::get_if<contradiction::SupersedeExisting>(&action);
    const bool supersede = superseding != nullptr;
    // Any action that is neither a no-contradiction nor a skip is read as a supersession or a tie
    // through their shared PairAction base.
    const PairAction& pair =
        supersede ? *superseding : static_cast<const PairAction&>(std::get<contradiction::TieLeaveBoth>(action));
    e.new_claim_id = pair.new_id;
    e.existing_claim_id = pair.existing_id;
    e.entity_id = pair.entity_id.value_or("");
    e.similarity = pair.similarity;
    copy_scores(e, pair);
    if (supersede) {
      e.action = shadow ? "shadow" : "supersede_existing";
      e.reason = "new_wins";
      // The loser JSON is stored in shadow mode too. It is left absent when the existing id is not
      // in the map.
      if (const auto it = claims->find(pair.existing_id); it != claims->end()) e.loser_claim_json = it->second;
    } else {
      // A tie is logged as a tie in every mode.
      e.action = "tie_leave_both";
      e.reason = "tie_below_tolerance";
    }
  }
  return json::write(entries);
}

std::string append_decision_entry(std::string_view existing_content, std::string_view entry_json) {
  return append_line(existing_content, entry_json);
}

std::optional<std::string> find_loser_claim_in_decision_log(std::string_view fact_id, std::string_view log_content) {
  // Only entries whose action is exactly "supersede_existing" match, so entries written in shadow
  // mode are never found here. An empty loser string does not count either.
  auto entry = newest_entry(log_content, [&](const DecisionLogEntry& e) {
    return e.action == "supersede_existing" && e.existing_claim_id == fact_id && e.loser_claim_json &&
           !e.loser_claim_json->empty();
  });
  if (!entry) return std::nullopt;
  return std::move(*entry->loser_claim_json);
}

std::optional<std::string> find_decision_for_pin(std::string_view fact_id, std::string_view role,
                                                 std::string_view log_content) {
  const bool winner = role == "winner";
  // Any role other than "winner" or "loser" returns nullopt without reading the log. A winner is
  // matched on new_claim_id and a loser on existing_claim_id.
  if (!winner && role != "loser") return std::nullopt;
  const auto entry = newest_entry(log_content, [&](const DecisionLogEntry& e) {
    if (e.action != "supersede_existing" || !e.winner_components || !e.loser_components) return false;
    return (winner ? e.new_claim_id : e.existing_claim_id) == fact_id;
  });
  if (!entry) return std::nullopt;
  // The entry is written back through json::write rather than returned as its stored line, so the
  // caller gets the canonical form.
  return json::write(*entry);
}

std::int64_t decision_log_max_lines() { return kMaxLines; }

}  // namespace vc::decision_log
