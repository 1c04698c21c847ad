#include "search.hpp"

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

}  // namespace vc::search
