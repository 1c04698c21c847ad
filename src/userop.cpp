/*
 * Builds DataEdge call data, ERC-4337 v0.7 user-operation hashes, and the owner's signature over
 * such a hash. The encoders check the batch, resolve the target address, then pass the payloads to
 * single_call (execute) or batch_call (executeBatch); both write through an AbiWriter sized
 * exactly in advance. hash_userop reads the JSON into UserOpWire through the json::Record
 * specialization and turns each string into bytes or big-endian integers with the lenient readers.
 * A malformed value there becomes empty or zero, not an error. It packs and hashes the fields,
 * then hashes that digest again with the entry point and chain id, and sign_userop signs the
 * result as an EIP-191 personal message.
 */
#include "userop.hpp"

#include <secp256k1_recovery.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "fact.hpp"
#include "util/codec.hpp"
#include "util/hash.hpp"
#include "util/json.hpp"
#include "util/json_shape.hpp"

namespace vc::userop {

// Checked at compile time, so a mistyped default fails the build instead of failing parse_address
// at run time.
static_assert(kDefaultDataEdgeAddress.size() == 42, "the default DataEdge address is 0x and 40 hex digits");

namespace {

constexpr std::size_t kWord = 32;
// First 4 bytes of Keccak-256 of the canonical signatures.
constexpr std::uint8_t kExecuteSelector[4] = {0xb6, 0x1d, 0x27, 0xf6};       // execute(address,uint256,bytes)
constexpr std::uint8_t kExecuteBatchSelector[4] = {0x47, 0xe1, 0xda, 0x2a};  // executeBatch(address[],uint256[],bytes[])

// EIP-191 personal-message prefix for a 32-byte message.
constexpr std::string_view kPersonalPrefix = "\x19"
                                             "Ethereum Signed Message:\n32";

// Rounds a byte count up to whole 32-byte words: 0 stays 0, 1 and 32 give 32, 33 gives 64.
constexpr std::size_t padded(std::size_t n) { return (n + kWord - 1) / kWord * kWord; }

// Appends words to a buffer sized up front (every word starts zeroed).
class AbiWriter {
 public:
  // Never grows the buffer: each caller must pass the exact encoded size, and writes past it go
  // out of bounds. Zero-filling is what makes uint, address and bytes correct without writing
  // their padding.
  explicit AbiWriter(std::size_t size) : out_(size, 0) {}
  void raw(ByteView b) {
    std::memcpy(out_.data() + pos_, b.data(), b.size());
    pos_ += b.size();
  }
  // Writes only the low 8 bytes, big-endian, at the right end of the word; the upper 24 bytes stay
  // zero from construction. For example, 96 ends the word with 0x60.
  void uint(std::uint64_t v) {
    for (std::size_t i = 0; i < 8; ++i) out_[pos_ + kWord - 1 - i] = static_cast<std::uint8_t>(v >> (8 * i));
    pos_ += kWord;
  }
  // An address is right-aligned in its word, after 12 zero bytes of left padding.
  void address(const owner_account::Address& a) {
    std::memcpy(out_.data() + pos_ + 12, a.data(), a.size());
    pos_ += kWord;
  }
  // Length word, then the bytes zero-padded to a whole number of words.
  void bytes(ByteView b) {
    uint(b.size());
    if (!b.empty()) std::memcpy(out_.data() + pos_, b.data(), b.size());
    // Skips the padding rather than writing it: the bytes after the payload are already zero.
    pos_ += padded(b.size());
  }
  Bytes finish() && { return std::move(out_); }

