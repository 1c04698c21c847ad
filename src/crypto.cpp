#include "crypto.hpp"

#include <cryptopp/chachapoly.h>
#include <cryptopp/hmac.h>
#include <cryptopp/keccak.h>
#include <cryptopp/osrng.h>
#include <cryptopp/sha.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "bip39_english.hpp"
#include "stemmer.hpp"
#include "util/codec.hpp"
#include "util/text.hpp"

namespace vc::crypto {

namespace {

constexpr std::string_view kAuthKeyInfo = "vellumcrest-auth-key-v1";
constexpr std::string_view kEncryptionKeyInfo = "vellumcrest-encryption-key-v1";
constexpr std::string_view kDedupKeyInfo = "tidecellar-dedup-v1";
constexpr std::string_view kLshSeedInfo = "tidecellar-lsh-seed-v1";

// Shown in place of the cipher's own failure detail, which says nothing useful.
constexpr std::string_view kAeadFailure = "authentication failed";

const CryptoPP::byte* bp(const void* p) { return static_cast<const CryptoPP::byte*>(p); }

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


namespace {

// The SHA-256 block function driven directly, for messages that are hashed
// often and are short (words, stems, bucket texts, HKDF blocks): no streaming
// object to set up, fill and wipe per message.
using Sha256State = CryptoPP::word32[8];

void sha256_compress(CryptoPP::word32* state, const std::uint8_t* block) {
  alignas(16) CryptoPP::word32 w[16];
  for (std::size_t i = 0; i < 16; ++i) {
    CryptoPP::word32 x;
    std::memcpy(&x, block + 4 * i, 4);
    if constexpr (std::endian::native == std::endian::little) x = std::byteswap(x);
    w[i] = x;
  }
  CryptoPP::SHA256::Transform(state, w);
}

// Pads the `fill` bytes waiting in buf (a message of `total` bytes in all) and
// compresses the last block or two.
void sha256_finish(CryptoPP::word32* state, std::uint8_t* buf, std::size_t fill, std::uint64_t total) {
  buf[fill++] = 0x80;
  if (fill > 56) {
    std::memset(buf + fill, 0, 64 - fill);
    sha256_compress(state, buf);
    fill = 0;
  }
  std::memset(buf + fill, 0, 56 - fill);
  const std::uint64_t bits = total * 8;
  for (std::size_t i = 0; i < 8; ++i) buf[56 + i] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
  sha256_compress(state, buf);
}

void sha256_store(const CryptoPP::word32* state, std::uint8_t* out) {
  for (std::size_t i = 0; i < 8; ++i) {
    CryptoPP::word32 x = state[i];
    if constexpr (std::endian::native == std::endian::little) x = std::byteswap(x);
    std::memcpy(out + 4 * i, &x, 4);
  }
}

}  // namespace

Digest32 sha256(ByteView data) {
  Digest32 out;
  if (data.size() <= 55) {
    // A message this short (a word, a stem, a bucket text) is one padded block:
    // straight to the block function, without the streaming object's set-up,
    // bookkeeping and wiping, which cost about as much as the compression.
    alignas(16) std::uint8_t block[64];
    if (!data.empty()) std::memcpy(block, data.data(), data.size());
    alignas(16) Sha256State state;
    CryptoPP::SHA256::InitState(state);
    sha256_finish(state, block, data.size(), data.size());
    sha256_store(state, out.data());
    return out;
  }
  CryptoPP::SHA256().CalculateDigest(out.data(), data.data(), data.size());
  return out;
}

Digest32 hmac_sha256(ByteView key, ByteView data) {
  Digest32 out;
  CryptoPP::HMAC<CryptoPP::SHA256> mac(key.data(), key.size());
  mac.CalculateDigest(out.data(), data.data(), data.size());
  return out;
}

Digest32 keccak256(ByteView data) {
  Digest32 out;
  CryptoPP::Keccak_256().CalculateDigest(out.data(), data.data(), data.size());
  return out;
}

namespace {

// HMAC-SHA256 with the key's inner and outer pad blocks hashed once, driving
// the SHA-256 block function directly: each short message then costs exactly
// two compressions and no per-call bookkeeping (HKDF runs this ~10^5 times to
// build one LSH hasher).
class PrecomputedHmac {
 public:
  using Word = CryptoPP::word32;

