// JSON: generic values and every record table of the public headers. A value or record that
// reads must write a text that reads back and writes the same text again; the two readers
// (text and generic tree) agree on what they accept whenever both accept.
#include <tuple>

#include "claim.hpp"
#include "consolidation.hpp"
#include "contradiction.hpp"
#include "decision_log.hpp"
#include "digest.hpp"
#include "fact.hpp"
#include "feedback_log.hpp"
#include "fuzz_common.hpp"
#include "import_parsers.hpp"
#include "memory_types.hpp"
#include "pins.hpp"
#include "reranker.hpp"
#include "search.hpp"
#include "smart_import.hpp"
#include "util/json.hpp"

namespace {

using namespace vc;

using Types = std::tuple<
    json::Value, claim::EntityRef, claim::Claim, consolidation::ExistingFactEntry,
    consolidation::ConsolidationCandidate, consolidation::Cluster, consolidation::BestMatch,
    contradiction::ResolutionWeights, contradiction::ScoreComponents, contradiction::ResolutionOutcome,
    contradiction::DetectContradictionsItem, contradiction::DetectedContradiction, contradiction::SupersedeExisting,
    contradiction::TieLeaveBoth, contradiction::SkipNew, contradiction::ResolutionAction,
    decision_log::DecisionLogEntry, digest::DigestClaim, digest::Digest, digest::ParsedDigestResponse,
    fact::DecayScore, fact::PreparedFact, feedback_log::FeedbackEntry, feedback_log::Counterexample,
    feedback_log::WeightsFile, feedback_log::FeedbackReadout, import_parsers::ImportMessage,
    import_parsers::ImportChunk, import_parsers::ImportTurn, import_parsers::ChatImportResult,
    memory_types::MemoryEntityV1, memory_types::MemoryMetadataV1, memory_types::MemoryClaimV1, pins::SoftPin,
    pins::PinTier, pins::PinConfig, pins::PinIntent, reranker::Candidate, reranker::RerankResult,
    search::SubgraphFact, smart_import::ChunkMessage, smart_import::ConversationChunk, smart_import::ChunkSummary,
    smart_import::PartialProfile, smart_import::UserProfile, smart_import::ChunkDecision,
    std::vector<claim::Claim>, std::vector<contradiction::ResolutionAction>>;

// Checks one type per input: the generic-tree properties run on every text that parses, the record
// properties only when read<T> accepts the text.
template <class T>
void check(std::string_view text) {
  // When T is json::Value itself, both readers take the same text, and the tree checks and record
  // checks overlap.
  auto r = json::read<T>(text);
  auto tree = json::parse(text);
  if (tree) {
    // The written form of a generic value is a fixed point.
    std::string t1 = json::write(*tree);
    auto again = json::parse(t1);
    vc::fuzz::require(again.has_value(), "a written value reads back");
    vc::fuzz::require(json::write(*again) == t1, "a written value writes the same text again");
  }
  // Text that read<T> refuses ends here; no property is required of rejected text.
  if (!r) return;
  std::string w1 = json::write(*r);
  auto r2 = json::read<T>(w1);
  vc::fuzz::require(r2.has_value(), "a written record reads back");
  vc::fuzz::require(json::write(*r2) == w1, "a written record writes the same text again");
  // The pretty form must read back to a record that writes the compact text w1, so pretty printing
  // carries nothing the compact form lacks.
  auto p = json::read<T>(json::write_pretty(*r));
  vc::fuzz::require(p.has_value() && json::write(*p) == w1, "the pretty form reads back to the same record");
  // from_value may refuse a tree whose text read<T> accepted; only when both accept must they give
  // the same record.
  if (tree) {
    auto f = json::from_value<T>(*tree);
    if (f) vc::fuzz::require(json::write(*f) == w1, "the text and tree readers read the same record");
  }
}

// The fold over the comma operator expands to one comparison per index of Types; only the index
// equal to `which` calls check, so which == 2 runs check<claim::Claim> and no other type.
template <std::size_t... I>
void dispatch(std::size_t which, std::string_view text, std::index_sequence<I...>) {
  ((which == I ? check<std::tuple_element_t<I, Types>>(text) : void()), ...);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  // The first bytes pick the type index, from 0 to the last element of Types.
  std::size_t which = in.ConsumeIntegralInRange<std::size_t>(0, std::tuple_size_v<Types> - 1);
  // The remaining bytes are the JSON text; input that is not UTF-8 is skipped.
  auto text = vc::fuzz::rest_text(in);
  if (!text) return 0;
  // The index sequence 0 to N-1 lets dispatch name every element of Types at compile time.
  dispatch(which, *text, std::make_index_sequence<std::tuple_size_v<Types>>());
  return 0;
}
