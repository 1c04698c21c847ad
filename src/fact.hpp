// Fact preparation: one memory and its embedding become everything the ledger
// stores for it (a fresh identifier and time, the sealed fact, its blind indices
// and LSH buckets, its content fingerprint, the sealed embedding and the protobuf
// payload), gathered in a PreparedFact.
//
// The sealed fact is the envelope {"a":agent_id,"s":source,"t":text} (compact JSON,
// members in key order); the sealed embedding is the base64 text of the embedding's
// little-endian binary32 values.
//
// Also: the `PreparedFact` field table (the call-data builders read it back strictly, a
// null `decay_score` as NaN), decay-score clamping, and the process-wide identifier
// sequence (`new_fact_id`, behind a mutex that fork handlers hold across `fork()`).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "lsh.hpp"
#include "util/error.hpp"
#include "util/json.hpp"
#include "util/json_shape.hpp"
#include "util/types.hpp"

namespace vc::fact {

// A decay score as PreparedFact carries it: a double between 0 and 1, or NaN,
// which JSON writes as null (and null reads back as NaN).
struct DecayScore {
  double value = 0.0;
};

struct PreparedFact {
  std::string fact_id;             // version 7 UUID, lowercase, hyphenated
  std::string timestamp;           // UTC, RFC 3339 with milliseconds and "Z"
  std::string owner;
  std::string encrypted_blob_hex;  // the sealed envelope in binary form, lowercase hex
  std::vector<std::string> blind_indices;  // blind indices of the text, then one LSH bucket per table
  DecayScore decay_score;
  std::string source;
  std::string content_fp;
  std::string agent_id;
  std::optional<std::string> encrypted_embedding;  // base64 sealed blob; null when absent
  Bytes protobuf_bytes;                            // the fact message, one JSON integer per byte
};

// ---- internal ------------------------------------------------------------------
// Importance on the 1-10 scale as a decay score: importance / 10, clamped.
double decay_from_importance(double importance);
// Clamped to 0.0 .. 1.0; NaN passes through.
double clamp_decay_score(double score);

// The whole preparation with the decay score already clamped. Fails with the LSH
// mismatch message for an embedding of another length than the hasher's, or a
// sealing failure.
Result<PreparedFact> prepare(std::string_view text, Key32 encryption_key, Key32 dedup_key,
                             const lsh::LshHasher& lsh_hasher, std::span<const float> embedding, double decay_score,
                             std::string_view source, std::string_view owner, std::string_view agent_id);

// A new fact identifier for the Unix time `unix_ms`, from the process-wide
// sequence: identifiers never repeat or decrease within the process, whatever
// the thread and even when the clock goes back.
std::string new_fact_id(std::int64_t unix_ms);

// ---- exported ------------------------------------------------------------------
Result<std::string> prepare_fact(std::string_view text, Key32 encryption_key, Key32 dedup_key,
                                 const lsh::LshHasher& lsh_hasher, const std::vector<float>& embedding,
                                 double importance, std::string_view source, std::string_view owner,
                                 std::string_view agent_id);
Result<std::string> prepare_fact_with_decay_score(std::string_view text, Key32 encryption_key, Key32 dedup_key,
                                                  const lsh::LshHasher& lsh_hasher,
                                                  const std::vector<float>& embedding, double decay_score,
                                                  std::string_view source, std::string_view owner,
                                                  std::string_view agent_id);
// The tombstone message with version 3.
Result<Bytes> prepare_tombstone(std::string_view fact_id, std::string_view owner);

}  // namespace vc::fact

template <>
struct vc::json::Custom<vc::fact::DecayScore> {
  static json::Result<fact::DecayScore> read(const json::Value& v);
  static void write(json::Writer& w, const fact::DecayScore& s) { w.number(s.value); }
  // A number; null reads as NaN, and NaN is written as null.
  static json::shape::Type shape(json::shape::Catalogue&) {
    return json::shape::nullable(json::shape::scalar(json::shape::Type::Kind::number, "f64"));
  }
};

// Read strictly (every member required; undeclared members ignored), as the
// call-data builders take it back.
template <>
struct vc::json::Record<vc::fact::PreparedFact> {
  using T = vc::fact::PreparedFact;
  static constexpr std::string_view name = "PreparedFact";
  static constexpr auto fields = std::make_tuple(
      json::field("fact_id", &T::fact_id), json::field("timestamp", &T::timestamp), json::field("owner", &T::owner),
      json::field("encrypted_blob_hex", &T::encrypted_blob_hex), json::field("blind_indices", &T::blind_indices),
      json::field("decay_score", &T::decay_score), json::field("source", &T::source),
      json::field("content_fp", &T::content_fp), json::field("agent_id", &T::agent_id),
      json::field("encrypted_embedding", &T::encrypted_embedding),
      json::field("protobuf_bytes", &T::protobuf_bytes));
};
