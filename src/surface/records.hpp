// The JSON records of the surface: every JSON text a function of the registration table
// (table.hpp) reads or returns has a name ending in "Json" (a row names it after a
// parameter, "prepared_json: PreparedFactJson", or after its "->"), and this table gives
// each name the C++ type it carries, described from the field tables the JSON reader and
// writer use (util/json_shape.hpp). The Python frame publishes the catalogue as the
// module's `_records` and makes every name a module attribute (the alias as str, each
// record as a typing.TypedDict); tools/gen_stub.py and tools/gen_api.py write the stub's
// TypedDicts and the API reference from `_records`. No Python here.
//
// A record kept private to its core file is described there (search::search_data_shape
// and the like); a text written or read by hand has a hand-declared shape, marked
// "hand" in the catalogue (the vectors' results are checked against it in tests/).
#pragma once

#include <optional>
#include <string_view>
#include <tuple>
#include <vector>

#include "bundle.hpp"
#include "claim.hpp"
#include "consolidation.hpp"
#include "contradiction.hpp"
#include "crypto.hpp"
#include "debrief.hpp"
#include "decision_log.hpp"
#include "digest.hpp"
#include "fact.hpp"
#include "feedback_log.hpp"
#include "import_parsers.hpp"
#include "memory_types.hpp"
#include "owner_account.hpp"
#include "pins.hpp"
#include "protobuf.hpp"
#include "recall.hpp"
#include "reranker.hpp"
#include "search.hpp"
#include "smart_import.hpp"
#include "surface/text.hpp"
#include "userop.hpp"
#include "util/json_shape.hpp"

namespace vc::surface {

using ShapeFn = json::shape::Type (*)(json::shape::Catalogue&);

// A JSON text's name and the shape of what it carries.
template <FixedString Name, ShapeFn Shape>
struct JsonText {
  static constexpr auto name = Name;
  static constexpr ShapeFn shape = Shape;
};

}  // namespace vc::surface

