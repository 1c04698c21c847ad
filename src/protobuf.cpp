/*
 * Encodes memory facts and tombstones in the protobuf wire format by hand. `Writer` appends tags
 * and values to a byte buffer. A bytes field that is too long is dropped and only recorded, so
 * `finish` must be called to turn that record into an error. `encode_fact` and `encode_tombstone`
 * write fields in ascending field number and skip empty strings. `encode_fact_protobuf` reads a
 * loosely typed JSON payload into `FactFields`: missing or wrong-typed keys leave defaults in
 * place rather than failing.
 */
#include "protobuf.hpp"

#include <bit>

#include "util/codec.hpp"
#include "util/json.hpp"
#include "util/json_shape.hpp"
#include "util/time.hpp"

namespace vc::protobuf {

namespace {

constexpr std::size_t kFactReserve = 512;
constexpr std::size_t kTombstoneReserve = 128;

// Fact fields.
constexpr std::uint32_t kId = 1, kTimestamp = 2, kOwner = 3, kBlob = 4, kBlindIndex = 5, kDecayScore = 6,
                        kActive = 7, kVersion = 8, kContentFp = 10, kEmbedding = 13;

// A version of 0 is never written; it becomes `kDefaultVersion`.
constexpr std::uint32_t written_version(std::uint32_t v) { return v == 0 ? kDefaultVersion : v; }

}  // namespace

// Seven bits per byte, lowest first, with the high bit set on every byte but the last: 300 becomes
// 0xAC 0x02.
void Writer::varint(std::uint64_t v) {
  while (v >= 0x80) {
    out_.push_back(static_cast<std::uint8_t>(v | 0x80));
    v >>= 7;
  }
  out_.push_back(static_cast<std::uint8_t>(v));
}

void Writer::double_field(std::uint32_t field, double v) {
  tag(field, Fixed64);
  // Fixed64 is little-endian IEEE-754 bits: 1.0 becomes 00 00 00 00 00 00 F0 3F.
  const auto bits = std::bit_cast<std::uint64_t>(v);
  for (int i = 0; i < 8; ++i) out_.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
}

void Writer::bytes_field(std::uint32_t field, ByteView v) {
  if (v.size() > kMaxFieldLength) {
    // A field over the limit is skipped whole, tag included, so the buffer stays well formed; only
    // the first offender's number and size are kept for `finish` to report.
    if (!too_long_) too_long_.emplace(field, v.size());
    return;
  }
  tag(field, LengthDelimited);
  varint(v.size());
  out_.insert(out_.end(), v.begin(), v.end());
}

// The writer is consumed here: the buffer is moved out, and any recorded overlong field turns the
// whole encoding into an `InvalidInput` error.
Result<Bytes> Writer::finish() && {
  if (too_long_) {
    return fail(ErrorKind::InvalidInput, "protobuf field " + std::to_string(too_long_->first) + " is " +
                                             std::to_string(too_long_->second) +
                                             " bytes long (at most 4294967295 bytes can be encoded)");
  }
  return std::move(out_);
}

Result<Bytes> encode_fact(const FactFields& fact) {
  Writer w(kFactReserve);
  if (!fact.id.empty()) w.string_field(kId, fact.id);
  if (!fact.timestamp.empty()) w.string_field(kTimestamp, fact.timestamp);
  if (!fact.owner.empty()) w.string_field(kOwner, fact.owner);
  // A present blob is written even when empty (tag plus length 0); only an absent blob omits field
  // 4.
  if (fact.encrypted_blob) w.bytes_field(kBlob, *fact.encrypted_blob);
  for (std::string_view index : fact.blind_indices) {
    if (!index.empty()) w.string_field(kBlindIndex, index);
  }
  // Decay score, active flag and version are written on every fact, even when their values are
  // zero.
  w.double_field(kDecayScore, fact.decay_score);
  w.varint_field(kActive, 1);
  w.varint_field(kVersion, written_version(fact.version));
  if (!fact.content_fp.empty()) w.string_field(kContentFp, fact.content_fp);
  if (fact.encrypted_embedding && !fact.encrypted_embedding->empty()) {
    w.string_field(kEmbedding, *fact.encrypted_embedding);
  }
  return std::move(w).finish();
}

Result<Bytes> encode_tombstone(std::string_view fact_id, std::string_view owner, std::uint32_t version) {
  Writer w(kTombstoneReserve);
  if (!fact_id.empty()) w.string_field(kId, fact_id);
  // The timestamp is taken at the call, so two tombstones for the same fact differ in bytes.
  w.string_field(kTimestamp, time::format_rfc3339(time::now(), time::Fraction::Shortest, time::Offset::PlusZero));
  if (!owner.empty()) w.string_field(kOwner, owner);
  // A tombstone always carries an empty field 4, a decay score of 0.0 and active set to 0.
  w.bytes_field(kBlob, ByteView());
  w.double_field(kDecayScore, 0.0);
  w.varint_field(kActive, 0);
  w.varint_field(kVersion, written_version(version));
  return std::move(w).finish();
}

// The members of a fact payload, as encode_fact_protobuf reads them (and its shape names them).
namespace payload_key {
constexpr std::string_view kId = "id";
constexpr std::string_view kTimestamp = "timestamp";
constexpr std::string_view kOwner = "owner";
constexpr std::string_view kEncryptedBlobHex = "encrypted_blob_hex";
constexpr std::string_view kBlindIndices = "blind_indices";
constexpr std::string_view kDecayScore = "decay_score";
constexpr std::string_view kContentFp = "content_fp";
constexpr std::string_view kEncryptedEmbedding = "encrypted_embedding";
constexpr std::string_view kVersion = "version";
}  // namespace payload_key

// Every member is optional, matching `encode_fact_protobuf`, which keeps a default for any key
// that is absent.
json::shape::Type fact_payload_shape(json::shape::Catalogue& c) {
  using json::shape::FieldShape;
  using json::shape::scalar;
  using K = json::shape::Type::Kind;
  const auto opt = json::Presence::Optional;
  return c.hand_record("FactPayload", {FieldShape{payload_key::kId, scalar(K::text), opt},
                                       FieldShape{payload_key::kTimestamp, scalar(K::text), opt},
                                       FieldShape{payload_key::kOwner, scalar(K::text), opt},
                                       FieldShape{payload_key::kEncryptedBlobHex, scalar(K::text), opt},
                                       FieldShape{payload_key::kBlindIndices, json::shape::list_of(scalar(K::text)), opt},
                                       FieldShape{payload_key::kDecayScore, scalar(K::number, "f64"), opt},
                                       FieldShape{payload_key::kContentFp, scalar(K::text), opt},
                                       FieldShape{payload_key::kEncryptedEmbedding, scalar(K::text), opt},
                                       FieldShape{payload_key::kVersion, scalar(K::integer, "u64"), opt}});
}

Result<Bytes> encode_fact_protobuf(std::string_view json_str) {
  auto parsed = json::parse(json_str);
  if (!parsed) return fail(ErrorKind::Parse, parsed.error().to_string());
  const json::Value& payload = *parsed;
  if (!payload.is_object()) return fail(ErrorKind::Parse, "expected JSON object");

  // Each key on its own: a missing or wrong-typed value keeps the default.
  auto text = [&](std::string_view key) -> std::optional<std::string_view> {
    const json::Value* v = payload.get(key);
    return v ? v->as_str() : std::nullopt;
  };
  FactFields fact;
  fact.id = text(payload_key::kId).value_or("");
  fact.timestamp = text(payload_key::kTimestamp).value_or("");
  fact.owner = text(payload_key::kOwner).value_or("");
  // Field 4 only for a blob given as plain hex: the empty text gives an empty field;
  // a missing blob, or one with odd length, a "0x" prefix or other characters, none.
  Bytes blob;
  if (auto hex = text(payload_key::kEncryptedBlobHex)) {
    if (auto decoded = codec::hex_decode(*hex)) {
      blob = std::move(*decoded);
      fact.encrypted_blob = ByteView(blob);
    }
  }
  if (const json::Value* v = payload.get(payload_key::kBlindIndices)) {
    if (const json::Array* list = v->as_array()) {
      fact.blind_indices.reserve(list->size());
      for (const json::Value& e : *list) {
        // Non-string entries are dropped here; empty strings are dropped later by `encode_fact`.
        if (auto s = e.as_str()) fact.blind_indices.push_back(*s);
      }
    }
  }
  // A key that is present but not a number gives 0.8; an absent key leaves the `FactFields`
  // default.
  if (const json::Value* v = payload.get(payload_key::kDecayScore)) fact.decay_score = v->as_f64().value_or(0.8);
  fact.content_fp = text(payload_key::kContentFp).value_or("");
  // A missing or non-string embedding stays unset, and `encode_fact` also omits an empty one.
  fact.encrypted_embedding = text(payload_key::kEncryptedEmbedding);
  if (const json::Value* v = payload.get(payload_key::kVersion)) {
    // For example, 4294967301 becomes 5, and 4294967296 becomes 0, which is then written as
    // `kDefaultVersion`.
    if (auto u = v->as_u64()) fact.version = static_cast<std::uint32_t>(*u);  // the low 32 bits
  }
  return encode_fact(fact);
}

Result<Bytes> encode_tombstone_protobuf(std::string_view fact_id, std::string_view owner,
                                        std::optional<std::uint32_t> version) {
  // An absent version and an explicit 0 both end up written as `kDefaultVersion`.
  return encode_tombstone(fact_id, owner, version.value_or(kDefaultVersion));
}

}  // namespace vc::protobuf
