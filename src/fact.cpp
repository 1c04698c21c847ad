#include "fact.hpp"

#include <bit>
#include <cmath>
#include <mutex>
#include <new>

#if !defined(_WIN32)
#include <pthread.h>
#endif

#include "crypto.hpp"
#include "protobuf.hpp"
#include "util/codec.hpp"
#include "util/time.hpp"
#include "util/uuid.hpp"

namespace vc::fact {

namespace {

// The compact envelope {"a":…,"s":…,"t":…}: members in key order, as a sorted map writes them.
std::string envelope(std::string_view agent_id, std::string_view source, std::string_view text) {
  std::string out;
  out.reserve(agent_id.size() + source.size() + text.size() + 24);
  json::Writer w(out);
  w.begin_object();
  w.member("a", agent_id);
  w.member("s", source);
  w.member("t", text);
  w.end_object();
  return out;
}

// The embedding payload: base64 of the values as little-endian binary32, whatever the length.
std::string embedding_payload(std::span<const float> embedding) {
  Bytes raw(4 * embedding.size());
  std::uint8_t* p = raw.data();
  for (float x : embedding) {
    const auto bits = std::bit_cast<std::uint32_t>(x);
    p[0] = static_cast<std::uint8_t>(bits);
    p[1] = static_cast<std::uint8_t>(bits >> 8);
    p[2] = static_cast<std::uint8_t>(bits >> 16);
    p[3] = static_cast<std::uint8_t>(bits >> 24);
    p += 4;
  }
  return codec::base64_encode(raw);
}

std::string write_prepared(const PreparedFact& f) {
  std::string out;
  // Room for the record without growing: the protobuf bytes take up to four
  // characters each ("255,"), the rest is about its own size.
  out.reserve(256 + 4 * f.protobuf_bytes.size() + f.encrypted_blob_hex.size() + 67 * f.blind_indices.size() +
              (f.encrypted_embedding ? f.encrypted_embedding->size() : 0) + f.owner.size() + f.source.size() +
              f.agent_id.size());
  json::write_to(out, f);
  return out;
}

}  // namespace

double clamp_decay_score(double score) {
  if (score < 0.0) return 0.0;
  if (score > 1.0) return 1.0;
  return score;  // NaN compares false both ways and passes through
}

double decay_from_importance(double importance) { return clamp_decay_score(importance / 10.0); }

namespace {

// The process-wide sequence: the one piece of mutable state shared by all calls,
// constant-initialised (no constructor runs) and never destroyed before exit.
constinit std::mutex sequence_lock;
constinit uuid::V7Sequence sequence;

// Fact preparation runs without the interpreter lock, so another thread may hold
// the sequence lock at the moment a thread forks; the child would inherit it held
// by a thread that does not exist there, and its first identifier would wait
// forever. The fork handlers take the lock across the fork instead (as the C
// library does for its own locks), and both sides release it afterwards.
//
// They are registered when the library loads (the extension module's import, a
// program's start), before any thread can make an identifier, never on first
// use: registering inside the first call put that call under an initialisation
// guard, and a fork while another thread was inside it copied the guard "in
// progress", so the child's first identifier waited on it forever.
#if !defined(_WIN32)
const int fork_handlers = pthread_atfork([] { sequence_lock.lock(); }, [] { sequence_lock.unlock(); },
                                         [] { sequence_lock.unlock(); });
#else
const int fork_handlers = 0;
#endif

}  // namespace

std::string new_fact_id(std::int64_t unix_ms) {
  if (fork_handlers != 0) throw std::bad_alloc();  // their only failure: no memory for the handlers
  uuid::Entropy entropy;
  crypto::random_bytes(entropy.data(), entropy.size());
  uuid::Uuid id;
  {
    const std::lock_guard<std::mutex> guard(sequence_lock);
    id = sequence.next(unix_ms < 0 ? 0 : static_cast<std::uint64_t>(unix_ms), entropy);
  }
  return uuid::to_string(id);
}

Result<PreparedFact> prepare(std::string_view text, Key32 encryption_key, Key32 dedup_key,
                             const lsh::LshHasher& lsh_hasher, std::span<const float> embedding, double decay_score,
                             std::string_view source, std::string_view owner, std::string_view agent_id) {
  PreparedFact f;
  // One reading of the clock serves the identifier and the timestamp.
  const time::Instant now = time::now();
  f.fact_id = new_fact_id(now.unix_millis());
  f.timestamp = time::format_rfc3339(now, time::Fraction::Millis, time::Offset::Z);

  const std::string plain = envelope(agent_id, source, text);
  VC_TRY(const Bytes blob, crypto::seal_blob(as_bytes(plain), encryption_key));
  f.encrypted_blob_hex = codec::hex_encode(blob);

  crypto::BlindIndexList indices;
  indices.add_text(text);
  VC_CHECK(lsh_hasher.hash_into(embedding, indices.entries()));
  f.blind_indices = std::move(indices).take();

  f.content_fp = crypto::generate_content_fingerprint(text, dedup_key);
  const std::string payload = embedding_payload(embedding);
  VC_TRY(std::string sealed_embedding, crypto::seal(as_bytes(payload), encryption_key));
  f.encrypted_embedding = std::move(sealed_embedding);
  f.decay_score.value = decay_score;
  f.owner.assign(owner);
  f.source.assign(source);
  f.agent_id.assign(agent_id);

  protobuf::FactFields fields;
  fields.id = f.fact_id;
  fields.timestamp = f.timestamp;
  fields.owner = f.owner;
  fields.encrypted_blob = ByteView(blob);
  fields.blind_indices.assign(f.blind_indices.begin(), f.blind_indices.end());
  fields.decay_score = decay_score;
  fields.content_fp = f.content_fp;
  fields.encrypted_embedding = *f.encrypted_embedding;
  fields.version = protobuf::kDefaultVersion;
  VC_TRY(f.protobuf_bytes, protobuf::encode_fact(fields));
  return f;
}

Result<std::string> prepare_fact(std::string_view text, Key32 encryption_key, Key32 dedup_key,
                                 const lsh::LshHasher& lsh_hasher, const std::vector<float>& embedding,
                                 double importance, std::string_view source, std::string_view owner,
                                 std::string_view agent_id) {
  VC_TRY(const PreparedFact f, prepare(text, encryption_key, dedup_key, lsh_hasher, embedding,
                                       decay_from_importance(importance), source, owner, agent_id));
  return write_prepared(f);
}

Result<std::string> prepare_fact_with_decay_score(std::string_view text, Key32 encryption_key, Key32 dedup_key,
                                                  const lsh::LshHasher& lsh_hasher,
                                                  const std::vector<float>& embedding, double decay_score,
                                                  std::string_view source, std::string_view owner,
                                                  std::string_view agent_id) {
  VC_TRY(const PreparedFact f, prepare(text, encryption_key, dedup_key, lsh_hasher, embedding,
                                       clamp_decay_score(decay_score), source, owner, agent_id));
  return write_prepared(f);
}

Result<Bytes> prepare_tombstone(std::string_view fact_id, std::string_view owner) {
  return protobuf::encode_tombstone(fact_id, owner, protobuf::kDefaultVersion);
}

}  // namespace vc::fact

vc::json::Result<vc::fact::DecayScore> vc::json::Custom<vc::fact::DecayScore>::read(const json::Value& v) {
  if (v.is_null()) return fact::DecayScore{std::nan("")};
  auto d = json::from_value<double>(v);
  if (!d) return Unexpected(json::error_at(v, std::move(d).error().message));
  return fact::DecayScore{*d};
}
