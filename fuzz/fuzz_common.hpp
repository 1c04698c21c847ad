// Shared by the libFuzzer harnesses: the UTF-8 precondition and the property check.
//
// The core's text parameters are valid UTF-8 (the frame converts every str and refuses a
// lone surrogate before the core runs), so a harness hands text to the core only after
// checking it; bytes parameters take any input.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "util/text.hpp"
#include "util/types.hpp"

namespace vc::fuzz {

inline bool valid_utf8(std::string_view s) { return !text::utf8_error(as_bytes(s)).has_value(); }

// A property the code must keep; a broken one is a finding (abort, so libFuzzer saves the input).
inline void require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "property broken: %s\n", what);
    std::abort();
  }
}

// Up to `max` bytes of the input as text, or nullopt when they are not valid UTF-8.
inline std::optional<std::string> take_text(FuzzedDataProvider& in, std::size_t max = 1 << 16) {
  std::string s = in.ConsumeRandomLengthString(max);
  if (!valid_utf8(s)) return std::nullopt;
  return s;
}
// The rest of the input as text, or nullopt.
inline std::optional<std::string> rest_text(FuzzedDataProvider& in) {
  std::string s = in.ConsumeRemainingBytesAsString();
  if (!valid_utf8(s)) return std::nullopt;
  return s;
}

}  // namespace vc::fuzz
