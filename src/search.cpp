/*
 * Builds the GraphQL text sent to a subgraph, the search trapdoors for a query, and the code that
 * reads the answers and finishes a search. A query's text and embedding become blind-index
 * trapdoors. The SearchByBlindIndex answer goes through parse_search_response, and the
 * BroadenedSearch answer through parse_broadened_response, into a JSON array of facts.
 * decrypt_and_rerank opens each fact with the key and hands the readable ones to reranker::rank.
 * merge_expansion_results fuses the fact lists of several expanded queries by reciprocal rank, and
 * confirm_indexed_parse reads a ConfirmIndexed answer.
 */
#include "search.hpp"

#include <algorithm>
#include <bit>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "crypto.hpp"
#include "reranker.hpp"
#include "util/codec.hpp"
#include "util/json_shape.hpp"
#include "util/text.hpp"

namespace vc::search {

// Matches blind-index rows whose hash is any of the trapdoors, for one owner and only where the
// linked fact is active, highest id first; each row carries its whole fact.
const std::string_view kSearchByBlindIndex =
    "\n"
    "  query SearchByBlindIndex($trapdoors: [String!]!, $owner: Bytes!, $first: Int!) {\n"
    "    blindIndexes(\n"
    "      where: { hash_in: $trapdoors, owner: $owner, fact_: { isActive: true } }\n"
    "      first: $first\n"
    "      orderBy: id\n"
    "      orderDirection: desc\n"
    "    ) {\n"
    "      id\n"
    "      fact {\n"
    "        id\n"
    "        encryptedBlob\n"
    "        encryptedEmbedding\n"
    "        decayScore\n"
    "        timestamp\n"
    "        createdAt\n"
    "        isActive\n"
    "        contentFp\n"
    "      }\n"
    "    }\n"
    "  }\n";

// Fetches the owner's active facts, newest timestamp first, without any trapdoor; it asks for the
// same fact fields as the blind-index search.
const std::string_view kBroadenedSearch =
    "\n"
    "  query BroadenedSearch($owner: Bytes!, $first: Int!) {\n"
    "    facts(\n"
    "      where: { owner: $owner, isActive: true }\n"
    "      first: $first\n"
    "      orderBy: timestamp\n"
    "      orderDirection: desc\n"
    "    ) {\n"
    "      id\n"
    "      encryptedBlob\n"
    "      encryptedEmbedding\n"
    "      decayScore\n"
    "      timestamp\n"
    "      createdAt\n"
    "      isActive\n"
    "      contentFp\n"
    "    }\n"
    "  }\n";

// Pages through the owner's active facts with $skip; unlike the two searches it does not ask for
// contentFp.
const std::string_view kExportFacts =
    "\n"
    "  query ExportFacts($owner: Bytes!, $first: Int!, $skip: Int!) {\n"
    "    facts(\n"
    "      where: { owner: $owner, isActive: true }\n"
    "      first: $first\n"
    "      skip: $skip\n"
    "      orderBy: timestamp\n"
    "      orderDirection: desc\n"
    "    ) {\n"
    "      id\n"
    "      encryptedBlob\n"
    "      encryptedEmbedding\n"
    "      decayScore\n"
    "      timestamp\n"
    "      createdAt\n"
    "      isActive\n"
    "    }\n"
    "  }\n";

// Looks up one fact by id; its isActive is what confirm_indexed_parse checks.
const std::string_view kConfirmIndexed =
    "\n"
    "  query ConfirmIndexed($id: ID!) {\n"
    "    fact(id: $id) {\n"
    "      id\n"
    "      isActive\n"
    "      blockNumber\n"
    "    }\n"
    "  }\n";

// Each getter copies the constant into a new string.
std::string get_search_query() { return std::string(kSearchByBlindIndex); }
std::string get_broadened_search_query() { return std::string(kBroadenedSearch); }
std::string get_export_query() { return std::string(kExportFacts); }
std::string confirm_indexed_query() { return std::string(kConfirmIndexed); }

std::int64_t confirm_indexed_default_poll_ms() { return kConfirmIndexedPollMs; }
std::int64_t confirm_indexed_default_timeout_ms() { return kConfirmIndexedTimeoutMs; }

// ---- trapdoors ------------------------------------------------------------------

Result<std::vector<std::string>> generate_search_trapdoors(std::string_view query,
                                                           const std::vector<float>& query_embedding,
                                                           const lsh::LshHasher& lsh_hasher) {
  crypto::BlindIndexList list;
  list.add_text(query);
  // The embedding's LSH hashes are written into the same list that already holds the text's
  // entries, so one trapdoor list covers both.
  VC_CHECK(lsh_hasher.hash_into(std::span<const float>(query_embedding), list.entries()));
  return std::move(list).take();
}

Result<std::vector<std::vector<std::string>>> generate_expansion_trapdoors(
    const std::vector<std::string>& queries, const std::vector<std::vector<float>>& embeddings,
    const lsh::LshHasher& lsh_hasher) {
  // Each query needs its own embedding; for example 3 queries with 2 embeddings fail before any
  // hashing.
  if (queries.size() != embeddings.size()) {
    return fail(ErrorKind::InvalidInput, "queries.len() (" + std::to_string(queries.size()) +
                                             ") != query_embeddings.len() (" + std::to_string(embeddings.size()) +
                                             ")");
  }
  std::vector<std::vector<std::string>> out;
  out.reserve(queries.size());
  // The output lists follow the queries' order, one list per query.
  for (std::size_t i = 0; i < queries.size(); ++i) {
    VC_TRY(auto trapdoors, generate_search_trapdoors(queries[i], embeddings[i], lsh_hasher));
    out.push_back(std::move(trapdoors));
  }
  return out;
}

// ---- subgraph answers ----------------------------------------------------------

namespace {

// One row of the blind-index search answer; rows without a fact are skipped.
struct BlindIndexEntry {
  std::string id;
  std::optional<SubgraphFact> fact;
};
// The `data` member of a SearchByBlindIndex answer.
struct SearchData {
  // A missing or null blindIndexes gives an empty array rather than a parse failure.
  std::optional<std::vector<BlindIndexEntry>> blind_indexes;
};
// The `data` member of a BroadenedSearch or ExportFacts answer.
struct ExportData {
  std::optional<std::vector<SubgraphFact>> facts;
};

}  // namespace
}  // namespace vc::search

