// Key derivation from the recovery phrase, sealed blobs, and the text digests
// (blind indices, content fingerprints). The hash functions themselves live in
// util/hash.hpp.
//
// Contents: the BIP-39 checks (strict and lenient) and the seed, the key set and the
// LSH seed (HKDF under the labels in crypto.cpp), the auth-key hash, sealed blobs
// (`seal` / `open`, `encrypt` / `decrypt`), the operating system's random source; the
// text digests: `normalize_text`, the tokeniser (`tokenize`, shared with the reranker),
// the blind-index list builder (`BlindIndexList`: the token's hash, then the `stem:`
// hash, each once, over a seen-set of digests; fact preparation appends LSH buckets to
// `entries()`), and content fingerprints.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/error.hpp"
#include "util/hash.hpp"
#include "util/types.hpp"

namespace vc::json::shape {
struct Type;
struct Catalogue;
}  // namespace vc::json::shape

namespace vc::crypto {

// Bytes from the operating system's random source.
void random_bytes(std::uint8_t* out, std::size_t n);

// ---- recovery phrase -----------------------------------------------------------
// Checks the phrase as BIP-39 requires (English list, word count, checksum) on
// the White_Space-trimmed phrase. Failure: InvalidMnemonic "invalid BIP-39 mnemonic: ...".
Result<void> check_mnemonic_strict(std::string_view mnemonic);
// The 64-byte BIP-39 seed (empty passphrase) of the trimmed phrase, taken exactly as passed.
SecretBytes bip39_seed(std::string_view mnemonic);
// Strict check followed by the seed: what the owner account and the bundle use.
Result<SecretBytes> checked_seed(std::string_view mnemonic);

struct KeySet {
  SecretBytes salt, auth_key, encryption_key, dedup_key;  // 32 bytes each
};
Result<KeySet> derive_key_set(std::string_view mnemonic);  // strict
Result<SecretBytes> derive_lsh_seed_bytes(std::string_view mnemonic, ByteView salt);  // strict
// The same from a seed already computed (callers that derive several things from one phrase).
KeySet key_set_from_seed(const SecretBytes& seed);
SecretBytes lsh_seed_from_seed(const SecretBytes& seed, ByteView salt);

// ---- exported ------------------------------------------------------------------
// The key set as a dict: these keys, in this order, each 32 bytes.
inline constexpr std::array<std::string_view, 4> kKeySetNames = {"salt", "auth_key", "encryption_key", "dedup_key"};
// Its shape (a dict of bytes, not JSON: described by hand from kKeySetNames).
json::shape::Type key_set_shape(json::shape::Catalogue& c);
Result<PyValue> derive_keys_from_mnemonic(std::string_view mnemonic);
Result<PyValue> derive_keys_from_mnemonic_lenient(std::string_view mnemonic);
Result<SecretBytes> derive_lsh_seed(std::string_view mnemonic, Key32 salt);
std::string compute_auth_key_hash(Key32 auth_key);

// ---- sealed blobs: base64(nonce 24 || tag 16 || ciphertext) -----------------
constexpr std::size_t kNonceSize = 24;
constexpr std::size_t kTagSize = 16;
constexpr std::size_t kSealOverhead = kNonceSize + kTagSize;

// The sealed blob in binary form (40 + n bytes); seal() is its base64 text.
Result<Bytes> seal_blob(ByteView plaintext, Key32 key);

Result<std::string> seal(ByteView plaintext, Key32 key);
Result<std::string> open(std::string_view sealed_base64, Key32 key);

Result<std::string> encrypt(std::string_view plaintext, Key32 encryption_key);
Result<std::string> decrypt(std::string_view encrypted_base64, Key32 encryption_key);

// ---- text digests: blind indices and content fingerprints -----------------------
// The tokens of a text, as blind indices and the reranker see it: the whole text
// lower-cased (full Unicode lower-casing), split at every character that is
// neither Alphabetic nor Numeric, pieces shorter than 2 bytes dropped. Text
// order, repetitions kept. The views point into `lowered`, which receives the
// lower-cased text and must outlive them.
std::vector<std::string_view> tokenize(std::string_view text, std::string& lowered);

// A blind-index list under construction: lowercase hex SHA-256 digests, each at
// most once, in first-occurrence order. A token adds the hash of the token, then
// the hash of "stem:" + its stem when the stem is at least 2 bytes long.
class BlindIndexList {
 public:
  // Adds every token of `text` (see tokenize) in order.
  void add_text(std::string_view text);
  // Adds one lower-case token.
  void add_token(std::string_view token);

  // The list so far. Callers may append other identifiers (LSH buckets travel
  // in the same list); those are not deduplicated, and the entries added later
  // through add_text/add_token are checked only against the list's own hashes.
  std::vector<std::string>& entries() { return entries_; }
  std::vector<std::string> take() && { return std::move(entries_); }

 private:
  // The seen-set: an open-addressing hash set of the digests added so far
  // (their first 8 bytes are already uniformly distributed).
  class DigestSet {
   public:
    bool insert(const hash::Digest32& d);  // false when already present
    void reserve(std::size_t n);     // room for n digests without rehashing
    std::size_t size() const { return digests_.size(); }
   private:
    void rehash(std::size_t slot_count);
    std::vector<hash::Digest32> digests_;
    std::vector<std::size_t> slots_;  // 0 = empty, else index into digests_ + 1
  };

  void add_digest(const hash::Digest32& d);

  std::vector<std::string> entries_;
  DigestSet seen_;
  std::string stem_buffer_;  // "stem:" followed by the token, stemmed in place
};

// ---- exported ------------------------------------------------------------------
// NFC, full lower-casing, every run of White_Space as one space, no leading or
// trailing space.
std::string normalize_text(std::string_view text);
std::vector<std::string> generate_blind_indices(std::string_view text);
// HMAC-SHA256 under the dedup key over the normalised text, as lowercase hex.
std::string generate_content_fingerprint(std::string_view plaintext, Key32 dedup_key);

}  // namespace vc::crypto
