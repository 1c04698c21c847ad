/*
 * Scores pinned memories and recognises pin gestures in an utterance. `boost` turns a `PinTier`
 * into a multiplier: 1.0 for no pin, a fixed `hard_boost` for a hard pin, or, for a soft pin, a
 * boost whose excess over 1.0 decays exponentially with age. `match_pin_intent` lower-cases the
 * text and scans the phrase groups in a fixed order, taking the first substring hit. `pin_boost`
 * and `classify_pin_intent` wrap these for JSON callers, and the `vc::json` specialisation reads
 * and writes `PinTier` as an object tagged by "tier".
 */
#include "pins.hpp"

#include <cmath>
#include <span>

#include "memory_types.hpp"
#include "util/cr_math.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace vc::pins {

namespace {

// One intent kind with its trigger phrases; any phrase found as a plain substring selects the
// kind.
struct PhraseGroup {
  PinIntentKind kind;
  std::span<const std::string_view> phrases;
};

constexpr std::string_view kToHard[] = {"make that a hard pin", "make this a hard pin", "promote that pin",
                                        "upgrade that pin to hard"};
constexpr std::string_view kToSoft[] = {"downgrade that pin to soft", "make that a soft pin",
                                        "make this a soft pin"};
constexpr std::string_view kHard[] = {"always remember i", "never forget i", "this is a permanent rule",
                                      "permanent rule",    "rule of thumb:", "rule of thumb,"};
constexpr std::string_view kUnpin[] = {"unpin that",      "unpin this",          "no longer pin",
                                       "remove pin from", "remove the pin from", "i changed my mind about"};
constexpr std::string_view kSoft[] = {"remember this",      "pin this",       "remember that i", "save that for later",
                                      "don't forget i",     "dont forget i",  "pin that"};

// Test order decides overlaps: "unpin this" is an unpin before "pin this" is a soft pin.
constexpr PhraseGroup kGroups[] = {
    {PinIntentKind::TierSwapToHard, kToHard}, {PinIntentKind::TierSwapToSoft, kToSoft},
    {PinIntentKind::Hard, kHard},             {PinIntentKind::Unpin, kUnpin},
    {PinIntentKind::Soft, kSoft},
};

}  // namespace

// Example with the defaults (1.5, 90 days): at 90 days the soft boost is 0.5 × 0.5 + 1 = 1.25, at
// 180 days 1.125, and it approaches 1.0 but never reaches it.
double boost(const PinTier& tier, std::int64_t now_unix, const PinConfig& config) {
  if (std::holds_alternative<NoPin>(tier)) return 1.0;
  if (std::holds_alternative<HardPin>(tier)) return config.hard_boost;
  const std::int64_t elapsed = time::elapsed_seconds(now_unix, std::get<SoftPin>(tier).pinned_at);
  const double age_days = static_cast<double>(elapsed) / 86400.0;
  // An age of zero or less gives the full `soft_max_boost`, and so does a zero half-life, which
  // would otherwise divide by zero.
  if (!(age_days > 0.0) || config.soft_half_life_days == 0) return config.soft_max_boost;
  // The excess over 1.0 halves every half-life; evaluated in exactly this order.
  const double x = (age_days * -0.6931471805599453) / static_cast<double>(config.soft_half_life_days);
  return (config.soft_max_boost + (-1.0)) * crmath::exp(x) + 1.0;
}

std::optional<PinIntent> match_pin_intent(std::string_view text) {
  // Matching is case-insensitive only because the phrase lists are all lower case.
  const std::string lower = text::to_lower(text);
  if (text::trim(lower).empty()) return std::nullopt;
  for (const PhraseGroup& group : kGroups) {
    for (const std::string_view phrase : group.phrases) {
      if (lower.find(phrase) != std::string::npos) return PinIntent{group.kind, std::string(phrase)};
    }
  }
  return std::nullopt;
}

Result<double> pin_boost(std::string_view tier_json, std::int64_t now_unix, std::string_view config_json) {
  const auto tier = json::read<PinTier>(tier_json);
  if (!tier) return fail_value("invalid PinTier json: " + tier.error().to_string());
  const auto config = json::read<PinConfig>(config_json);
  if (!config) return fail_value("invalid PinConfig json: " + config.error().to_string());
  return boost(*tier, now_unix, *config);
}

std::string default_pin_config() { return json::write(PinConfig{}); }

std::optional<std::string> classify_pin_intent(std::string_view text) {
  const auto intent = match_pin_intent(text);
  if (!intent) return std::nullopt;
  return json::write(*intent);
}

bool is_pinned_claim(std::string_view claim_json) { return memory_types::is_pinned_claim_json(claim_json); }

}  // namespace vc::pins

namespace vc::json {

// `read_tag` maps the "tier" text to an index into `kPinTierNames`; index 1 also reads
// `pinned_at`, and any index other than 0 or 1 is taken as hard.
Result<pins::PinTier> Custom<pins::PinTier>::read(const Value& v) {
  auto index = read_tag(v, Custom<pins::PinTier>::tag, pins::kPinTierNames, Custom<pins::PinTier>::union_name);
  if (!index) return Unexpected(std::move(index).error());
  switch (*index) {
    case 0:
      return pins::NoPin{};
    case 1: {
      auto soft = read_tagged<pins::SoftPin>(v, Custom<pins::PinTier>::tag);
      if (!soft) {
        // A member's fault is placed where the tier object ends, as for any record.
        Error e = std::move(soft).error();
        // An error that already carries a position keeps it; one without a position is placed at
        // the tier object.
        return Unexpected(e.has_position() ? std::move(e) : error_at(v, std::move(e.message)));
      }
      return *soft;
    }
    default:
      return pins::HardPin{};
  }
}

void Custom<pins::PinTier>::write(Writer& w, const pins::PinTier& tier) {
  // The variant index doubles as the name index, so the alternatives of `PinTier` must stay in the
  // order of `kPinTierNames`.
  const std::string_view name = pins::kPinTierNames[tier.index()];
  if (const auto* soft = std::get_if<pins::SoftPin>(&tier)) {
    write_tagged(w, Custom<pins::PinTier>::tag, name, *soft);
  } else {
    w.begin_object();
    w.member(Custom<pins::PinTier>::tag, name);
    w.end_object();
  }
}

}  // namespace vc::json
