// Search: the GraphQL query texts the host sends to the subgraph, trapdoors,
// subgraph answers, decrypt-and-rerank and expansion merge.
//
// Contents: the query texts (`get_search_query`, `get_broadened_search_query`,
// `get_export_query`, `confirm_indexed_query`) and the indexing-confirmation defaults;
// trapdoors (the query's `BlindIndexList`, then `hash_into` of the widened embedding);
// `SubgraphFact` (the one field table of the subgraph's fact, read strictly), the
// answer parsers, `hex_blob_to_base64`, `confirm_indexed_parse`; `decrypt_and_rerank`
// (facts opened into reranker candidates, then `reranker::rank`) and
// `merge_expansion_results`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "lsh.hpp"
#include "util/error.hpp"
#include "util/json.hpp"
#include "util/types.hpp"

namespace vc::json::shape {
struct Type;
struct Catalogue;
}  // namespace vc::json::shape

namespace vc::search {

// The four query texts are protocol: reproduced byte for byte.
extern const std::string_view kSearchByBlindIndex;
extern const std::string_view kBroadenedSearch;
extern const std::string_view kExportFacts;
extern const std::string_view kConfirmIndexed;

std::string get_search_query();
std::string get_broadened_search_query();
std::string get_export_query();
std::string confirm_indexed_query();

// Shared by every host's polling loop after a submission.
constexpr std::int64_t kConfirmIndexedPollMs = 1000;
constexpr std::int64_t kConfirmIndexedTimeoutMs = 30000;
std::int64_t confirm_indexed_default_poll_ms();
std::int64_t confirm_indexed_default_timeout_ms();

// ---- trapdoors ------------------------------------------------------------------
// The blind indices of the query text followed by the hasher's buckets of the
// embedding (single precision, widened exactly): what fact preparation stores.
Result<std::vector<std::string>> generate_search_trapdoors(std::string_view query,
                                                           const std::vector<float>& query_embedding,
                                                           const lsh::LshHasher& lsh_hasher);
// One trapdoor list per query; the i-th query goes with the i-th embedding.
Result<std::vector<std::vector<std::string>>> generate_expansion_trapdoors(
    const std::vector<std::string>& queries, const std::vector<std::vector<float>>& embeddings,
    const lsh::LshHasher& lsh_hasher);

// ---- subgraph answers ----------------------------------------------------------
// One fact as the subgraph stores it. The subgraph delivers every value as a string
// (a number is refused); only an explicit "isActive": false marks a removed fact.
struct SubgraphFact {
  std::string id;
  std::string encrypted_blob;  // hex, optionally "0x"-prefixed
  std::optional<std::string> encrypted_embedding;  // a sealed blob in base64
  std::optional<std::string> decay_score;
  std::optional<std::string> timestamp;
  std::optional<std::string> created_at;
  std::optional<bool> is_active;
  std::optional<std::string> content_fp;
};

// The sealed blob of a fact's hex form ("0x" prefix optional, digits of either case)
// in standard base64; nullopt for odd-length or non-hex text.
std::optional<std::string> hex_blob_to_base64(std::string_view hex_blob);

Result<std::string> parse_search_response(std::string_view response_json);
Result<std::string> parse_broadened_response(std::string_view response_json);
Result<bool> confirm_indexed_parse(std::string_view response_json);
// The shapes of the `data` members that parse_search_response and
// parse_broadened_response read.
json::shape::Type search_data_shape(json::shape::Catalogue& c);
json::shape::Type export_data_shape(json::shape::Catalogue& c);

// ---- finishing a search ------------------------------------------------------------
// Opens every fact and its embedding with the key and ranks them against the query;
// a fact that does not open is left out, an embedding that does not is empty.
Result<std::string> decrypt_and_rerank(std::string_view facts_json, std::string_view query,
                                       const std::vector<float>& query_embedding, Key32 encryption_key,
                                       std::uint64_t top_k);
// Reciprocal rank fusion of the fact lists of several reformulations of one query.
Result<std::string> merge_expansion_results(std::string_view fact_sets_json, double rrf_k);

}  // namespace vc::search

namespace vc::json {

template <>
struct Record<search::SubgraphFact> {
  using F = search::SubgraphFact;
  static constexpr std::string_view name = "SubgraphFact";
  static constexpr auto fields = std::make_tuple(
      field("id", &F::id), field("encryptedBlob", &F::encrypted_blob),
      nullable("encryptedEmbedding", &F::encrypted_embedding), nullable("decayScore", &F::decay_score),
      nullable("timestamp", &F::timestamp), nullable("createdAt", &F::created_at),
      nullable("isActive", &F::is_active), nullable("contentFp", &F::content_fp));
};

}  // namespace vc::json