 private:
  Bytes out_;
  std::size_t pos_ = 0;
};

Bytes single_call(ByteView payload, const owner_account::Address& target) {
  // The selector, then four words (target, value, offset and length), then the padded payload. A
  // 33-byte payload gives 4 + 128 + 64 = 196 bytes.
  AbiWriter w(4 + 4 * kWord + padded(payload.size()));
  w.raw(kExecuteSelector);
  w.address(target);
  w.uint(0);          // value
  // The offset is counted from the first word after the selector; the three head words are the
  // only thing before the data.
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
  // The three head offsets: targets start at word 3, values after the targets' count and n
  // entries, and the bytes array after the values' count and n entries.
  w.uint(3 * kWord);
  w.uint(3 * kWord + kWord * (n + 1));
  w.uint(3 * kWord + 2 * kWord * (n + 1));
  w.uint(n);
  for (std::size_t i = 0; i < n; ++i) w.address(target);
  w.uint(n);
  for (std::size_t i = 0; i < n; ++i) w.uint(0);
  w.uint(n);
  // The first payload starts after the n offset words. In the example above, the offsets are 64
  // and 64 + 32 + 32 = 128.
  std::size_t offset = kWord * n;  // counted from the word after the count
  for (ByteView p : payloads) {
    w.uint(offset);
    offset += kWord + padded(p.size());
  }
  // Written after all the offsets, in the same order, so each one points at its own payload.
  for (ByteView p : payloads) w.bytes(p);
  return std::move(w).finish();
}

// ---- user operations ----------------------------------------------------------

// A v0.7 user operation as its JSON carries it: every value a string, read leniently below.
struct UserOpWire {
  // Every field stays a raw string here; all interpretation happens in hash_userop through the
  // lenient readers.
  std::string sender;
  std::string nonce;
  std::optional<std::string> factory;
  std::optional<std::string> factory_data;
  std::string call_data;
  std::string call_gas_limit;
  std::string verification_gas_limit;
  std::string pre_verification_gas;
  std::string max_fee_per_gas;
  std::string max_priority_fee_per_gas;
  std::optional<std::string> paymaster;
  std::optional<std::string> paymaster_verification_gas_limit;
  std::optional<std::string> paymaster_post_op_gas_limit;
  std::optional<std::string> paymaster_data;
  std::string signature;
};

using U128 = std::array<std::uint8_t, 16>;  // big-endian

// Every value first loses all leading repetitions of "0x".
std::string_view strip_0x(std::string_view s) {
  while (s.starts_with("0x")) s.remove_prefix(2);
  // "0x0x12" becomes "12". Only a lowercase x is stripped, so "0X12" keeps its prefix and fails to
  // decode.
  return s;
}

// Hex bytes; an odd length or a non-hex character reads as the empty byte string.
Bytes lenient_bytes(std::string_view s) {
  // For example, "0xabc" (odd length) and "0xzz" both give an empty byte string rather than an
  // error.
  auto b = codec::hex_decode(strip_0x(s));
  return b ? std::move(*b) : Bytes{};
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// An optional "+", then hex digits (decimal digits are hex digits too: "100" is 256).
// Empty, a lone sign, any other character, or a value above 2^128 - 1 reads as 0.
U128 lenient_u128(std::string_view s) {
  s = strip_0x(s);
  if (s.starts_with('+')) s.remove_prefix(1);
  // v holds the value big-endian; each digit shifts all 16 bytes left by one hex digit and enters
  // the low nibble of v[15].
  U128 v{};
  if (s.empty()) return v;
  for (char c : s) {
    const int d = hex_digit(c);
    // Overflow is caught before the shift: if the top nibble is already used, the next digit would
    // push past 128 bits. So 33 hex digits whose first digit is not zero read as 0.
    if (d < 0 || (v[0] >> 4) != 0) return U128{};
    for (std::size_t i = 0; i < 15; ++i) v[i] = static_cast<std::uint8_t>((v[i] << 4) | (v[i + 1] >> 4));
    v[15] = static_cast<std::uint8_t>((v[15] << 4) | d);
  }
  return v;
}

// The nonce word: one "0" in front of an odd-length value, then hex bytes; a
// decoding failure, no bytes or more than 32 bytes read as 0.
std::array<std::uint8_t, 32> lenient_nonce(std::string_view s) {
  s = strip_0x(s);
  std::array<std::uint8_t, 32> word{};
  // "abc" becomes "0abc", which decodes to 0x0a 0xbc, right-aligned in the last two bytes of the
  // word.
  auto b = s.size() % 2 != 0 ? codec::hex_decode("0" + std::string(s)) : codec::hex_decode(s);
  if (!b || b->empty() || b->size() > 32) return word;
  std::memcpy(word.data() + 32 - b->size(), b->data(), b->size());
  return word;
}

}  // namespace

}  // namespace vc::userop

// Maps each member to its camelCase JSON key. The members read with json::optional are the
// std::optional ones, and hash_userop checks whether factory and paymaster are present.
template <>
struct vc::json::Record<vc::userop::UserOpWire> {
  using U = vc::userop::UserOpWire;
  static constexpr std::string_view name = "UserOperationV7";
  static constexpr auto fields = std::make_tuple(
      json::field("sender", &U::sender), json::field("nonce", &U::nonce), json::optional("factory", &U::factory),
      json::optional("factoryData", &U::factory_data), json::field("callData", &U::call_data),
      json::field("callGasLimit", &U::call_gas_limit), json::field("verificationGasLimit", &U::verification_gas_limit),
      json::field("preVerificationGas", &U::pre_verification_gas), json::field("maxFeePerGas", &U::max_fee_per_gas),
      json::field("maxPriorityFeePerGas", &U::max_priority_fee_per_gas), json::optional("paymaster", &U::paymaster),
      json::optional("paymasterVerificationGasLimit", &U::paymaster_verification_gas_limit),
      json::optional("paymasterPostOpGasLimit", &U::paymaster_post_op_gas_limit),
      json::optional("paymasterData", &U::paymaster_data), json::field("signature", &U::signature));
};

namespace vc::userop {

json::shape::Type userop_shape(json::shape::Catalogue& c) { return json::shape::describe<UserOpWire>(c); }

Result<owner_account::Address> data_edge_address(std::optional<std::string_view> text) {
  // With no text, the default constant is parsed exactly as a caller's address would be.
  const std::string_view t = text.value_or(kDefaultDataEdgeAddress);
  if (auto a = owner_account::parse_address(t)) return *a;
  return fail(ErrorKind::InvalidInput, "invalid DataEdge address: " + std::string(t));
}

Result<Bytes> encode_calls(std::span<const ByteView> payloads, std::optional<std::string_view> address) {
  // The checks run in this order, so an empty or oversized batch is reported before an invalid
  // address. kMaxBatch is 30, and 30 payloads are accepted.
  if (payloads.empty()) return fail(ErrorKind::InvalidInput, "Batch must contain at least 1 payload");
  if (payloads.size() > kMaxBatch)
    return fail(ErrorKind::InvalidInput, "Batch size " + std::to_string(payloads.size()) + " exceeds maximum of " +
                                             std::to_string(kMaxBatch));
  VC_TRY(const owner_account::Address target, data_edge_address(address));
  // A single payload always uses execute, never a one-element executeBatch.
  if (payloads.size() == 1) return single_call(payloads[0], target);
  return batch_call(payloads, target);
}

Result<Bytes> encode_single_call(ByteView protobuf_payload, std::optional<std::string_view> data_edge_address) {
  // A one-element span over the parameter itself; it stays valid because encode_calls returns
  // before this call ends.
  return encode_calls(std::span<const ByteView>(&protobuf_payload, 1), data_edge_address);
}

Result<Bytes> encode_batch_call(const std::vector<Bytes>& payloads, std::optional<std::string_view> data_edge_address) {
  // The views point into the caller's vector, which outlives this call.
  std::vector<ByteView> views(payloads.begin(), payloads.end());
  return encode_calls(views, data_edge_address);
}

Result<Bytes> build_single_calldata_from_prepared(std::string_view prepared_json) {
  auto prepared = json::read<fact::PreparedFact>(prepared_json);
  if (!prepared) return fail_value("Invalid PreparedFact JSON: " + prepared.error().to_string());
  // Always targets the default DataEdge address; only the protobuf_bytes field of the fact is
  // used.
  return encode_single_call(prepared->protobuf_bytes, std::nullopt);
}

Result<Bytes> build_batch_calldata_from_prepared(std::string_view prepared_array_json) {
  auto prepared = json::read<std::vector<fact::PreparedFact>>(prepared_array_json);
  if (!prepared) return fail_value("Invalid PreparedFact array JSON: " + prepared.error().to_string());
  std::vector<ByteView> payloads;
  payloads.reserve(prepared->size());
  // The views point into the parsed vector, which stays alive until encode_calls returns.
  for (const auto& p : *prepared) payloads.emplace_back(p.protobuf_bytes);
  return encode_calls(payloads, std::nullopt);
}

Result<Bytes> hash_userop(std::string_view userop_json, std::string_view entrypoint, std::uint64_t chain_id) {
  auto op = json::read<UserOpWire>(userop_json);
  if (!op) return fail_value("Invalid UserOp JSON: " + op.error().to_string());

  // initCode: factory || factoryData when there is a factory.
  Bytes init_code;
  // With no factory, initCode is empty; factoryData is ignored unless a factory is present.
  if (op->factory) {
    init_code = lenient_bytes(*op->factory);
    const Bytes data = lenient_bytes(op->factory_data.value_or(""));
    init_code.insert(init_code.end(), data.begin(), data.end());
  }
  // paymasterAndData: paymaster || verification gas (16) || post-op gas (16) || paymasterData.
  Bytes paymaster_and_data;
  if (op->paymaster) {
    paymaster_and_data = lenient_bytes(*op->paymaster);
    // A missing paymaster gas limit reads as zero. Each limit takes exactly 16 bytes, whatever its
    // written length.
    const U128 verification = lenient_u128(op->paymaster_verification_gas_limit.value_or("0x0"));
    const U128 post_op = lenient_u128(op->paymaster_post_op_gas_limit.value_or("0x0"));
    const Bytes data = lenient_bytes(op->paymaster_data.value_or(""));
    paymaster_and_data.insert(paymaster_and_data.end(), verification.begin(), verification.end());
    paymaster_and_data.insert(paymaster_and_data.end(), post_op.begin(), post_op.end());
    paymaster_and_data.insert(paymaster_and_data.end(), data.begin(), data.end());
  }

  // The ABI encoding of the eight packed fields (256 bytes for a 20-byte sender).
  const Bytes sender = lenient_bytes(op->sender);
  // The 12 zero bytes and a 20-byte sender make one left-padded address word. The seven 32-byte
  // words that follow give 12 + 20 + 224 = 256 bytes.
  Bytes packed(12, 0);
  packed.reserve(12 + sender.size() + 7 * 32);
  packed.insert(packed.end(), sender.begin(), sender.end());
  auto append = [&packed](const auto& bytes) { packed.insert(packed.end(), bytes.begin(), bytes.end()); };
  auto append_pair = [&](std::string_view high, std::string_view low) {
    append(lenient_u128(high));
    append(lenient_u128(low));
  };
  append(lenient_nonce(op->nonce));
  append(hash::keccak256(init_code));
  append(hash::keccak256(lenient_bytes(op->call_data)));
  // Verification gas goes in the high 16 bytes and call gas in the low 16 bytes of one word.
  append_pair(op->verification_gas_limit, op->call_gas_limit);  // accountGasLimits
  // An empty high half reads as 16 zero bytes, so this makes a plain 256-bit word whose low half
  // holds the value.
  append_pair("", op->pre_verification_gas);                    // uint256 preVerificationGas
  // maxPriorityFeePerGas goes in the high half and maxFeePerGas in the low half.
  append_pair(op->max_priority_fee_per_gas, op->max_fee_per_gas);  // gasFees
  append(hash::keccak256(paymaster_and_data));
  const hash::Digest32 inner = hash::keccak256(packed);

  auto ep = codec::hex_decode(strip_0x(entrypoint));
  // Unlike the user-operation fields, the entry point is decoded strictly, and an odd length or a
  // bad digit is an error.
  if (!ep) return fail(ErrorKind::Crypto, ep.error());

  // keccak256(abi.encode(inner, entryPoint, chainId))
  Bytes outer(32 + 12, 0);
  std::memcpy(outer.data(), inner.data(), 32);
  outer.insert(outer.end(), ep->begin(), ep->end());
  outer.resize(outer.size() + 24, 0);
  // Big-endian: chain id 1 ends the buffer with seven zero bytes and then 0x01.
  for (int i = 7; i >= 0; --i) outer.push_back(static_cast<std::uint8_t>(chain_id >> (8 * i)));
  const hash::Digest32 hash = hash::keccak256(outer);
  return Bytes(hash.begin(), hash.end());
}

Result<Bytes> sign_userop(ByteView hash, ByteView private_key) {
  if (hash.size() != 32) return fail_value("Hash must be 32 bytes, got " + std::to_string(hash.size()));
  // The key length is checked after the hash length, and both are checked before the key itself is
  // tested against the curve.
  if (private_key.size() != 32) return fail_value("expected 32 bytes, got " + std::to_string(private_key.size()));
  if (!owner_account::is_secret_key(private_key))
    return fail(ErrorKind::Crypto, "Invalid signing key: " + std::string(owner_account::kBadSecretKey));

  // 28 prefix bytes followed by the 32-byte hash, 60 bytes in all, hashed as one message.
  std::uint8_t message[kPersonalPrefix.size() + 32];
  std::memcpy(message, kPersonalPrefix.data(), kPersonalPrefix.size());
  std::memcpy(message + kPersonalPrefix.size(), hash.data(), 32);
  const hash::Digest32 digest = hash::keccak256(ByteView(message, sizeof message));

  // RFC 6979 nonces (the library's default); the library always produces low s
  // and adjusts the recovery id to match.
  const secp256k1_context* ctx = owner_account::secp_context();
  secp256k1_ecdsa_recoverable_signature sig;
  if (!secp256k1_ecdsa_sign_recoverable(ctx, &sig, digest.data(), private_key.data(), nullptr, nullptr))
    return fail(ErrorKind::Crypto, "Signing failed: no valid nonce was found");
  Bytes out(65);
  int recid = 0;
  secp256k1_ecdsa_recoverable_signature_serialize_compact(ctx, out.data(), &recid, &sig);
  // The compact form fills bytes 0 to 63 with r and s, and v follows in the Ethereum form 27 +
  // recovery id, so recovery id 0 gives 27.
  out[64] = static_cast<std::uint8_t>(27 + recid);
  return out;
}

}  // namespace vc::userop
