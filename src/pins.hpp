// Pins: a pinned memory carries a multiplicative boost and survives contradiction
// resolution. A soft pin's boost fades with a half-life, a hard pin's is constant.
// Also the recogniser of pin and unpin gestures in a user's utterance.
//
// Contents: `PinTier` (internally tagged), `PinConfig`, `PinIntent`, the boost, the
// default configuration, the pin-intent recogniser and `is_pinned_claim`.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "util/error.hpp"
#include "util/json.hpp"
#include "util/json_shape.hpp"

namespace vc::pins {

// ---- records -----------------------------------------------------------------------
// JSON: {"tier":"none"}, {"tier":"soft","pinned_at":<i64 seconds>}, {"tier":"hard"}.
struct NoPin {};
struct SoftPin {
  std::int64_t pinned_at = 0;  // seconds since the Unix epoch
};
struct HardPin {};
using PinTier = std::variant<NoPin, SoftPin, HardPin>;  // alternatives in tag order
inline constexpr std::array<std::string_view, 3> kPinTierNames = {"none", "soft", "hard"};

struct PinConfig {
  std::uint32_t soft_half_life_days = 90;
  double soft_max_boost = 1.5;
  double hard_boost = 1.5;
};

enum class PinIntentKind : std::uint8_t { Soft, Hard, Unpin, TierSwapToHard, TierSwapToSoft };
inline constexpr std::array<std::string_view, 5> kPinIntentKindNames = {
    "soft", "hard", "unpin", "tier_swap_to_hard", "tier_swap_to_soft"};

struct PinIntent {
  PinIntentKind kind{};
  std::string matched_phrase;  // the trigger phrase as listed, lower case
};

// ---- operations ------------------------------------------------------------------
// The boost of `tier` at `now_unix` under `config`.
double boost(const PinTier& tier, std::int64_t now_unix, const PinConfig& config);

// The first trigger phrase (groups in test order, phrases in order) that occurs in
// the full lower-casing of `text`; nullopt for blank text or no phrase.
std::optional<PinIntent> match_pin_intent(std::string_view text);

// ---- exported ------------------------------------------------------------------
// Tier read first, then config: when both are bad the tier's message wins.
Result<double> pin_boost(std::string_view tier_json, std::int64_t now_unix, std::string_view config_json);
std::string default_pin_config();
// PinIntent JSON, or None when no trigger phrase occurs.
std::optional<std::string> classify_pin_intent(std::string_view text);
// The pinned-claim test of the v1 and compact formats (see is_pinned_claim_json).
bool is_pinned_claim(std::string_view claim_json);

}  // namespace vc::pins

namespace vc::json {

template <>
struct Record<pins::SoftPin> {
  static constexpr std::string_view name = "SoftPin";
  static constexpr auto fields = std::make_tuple(field("pinned_at", &pins::SoftPin::pinned_at));
};

// The bare tiers: a tag and nothing else.
template <>
struct Record<pins::NoPin> {
  static constexpr std::string_view name = "NoPin";
  static constexpr auto fields = std::make_tuple();
};
template <>
struct Record<pins::HardPin> {
  static constexpr std::string_view name = "HardPin";
  static constexpr auto fields = std::make_tuple();
};

// Internally tagged: "tier" first, then the variant's members.
template <>
struct Custom<pins::PinTier> {
  static constexpr std::string_view union_name = "PinTier";
  static constexpr std::string_view tag = "tier";
  static Result<pins::PinTier> read(const Value& v);
  static void write(Writer& w, const pins::PinTier& tier);
  static shape::Type shape(shape::Catalogue& c) {
    return shape::tagged_union_of<pins::PinTier>(c, union_name, tag, pins::kPinTierNames);
  }
};

template <>
struct Record<pins::PinConfig> {
  using T = pins::PinConfig;
  static constexpr std::string_view name = "PinConfig";
  static constexpr auto fields =
      std::make_tuple(field("soft_half_life_days", &T::soft_half_life_days),
                      field("soft_max_boost", &T::soft_max_boost), field("hard_boost", &T::hard_boost));
};

template <>
struct Vocabulary<pins::PinIntentKind> {
  static constexpr auto names = pins::kPinIntentKindNames;
};

template <>
struct Record<pins::PinIntent> {
  using T = pins::PinIntent;
  static constexpr std::string_view name = "PinIntent";
  static constexpr auto fields = std::make_tuple(field("kind", &T::kind), field("matched_phrase", &T::matched_phrase));
};

}  // namespace vc::json
