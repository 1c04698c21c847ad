/*
 * Turns a BIP-39 recovery phrase into keys, seals and opens text with XChaCha20-Poly1305, and
 * builds the text digests. A phrase is checked (strictly or leniently), stretched into a 64-byte
 * seed with PBKDF2, and then expanded by HKDF into separate 32-byte keys, salted with the seed's
 * first 32 bytes. A sealed blob is a fresh random nonce, then the tag, then the ciphertext,
 * carried as base64. For blind indices, `tokenize` lower-cases and splits the text, and
 * `BlindIndexList` hashes each token and its stem, using an open-addressing `DigestSet` so that no
 * digest appears twice.
 */
#include "crypto.hpp"

#include <cryptopp/chachapoly.h>
#include <cryptopp/misc.h>
#include <cryptopp/osrng.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "bip39_english.hpp"
#include "stemmer.hpp"
#include "util/codec.hpp"
#include "util/hash.hpp"
#include "util/json_shape.hpp"
#include "util/text.hpp"

namespace vc::crypto {

namespace {

// Wire constants: the HKDF labels below fix every user's keys. Changing one byte
// of a label gives every existing user other keys, so nothing sealed or indexed
// before could be opened or found again. They never change, whatever the names
// in them look like.
constexpr std::string_view kAuthKeyInfo = "vellumcrest-auth-key-v1";
constexpr std::string_view kEncryptionKeyInfo = "vellumcrest-encryption-key-v1";
constexpr std::string_view kDedupKeyInfo = "tidecellar-dedup-v1";
constexpr std::string_view kLshSeedInfo = "tidecellar-lsh-seed-v1";

// Shown in place of the cipher's own failure detail, which says nothing useful.
constexpr std::string_view kAeadFailure = "authentication failed";

// Every strict-check failure carries this common prefix, so callers see a single message form.
Unexpected<Error> invalid_bip39(std::string reason) {
  return fail(ErrorKind::InvalidMnemonic, "invalid BIP-39 mnemonic: " + reason);
}

}  // namespace

// The random source is per thread and reads the operating system's generator on
// every call, so a forked process never repeats its parent's nonces.
void random_bytes(std::uint8_t* out, std::size_t n) {
  thread_local CryptoPP::NonblockingRng rng;
  rng.GenerateBlock(out, n);
}

// Packs each word's 11-bit list index, most significant bit first, into `bits`. For 12 words that
// is 132 bits: 128 bits of entropy and 4 checksum bits. The checksum bits must equal the top bits
// of the SHA-256 of the entropy bytes.
Result<void> check_mnemonic_strict(std::string_view mnemonic) {
  // The phrase is NFKD-normalised here only for checking; `bip39_seed` hashes the trimmed phrase
  // without this step.
  const std::string normalized = text::nfkd(text::trim(mnemonic));
  const auto words = text::split_white_space(normalized);
  const std::size_t n = words.size();
  if (n != 12 && n != 15 && n != 18 && n != 21 && n != 24)
    return invalid_bip39("mnemonic has an invalid word count: " + std::to_string(n) +
                         ". Word count must be 12, 15, 18, 21, or 24");
  // 11 bits a word: entropy followed by n/3 checksum bits.
  std::array<std::uint8_t, 33> bits{};
  std::size_t bit = 0;
  for (std::size_t i = 0; i < n; ++i) {
    // A negative index means the word is not in the English list; the reported word position
    // counts from zero.
    const int index = bip39::english_index(words[i]);
    if (index < 0) return invalid_bip39("mnemonic contains an unknown word (word " + std::to_string(i) + ")");
    for (int b = 10; b >= 0; --b, ++bit)
      if ((index >> b) & 1) bits[bit / 8] = static_cast<std::uint8_t>(bits[bit / 8] | (0x80 >> (bit % 8)));
  }
  // For 12 words: 4 checksum bits, (132 - 4) / 8 = 16 entropy bytes, and bits[16] >> 4 is the
  // checksum. For 24 words: 8 bits, 32 bytes, and bits[32] is the whole checksum byte, which is
  // why the buffer holds 33 bytes.
  const std::size_t checksum_bits = n / 3;
  const std::size_t entropy_bytes = (n * 11 - checksum_bits) / 8;
  const hash::Digest32 digest = hash::sha256(ByteView(bits.data(), entropy_bytes));
  const auto expected = static_cast<std::uint8_t>(digest[0] >> (8 - checksum_bits));
  const auto actual = static_cast<std::uint8_t>(bits[entropy_bytes] >> (8 - checksum_bits));
  // The entropy is wiped before the comparison, so it is cleared whether the check passes or
  // fails.
  CryptoPP::SecureWipeBuffer(bits.data(), bits.size());
  if (expected != actual) return invalid_bip39("the mnemonic has an invalid checksum");
  return {};
}

// A weaker check: only 12 or 24 words, each one in the list. There is no NFKD step and no
// checksum.
static Result<void> check_mnemonic_lenient(std::string_view mnemonic) {
  const auto words = text::split_white_space(text::trim(mnemonic));
  if (words.size() != 12 && words.size() != 24)
    return fail(ErrorKind::InvalidMnemonic, "expected 12 or 24 words, got " + std::to_string(words.size()));
  for (std::string_view w : words)
    if (bip39::english_index(w) < 0)
      return fail(ErrorKind::InvalidMnemonic, "word '" + std::string(w) + "' not in BIP-39 English wordlist");
  return {};
}

// PBKDF2-HMAC-SHA512 with 2048 iterations and the salt "mnemonic" (an empty passphrase) yields the
// 64-byte seed.
SecretBytes bip39_seed(std::string_view mnemonic) {
  static constexpr std::string_view kSalt = "mnemonic";
  SecretBytes seed(64);
  hash::pbkdf2_hmac_sha512(as_bytes(text::trim(mnemonic)), as_bytes(kSalt), 2048, seed.data());
  return seed;
}

Result<SecretBytes> checked_seed(std::string_view mnemonic) {
  VC_CHECK(check_mnemonic_strict(mnemonic));
  return bip39_seed(mnemonic);
}

KeySet key_set_from_seed(const SecretBytes& seed) {
  const ByteView ikm(seed.data(), seed.size());
  // The HKDF salt is the seed's own first half; those same 32 bytes are returned as `keys.salt`.
  const ByteView salt(seed.data(), 32);
  KeySet keys;
  keys.salt.assign(seed.begin(), seed.begin() + 32);
  keys.auth_key.resize(32);
  keys.encryption_key.resize(32);
  keys.dedup_key.resize(32);
  // Each key uses its own label over the same input, so the three keys differ from one another.
  hash::hkdf_sha256(ikm, salt, kAuthKeyInfo, keys.auth_key.data(), 32);
  hash::hkdf_sha256(ikm, salt, kEncryptionKeyInfo, keys.encryption_key.data(), 32);
  hash::hkdf_sha256(ikm, salt, kDedupKeyInfo, keys.dedup_key.data(), 32);
  return keys;
}

Result<KeySet> derive_key_set(std::string_view mnemonic) {
  VC_TRY(SecretBytes seed, checked_seed(mnemonic));
  return key_set_from_seed(seed);
}

// Unlike the key set, the salt here comes from the caller.
SecretBytes lsh_seed_from_seed(const SecretBytes& seed, ByteView salt) {
  SecretBytes out(32);
  hash::hkdf_sha256(ByteView(seed.data(), seed.size()), salt, kLshSeedInfo, out.data(), out.size());
  return out;
}

Result<SecretBytes> derive_lsh_seed_bytes(std::string_view mnemonic, ByteView salt) {
  VC_TRY(SecretBytes seed, checked_seed(mnemonic));
  return lsh_seed_from_seed(seed, salt);
}

// Takes the set by value so each secret buffer can be moved into the dict, in `kKeySetNames`
// order.
static PyValue key_set_dict(KeySet keys) {
  PyDict d;
  d.reserve(4);
  d.emplace_back(kKeySetNames[0], std::move(keys.salt));
  d.emplace_back(kKeySetNames[1], std::move(keys.auth_key));
  d.emplace_back(kKeySetNames[2], std::move(keys.encryption_key));
  d.emplace_back(kKeySetNames[3], std::move(keys.dedup_key));
  return PyValue(std::move(d));
}

// Described by hand because the dict holds raw bytes; every field is a bytes scalar.
json::shape::Type key_set_shape(json::shape::Catalogue& c) {
  std::vector<json::shape::FieldShape> fields;
  for (std::string_view name : kKeySetNames)
    fields.push_back({name, json::shape::scalar(json::shape::Type::Kind::bytes)});
  return c.hand_record("KeySet", std::move(fields));
}

Result<PyValue> derive_keys_from_mnemonic(std::string_view mnemonic) {
  VC_TRY(KeySet keys, derive_key_set(mnemonic));
  return key_set_dict(std::move(keys));
}

// Passing the lenient check is enough. The seed still comes from the trimmed phrase exactly as
// given.
Result<PyValue> derive_keys_from_mnemonic_lenient(std::string_view mnemonic) {
  VC_CHECK(check_mnemonic_lenient(mnemonic));
  return key_set_dict(key_set_from_seed(bip39_seed(mnemonic)));
}

Result<SecretBytes> derive_lsh_seed(std::string_view mnemonic, Key32 salt) {
  return derive_lsh_seed_bytes(mnemonic, salt.view());
}

// The hex form of SHA-256 over the 32-byte auth key, which is 64 hex characters.
std::string compute_auth_key_hash(Key32 auth_key) {
  const hash::Digest32 d = hash::sha256(auth_key.view());
  return codec::hex_encode(d);
}

// ---- sealed blobs ------------------------------------------------------------------

Result<Bytes> seal_blob(ByteView plaintext, Key32 key) {
  // One buffer of exactly 40 + n bytes: nonce, then tag, then ciphertext.
  const std::size_t n = plaintext.size();
  // The nonce, tag and ciphertext are written in place, so the blob needs no later concatenation.
  Bytes blob(kSealOverhead + n);
  std::uint8_t* nonce = blob.data();
  std::uint8_t* tag = nonce + kNonceSize;
  std::uint8_t* ct = tag + kTagSize;
  // Each call draws a new 24-byte nonce, so sealing the same plaintext twice gives different
  // blobs.
  random_bytes(nonce, kNonceSize);
  try {
    CryptoPP::XChaCha20Poly1305::Encryption enc;
    // Keyed with the nonce once; the streaming calls then run the cipher and the
    // MAC without re-deriving the subkey (EncryptAndAuthenticate would do it again).
    enc.SetKeyWithIV(key.data, 32, nonce, kNonceSize);
    // Empty plaintext skips the cipher, but a tag is still produced, so the blob is exactly 40
    // bytes.
    if (n > 0) enc.ProcessData(ct, plaintext.data(), n);
    enc.TruncatedFinal(tag, kTagSize);
  } catch (const CryptoPP::Exception&) {
    return fail(ErrorKind::Crypto, "XChaCha20-Poly1305 encrypt failed: " + std::string(kAeadFailure));
  }
  return blob;
}

Result<std::string> seal(ByteView plaintext, Key32 key) {
  VC_TRY(const Bytes blob, seal_blob(plaintext, key));
  return codec::base64_encode(blob);
}

Result<std::string> open(std::string_view sealed_base64, Key32 key) {
  auto decoded = codec::base64_decode(sealed_base64);
  if (!decoded) return fail(ErrorKind::Crypto, "base64 decode failed: " + decoded.error());
  const Bytes& blob = *decoded;
  if (blob.size() < kSealOverhead) return fail(ErrorKind::Crypto, "Encrypted data too short");
  const std::uint8_t* nonce = blob.data();
  const std::uint8_t* tag = nonce + kNonceSize;
  const std::uint8_t* ct = tag + kTagSize;
  // A 40-byte blob opens to the empty string when its tag verifies.
  const std::size_t n = blob.size() - kSealOverhead;
  std::string plain(n, '\0');
  bool ok = false;
  try {
    CryptoPP::XChaCha20Poly1305::Decryption dec;
    dec.SetKeyWithIV(key.data, 32, nonce, kNonceSize);
    // Decryption writes into `plain` before the tag is checked, so an unverified plaintext briefly
    // exists and is wiped below.
    if (n > 0) dec.ProcessData(reinterpret_cast<CryptoPP::byte*>(plain.data()), ct, n);
    // A tag mismatch returns false, and a thrown cipher exception is treated the same way; both
    // give one generic message.
    ok = dec.TruncatedVerify(tag, kTagSize);
  } catch (const CryptoPP::Exception&) {
    ok = false;
  }
  if (!ok) {
    CryptoPP::SecureWipeBuffer(reinterpret_cast<CryptoPP::byte*>(plain.data()), plain.size());
    return fail(ErrorKind::Crypto, "XChaCha20-Poly1305 decrypt failed: " + std::string(kAeadFailure));
  }
  // Valid UTF-8 is checked only after authentication, so tampering and bad encoding give different
  // errors.
  if (auto bad = text::utf8_error(as_bytes(plain))) {
    // Refused plaintext does not linger in freed memory either.
    CryptoPP::SecureWipeBuffer(reinterpret_cast<CryptoPP::byte*>(plain.data()), plain.size());
    return fail(ErrorKind::Crypto, "UTF-8 decode failed: " + *bad);
  }
  return plain;
}

Result<std::string> encrypt(std::string_view plaintext, Key32 encryption_key) {
  return seal(as_bytes(plaintext), encryption_key);
}

Result<std::string> decrypt(std::string_view encrypted_base64, Key32 encryption_key) {
  return open(encrypted_base64, encryption_key);
}

// ---- text digests ------------------------------------------------------------------

namespace {

// The Alphabetic and Numeric characters below U+0080: ASCII letters and digits.
constexpr std::array<bool, 128> kAsciiAlphanumeric = [] {
  // Built at compile time; only the ASCII letters and digits are true.
  std::array<bool, 128> t{};
  for (int c = '0'; c <= '9'; ++c) t[c] = true;
  for (int c = 'a'; c <= 'z'; ++c) t[c] = true;
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = true;
  return t;
}();

constexpr std::string_view kStemPrefix = "stem:";

}  // namespace

// Walks the lower-cased text one character at a time, and each rejected character ends the current
// piece. Example: "Hi, a café!" gives "hi" and "café", while "a" is dropped. The 2-byte minimum
// counts bytes, so a lone "é" (2 bytes) is kept.
std::vector<std::string_view> tokenize(std::string_view text, std::string& lowered) {
  lowered = text::to_lower(text);
  const std::string_view s = lowered;
  std::vector<std::string_view> tokens;
  const auto flush = [&](std::size_t start, std::size_t end) {
    if (end - start >= 2) tokens.push_back(s.substr(start, end - start));
  };
  std::size_t start = 0;  // of the current piece
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t next = i + 1;
    bool keep;
    if (b < 0x80) {
      keep = kAsciiAlphanumeric[b];
    } else {
      // Resetting `next` to `i` lets `next_code_point` advance it past the whole multi-byte
      // character.
      next = i;
      keep = text::is_alphanumeric(text::next_code_point(s, next));
    }
    if (!keep) {
      flush(start, i);
      start = next;
    }
    i = next;
  }
  flush(start, s.size());
  return tokens;
}

