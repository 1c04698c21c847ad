/*
 * Builds version 7 UUIDs from a millisecond clock and caller-supplied random bytes, and writes
 * them as hyphenated lowercase hex. V7Sequence keeps the last millisecond and counter between
 * calls, and next reads and updates them each time; to_string uses no state.
 */
#include "util/uuid.hpp"

#include "util/codec.hpp"

namespace vc::uuid {

namespace {

constexpr std::uint64_t kCounterMax = (std::uint64_t{1} << V7Sequence::kCounterBits) - 1;
constexpr std::uint64_t kMsMax = (std::uint64_t{1} << 48) - 1;

// 41 random bits: the counter's top bit stays clear at each reseed.
std::uint64_t seed_counter(const Entropy& e) {
  std::uint64_t v = 0;
  for (int i = 0; i < 6; ++i) v = (v << 8) | e[static_cast<std::size_t>(i)];
  // Six bytes give 48 bits, and the mask keeps 41, so at least 2^41 increments fit before the
  // 42-bit counter reaches kCounterMax.
  return v & (kCounterMax >> 1);
}

}  // namespace

Uuid V7Sequence::next(std::uint64_t unix_ms, const Entropy& entropy) {
  unix_ms &= kMsMax;
  // A clock that went back leaves last_ms_ unchanged, and the counter branch keeps identifiers
  // increasing.
  if (!started_ || unix_ms > last_ms_) {
    last_ms_ = unix_ms;
    counter_ = seed_counter(entropy);
    started_ = true;
  } else if (counter_ < kCounterMax) {
    ++counter_;
  } else {
    // 2^41 identifiers in one millisecond: borrow the next one.
    last_ms_ = (last_ms_ + 1) & kMsMax;
    counter_ = seed_counter(entropy);
  }

  Uuid id{};
  for (int i = 0; i < 6; ++i) id[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(last_ms_ >> (40 - 8 * i));
  const std::uint64_t hi = counter_ >> 30;          // 12 bits
  const std::uint64_t lo = counter_ & 0x3FFFFFFF;   // 30 bits
  // The version nibble 7 shares byte 6 with the counter's top 4 bits. The variant bits 10 share
  // byte 8 with the top 6 bits of the low part.
  id[6] = static_cast<std::uint8_t>(0x70 | (hi >> 8));
  id[7] = static_cast<std::uint8_t>(hi);
  id[8] = static_cast<std::uint8_t>(0x80 | (lo >> 24));
  id[9] = static_cast<std::uint8_t>(lo >> 16);
  id[10] = static_cast<std::uint8_t>(lo >> 8);
  id[11] = static_cast<std::uint8_t>(lo);
  for (std::size_t i = 0; i < 4; ++i) id[12 + i] = entropy[6 + i];
  return id;
}

std::string to_string(const Uuid& id) {
  // Prefilled with hyphens; the write offsets skip positions 8, 13, 18 and 23.
  std::string out(36, '-');
  const ByteView bytes(id);
  codec::hex_encode_to(bytes.subspan(0, 4), out.data());
  codec::hex_encode_to(bytes.subspan(4, 2), out.data() + 9);
  codec::hex_encode_to(bytes.subspan(6, 2), out.data() + 14);
  codec::hex_encode_to(bytes.subspan(8, 2), out.data() + 19);
  codec::hex_encode_to(bytes.subspan(10, 6), out.data() + 24);
  return out;
}

}  // namespace vc::uuid
