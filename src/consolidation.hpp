// Consolidation: near-duplicate facts by the cosine of their embeddings (the
// reranker's one cosine), greedy clustering with a representative to keep, and
// the supersession rule.
//
// Contents: `find_near_duplicate` (the first match), `find_best_near_duplicate` (the
// first of the highest), `cluster_facts` (one greedy pass against cluster seeds; the
// representative chosen by decay score, then created_at, then text length) and
// `should_supersede`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "util/error.hpp"
#include "util/json.hpp"

namespace vc::consolidation {

// A stored fact to compare with.
struct ExistingFactEntry {
  std::string id;
  std::vector<float> embedding;
};

// A stored fact taking part in a clean-up pass. importance and version are read
// but not used by the clustering.
struct ConsolidationCandidate {
  std::string id;
  std::string text;
  std::vector<float> embedding;
  double importance = 0;
  double decay_score = 0;
  std::int64_t created_at = 0;
  std::optional<std::uint32_t> version;
};

// A group of near-duplicates: the member to keep and the others, in joining order.
struct Cluster {
  std::string representative;
  std::vector<std::string> duplicates;
};

struct BestMatch {
  std::string fact_id;
  double similarity = 0;
};

// The id of the first entry whose cosine with new_embedding is at least threshold.
Result<std::optional<std::string>> find_near_duplicate(const std::vector<float>& new_embedding,
                                                       std::string_view existing_json, double threshold);
// The first entry with the highest cosine at or above threshold, as {fact_id, similarity}.
Result<std::optional<std::string>> find_best_near_duplicate(std::string_view new_embedding_json,
                                                            std::string_view existing_json, double threshold);
// Greedy single-pass clustering: each candidate joins the first cluster whose seed
// is a near-duplicate of it, or opens a new one; a JSON array of clusters. Quadratic by
// design: up to n(n-1)/2 cosines of d dimensions for n candidates (each norm taken once;
// the comparisons run as blocked fast dot products with an exact recheck wherever their
// bound cannot decide, so the clusters are those of the exact cosine).
Result<std::string> cluster_facts(std::string_view candidates_json, double threshold);
// How many seed comparisons a clustering made, and how many of them the fast dot
// product's bound could not settle, so that the exact cosine decided.
struct ClusterStats {
  std::size_t compared = 0;
  std::size_t rechecked = 0;
};
// The clusters themselves, for C++ callers (cluster_facts writes them as JSON).
std::vector<Cluster> cluster_candidates(const std::vector<ConsolidationCandidate>& candidates, double threshold,
                                        ClusterStats* stats = nullptr);
// A new fact replaces an old one when it is at least as important; never with a NaN.
bool should_supersede(double new_importance, double existing_importance);

}  // namespace vc::consolidation

namespace vc::json {

template <>
struct Record<consolidation::ExistingFactEntry> {
  using E = consolidation::ExistingFactEntry;
  static constexpr std::string_view name = "ExistingFactEntry";
  static constexpr auto fields = std::make_tuple(field("id", &E::id), field("embedding", &E::embedding));
};

template <>
struct Record<consolidation::ConsolidationCandidate> {
  using C = consolidation::ConsolidationCandidate;
  static constexpr std::string_view name = "ConsolidationCandidate";
  static constexpr auto fields =
      std::make_tuple(field("id", &C::id), field("text", &C::text), field("embedding", &C::embedding),
                      field("importance", &C::importance), field("decay_score", &C::decay_score),
                      field("created_at", &C::created_at), optional("version", &C::version));
};

template <>
struct Record<consolidation::Cluster> {
  using C = consolidation::Cluster;
  static constexpr std::string_view name = "Cluster";
  static constexpr auto fields =
      std::make_tuple(field("representative", &C::representative), field("duplicates", &C::duplicates));
};

template <>
struct Record<consolidation::BestMatch> {
  using B = consolidation::BestMatch;
  static constexpr std::string_view name = "BestMatch";
  static constexpr auto fields = std::make_tuple(field("fact_id", &B::fact_id), field("similarity", &B::similarity));
};

}  // namespace vc::json
