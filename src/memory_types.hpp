// The memory taxonomy: the closed vocabularies every memory is typed with, the
// map from v1 types to compact category keys, and the lenient parsers that turn
// free text from the host into a valid value without ever failing.
//
// Each vocabulary is one table of names in declaration order: names[i] is the
// name of the enumerator whose value is i. The strict record readers list the
// names in that order when they refuse an unknown one; the lists returned to
// Python follow it too.
//
// Also: category long names, `parse_source_lenient` (the one parse of a source name,
// also for source weights), the `MemoryClaimV1` records, `validate_memory_claim_v1` and
// `is_pinned_claim_json`.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"
#include "util/json.hpp"
#include "util/types.hpp"

namespace vc::memory_types {

enum class MemoryTypeV1 : std::uint8_t { Claim, Preference, Directive, Commitment, Episode, Summary };
inline constexpr std::array<std::string_view, 6> kMemoryTypeNames = {
    "claim", "preference", "directive", "commitment", "episode", "summary"};

enum class MemorySource : std::uint8_t { User, UserInferred, Assistant, External, Derived };
inline constexpr std::array<std::string_view, 5> kMemorySourceNames = {
    "user", "user-inferred", "assistant", "external", "derived"};

enum class MemoryScope : std::uint8_t { Work, Personal, Health, Family, Creative, Finance, Misc, Unspecified };
inline constexpr std::array<std::string_view, 8> kMemoryScopeNames = {
    "work", "personal", "health", "family", "creative", "finance", "misc", "unspecified"};

enum class MemoryVolatility : std::uint8_t { Stable, Updatable, Ephemeral };
inline constexpr std::array<std::string_view, 3> kMemoryVolatilityNames = {"stable", "updatable", "ephemeral"};

enum class PinStatus : std::uint8_t { Pinned, Unpinned };
inline constexpr std::array<std::string_view, 2> kPinStatusNames = {"pinned", "unpinned"};

enum class EntityType : std::uint8_t { Person, Project, Tool, Company, Concept, Place };
inline constexpr std::array<std::string_view, 6> kEntityTypeNames = {
    "person", "project", "tool", "company", "concept", "place"};

// The category keys of the compact claim.
enum class ClaimCategory : std::uint8_t { Fact, Pref, Dec, Epi, Goal, Ctx, Sum, Rule, Ent, Dig };
inline constexpr std::array<std::string_view, 10> kClaimCategoryNames = {
    "fact", "pref", "dec", "epi", "goal", "ctx", "sum", "rule", "ent", "dig"};
// The same categories in words, as the digest prompt shows them.
inline constexpr std::array<std::string_view, 10> kClaimCategoryLongNames = {
    "fact", "preference", "decision", "episodic", "goal", "context", "summary", "rule", "entity", "digest"};

// The status letter of the compact claim: "a" (the default) and "p" (pinned)
// carry behaviour; "s", "r" and "c" are kept as read.
enum class ClaimStatus : std::uint8_t { A, S, R, C, P };
inline constexpr std::array<std::string_view, 5> kClaimStatusNames = {"a", "s", "r", "c", "p"};

constexpr std::string_view name(MemoryTypeV1 v) { return kMemoryTypeNames[static_cast<std::size_t>(v)]; }
constexpr std::string_view name(MemorySource v) { return kMemorySourceNames[static_cast<std::size_t>(v)]; }
constexpr std::string_view name(MemoryScope v) { return kMemoryScopeNames[static_cast<std::size_t>(v)]; }
constexpr std::string_view name(MemoryVolatility v) { return kMemoryVolatilityNames[static_cast<std::size_t>(v)]; }
constexpr std::string_view name(PinStatus v) { return kPinStatusNames[static_cast<std::size_t>(v)]; }
constexpr std::string_view name(EntityType v) { return kEntityTypeNames[static_cast<std::size_t>(v)]; }
constexpr std::string_view name(ClaimCategory v) { return kClaimCategoryNames[static_cast<std::size_t>(v)]; }
constexpr std::string_view name(ClaimStatus v) { return kClaimStatusNames[static_cast<std::size_t>(v)]; }
constexpr std::string_view long_name(ClaimCategory v) {
  return kClaimCategoryLongNames[static_cast<std::size_t>(v)];
}

// The category key of each v1 type, in the map's order. "claim" keeps its own
// key, which is not a ClaimCategory.
inline constexpr std::array<std::string_view, 6> kTypeCategoryKeys = {"claim", "pref", "rule", "goal", "epi", "sum"};
constexpr std::string_view category_key(MemoryTypeV1 v) { return kTypeCategoryKeys[static_cast<std::size_t>(v)]; }

// Exact, case-sensitive lookup of a v1 type name.
std::optional<MemoryTypeV1> memory_type_from_name(std::string_view s);

// ---- lenient parsing ---------------------------------------------------------
// White_Space is trimmed from both ends and ASCII letters A-Z are folded (no other
// character is); the result must then equal a name byte for byte, otherwise the
// vocabulary's default applies. No aliases.
MemoryTypeV1 parse_type_lenient(std::string_view s);      // default Claim
MemorySource parse_source_lenient(std::string_view s);    // default UserInferred
PinStatus parse_pin_status_lenient(std::string_view s);   // default Unpinned

// ---- Memory Taxonomy v1 claim ------------------------------------------------------
// Records in declaration order, which is also the canonical writing order; the
// omission rules are in the field tables below.
struct MemoryEntityV1 {
  std::string name;
  EntityType type{};
  std::optional<std::string> role;
};

struct MemoryMetadataV1 {
  std::optional<std::string> subtype;
  std::optional<std::string> session_id;
  std::optional<std::string> context;
  std::vector<std::string> key_outcomes;
  std::vector<std::string> open_threads;
  std::vector<std::string> lessons;
  std::vector<std::string> topics_discussed;
  std::vector<std::string> files_affected;
  std::optional<std::string> import_source;

