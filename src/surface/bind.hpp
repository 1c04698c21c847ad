// Binding a call's arguments to a row's parameters, and the texts of argument faults,
// shared by every frame so that a call fails with the same message whichever frame
// took it. The texts are CPython's own for a function with named parameters.
#pragma once

#include <charconv>
#include <cstddef>
#include <type_traits>
#include <utility>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "surface/text.hpp"

namespace vc::surface {

// Binds `n_positional` positional arguments and keyword arguments (their names, in
// call order) to the parameters. On success, `source[i]` is the argument that fills
// parameter i: a positional index, n_positional + k for the k-th keyword, or -1 when
// the parameter was not given (it has a default). On failure, the TypeError message:
// too many positional arguments, an unexpected keyword, a parameter given twice, or
// the required parameters missing (checked in that order).
std::optional<std::string> bind_call(std::string_view function, std::span<const ParamInfo> params,
                                std::size_t n_positional, std::span<const std::string_view> keywords,
                                std::span<std::ptrdiff_t> source);

// "argument 'p': expected X, got Y" (TypeError).
std::string arg_type_message(std::string_view param, std::string_view expected, std::string_view got);
// "argument 'p': int out of range for a signed 64-bit integer" (OverflowError).
std::string out_of_range_message(std::string_view param, std::string_view range);
// "expected 32 bytes, got N" (ValueError): a key of the wrong length.
std::string key_length_message(std::size_t got);

// The ranges named by out_of_range_message.
inline constexpr std::string_view kSigned64 = "a signed 64-bit integer";
inline constexpr std::string_view kUnsigned64 = "an unsigned 64-bit integer";
inline constexpr std::string_view kUnsigned32 = "an unsigned 32-bit integer";

// The default written in the text signature, for a parameter that is omitted.
template <class T>
bool default_value(std::string_view text, T& out) {
  if constexpr (std::is_same_v<T, bool>) {
    out = text == "True";
    return text == "True" || text == "False";
  } else if constexpr (std::is_arithmetic_v<T>) {
    auto r = std::from_chars(text.data(), text.data() + text.size(), out);
    return r.ec == std::errc() && r.ptr == text.data() + text.size();
  } else if constexpr (std::is_same_v<T, std::string_view>) {
    if (text.size() >= 2 && (text.front() == '\'' || text.front() == '"')) {
      out = text.substr(1, text.size() - 2);
      return true;
    }
    return false;
  } else {
    return false;
  }
}

// An optional parameter whose default is a value (a None default leaves it empty).
template <class T>
bool default_value(std::string_view text, std::optional<T>& out) {
  T value{};
  if (!default_value(text, value)) return false;
  out = std::move(value);
  return true;
}

}  // namespace vc::surface
