// The derived bundle ("derived-bundle-v1"): the vault keys, the owner
// account's signing material and the smart-account reference of a user, as
// canonical JSON that one client derives from the recovery phrase and another
// parses and fully validates before use.
//
// Contents: derivation from the phrase, the wire record (it refuses unknown members),
// and every validation step.
#pragma once

#include <cstdint>
#include <string_view>

#include "util/error.hpp"
#include "util/types.hpp"

namespace vc::json::shape {
struct Type;
struct Catalogue;
}  // namespace vc::json::shape

namespace vc::bundle {

// Compact JSON text of the bundle (it carries keys, so it is wiped on release).
Result<SecretString> derive_bundle_from_mnemonic(std::string_view mnemonic, std::uint64_t chain_id,
                                                 std::string_view provisioned_by, std::string_view smart_account);

// The parsed form: {vault: {4 keys as bytes}, signing: {kind, private_key, address,
// grant}, account: {smart_account, chain_id}, provisioned_at, provisioned_by}.
Result<PyValue> parse_bundle_v1(std::string_view json);
Result<void> validate_bundle_v1(std::string_view json);

// The shape of the bundle's JSON: the wire record that parse_bundle_v1 reads (the text
// derive_bundle_from_mnemonic writes by hand has the same members).
json::shape::Type bundle_shape(json::shape::Catalogue& c);

}  // namespace vc::bundle
