// The reranker: BM25 over the candidates' texts and cosine similarity of their
// embeddings, fused by weighted reciprocal rank fusion, optionally weighted by
// provenance. The cosine and the provenance weights are shared with contradiction
// detection, consolidation and segmentation.
//
// Contents: `rank`, the one ranking procedure (BM25 over the shared tokeniser, cosine,
// competition ranks, weighted reciprocal rank fusion, provenance weights; it cannot
// fail), used by `rerank` and `decrypt_and_rerank`; `cosine`, the one cosine
// definition; `weight_of` (provenance weights) and `higher_score` (highest first, a NaN
// after every number: the total order every score sort uses).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "memory_types.hpp"
#include "util/error.hpp"
#include "util/json.hpp"

namespace vc::reranker {

using memory_types::MemorySource;

// ---- provenance weights --------------------------------------------------------
constexpr double kLegacyFallbackWeight = 0.85;  // a memory without a source
double weight_of(MemorySource source);
inline double weight_of(std::optional<MemorySource> source) {
  return source ? weight_of(*source) : kLegacyFallbackWeight;
}

// ---- cosine similarity -----------------------------------------------------------
// Single-precision inputs, double-precision sums in index order; 0.0 when the
// lengths differ, when they are 0, or when a norm is 0. Not clamped.
double cosine(std::span<const float> a, std::span<const float> b);

// The same cosine taken apart, for comparing one vector with many: norm(a) is the square
// root of a's sum of squares (index order), and for vectors of one nonzero length
//   cosine(a, b) == cosine_of_norms(dot(a, b), norm(a), norm(b))
// bit for bit, since each of the three sums is taken alone in the same order.
double norm(std::span<const float> a);
// The dot product of two vectors of one length, summed in index order (the cosine's own).
double dot(std::span<const float> a, std::span<const float> b);
double cosine_of_norms(double dot, double norm_a, double norm_b);

// Whether score a sorts before score b, highest first. A NaN sorts after every
// number and ties with another NaN, so orders built on it are total.
bool higher_score(double a, double b);

// ---- ranking -------------------------------------------------------------------
struct Candidate {
  std::string id;
  std::string text;
  std::vector<float> embedding;
  std::string timestamp;
  std::optional<MemorySource> source;
};

struct RerankResult {
  std::string id;
  std::string text;
  double score = 0;
  double bm25_score = 0;
  double cosine_score = 0;
  std::string timestamp;
  std::optional<double> source_weight;  // set only when it differs from 1.0
};

// The candidates in order of relevance to the query, at most top_k of them. With
// apply_source_weights each score is multiplied by the candidate's provenance weight.
std::vector<RerankResult> rank(std::string_view query, std::span<const float> query_embedding,
                               std::span<const Candidate> candidates, std::size_t top_k, bool apply_source_weights);

// ---- exported ------------------------------------------------------------------
Result<std::string> rerank(std::string_view query, const std::vector<float>& query_embedding,
                           std::string_view candidates_json, std::uint64_t top_k);
Result<std::string> rerank_with_config(std::string_view query, const std::vector<float>& query_embedding,
                                       std::string_view candidates_json, std::uint64_t top_k,
                                       bool apply_source_weights);
// The weight of a source named leniently (trimmed, ASCII case folded, anything
// unrecognised counted as "user-inferred").
double source_weight(std::string_view source);
double legacy_claim_fallback_weight();

}  // namespace vc::reranker

namespace vc::json {

template <>
struct Record<reranker::Candidate> {
  using C = reranker::Candidate;
  static constexpr std::string_view name = "Candidate";
  static constexpr auto fields =
      std::make_tuple(field("id", &C::id), field("text", &C::text), field("embedding", &C::embedding),
                      field("timestamp", &C::timestamp), nullable("source", &C::source));
};

template <>
struct Record<reranker::RerankResult> {
  using R = reranker::RerankResult;
  static constexpr std::string_view name = "RerankResult";
  static constexpr auto fields = std::make_tuple(
      field("id", &R::id), field("text", &R::text), field("score", &R::score), field("bm25_score", &R::bm25_score),
      field("cosine_score", &R::cosine_score), field("timestamp", &R::timestamp),
      optional("source_weight", &R::source_weight));
};

}  // namespace vc::json
