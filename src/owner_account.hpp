// The Ethereum owner account of a recovery phrase: BIP-32 private derivation
// along m/44'/60'/0'/0/0, the account's address, EIP-55 casing, and the
// process's one libsecp256k1 context (all curve work goes through it).
#pragma once

#include <secp256k1.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.hpp"
#include "util/types.hpp"

namespace vc::json::shape {
struct Type;
struct Catalogue;
}  // namespace vc::json::shape

namespace vc::owner_account {

using Address = std::array<std::uint8_t, 20>;

// The libsecp256k1 context of the process: created on first use (thread-safe
// static initialisation) and randomised with 32 bytes of the operating
// system's random source, which blinds the signing and key-creation code.
const secp256k1_context* secp_context();

// True for a valid secp256k1 secret key: 32 bytes, non-zero, below the group order.
bool is_secret_key(ByteView key);
// What a key reader says about a key that is not valid.
inline constexpr std::string_view kBadSecretKey = "secret key must be non-zero and below the secp256k1 group order";

// The address of a valid secret key: the last 20 bytes of Keccak-256 of X || Y.
Address address_of(ByteView secret_key);

// "0x" followed by 40 lowercase hex digits.
std::string address_hex(const Address& address);
// "0x" followed by the 40 hex digits in EIP-55 checksum casing.
std::string address_eip55(const Address& address);

// Reads an address text: an optional "0x" prefix (lower-case x), then exactly 40
// hex digits in either case. Nothing else is accepted.
std::optional<Address> parse_address(std::string_view text);

// The owner key of a phrase (checked strictly) and its address.
struct OwnerKey {
  SecretBytes private_key;  // 32 bytes
  Address address;
};
Result<OwnerKey> derive_owner_key(std::string_view mnemonic);
// The same from the 64-byte BIP-39 seed of a phrase already checked.
Result<OwnerKey> owner_key_from_seed(const SecretBytes& seed);

// ---- exported ------------------------------------------------------------------
// {"private_key":"<64 hex>","address":"0x<40 hex>"}, lowercase.
Result<SecretString> derive_eoa(std::string_view mnemonic);
// The shape of derive_eoa's JSON, which it writes by hand (into wiping memory).
json::shape::Type account_shape(json::shape::Catalogue& c);
Result<std::string> derive_eoa_address(std::string_view mnemonic);

}  // namespace vc::owner_account
