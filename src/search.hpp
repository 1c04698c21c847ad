// Search: the GraphQL query texts the host sends to the subgraph, trapdoors,
// subgraph answers, decrypt-and-rerank and expansion merge.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "util/error.hpp"
#include "util/types.hpp"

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

}  // namespace vc::search
