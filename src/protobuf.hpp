// The fact and tombstone messages the ledger stores, written by hand in the
// protobuf wire format: fields in one fixed order, so that every client writes
// the same bytes for the same fact.
//
//   fact:      1 id, 2 timestamp, 3 owner, 4 sealed blob (bytes), 5 blind index
//              (repeated), 6 decay score (double), 7 active = 1, 8 version,
//              10 content fingerprint, 13 sealed embedding
//   tombstone: 1 id, 2 time of deletion, 3 owner, 4 empty blob, 6 0.0, 7 active = 0,
//              8 version
//
// The provenance source and agent id of a fact are never written.
//
// Contents: a small writer (varints, length-delimited fields), `encode_fact` /
// `encode_tombstone` on fields in memory, and the lenient reader of the JSON payload.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"
#include "util/types.hpp"

namespace vc::json::shape {
struct Type;
struct Catalogue;
}  // namespace vc::json::shape

namespace vc::protobuf {

// The schema version written when none (or 0) is given.
constexpr std::uint32_t kDefaultVersion = 3;
// The longest string or bytes field: its length is written from a 32-bit value.
constexpr std::uint64_t kMaxFieldLength = 4294967295u;

// A small append-only writer of protobuf fields. A string or bytes field longer
// than kMaxFieldLength is not written; finish() then reports it.
class Writer {
 public:
  enum WireType : std::uint8_t { Varint = 0, Fixed64 = 1, LengthDelimited = 2 };

  explicit Writer(std::size_t reserve) { out_.reserve(reserve); }

  void varint(std::uint64_t v);
  void tag(std::uint32_t field, WireType type) { varint((std::uint64_t{field} << 3) | type); }
  void varint_field(std::uint32_t field, std::uint64_t v) {
    tag(field, Varint);
    varint(v);
  }
  void double_field(std::uint32_t field, double v);
  void bytes_field(std::uint32_t field, ByteView v);
  void string_field(std::uint32_t field, std::string_view v) { bytes_field(field, as_bytes(v)); }

  // The message, or InvalidInput "protobuf field {n} is {len} bytes long (at most
  // 4294967295 bytes can be encoded)" for the first field that was too long.
  Result<Bytes> finish() &&;

 private:
  Bytes out_;
  std::optional<std::pair<std::uint32_t, std::size_t>> too_long_;  // field, length
};

// The fields of a fact message. Views borrow from the caller.
struct FactFields {
  std::string_view id;
  std::string_view timestamp;
  std::string_view owner;
  std::optional<ByteView> encrypted_blob;  // field 4, written (even when empty) unless nullopt
  std::vector<std::string_view> blind_indices;  // empty entries are skipped
  double decay_score = 0.8;
  std::string_view content_fp;
  std::optional<std::string_view> encrypted_embedding;  // written when present and not empty
  std::uint32_t version = kDefaultVersion;              // 0 is written as 3
};

// The fact message for these fields.
Result<Bytes> encode_fact(const FactFields& fact);

// The tombstone message: the current UTC time, in RFC 3339 with "+00:00" and as
// many fraction digits (0, 3, 6 or 9) as it needs, as its time; version 0 is
// written as 3.
Result<Bytes> encode_tombstone(std::string_view fact_id, std::string_view owner, std::uint32_t version);

// ---- exported ------------------------------------------------------------------
// The fact message of a JSON payload read leniently: each key by name, a missing
// or wrong-typed value takes its default, unknown keys are ignored. Faults: the
// JSON reader's description (not JSON) or "expected JSON object", both Parse.
Result<Bytes> encode_fact_protobuf(std::string_view json_str);
// The shape of the payload encode_fact_protobuf reads, key by key, by hand: every key
// optional, a missing or wrong-typed value taking its default.
json::shape::Type fact_payload_shape(json::shape::Catalogue& c);
// version: nullopt means 3.
Result<Bytes> encode_tombstone_protobuf(std::string_view fact_id, std::string_view owner,
                                        std::optional<std::uint32_t> version);

}  // namespace vc::protobuf