bool BlindIndexList::DigestSet::insert(const hash::Digest32& d) {
  // Keeps at least half the slots empty, so linear probing always reaches an empty slot. The first
  // insert grows the empty table to 64 slots.
  if ((digests_.size() + 1) * 2 > slots_.size()) rehash(std::max<std::size_t>(64, slots_.size() * 2));
  const std::size_t mask = slots_.size() - 1;
  std::uint64_t h;
  std::memcpy(&h, d.data(), sizeof h);
  // Probing starts at the low bits of the digest's first 8 bytes and steps forward with
  // wrap-around.
  for (std::size_t i = static_cast<std::size_t>(h) & mask;; i = (i + 1) & mask) {
    const std::size_t slot = slots_[i];
    if (slot == 0) {
      digests_.push_back(d);
      // Stores the index plus one, because 0 marks an empty slot.
      slots_[i] = digests_.size();
      return true;
    }
    if (digests_[slot - 1] == d) return false;
  }
}

void BlindIndexList::DigestSet::reserve(std::size_t n) {
  digests_.reserve(n);
  if (2 * n <= slots_.size()) return;
  // Finds the smallest power of two, at least 64, holding 2n slots; n = 100 gives 256.
  std::size_t slot_count = 64;
  while (slot_count < 2 * n) slot_count *= 2;
  rehash(slot_count);
}