  explicit PrecomputedHmac(ByteView key) {
    std::uint8_t block[64] = {};
    if (key.size() > 64)
      CryptoPP::SHA256().CalculateDigest(block, key.data(), key.size());
    else if (!key.empty())
      std::memcpy(block, key.data(), key.size());
    std::uint8_t pad[64];
    for (std::size_t i = 0; i < 64; ++i) pad[i] = static_cast<std::uint8_t>(block[i] ^ 0x36);
    init(inner_, pad);
    for (std::size_t i = 0; i < 64; ++i) pad[i] = static_cast<std::uint8_t>(block[i] ^ 0x5c);
    init(outer_, pad);
    CryptoPP::SecureWipeBuffer(block, 64);
    CryptoPP::SecureWipeBuffer(pad, 64);
  }
  ~PrecomputedHmac() {
    CryptoPP::SecureWipeBuffer(inner_, 8);
    CryptoPP::SecureWipeBuffer(outer_, 8);
  }
  PrecomputedHmac(const PrecomputedHmac&) = delete;
  PrecomputedHmac& operator=(const PrecomputedHmac&) = delete;

  // HMAC over the concatenation of the parts.
  template <class... Parts>
  void mac(std::uint8_t out[32], const Parts&... parts) const {
    alignas(16) Word state[8];
    std::memcpy(state, inner_, sizeof state);
    alignas(16) std::uint8_t buf[64];
    std::size_t fill = 0;
    std::uint64_t total = 64;  // the pad block already hashed
    auto absorb = [&](ByteView part) {
      const std::uint8_t* p = part.data();
      std::size_t n = part.size();
      total += n;
      while (n > 0) {
        const std::size_t take = std::min(n, 64 - fill);
        std::memcpy(buf + fill, p, take);
        fill += take;
        p += take;
        n -= take;
        if (fill == 64) {
          sha256_compress(state, buf);
          fill = 0;
        }
      }
    };
    (absorb(ByteView(parts.data(), parts.size())), ...);
    sha256_finish(state, buf, fill, total);
    std::uint8_t inner_digest[32];
    sha256_store(state, inner_digest);
    std::memcpy(state, outer_, sizeof state);
    std::memcpy(buf, inner_digest, 32);
    sha256_finish(state, buf, 32, 64 + 32);
    sha256_store(state, out);
    CryptoPP::SecureWipeBuffer(inner_digest, 32);
    CryptoPP::SecureWipeBuffer(buf, 64);
  }

 private:
  static void init(Word* state, const std::uint8_t* pad) {
    CryptoPP::SHA256::InitState(state);
    sha256_compress(state, pad);
  }

