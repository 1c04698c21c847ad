#include "search.hpp"

#include <unordered_set>
#include <utility>

#include "util/codec.hpp"
#include "util/text.hpp"

namespace vc::search {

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

const std::string_view kConfirmIndexed =
    "\n"
    "  query ConfirmIndexed($id: ID!) {\n"
    "    fact(id: $id) {\n"
    "      id\n"
    "      isActive\n"
    "      blockNumber\n"
    "    }\n"
    "  }\n";

std::string get_search_query() { return std::string(kSearchByBlindIndex); }
std::string get_broadened_search_query() { return std::string(kBroadenedSearch); }
std::string get_export_query() { return std::string(kExportFacts); }
std::string confirm_indexed_query() { return std::string(kConfirmIndexed); }

std::int64_t confirm_indexed_default_poll_ms() { return kConfirmIndexedPollMs; }
std::int64_t confirm_indexed_default_timeout_ms() { return kConfirmIndexedTimeoutMs; }

// ---- subgraph answers ----------------------------------------------------------

namespace {

// One row of the blind-index search answer; rows without a fact are skipped.
struct BlindIndexEntry {
  std::string id;
  std::optional<SubgraphFact> fact;
};
// The `data` member of a SearchByBlindIndex answer.
struct SearchData {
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

namespace {

bool removed(const SubgraphFact& f) { return f.is_active == false; }

}  // namespace

std::optional<std::string> hex_blob_to_base64(std::string_view hex_blob) {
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

Result<bool> confirm_indexed_parse(std::string_view response_json) {
  auto value = json::parse(response_json);
  if (!value) {
    return fail(ErrorKind::Parse, "confirm_indexed: response is not valid JSON (" + value.error().to_string() +
                                      "). Body: " + std::string(text::truncate_chars(response_json, kBodyQuoteChars)));
  }
  const json::Value* fact = nullptr;
  if (const json::Value* data = value->get("data")) {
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

}  // namespace vc::search
