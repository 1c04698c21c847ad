// Version 7 UUIDs (RFC 9562): 48 bits of Unix milliseconds, then the version,
// then a counter that keeps identifiers made within one millisecond increasing
// (RFC 9562 section 6.2, method 1), then random bits.
//
//   bits   0..47   unix_ts_ms
//   bits  48..51   version 0b0111
//   bits  52..63   counter, high 12 bits        (rand_a)
//   bits  64..65   variant 0b10
//   bits  66..95   counter, low 30 bits         (rand_b, first 30 bits)
//   bits  96..127  random                       (rand_b, last 32 bits)
//
// The sequence logic is pure (time and random bits come from the caller) so that
// it can be tested with any clock; the process-wide sequence lives with its user.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace vc::uuid {

using Uuid = std::array<std::uint8_t, 16>;

// Random bits for one identifier: 6 bytes reseed the counter when a new
// millisecond starts, 4 bytes fill the random tail.
using Entropy = std::array<std::uint8_t, 10>;

class V7Sequence {
 public:
  static constexpr unsigned kCounterBits = 42;

  // The next identifier at the Unix time `unix_ms`. Identifiers of one sequence
  // strictly increase (compared as bytes, or as their text): in a new millisecond
  // the counter is reseeded with 41 random bits (its top bit clear, leaving room to
  // count); within the same millisecond, or when the clock went back, the previous
  // millisecond is kept and the counter goes up by one; a counter that runs out
  // moves the timestamp one millisecond ahead and reseeds.
  Uuid next(std::uint64_t unix_ms, const Entropy& entropy);

  // A sequence whose last identifier had this millisecond and counter (for tests
  // of the counter's end).
  static V7Sequence resume(std::uint64_t last_ms, std::uint64_t counter) {
    V7Sequence s;
    s.last_ms_ = last_ms;
    s.counter_ = counter;
    s.started_ = true;
    return s;
  }

 private:
  std::uint64_t last_ms_ = 0;
  std::uint64_t counter_ = 0;
  bool started_ = false;
};

// Lowercase, hyphenated: 8-4-4-4-12 hex digits (36 characters).
std::string to_string(const Uuid& id);

}  // namespace vc::uuid