namespace vc::json {
template <>
struct Record<search::BlindIndexEntry> {
  using E = search::BlindIndexEntry;
  static constexpr std::string_view name = "BlindIndexEntry";
  static constexpr auto fields = std::make_tuple(field("id", &E::id), nullable("fact", &E::fact));
};
template <>
struct Record<search::SearchData> {
  static constexpr std::string_view name = "SearchData";
  static constexpr auto fields = std::make_tuple(nullable("blindIndexes", &search::SearchData::blind_indexes));
};
template <>
struct Record<search::ExportData> {
  static constexpr std::string_view name = "ExportData";
  static constexpr auto fields = std::make_tuple(nullable("facts", &search::ExportData::facts));
};
}  // namespace vc::json

namespace vc::search {

// These shapes describe what the parsers read, built from the Record specialisations above.
json::shape::Type search_data_shape(json::shape::Catalogue& c) { return json::shape::describe<SearchData>(c); }
json::shape::Type export_data_shape(json::shape::Catalogue& c) { return json::shape::describe<ExportData>(c); }

namespace {

bool removed(const SubgraphFact& f) { return f.is_active == false; }

}  // namespace

std::optional<std::string> hex_blob_to_base64(std::string_view hex_blob) {
  // An optional 0x prefix is dropped, so "0x0a0b" and "0a0b" give the same base64; hex that does
  // not decode gives nullopt.
  if (hex_blob.starts_with("0x")) hex_blob.remove_prefix(2);
  auto bytes = codec::hex_decode(hex_blob);
  if (!bytes) return std::nullopt;
  return codec::base64_encode(*bytes);
}

Result<std::string> parse_search_response(std::string_view response_json) {
  auto data = json::read<SearchData>(response_json);
  if (!data) return fail(ErrorKind::Parse, "failed to parse search response: " + data.error().to_string());
  std::string out;
  json::Writer w(out);
  w.begin_array();
  if (data->blind_indexes) {
    // Several matching trapdoors of one fact yield it once, where it first appears.
    std::unordered_set<std::string_view> kept;
    kept.reserve(data->blind_indexes->size());
    for (const BlindIndexEntry& entry : *data->blind_indexes) {
      // Rows without a fact, and inactive facts, are dropped before the duplicate check, so they
      // never claim an id.
      if (!entry.fact || removed(*entry.fact)) continue;
      if (!kept.insert(entry.fact->id).second) continue;
      w.value(*entry.fact);
    }
  }
  w.end_array();
  return out;
}

Result<std::string> parse_broadened_response(std::string_view response_json) {
  auto data = json::read<ExportData>(response_json);
  if (!data) return fail(ErrorKind::Parse, "failed to parse broadened response: " + data.error().to_string());
  std::string out;
  json::Writer w(out);
  w.begin_array();
  // A missing or null facts gives an empty array; facts are kept in answer order with no duplicate
  // check.
  if (data->facts) {
    for (const SubgraphFact& fact : *data->facts) {
      if (!removed(fact)) w.value(fact);
    }
  }
  w.end_array();
  return out;
}

namespace {

// How much of an unreadable answer a message quotes, in characters.
constexpr std::size_t kBodyQuoteChars = 200;

}  // namespace

// Two answer forms are accepted: the GraphQL envelope {data:{fact}} and a bare {fact}.
Result<bool> confirm_indexed_parse(std::string_view response_json) {
  auto value = json::parse(response_json);
  if (!value) {
    return fail(ErrorKind::Parse, "confirm_indexed: response is not valid JSON (" + value.error().to_string() +
                                      "). Body: " + std::string(text::truncate_chars(response_json, kBodyQuoteChars)));
  }
  const json::Value* fact = nullptr;
  if (const json::Value* data = value->get("data")) {
    // A null data reads as not indexed yet, not as an error.
    if (data->is_null()) return false;
    fact = data->get("fact");
    if (!fact) return fail(ErrorKind::Parse, "confirm_indexed: wrapped response missing `fact` field under `data`");
  } else {
    fact = value->get("fact");
    if (!fact) {
      return fail(ErrorKind::Parse, "confirm_indexed: response did not match either {data:{fact}} or {fact} shape: " +
                                        std::string(text::truncate_chars(response_json, kBodyQuoteChars)));
    }
  }
  // Indexed and live: anything but an explicit boolean true reads as "not yet".
  const json::Value* active = fact->get("isActive");
  return active != nullptr && active->as_bool() == true;
}

// ---- finishing a search ------------------------------------------------------------

namespace {

// The text of a fact plaintext: the "t" member of a JSON envelope, or the whole text.
std::string fact_text(std::string&& plaintext) {
  const std::string_view p = plaintext;
  std::size_t i = 0;
  while (i < p.size() && (p[i] == ' ' || p[i] == '\t' || p[i] == '\n' || p[i] == '\r')) ++i;
  if (i < p.size() && p[i] == '{') {
    // A text that starts with '{' but does not parse, or has no string "t", falls through and is
    // returned whole.
    if (auto value = json::parse(p)) {
      if (const json::Value* t = value->get("t")) {
        if (auto s = t->as_str()) return std::string(*s);
      }
    }
  }
  return std::move(plaintext);
}

// The single-precision floats of an embedding payload: base64 of consecutive 4-byte
// little-endian values; 1 to 3 bytes left over are ignored. Empty when the sealed
// payload does not open or does not decode.
std::vector<float> open_embedding(std::string_view sealed, Key32 key) {
  auto payload = crypto::open(sealed, key);
  if (!payload) return {};
  auto bytes = codec::base64_decode(*payload);
  if (!bytes) return {};
  // Only whole floats are kept: 10 bytes give 2 floats and the last 2 bytes are dropped.
  std::vector<float> out(bytes->size() / 4);
  const std::uint8_t* p = bytes->data();
  for (float& f : out) {
    // Each float is rebuilt from its 32 bits read little-endian, whatever the host's byte order.
    f = std::bit_cast<float>(codec::read_le32(p));
    p += 4;
  }
  return out;
}

}  // namespace

Result<std::string> decrypt_and_rerank(std::string_view facts_json, std::string_view query,
                                       const std::vector<float>& query_embedding, Key32 encryption_key,
                                       std::uint64_t top_k) {
  auto facts = json::read<std::vector<SubgraphFact>>(facts_json);
  if (!facts) return fail(ErrorKind::Parse, "Invalid SubgraphFact array JSON: " + facts.error().to_string());
  std::vector<reranker::Candidate> candidates;
  candidates.reserve(facts->size());
  for (SubgraphFact& fact : *facts) {
    // A fact whose blob is not hex, or does not open with the key, is left out of the candidates
    // without an error.
    const auto blob = hex_blob_to_base64(fact.encrypted_blob);
    if (!blob) continue;
    auto plaintext = crypto::open(*blob, encryption_key);
    if (!plaintext) continue;
    reranker::Candidate& c = candidates.emplace_back();
    c.id = std::move(fact.id);
    c.text = fact_text(std::move(*plaintext));
    // A missing or unopenable embedding leaves it empty, so rank gives this candidate a cosine of
    // 0.
    if (fact.encrypted_embedding) c.embedding = open_embedding(*fact.encrypted_embedding, encryption_key);
    // A missing timestamp becomes an empty string; no source is set, and source weights are off
    // below.
    c.timestamp = std::move(fact.timestamp).value_or(std::string());
  }
  // top_k is clamped against the number of readable facts in 64 bits before narrowing.
  const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(top_k, candidates.size()));
  return json::write(reranker::rank(query, query_embedding, candidates, k, false));
}