namespace vc::surface::records {

using json::shape::shape_of;

// In alphabetical order (the stub's order).
using Texts = std::tuple<
    JsonText<"ChatImportResultJson", shape_of<import_parsers::ChatImportResult>>,
    JsonText<"ChunkDecisionsJson", shape_of<std::vector<smart_import::ChunkDecision>>>,
    JsonText<"ChunkSummariesJson", shape_of<std::vector<smart_import::ChunkSummary>>>,
    JsonText<"ClaimJson", shape_of<claim::Claim>>,
    JsonText<"ClaimsJson", shape_of<std::vector<claim::Claim>>>,
    JsonText<"ConsolidationCandidatesJson", shape_of<std::vector<consolidation::ConsolidationCandidate>>>,
    JsonText<"ContradictionCandidatesJson", shape_of<std::vector<contradiction::DetectContradictionsItem>>>,
    JsonText<"ConversationChunksJson", shape_of<std::vector<smart_import::ConversationChunk>>>,
    // The text "null" when the user agreed with the formula.
    JsonText<"CounterexampleJson", shape_of<std::optional<feedback_log::Counterexample>>>,
    JsonText<"DecisionLogEntriesJson", shape_of<std::vector<decision_log::DecisionLogEntry>>>,
    JsonText<"DecisionLogEntryJson", shape_of<decision_log::DecisionLogEntry>>,
    JsonText<"DerivedBundleJson", bundle::bundle_shape>,
    JsonText<"DetectedContradictionsJson", shape_of<std::vector<contradiction::DetectedContradiction>>>,
    JsonText<"DigestJson", shape_of<digest::Digest>>,
    JsonText<"EmbeddingJson", shape_of<std::vector<float>>>,
    JsonText<"ExistingClaimsJson", shape_of<std::map<std::string, std::string>>>,
    JsonText<"ExistingFactsJson", shape_of<std::vector<consolidation::ExistingFactEntry>>>,
    JsonText<"ExportDataJson", search::export_data_shape>,
    JsonText<"FactClustersJson", shape_of<std::vector<consolidation::Cluster>>>,
    JsonText<"FactPayloadJson", protobuf::fact_payload_shape>,
    JsonText<"FeedbackEntryJson", shape_of<feedback_log::FeedbackEntry>>,
    JsonText<"FeedbackReadJson", shape_of<feedback_log::FeedbackReadout>>,
    JsonText<"MemoryClaimV1Json", shape_of<memory_types::MemoryClaimV1>>,
    JsonText<"NearDuplicateJson", shape_of<consolidation::BestMatch>>,
    JsonText<"OwnerAccountJson", owner_account::account_shape>,
    JsonText<"ParsedDigestResponseJson", shape_of<digest::ParsedDigestResponse>>,
    JsonText<"PartialProfileJson", shape_of<smart_import::PartialProfile>>,
    JsonText<"PartialProfilesJson", shape_of<std::vector<smart_import::PartialProfile>>>,
    JsonText<"PinConfigJson", shape_of<pins::PinConfig>>,
    JsonText<"PinIntentJson", shape_of<pins::PinIntent>>,
    JsonText<"PinTierJson", shape_of<pins::PinTier>>,
    JsonText<"PreparedFactJson", shape_of<fact::PreparedFact>>,
    JsonText<"PreparedFactsJson", shape_of<std::vector<fact::PreparedFact>>>,
    JsonText<"RecallItemsJson", recall::recall_items_shape>,
    JsonText<"RerankCandidatesJson", shape_of<std::vector<reranker::Candidate>>>,
    JsonText<"RerankResultsJson", shape_of<std::vector<reranker::RerankResult>>>,
    JsonText<"ResolutionActionJson", shape_of<contradiction::ResolutionAction>>,
    JsonText<"ResolutionActionsJson", shape_of<std::vector<contradiction::ResolutionAction>>>,
    JsonText<"ResolutionOutcomeJson", shape_of<contradiction::ResolutionOutcome>>,
    JsonText<"ResolutionWeightsJson", shape_of<contradiction::ResolutionWeights>>,
    JsonText<"ScoreComponentsJson", shape_of<contradiction::ScoreComponents>>,
    JsonText<"SearchDataJson", search::search_data_shape>,
    JsonText<"SubgraphFactSetsJson", shape_of<std::vector<std::vector<search::SubgraphFact>>>>,
    JsonText<"SubgraphFactsJson", shape_of<std::vector<search::SubgraphFact>>>,
    JsonText<"UserOperationJson", userop::userop_shape>,
    JsonText<"UserProfileJson", shape_of<smart_import::UserProfile>>,
    JsonText<"WeightsFileJson", shape_of<feedback_log::WeightsFile>>>;

// Values that cross as Python dicts rather than JSON, with a row naming them after "->".
inline constexpr ShapeFn kDicts[] = {crypto::key_set_shape, debrief::debrief_item_shape};

// Whether `name` is one of the JSON texts above (checked for every name a row uses).
constexpr bool is_json_text(std::string_view name) {
  return []<class... T>(std::tuple<T...>*, std::string_view n) {
    return (same_text(T::name.view(), n) || ...);
  }(static_cast<Texts*>(nullptr), name);
}

// Every name ending in "Json" in a row's parameter list is one of the texts above.
constexpr bool names_known_texts(std::string_view params) {
  auto ident = [](char ch) {
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_';
  };
  for (std::size_t i = 0; i < params.size();) {
    if (!ident(params[i])) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < params.size() && ident(params[j])) ++j;
    const std::string_view word = params.substr(i, j - i);
    if (word.size() > 4 && ends_with_text(word, "Json") && !is_json_text(word)) return false;
    i = j;
  }
  return true;
}
template <class Rows>
constexpr bool rows_name_known_texts() {
  return []<class... R>(std::tuple<R...>*) {
    auto one = []<class Row>(Row*) {
      if constexpr (requires { Row::params; }) {
        return names_known_texts(Row::params.view());
      } else {
        return true;
      }
    };
    return (one(static_cast<R*>(nullptr)) && ...);
  }(static_cast<Rows*>(nullptr));
}

// The catalogue of every JSON text and dict above: the records they reach, the unions,
// the aliases (util/json_shape.hpp describes its JSON form).
json::shape::Catalogue catalogue();

}  // namespace vc::surface::records
