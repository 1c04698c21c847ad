/*
 * Implements the lookups over the vocabulary tables: an exact name lookup, a trimmed and
 * ASCII-folded lenient match that falls back to a default, the lists and maps returned to Python,
 * and reading, validation and pin detection for v1 claims. Every lookup turns a name's position in
 * its table into the enumerator with that value.
 */
#include "memory_types.hpp"

#include <span>

#include "claim.hpp"
#include "util/text.hpp"

namespace vc::memory_types {

namespace {

// Only A-Z are folded; every other byte, UTF-8 included, is compared unchanged.
constexpr char fold_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The index of the name that the trimmed, ASCII-folded `s` spells, if any. Names
// are lower-case ASCII, so a byte outside ASCII never matches and nothing else
// needs folding.
std::optional<std::size_t> lenient_index(std::string_view s, std::span<const std::string_view> names) {
  const std::string_view key = text::trim(s);
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string_view n = names[i];
    // The trimmed key must have exactly the name's length, so "claims" or "clai" never match.
    if (n.size() != key.size()) continue;
    std::size_t k = 0;
    while (k < n.size() && fold_ascii(key[k]) == n[k]) ++k;
    // A full match returns at once; "User-Inferred" folds to "user-inferred" and gives index 1.
    if (k == n.size()) return i;
  }
  return std::nullopt;
}

// The cast relies on enumerators numbered 0..N-1 in table order.
template <class E, std::size_t N>
E lenient(std::string_view s, const std::array<std::string_view, N>& names, E fallback) {
  const auto i = lenient_index(s, names);
  return i ? static_cast<E>(*i) : fallback;
}

}  // namespace

std::optional<MemoryTypeV1> memory_type_from_name(std::string_view s) {
  // This lookup is case-sensitive and does no trimming: "Claim" returns nullopt here, although the
  // lenient parser accepts it.
  for (std::size_t i = 0; i < kMemoryTypeNames.size(); ++i) {
    if (kMemoryTypeNames[i] == s) return static_cast<MemoryTypeV1>(i);
  }
  return std::nullopt;
}

MemoryTypeV1 parse_type_lenient(std::string_view s) {
  return lenient(s, kMemoryTypeNames, MemoryTypeV1::Claim);
}

MemorySource parse_source_lenient(std::string_view s) {
  return lenient(s, kMemorySourceNames, MemorySource::UserInferred);
}

PinStatus parse_pin_status_lenient(std::string_view s) {
  return lenient(s, kPinStatusNames, PinStatus::Unpinned);
}

std::vector<std::string> get_valid_memory_types() {
  return {kMemoryTypeNames.begin(), kMemoryTypeNames.end()};
}

PyValue get_type_to_category() {
  PyDict map;
  map.reserve(kMemoryTypeNames.size());
  for (std::size_t i = 0; i < kMemoryTypeNames.size(); ++i) {
    // The pairs keep the type table's order; "directive", for example, maps to "rule".
    map.emplace_back(std::string(kMemoryTypeNames[i]), std::string(kTypeCategoryKeys[i]));
  }
  return map;
}

std::optional<std::string> py_map_type_to_category(std::string_view value) {
  const auto t = memory_type_from_name(value);
  // An unknown or differently cased name gives nullopt rather than a default.
  if (!t) return std::nullopt;
  return std::string(category_key(*t));
}

bool py_is_valid_memory_type(std::string_view value) { return memory_type_from_name(value).has_value(); }

// These always return a valid name; unmatched input gives the default's name, for example "claim".
std::string parse_memory_type_v1(std::string_view s) { return std::string(name(parse_type_lenient(s))); }
std::string parse_memory_source(std::string_view s) { return std::string(name(parse_source_lenient(s))); }
std::string parse_pin_status(std::string_view s) { return std::string(name(parse_pin_status_lenient(s))); }

bool MemoryMetadataV1::empty() const {
  // This must agree with the record's skip rules: every optional absent and every list empty.
  return !subtype && !session_id && !context && key_outcomes.empty() && open_threads.empty() && lessons.empty() &&
         topics_discussed.empty() && files_affected.empty() && !import_source;
}

json::Result<MemoryClaimV1> read_memory_claim_v1(std::string_view text) { return json::read<MemoryClaimV1>(text); }

Result<std::string> validate_memory_claim_v1(std::string_view claim_json) {
  auto claim = read_memory_claim_v1(claim_json);
  if (!claim) return fail_value("invalid v1 claim: " + claim.error().to_string());
  // A claim whose schema_version differs from kSchemaVersion is refused, with both versions in the
  // message.
  if (claim->schema_version != kSchemaVersion) {
    return fail_value("unsupported schema_version " + claim->schema_version + ": only " + std::string(kSchemaVersion) +
                      " is supported");
  }
  // The canonical form is the record written back, with defaulted fields and empty metadata left
  // out by its field table.
  return json::write(*claim);
}

bool is_pinned_claim_json(std::string_view claim_json) {
  // The v1 reading comes first: a complete v1 claim is judged by pin_status alone.
  if (const auto v1 = read_memory_claim_v1(claim_json)) return v1->pin_status == PinStatus::Pinned;
  // The compact reading is tried only when the strict v1 reading fails; a valid v1 claim without
  // pin_status is false without it.
  if (const auto compact = claim::read_claim(claim_json)) return compact->is_pinned();
  return false;
}

}  // namespace vc::memory_types