Result<std::string> merge_expansion_results(std::string_view fact_sets_json, double rrf_k) {
  auto sets = json::read<std::vector<std::vector<SubgraphFact>>>(fact_sets_json);
  if (!sets) return fail(ErrorKind::Parse, "Invalid fact_sets JSON: " + sets.error().to_string());
  // No sets gives an empty array; a single set is written back as read, with no scoring,
  // deduplication or reordering.
  if (sets->empty()) return std::string("[]");
  if (sets->size() == 1) return json::write(sets->front());

  // Every id once: the record of its first occurrence and the sum of 1 / (p + rrf_k)
  // over all its positions p (1-based, repeated ids counted).
  struct Fused {
    const SubgraphFact* fact;
    double score;
  };
  std::vector<Fused> fused;
  std::unordered_map<std::string_view, std::size_t> index;
  for (const std::vector<SubgraphFact>& set : *sets) {
    for (std::size_t p = 0; p < set.size(); ++p) {
      // Example with rrf_k 60: an id at position 1 of one set and position 3 of another scores
      // 1/61 + 1/63 ≈ 0.0323.
      const double term = 1.0 / (static_cast<double>(p + 1) + rrf_k);
      // The map keys and fact pointers refer into sets, which is not changed again before the
      // output is written.
      const auto [it, added] = index.try_emplace(set[p].id, fused.size());
      if (added) {
        fused.push_back({&set[p], term});
      } else {
        fused[it->second].score += term;
      }
    }
  }
  // Highest score first and NaN last; equal scores fall back to id, and ids are unique here, so
  // the order is total even though std::sort is not stable.
  std::sort(fused.begin(), fused.end(), [](const Fused& a, const Fused& b) {
    if (reranker::higher_score(a.score, b.score)) return true;
    if (reranker::higher_score(b.score, a.score)) return false;
    return a.fact->id < b.fact->id;
  });
  std::string out;
  json::Writer w(out);
  w.begin_array();
  // Each id is written once, as the record of its first occurrence.
  for (const Fused& f : fused) w.value(*f.fact);
  w.end_array();
  return out;
}

}  // namespace vc::search
