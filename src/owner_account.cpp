#include "owner_account.hpp"

#include <cryptopp/hmac.h>
#include <cryptopp/misc.h>
#include <cryptopp/secblock.h>
#include <cryptopp/sha.h>

#include <cstring>
#include <stdexcept>

#include "crypto.hpp"
#include "util/codec.hpp"
#include "util/hash.hpp"
#include "util/json_shape.hpp"

namespace vc::owner_account {

namespace {

constexpr std::string_view kBip32Key = "Bitcoin seed";
constexpr std::uint32_t kHardened = 0x80000000u;
// m/44'/60'/0'/0/0: purpose 44', Ethereum's coin type 60', account 0', external chain 0, index 0.
constexpr std::array<std::uint32_t, 5> kPath = {44 | kHardened, 60 | kHardened, 0 | kHardened, 0, 0};

secp256k1_context* create_context() {
  CryptoPP::SecByteBlock seed(32);
  crypto::random_bytes(seed.data(), seed.size());
  secp256k1_context* ctx = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
  // Fails only for arguments the library considers illegal, which these are not.
  if (!secp256k1_context_randomize(ctx, seed.data())) {
    secp256k1_context_destroy(ctx);
    throw std::runtime_error("libsecp256k1 context randomisation failed");
  }
  return ctx;
}

// Keccak-256 of the 64 bytes X || Y of the public key.
Address address_of_pubkey(const secp256k1_pubkey& pubkey) {
  std::uint8_t serialized[65];
  std::size_t len = sizeof serialized;
  secp256k1_ec_pubkey_serialize(secp_context(), serialized, &len, &pubkey, SECP256K1_EC_UNCOMPRESSED);
  const hash::Digest32 h = hash::keccak256(ByteView(serialized + 1, 64));
  Address a;
  std::memcpy(a.data(), h.data() + 12, a.size());
  return a;
}

void put_be32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

}  // namespace

const secp256k1_context* secp_context() {
  static secp256k1_context* const ctx = create_context();
  return ctx;
}

namespace {
// Built when the library loads, before any thread can call: a context first built
// inside a call could be copied by a fork half-built (its initialisation guard
// "in progress", so the child would wait on it forever). Should this fail, the
// first call tries again and reports it.
[[maybe_unused]] const bool context_built_at_load = [] {
  try {
    return secp_context() != nullptr;
  } catch (...) {
    return false;
  }
}();
}  // namespace

bool is_secret_key(ByteView key) {
  return key.size() == 32 && secp256k1_ec_seckey_verify(secp_context(), key.data()) == 1;
}

Address address_of(ByteView secret_key) {
  secp256k1_pubkey pubkey;
  if (!secp256k1_ec_pubkey_create(secp_context(), &pubkey, secret_key.data()))
    throw std::logic_error("address_of: the secret key was not checked");
  return address_of_pubkey(pubkey);
}

std::string address_hex(const Address& address) {
  std::string s(42, '0');
  s[1] = 'x';
  codec::hex_encode_to(address, s.data() + 2);
  return s;
}

std::string address_eip55(const Address& address) {
  std::string s = address_hex(address);
  const hash::Digest32 h = hash::keccak256(as_bytes(std::string_view(s).substr(2)));
  for (std::size_t i = 0; i < 40; ++i) {
    const unsigned nibble = (i % 2 == 0) ? (h[i / 2] >> 4) : (h[i / 2] & 0x0f);
    char& c = s[2 + i];
    if (c >= 'a' && c <= 'f' && nibble >= 8) c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

std::optional<Address> parse_address(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  if (text.starts_with("0x")) text.remove_prefix(2);
  if (text.size() != 40) return std::nullopt;
  auto bytes = codec::hex_decode(text);
  if (!bytes) return std::nullopt;
  Address a;
  std::memcpy(a.data(), bytes->data(), a.size());
  return a;
}

Result<OwnerKey> derive_owner_key(std::string_view mnemonic) {
  VC_TRY(const SecretBytes seed, crypto::checked_seed(mnemonic));
  return owner_key_from_seed(seed);
}

Result<OwnerKey> owner_key_from_seed(const SecretBytes& seed) {
  const secp256k1_context* ctx = secp_context();

  // I = HMAC-SHA512(key, data): the left half is the key (or its tweak), the right half the chain code.
  CryptoPP::SecByteBlock i(64), key(32), chain(32);
  CryptoPP::HMAC<CryptoPP::SHA512>(reinterpret_cast<const CryptoPP::byte*>(kBip32Key.data()), kBip32Key.size())
      .CalculateDigest(i.data(), seed.data(), seed.size());
  std::memcpy(key.data(), i.data(), 32);
  std::memcpy(chain.data(), i.data() + 32, 32);
  if (!secp256k1_ec_seckey_verify(ctx, key.data()))
    return fail(ErrorKind::Crypto, "BIP-32 master key failed: master " + std::string(kBadSecretKey));

  // Hardened child: 0x00 || key || index; normal child: compressed public key || index.
  CryptoPP::SecByteBlock data(37);
  for (std::size_t depth = 0; depth < kPath.size(); ++depth) {
    const std::uint32_t index = kPath[depth];
    if (index & kHardened) {
      data[0] = 0;
      std::memcpy(data.data() + 1, key.data(), 32);
    } else {
      secp256k1_pubkey pubkey;
      std::size_t len = 33;
      if (!secp256k1_ec_pubkey_create(ctx, &pubkey, key.data()) ||
          !secp256k1_ec_pubkey_serialize(ctx, data.data(), &len, &pubkey, SECP256K1_EC_COMPRESSED))
        return fail(ErrorKind::Crypto, "BIP-44 derivation failed: no public key for the parent at depth " +
                                           std::to_string(depth));
    }
    put_be32(data.data() + 33, index);
    CryptoPP::HMAC<CryptoPP::SHA512>(chain.data(), chain.size()).CalculateDigest(i.data(), data.data(), data.size());
    // child = parse256(IL) + parent (mod n); fails when IL is not below n or the sum is zero.
    if (!secp256k1_ec_seckey_tweak_add(ctx, key.data(), i.data()))
      return fail(ErrorKind::Crypto, "BIP-44 derivation failed: child key at depth " + std::to_string(depth + 1) +
                                         " is invalid");
    std::memcpy(chain.data(), i.data() + 32, 32);
  }

  if (!secp256k1_ec_seckey_verify(ctx, key.data()))
    return fail(ErrorKind::Crypto, "Invalid private key: " + std::string(kBadSecretKey));
  OwnerKey out;
  out.private_key.assign(key.begin(), key.end());
  out.address = address_of(ByteView(key.data(), key.size()));
  return out;
}

json::shape::Type account_shape(json::shape::Catalogue& c) {
  const json::shape::Type hex = json::shape::scalar(json::shape::Type::Kind::text);
  return c.hand_record("OwnerAccount", {{"private_key", hex}, {"address", hex}});
}

Result<SecretString> derive_eoa(std::string_view mnemonic) {
  VC_TRY(const OwnerKey owner, derive_owner_key(mnemonic));
  constexpr std::string_view kHead = "{\"private_key\":\"";
  constexpr std::string_view kMiddle = "\",\"address\":\"";
  constexpr std::string_view kTail = "\"}";
  SecretString json;
  json.reserve(kHead.size() + 64 + kMiddle.size() + 42 + kTail.size());
  json.append(kHead);
  json.resize(json.size() + 64);
  codec::hex_encode_to(owner.private_key, json.data() + kHead.size());
  json.append(kMiddle);
  json.append(address_hex(owner.address));
  json.append(kTail);
  return json;
}

Result<std::string> derive_eoa_address(std::string_view mnemonic) {
  VC_TRY(const OwnerKey owner, derive_owner_key(mnemonic));
  return address_hex(owner.address);
}

}  // namespace vc::owner_account