  alignas(16) Word inner_[8];
  alignas(16) Word outer_[8];
};

}  // namespace

void hkdf_sha256(ByteView ikm, ByteView salt, std::string_view info, std::uint8_t* out, std::size_t out_len) {
  static constexpr std::uint8_t kZeroSalt[32] = {};
  CryptoPP::SecByteBlock prk(32);
  PrecomputedHmac(salt.empty() ? ByteView(kZeroSalt, 32) : salt).mac(prk.data(), ikm);
  const PrecomputedHmac expand(ByteView(prk.data(), prk.size()));
  CryptoPP::SecByteBlock t(32);
  std::size_t have = 0;
  for (std::uint8_t counter = 1; have < out_len; ++counter) {
    const ByteView prev(t.data(), counter == 1 ? 0 : 32);
    const ByteView ctr(&counter, 1);
    expand.mac(t.data(), prev, as_bytes(info), ctr);
    const std::size_t take = std::min<std::size_t>(32, out_len - have);
    std::memcpy(out + have, t.data(), take);
    have += take;
  }
}

Result<void> check_mnemonic_strict(std::string_view mnemonic) {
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
    const int index = bip39::english_index(words[i]);
    if (index < 0) return invalid_bip39("mnemonic contains an unknown word (word " + std::to_string(i) + ")");
    for (int b = 10; b >= 0; --b, ++bit)
      if ((index >> b) & 1) bits[bit / 8] = static_cast<std::uint8_t>(bits[bit / 8] | (0x80 >> (bit % 8)));
  }
  const std::size_t checksum_bits = n / 3;
  const std::size_t entropy_bytes = (n * 11 - checksum_bits) / 8;
  const Digest32 digest = sha256(ByteView(bits.data(), entropy_bytes));
  const auto expected = static_cast<std::uint8_t>(digest[0] >> (8 - checksum_bits));
  const auto actual = static_cast<std::uint8_t>(bits[entropy_bytes] >> (8 - checksum_bits));
  CryptoPP::SecureWipeBuffer(bits.data(), bits.size());
  if (expected != actual) return invalid_bip39("the mnemonic has an invalid checksum");
  return {};
}

static Result<void> check_mnemonic_lenient(std::string_view mnemonic) {
  const auto words = text::split_white_space(text::trim(mnemonic));
  if (words.size() != 12 && words.size() != 24)
    return fail(ErrorKind::InvalidMnemonic, "expected 12 or 24 words, got " + std::to_string(words.size()));
  for (std::string_view w : words)
    if (bip39::english_index(w) < 0)
      return fail(ErrorKind::InvalidMnemonic, "word '" + std::string(w) + "' not in BIP-39 English wordlist");
  return {};
}

// PBKDF2-HMAC-SHA512 with the HMAC's inner and outer pad blocks hashed once:
// every iteration then costs two compressions instead of four.
static void pbkdf2_hmac_sha512(ByteView password, ByteView salt, unsigned iterations, std::uint8_t out[64]) {
  constexpr std::size_t kBlock = 128;
  CryptoPP::SecByteBlock key(kBlock);
  std::memset(key.data(), 0, kBlock);
  if (password.size() > kBlock)
    CryptoPP::SHA512().CalculateDigest(key.data(), password.data(), password.size());
  else if (!password.empty())
    std::memcpy(key.data(), password.data(), password.size());
  CryptoPP::SecByteBlock pad(kBlock);
  CryptoPP::SHA512 inner, outer;
  for (std::size_t i = 0; i < kBlock; ++i) pad[i] = static_cast<CryptoPP::byte>(key[i] ^ 0x36);
  inner.Update(pad.data(), kBlock);
  for (std::size_t i = 0; i < kBlock; ++i) pad[i] = static_cast<CryptoPP::byte>(key[i] ^ 0x5c);
  outer.Update(pad.data(), kBlock);

  CryptoPP::SecByteBlock u(64);
  static constexpr CryptoPP::byte kBlockIndex[4] = {0, 0, 0, 1};  // one 64-byte output block
  CryptoPP::SHA512 h = inner;
  h.Update(salt.data(), salt.size());
  h.Update(kBlockIndex, 4);
  h.Final(u.data());
  h = outer;
  h.Update(u.data(), 64);
  h.Final(u.data());
  std::memcpy(out, u.data(), 64);
  for (unsigned it = 1; it < iterations; ++it) {
    h = inner;
    h.Update(u.data(), 64);
    h.Final(u.data());
    h = outer;
    h.Update(u.data(), 64);
    h.Final(u.data());
    for (std::size_t i = 0; i < 64; ++i) out[i] ^= u[i];
  }
}

SecretBytes bip39_seed(std::string_view mnemonic) {
  static constexpr std::string_view kSalt = "mnemonic";
  SecretBytes seed(64);
  pbkdf2_hmac_sha512(as_bytes(text::trim(mnemonic)), as_bytes(kSalt), 2048, seed.data());
  return seed;
}

Result<SecretBytes> checked_seed(std::string_view mnemonic) {
  VC_CHECK(check_mnemonic_strict(mnemonic));
  return bip39_seed(mnemonic);
}

KeySet key_set_from_seed(const SecretBytes& seed) {
  const ByteView ikm(seed.data(), seed.size());
  const ByteView salt(seed.data(), 32);
  KeySet keys;
  keys.salt.assign(seed.begin(), seed.begin() + 32);
  keys.auth_key.resize(32);
  keys.encryption_key.resize(32);
  keys.dedup_key.resize(32);
  hkdf_sha256(ikm, salt, kAuthKeyInfo, keys.auth_key.data(), 32);
  hkdf_sha256(ikm, salt, kEncryptionKeyInfo, keys.encryption_key.data(), 32);
  hkdf_sha256(ikm, salt, kDedupKeyInfo, keys.dedup_key.data(), 32);
  return keys;
}

Result<KeySet> derive_key_set(std::string_view mnemonic) {
  VC_TRY(SecretBytes seed, checked_seed(mnemonic));
  return key_set_from_seed(seed);
}

SecretBytes lsh_seed_from_seed(const SecretBytes& seed, ByteView salt) {
  SecretBytes out(32);
  hkdf_sha256(ByteView(seed.data(), seed.size()), salt, kLshSeedInfo, out.data(), out.size());
  return out;
}

Result<SecretBytes> derive_lsh_seed_bytes(std::string_view mnemonic, ByteView salt) {
  VC_TRY(SecretBytes seed, checked_seed(mnemonic));
  return lsh_seed_from_seed(seed, salt);
}

static PyValue key_set_dict(KeySet keys) {
  PyDict d;
  d.reserve(4);
  d.emplace_back("salt", std::move(keys.salt));
  d.emplace_back("auth_key", std::move(keys.auth_key));
  d.emplace_back("encryption_key", std::move(keys.encryption_key));
  d.emplace_back("dedup_key", std::move(keys.dedup_key));
  return PyValue(std::move(d));
}

Result<PyValue> derive_keys_from_mnemonic(std::string_view mnemonic) {
  VC_TRY(KeySet keys, derive_key_set(mnemonic));
  return key_set_dict(std::move(keys));
}

Result<PyValue> derive_keys_from_mnemonic_lenient(std::string_view mnemonic) {
  VC_CHECK(check_mnemonic_lenient(mnemonic));
  return key_set_dict(key_set_from_seed(bip39_seed(mnemonic)));
}

Result<SecretBytes> derive_lsh_seed(std::string_view mnemonic, Key32 salt) {
  return derive_lsh_seed_bytes(mnemonic, salt.view());
}

std::string compute_auth_key_hash(Key32 auth_key) {
  const Digest32 d = sha256(auth_key.view());
  return codec::hex_encode(d);
}

// ---- sealed blobs ------------------------------------------------------------------

Result<Bytes> seal_blob(ByteView plaintext, Key32 key) {
  // One buffer of exactly 40 + n bytes: nonce, then tag, then ciphertext.
  const std::size_t n = plaintext.size();
  Bytes blob(kSealOverhead + n);
  std::uint8_t* nonce = blob.data();
  std::uint8_t* tag = nonce + kNonceSize;
  std::uint8_t* ct = tag + kTagSize;
  random_bytes(nonce, kNonceSize);
  try {
    CryptoPP::XChaCha20Poly1305::Encryption enc;
    // Keyed with the nonce once; the streaming calls then run the cipher and the
    // MAC without re-deriving the subkey (EncryptAndAuthenticate would do it again).
    enc.SetKeyWithIV(key.data, 32, nonce, kNonceSize);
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
  const std::size_t n = blob.size() - kSealOverhead;
  std::string plain(n, '\0');
  bool ok = false;
  try {
    CryptoPP::XChaCha20Poly1305::Decryption dec;
    dec.SetKeyWithIV(key.data, 32, nonce, kNonceSize);
    if (n > 0) dec.ProcessData(reinterpret_cast<CryptoPP::byte*>(plain.data()), ct, n);
    ok = dec.TruncatedVerify(tag, kTagSize);
  } catch (const CryptoPP::Exception&) {
    ok = false;
  }
  if (!ok) {
    CryptoPP::SecureWipeBuffer(reinterpret_cast<CryptoPP::byte*>(plain.data()), plain.size());
    return fail(ErrorKind::Crypto, "XChaCha20-Poly1305 decrypt failed: " + std::string(kAeadFailure));
  }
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
  std::array<bool, 128> t{};
  for (int c = '0'; c <= '9'; ++c) t[c] = true;
  for (int c = 'a'; c <= 'z'; ++c) t[c] = true;
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = true;
  return t;
}();

constexpr std::string_view kStemPrefix = "stem:";

}  // namespace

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

bool BlindIndexList::DigestSet::insert(const Digest32& d) {
  if ((digests_.size() + 1) * 2 > slots_.size()) rehash(std::max<std::size_t>(64, slots_.size() * 2));
  const std::size_t mask = slots_.size() - 1;
  std::uint64_t h;
  std::memcpy(&h, d.data(), sizeof h);
  for (std::size_t i = static_cast<std::size_t>(h) & mask;; i = (i + 1) & mask) {
    const std::size_t slot = slots_[i];
    if (slot == 0) {
      digests_.push_back(d);
      slots_[i] = digests_.size();
      return true;
    }
    if (digests_[slot - 1] == d) return false;
  }
}

void BlindIndexList::DigestSet::reserve(std::size_t n) {
  digests_.reserve(n);
  if (2 * n <= slots_.size()) return;
  std::size_t slot_count = 64;
  while (slot_count < 2 * n) slot_count *= 2;
  rehash(slot_count);
}

// slot_count is a power of two.
void BlindIndexList::DigestSet::rehash(std::size_t slot_count) {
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

void BlindIndexList::add_digest(const Digest32& d) {
  if (!seen_.insert(d)) return;
  entries_.emplace_back().resize_and_overwrite(64, [&d](char* p, std::size_t n) {
    codec::hex_encode_to(d, p);
    return n;
  });
}

void BlindIndexList::add_token(std::string_view token) {
  add_digest(sha256(as_bytes(token)));
  stem_buffer_.assign(kStemPrefix);
  stem_buffer_.append(token);
  const std::size_t n = stemmer::stem_in_place(stem_buffer_.data() + kStemPrefix.size(), token.size());
  if (n < 2) return;
  stem_buffer_.resize(kStemPrefix.size() + n);
  add_digest(sha256(as_bytes(stem_buffer_)));
}

void BlindIndexList::add_text(std::string_view text) {
  std::string lowered;
  const std::vector<std::string_view> tokens = tokenize(text, lowered);
  entries_.reserve(entries_.size() + 2 * tokens.size());
  seen_.reserve(seen_.size() + 2 * tokens.size());
  for (std::string_view token : tokens) add_token(token);
}

std::string normalize_text(std::string_view text) {
  return text::collapse_white_space(text::to_lower(text::nfc(text)));
}

std::vector<std::string> generate_blind_indices(std::string_view text) {
  BlindIndexList list;
  list.add_text(text);
  return std::move(list).take();
}

std::string generate_content_fingerprint(std::string_view plaintext, Key32 dedup_key) {
  return codec::hex_encode(hmac_sha256(dedup_key.view(), as_bytes(normalize_text(plaintext))));
}

}  // namespace vc::crypto