// slot_count is a power of two.
void BlindIndexList::DigestSet::rehash(std::size_t slot_count) {
  // Reinserts without equality checks, since the stored digests are already distinct.
  slots_.assign(slot_count, 0);
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t k = 0; k < digests_.size(); ++k) {
    std::uint64_t h;
    std::memcpy(&h, digests_[k].data(), sizeof h);
    std::size_t i = static_cast<std::size_t>(h) & mask;
    while (slots_[i] != 0) i = (i + 1) & mask;
    slots_[i] = k + 1;
  }
}

void BlindIndexList::add_digest(const hash::Digest32& d) {
  // Only a digest not yet seen adds an entry: its 64 hex characters, written straight into the new
  // string.
  if (!seen_.insert(d)) return;
  entries_.emplace_back().resize_and_overwrite(64, [&d](char* p, std::size_t n) {
    codec::hex_encode_to(d, p);
    return n;
  });
}

void BlindIndexList::add_token(std::string_view token) {
  add_digest(hash::sha256(as_bytes(token)));
  // The buffer is reused across tokens. The stemmer rewrites the token in place after the prefix
  // and returns the new length.
  stem_buffer_.assign(kStemPrefix);
  stem_buffer_.append(token);
  const std::size_t n = stemmer::stem_in_place(stem_buffer_.data() + kStemPrefix.size(), token.size());
  // Stems shorter than 2 bytes add nothing; the token's own hash is already in the list.
  if (n < 2) return;
  stem_buffer_.resize(kStemPrefix.size() + n);
  add_digest(hash::sha256(as_bytes(stem_buffer_)));
}

void BlindIndexList::add_text(std::string_view text) {
  // `lowered` owns the text that the token views point into, so it must live until the loop ends.
  std::string lowered;
  const std::vector<std::string_view> tokens = tokenize(text, lowered);
  // Reserves for the worst case of two new digests per token.
  entries_.reserve(entries_.size() + 2 * tokens.size());
  seen_.reserve(seen_.size() + 2 * tokens.size());
  for (std::string_view token : tokens) add_token(token);
}

std::string normalize_text(std::string_view text) {
  // Text differing only in case, composition or spacing normalises to the same string, and so gets
  // the same fingerprint.
  return text::collapse_white_space(text::to_lower(text::nfc(text)));
}

std::vector<std::string> generate_blind_indices(std::string_view text) {
  BlindIndexList list;
  list.add_text(text);
  return std::move(list).take();
}

std::string generate_content_fingerprint(std::string_view plaintext, Key32 dedup_key) {
  // Keyed with the dedup key, so equal texts match only under the same key set.
  return codec::hex_encode(hash::hmac_sha256(dedup_key.view(), as_bytes(normalize_text(plaintext))));
}

}  // namespace vc::crypto
