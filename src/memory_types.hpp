// The memory taxonomy: the closed vocabularies every memory is typed with, the
// map from v1 types to compact category keys, and the lenient parsers that turn
// free text from the host into a valid value without ever failing.
//
// Each vocabulary is one table of names in declaration order: names[i] is the
// name of the enumerator whose value is i. The strict record readers list the
// names in that order when they refuse an unknown one; the lists returned to
// Python follow it too.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// ---- exported ------------------------------------------------------------------
std::vector<std::string> get_valid_memory_types();
PyValue get_type_to_category();  // dict in the map's order
std::optional<std::string> py_map_type_to_category(std::string_view value);
bool py_is_valid_memory_type(std::string_view value);
std::string parse_memory_type_v1(std::string_view s);
std::string parse_memory_source(std::string_view s);
std::string parse_pin_status(std::string_view s);

}  // namespace vc::memory_types
