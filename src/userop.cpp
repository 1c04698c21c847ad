#include "userop.hpp"

#include <secp256k1_recovery.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "crypto.hpp"

namespace vc::userop {

static_assert(kDefaultDataEdgeAddress.size() == 42, "the default DataEdge address is 0x and 40 hex digits");

namespace {

constexpr std::size_t kWord = 32;
// First 4 bytes of Keccak-256 of the canonical signatures.
constexpr std::uint8_t kExecuteSelector[4] = {0xb6, 0x1d, 0x27, 0xf6};       // execute(address,uint256,bytes)
constexpr std::uint8_t kExecuteBatchSelector[4] = {0x47, 0xe1, 0xda, 0x2a};  // executeBatch(address[],uint256[],bytes[])

// EIP-191 personal-message prefix for a 32-byte message.
constexpr std::string_view kPersonalPrefix = "\x19"
                                             "Ethereum Signed Message:\n32";

constexpr std::size_t padded(std::size_t n) { return (n + kWord - 1) / kWord * kWord; }

// Appends words to a buffer sized up front (every word starts zeroed).
class AbiWriter {
 public:
  explicit AbiWriter(std::size_t size) : out_(size, 0) {}
  void raw(ByteView b) {
    std::memcpy(out_.data() + pos_, b.data(), b.size());
    pos_ += b.size();
  }
  void uint(std::uint64_t v) {
    for (std::size_t i = 0; i < 8; ++i) out_[pos_ + kWord - 1 - i] = static_cast<std::uint8_t>(v >> (8 * i));
    pos_ += kWord;
  }
  void address(const owner_account::Address& a) {
    std::memcpy(out_.data() + pos_ + 12, a.data(), a.size());
    pos_ += kWord;
  }
  // Length word, then the bytes zero-padded to a whole number of words.
  void bytes(ByteView b) {
    uint(b.size());
    if (!b.empty()) std::memcpy(out_.data() + pos_, b.data(), b.size());
    pos_ += padded(b.size());
  }
  Bytes finish() && { return std::move(out_); }

 private:
  Bytes out_;
  std::size_t pos_ = 0;
};

Bytes single_call(ByteView payload, const owner_account::Address& target) {
  AbiWriter w(4 + 4 * kWord + padded(payload.size()));
  w.raw(kExecuteSelector);
  w.address(target);
  w.uint(0);          // value
  w.uint(3 * kWord);  // offset of the inner call data
  w.bytes(payload);
  return std::move(w).finish();
}

Bytes batch_call(std::span<const ByteView> payloads, const owner_account::Address& target) {
  const std::size_t n = payloads.size();
  std::size_t tail = 0;  // the payloads' length words and padded bytes
  for (ByteView p : payloads) tail += kWord + padded(p.size());
  // head (3) + targets (1 + n) + values (1 + n) + inner call data (1 + n, then the payloads)
  AbiWriter w(4 + (6 + 3 * n) * kWord + tail);
  w.raw(kExecuteBatchSelector);
  w.uint(3 * kWord);
  w.uint(3 * kWord + kWord * (n + 1));
  w.uint(3 * kWord + 2 * kWord * (n + 1));
  w.uint(n);
  for (std::size_t i = 0; i < n; ++i) w.address(target);
  w.uint(n);
  for (std::size_t i = 0; i < n; ++i) w.uint(0);
  w.uint(n);
  std::size_t offset = kWord * n;  // counted from the word after the count
  for (ByteView p : payloads) {
    w.uint(offset);
    offset += kWord + padded(p.size());
  }
  for (ByteView p : payloads) w.bytes(p);
  return std::move(w).finish();
}

}  // namespace

Result<owner_account::Address> data_edge_address(std::optional<std::string_view> text) {
  const std::string_view t = text.value_or(kDefaultDataEdgeAddress);
  if (auto a = owner_account::parse_address(t)) return *a;
  return fail(ErrorKind::InvalidInput, "invalid DataEdge address: " + std::string(t));
}

Result<Bytes> encode_calls(std::span<const ByteView> payloads, std::optional<std::string_view> address) {
  if (payloads.empty()) return fail(ErrorKind::InvalidInput, "Batch must contain at least 1 payload");
  if (payloads.size() > kMaxBatch)
    return fail(ErrorKind::InvalidInput, "Batch size " + std::to_string(payloads.size()) + " exceeds maximum of " +
                                             std::to_string(kMaxBatch));
  VC_TRY(const owner_account::Address target, data_edge_address(address));
  if (payloads.size() == 1) return single_call(payloads[0], target);
  return batch_call(payloads, target);
}

Result<Bytes> encode_single_call(ByteView protobuf_payload, std::optional<std::string_view> data_edge_address) {
  return encode_calls(std::span<const ByteView>(&protobuf_payload, 1), data_edge_address);
}

Result<Bytes> encode_batch_call(const std::vector<Bytes>& payloads, std::optional<std::string_view> data_edge_address) {
  std::vector<ByteView> views(payloads.begin(), payloads.end());
  return encode_calls(views, data_edge_address);
}

Result<Bytes> sign_userop(ByteView hash, ByteView private_key) {
  if (hash.size() != 32) return fail_value("Hash must be 32 bytes, got " + std::to_string(hash.size()));
  if (private_key.size() != 32) return fail_value("expected 32 bytes, got " + std::to_string(private_key.size()));
  if (!owner_account::is_secret_key(private_key))
    return fail(ErrorKind::Crypto, "Invalid signing key: " + std::string(owner_account::kBadSecretKey));

  std::uint8_t message[kPersonalPrefix.size() + 32];
  std::memcpy(message, kPersonalPrefix.data(), kPersonalPrefix.size());
  std::memcpy(message + kPersonalPrefix.size(), hash.data(), 32);
  const crypto::Digest32 digest = crypto::keccak256(ByteView(message, sizeof message));

  // RFC 6979 nonces (the library's default); the library always produces low s
  // and adjusts the recovery id to match.
  const secp256k1_context* ctx = owner_account::secp_context();
  secp256k1_ecdsa_recoverable_signature sig;
  if (!secp256k1_ecdsa_sign_recoverable(ctx, &sig, digest.data(), private_key.data(), nullptr, nullptr))
    return fail(ErrorKind::Crypto, "Signing failed: no valid nonce was found");
  Bytes out(65);
  int recid = 0;
  secp256k1_ecdsa_recoverable_signature_serialize_compact(ctx, out.data(), &recid, &sig);
  out[64] = static_cast<std::uint8_t>(27 + recid);
  return out;
}

}  // namespace vc::userop
