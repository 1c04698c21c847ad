// The compact claim: the form in which a memory is encrypted and stored, with
// one- to three-letter keys and one canonical byte form, so that every client
// that encrypts the same claim produces the same plaintext. Also the identity of
// the entities a claim mentions.
//
// Contents: `Claim` and `EntityRef` (the one claim type: `read_claim`, `write_claim`,
// `legacy_claim`), `canonicalize_claim`, `parse_claim_or_legacy`, entity-name
// normalisation and identifiers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "memory_types.hpp"
#include "util/error.hpp"
#include "util/json.hpp"

namespace vc::claim {

using memory_types::ClaimCategory;
using memory_types::ClaimStatus;
using memory_types::EntityType;

// An entity mentioned by a claim; JSON keys n, tp, r.
struct EntityRef {
  std::string name;                 // n
  EntityType type{};                // tp
  std::optional<std::string> role;  // r, omitted when absent
};

// JSON keys in declaration order, which is also the canonical writing order.
struct Claim {
  std::string text;                         // t
  ClaimCategory category{};                 // c
  double confidence = 0.0;                  // cf
  std::uint8_t importance = 0;              // i
  std::uint32_t corroboration_count = 1;    // cc, omitted when 1
  std::string source_agent;                 // sa
  std::optional<std::string> sc;            // carried unchanged
  std::optional<std::string> extracted_at;  // ea, an RFC 3339 date-time
  std::vector<EntityRef> entities;          // e, omitted when empty
  std::optional<std::string> sup;           // carried unchanged
  std::optional<std::string> sby;           // carried unchanged
  std::optional<std::string> vf;            // carried unchanged
  ClaimStatus status = ClaimStatus::A;      // st, omitted when "a"

  bool is_pinned() const { return status == ClaimStatus::P; }
};

// Strict reading: required keys present, vocabularies exact, i and cc integers in
// range, a repeated key is a fault, undeclared keys are ignored.
json::Result<Claim> read_claim(std::string_view text);
// The canonical text: compact, keys in declaration order, defaults and absent
// optional keys left out, cf in the shortest form that reads back (1 as 1.0).
std::string write_claim(const Claim& claim);
void write_claim_to(std::string& out, const Claim& claim);

// The claim a legacy blob stands for: text `text`, source agent `source_agent`,
// category fact, confidence 0.7, importance 5, nothing else.
Claim legacy_claim(std::string text, std::string source_agent);

// ---- exported ------------------------------------------------------------------
// Canonical text of a strictly read claim; "invalid claim JSON: {}" otherwise.
Result<std::string> canonicalize_claim(std::string_view claim_json);
// Canonical text of a claim for any text: a strict claim as it is, else the
// legacy fallbacks (plain text, a JSON string, an object with "t" or "text").
std::string parse_claim_or_legacy(std::string_view decrypted);

// ---- entity identity -------------------------------------------------------------
// White_Space runs become one space (none at the ends), then each character is
// lower-cased on its own (a capital sigma is always σ), then NFC.
std::string normalize_entity_name(std::string_view name);
// The first 8 bytes of SHA-256 over the normalised name, as 16 lower-case hex digits.
std::string deterministic_entity_id(std::string_view name);

}  // namespace vc::claim

namespace vc::json {

template <>
struct Record<claim::EntityRef> {
  using T = claim::EntityRef;
  static constexpr std::string_view name = "EntityRef";
  static constexpr auto fields = std::make_tuple(field("n", &T::name), field("tp", &T::type), optional("r", &T::role));
};

template <>
struct Record<claim::Claim> {
  using T = claim::Claim;
  static constexpr std::string_view name = "Claim";
  static constexpr bool no_entities(const std::vector<claim::EntityRef>& e) { return e.empty(); }
  static constexpr auto fields = std::make_tuple(
      field("t", &T::text), field("c", &T::category), field("cf", &T::confidence), field("i", &T::importance),
      field_or("cc", &T::corroboration_count, 1).skip_if_default(), field("sa", &T::source_agent),
      optional("sc", &T::sc), optional("ea", &T::extracted_at), defaulted("e", &T::entities).skip_if(no_entities),
      optional("sup", &T::sup), optional("sby", &T::sby), optional("vf", &T::vf),
      field_or("st", &T::status, claim::ClaimStatus::A).skip_if_default());
};

}  // namespace vc::json