  // True when none of the fields would be written.
  bool empty() const;
};

inline constexpr std::string_view kSchemaVersion = "1.0";

struct MemoryClaimV1 {
  std::string id;
  std::string text;
  MemoryTypeV1 type{};
  MemorySource source{};
  std::string created_at;  // not checked for format
  std::string schema_version{kSchemaVersion};
  MemoryScope scope = MemoryScope::Unspecified;
  MemoryVolatility volatility = MemoryVolatility::Updatable;
  std::vector<MemoryEntityV1> entities;
  std::optional<std::string> reasoning;
  std::optional<std::string> expires_at;  // not checked for format
  std::optional<std::uint8_t> importance;
  std::optional<double> confidence;
  std::optional<std::string> superseded_by;
  std::optional<PinStatus> pin_status;
  std::optional<MemoryMetadataV1> metadata;  // an empty one is never written
};

// Strict reading (no schema_version check); the fault is the reader's description.
json::Result<MemoryClaimV1> read_memory_claim_v1(std::string_view text);

// ---- exported ------------------------------------------------------------------
std::vector<std::string> get_valid_memory_types();
PyValue get_type_to_category();  // dict in the map's order
std::optional<std::string> py_map_type_to_category(std::string_view value);
bool py_is_valid_memory_type(std::string_view value);
std::string parse_memory_type_v1(std::string_view s);
std::string parse_memory_source(std::string_view s);
std::string parse_pin_status(std::string_view s);
// Reads the claim strictly, checks schema_version, returns the canonical text.
Result<std::string> validate_memory_claim_v1(std::string_view claim_json);
// A v1 claim whose pin_status is "pinned", or else a compact claim whose status is
// "p"; false for anything else, text that is not JSON included.
bool is_pinned_claim_json(std::string_view claim_json);

}  // namespace vc::memory_types

namespace vc::json {

// The vocabularies read and write as their names.
template <>
struct Vocabulary<memory_types::MemoryTypeV1> {
  static constexpr auto names = memory_types::kMemoryTypeNames;
};
template <>
struct Vocabulary<memory_types::MemorySource> {
  static constexpr auto names = memory_types::kMemorySourceNames;
};
template <>
struct Vocabulary<memory_types::MemoryScope> {
  static constexpr auto names = memory_types::kMemoryScopeNames;
};
template <>
struct Vocabulary<memory_types::MemoryVolatility> {
  static constexpr auto names = memory_types::kMemoryVolatilityNames;
};
template <>
struct Vocabulary<memory_types::PinStatus> {
  static constexpr auto names = memory_types::kPinStatusNames;
};
template <>
struct Vocabulary<memory_types::EntityType> {
  static constexpr auto names = memory_types::kEntityTypeNames;
};
template <>
struct Vocabulary<memory_types::ClaimCategory> {
  static constexpr auto names = memory_types::kClaimCategoryNames;
};
template <>
struct Vocabulary<memory_types::ClaimStatus> {
  static constexpr auto names = memory_types::kClaimStatusNames;
};

template <>
struct Record<memory_types::MemoryEntityV1> {
  using T = memory_types::MemoryEntityV1;
  static constexpr std::string_view name = "MemoryEntityV1";
  static constexpr auto fields = std::make_tuple(field("name", &T::name), field("type", &T::type),
                                                 optional("role", &T::role));
};

template <>
struct Record<memory_types::MemoryMetadataV1> {
  using T = memory_types::MemoryMetadataV1;
  static constexpr std::string_view name = "MemoryMetadataV1";
  static constexpr bool skip_empty(const std::vector<std::string>& v) { return v.empty(); }
  static constexpr auto fields = std::make_tuple(
      optional("subtype", &T::subtype), optional("session_id", &T::session_id), optional("context", &T::context),
      defaulted("key_outcomes", &T::key_outcomes).skip_if(skip_empty),
      defaulted("open_threads", &T::open_threads).skip_if(skip_empty),
      defaulted("lessons", &T::lessons).skip_if(skip_empty),
      defaulted("topics_discussed", &T::topics_discussed).skip_if(skip_empty),
      defaulted("files_affected", &T::files_affected).skip_if(skip_empty),
      optional("import_source", &T::import_source));
};

template <>
struct Record<memory_types::MemoryClaimV1> {
  using T = memory_types::MemoryClaimV1;
  static constexpr std::string_view name = "MemoryClaimV1";
  static constexpr bool no_entities(const std::vector<memory_types::MemoryEntityV1>& v) { return v.empty(); }
  static constexpr bool empty_metadata(const std::optional<memory_types::MemoryMetadataV1>& m) {
    return !m || m->empty();
  }
  static constexpr auto fields = std::make_tuple(
      field("id", &T::id), field("text", &T::text), field("type", &T::type), field("source", &T::source),
      field("created_at", &T::created_at),
      field_or("schema_version", &T::schema_version, memory_types::kSchemaVersion).skip_if_default(),
      field_or("scope", &T::scope, memory_types::MemoryScope::Unspecified).skip_if_default(),
      field_or("volatility", &T::volatility, memory_types::MemoryVolatility::Updatable).skip_if_default(),
      defaulted("entities", &T::entities).skip_if(no_entities), optional("reasoning", &T::reasoning),
      optional("expires_at", &T::expires_at), optional("importance", &T::importance),
      optional("confidence", &T::confidence), optional("superseded_by", &T::superseded_by),
      optional("pin_status", &T::pin_status), optional("metadata", &T::metadata).skip_if(empty_metadata));
};

}  // namespace vc::json
