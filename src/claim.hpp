// The compact claim: the form in which a memory is encrypted and stored, with
// one- to three-letter keys and one canonical byte form, so that every client
// that encrypts the same claim produces the same plaintext. Also the identity of
// the entities a claim mentions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "memory_types.hpp"
#include "util/error.hpp"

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
  std::string text;                       // t
  ClaimCategory category{};               // c
  double confidence = 0.0;                // cf
  std::uint8_t importance = 0;            // i
  std::uint32_t corroboration_count = 1;  // cc, omitted when 1
  std::string source_agent;               // sa
  std::optional<std::string> sc;          // carried unchanged
  std::optional<std::string> extracted_at;  // ea, an RFC 3339 date-time
  std::vector<EntityRef> entities;        // e, omitted when empty
  std::optional<std::string> sup;         // carried unchanged
  std::optional<std::string> sby;         // carried unchanged
  std::optional<std::string> vf;          // carried unchanged
  ClaimStatus status = ClaimStatus::A;    // st, omitted when "a"

  bool is_pinned() const { return status == ClaimStatus::P; }
};

// ---- entity identity -------------------------------------------------------------
// White_Space runs become one space (none at the ends), then each character is
// lower-cased on its own (a capital sigma is always σ), then NFC.
std::string normalize_entity_name(std::string_view name);
// The first 8 bytes of SHA-256 over the normalised name, as 16 lower-case hex digits.
std::string deterministic_entity_id(std::string_view name);

}  // namespace vc::claim
