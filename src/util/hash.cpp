#include "util/hash.hpp"

#include <cryptopp/hmac.h>
#include <cryptopp/keccak.h>
#include <cryptopp/misc.h>
#include <cryptopp/secblock.h>
#include <cryptopp/sha.h>

#include <algorithm>
#include <bit>
#include <cstring>

namespace vc::hash {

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

// One message under a key used once: Crypto++'s HMAC object, whose streaming
// SHA-256 runs long messages faster than the block function driven from here.
Digest32 hmac_sha256(ByteView key, ByteView data) {
  Digest32 out;
  CryptoPP::HMAC<CryptoPP::SHA256> mac(key.data(), key.size());
  mac.CalculateDigest(out.data(), data.data(), data.size());
  return out;
}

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

// PBKDF2-HMAC-SHA512 with the HMAC's inner and outer pad blocks hashed once:
// every iteration then costs two compressions instead of four.
void pbkdf2_hmac_sha512(ByteView password, ByteView salt, unsigned iterations, std::uint8_t out[64]) {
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

Digest32 keccak256(ByteView data) {
  Digest32 out;
  CryptoPP::Keccak_256().CalculateDigest(out.data(), data.data(), data.size());
  return out;
}

}  // namespace vc::hash
