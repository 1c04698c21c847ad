#include "claim.hpp"

#include "util/codec.hpp"
#include "util/hash.hpp"
#include "util/text.hpp"

namespace vc::claim {

json::Result<Claim> read_claim(std::string_view text) { return json::read<Claim>(text); }

void write_claim_to(std::string& out, const Claim& claim) { json::write_to(out, claim); }

std::string write_claim(const Claim& claim) { return json::write(claim); }

Claim legacy_claim(std::string text, std::string source_agent) {
  Claim c;
  c.text = std::move(text);
  c.category = ClaimCategory::Fact;
  c.confidence = 0.7;
  c.importance = 5;
  c.source_agent = std::move(source_agent);
  return c;
}

Result<std::string> canonicalize_claim(std::string_view claim_json) {
  auto claim = read_claim(claim_json);
  if (!claim) return fail_value("invalid claim JSON: " + claim.error().to_string());
  return write_claim(*claim);
}

namespace {

// The text and the source agent that a blob which is not a claim stands for.
struct LegacyParts {
  std::string text;
  std::string source_agent;
};

LegacyParts legacy_parts(std::string_view blob) {
  constexpr std::string_view kUnknownAgent = "unknown";
  const auto value = json::parse(blob);
  if (!value) return {std::string(blob), std::string(kUnknownAgent)};  // not JSON: the blob as it is
  if (const auto s = value->as_str()) return {std::string(*s), std::string(kUnknownAgent)};
  if (!value->is_object()) return {std::string(blob), std::string(kUnknownAgent)};

  // The text: a present "t" decides on its own (its string value, else the whole
  // blob); only without "t" is "text" consulted, the same way.
  const json::Value* t = value->get("t");
  if (t == nullptr) t = value->get("text");
  const auto t_text = t != nullptr ? t->as_str() : std::nullopt;

  // The source agent: "a" (a fact envelope's agent) decides on its own; only
  // without it is metadata.source consulted.
  std::optional<std::string_view> agent;
  if (const json::Value* a = value->get("a")) {
    agent = a->as_str();
  } else if (const json::Value* meta = value->get("metadata"); meta != nullptr && meta->is_object()) {
    if (const json::Value* source = meta->get("source")) agent = source->as_str();
  }
  return {std::string(t_text.value_or(blob)), std::string(agent.value_or(kUnknownAgent))};
}

}  // namespace

std::string parse_claim_or_legacy(std::string_view decrypted) {
  if (const auto claim = read_claim(decrypted)) return write_claim(*claim);
  LegacyParts parts = legacy_parts(decrypted);
  return write_claim(legacy_claim(std::move(parts.text), std::move(parts.source_agent)));
}

std::string normalize_entity_name(std::string_view name) {
  const std::string spaced = text::collapse_white_space(name);
  return text::nfc(text::to_lower_per_char(spaced));
}

std::string deterministic_entity_id(std::string_view name) {
  const auto digest = hash::sha256(as_bytes(normalize_entity_name(name)));
  return codec::hex_encode(ByteView(digest.data(), 8));
}

}  // namespace vc::claim
