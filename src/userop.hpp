// Smart-account call data for the DataEdge contract (execute / executeBatch in
// Solidity ABI encoding) and ERC-4337 v0.7 user operations: their hash and the
// owner's EIP-191 signature over it.
//
// The default DataEdge address is the named constant `kDefaultDataEdgeAddress` below.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "owner_account.hpp"
#include "util/error.hpp"
#include "util/types.hpp"

namespace vc::json::shape {
struct Type;
struct Catalogue;
}  // namespace vc::json::shape

namespace vc::userop {

// The production DataEdge contract, the target of every fact call unless the
// caller passes the deployment's own address. Parsed like any given address.
inline constexpr std::string_view kDefaultDataEdgeAddress = "0x000000000000000000000000000000000DA7AED6";

inline constexpr std::size_t kMaxBatch = 30;

// The DataEdge address given, or the default; "invalid DataEdge address: {text}".
Result<owner_account::Address> data_edge_address(std::optional<std::string_view> text);

// Call data for the payloads, in order, after the batch checks: no payloads,
// more than 30, one payload (execute), otherwise executeBatch.
Result<Bytes> encode_calls(std::span<const ByteView> payloads, std::optional<std::string_view> address);

// ---- exported ------------------------------------------------------------------
Result<Bytes> encode_single_call(ByteView protobuf_payload, std::optional<std::string_view> data_edge_address);
Result<Bytes> encode_batch_call(const std::vector<Bytes>& payloads, std::optional<std::string_view> data_edge_address);
// Call data for the `protobuf_bytes` of prepared facts (JSON of one PreparedFact,
// or an array of them), always to the default DataEdge address.
Result<Bytes> build_single_calldata_from_prepared(std::string_view prepared_json);
Result<Bytes> build_batch_calldata_from_prepared(std::string_view prepared_array_json);

// The ERC-4337 v0.7 user-operation hash of a JSON user operation (its values read
// leniently), for the entry point and chain.
Result<Bytes> hash_userop(std::string_view userop_json, std::string_view entrypoint, std::uint64_t chain_id);
// The shape of the user operation hash_userop reads.
json::shape::Type userop_shape(json::shape::Catalogue& c);
// r || s || v (v = 27 + recovery id) over Keccak-256("\x19Ethereum Signed Message:\n32" || hash).
Result<Bytes> sign_userop(ByteView hash, ByteView private_key);

}  // namespace vc::userop
