// The text a JSON value was read from, for what the value does not keep: how a number
// was written. An integer literal too large for 64 bits reads as a double, but stands
// for a Python int; the vectors tell 1 from 1.0 by the literal alone.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "util/json.hpp"

namespace vc::capi {

class Source {
 public:
  explicit Source(std::string_view text) : text_(text) {
    line_starts_.push_back(0);
    for (std::size_t i = 0; i < text.size(); ++i)
      if (text[i] == '\n') line_starts_.push_back(i + 1);
  }

  // The literal of a value as written (empty for a value not read from this text).
  // Lines and start columns are 1-based; an end column counts the bytes before the
  // value's end on its line.
  std::string_view literal(const json::Value& v) const {
    if (v.line() == 0 || v.line() > line_starts_.size() || v.end_line() == 0 || v.end_line() > line_starts_.size())
      return {};
    const std::size_t start = line_starts_[v.line() - 1] + v.column() - 1;
    const std::size_t end = line_starts_[v.end_line() - 1] + v.end_column();
    if (start > end || end > text_.size()) return {};
    return text_.substr(start, end - start);
  }

  // A number written without fraction or exponent: a Python int, whatever its size.
  bool is_integer_literal(const json::Value& v) const {
    if (v.is_integer()) return true;
    if (v.kind() != json::Value::Kind::floating) return false;
    const std::string_view lit = literal(v);
    return !lit.empty() && lit.find_first_of(".eE") == std::string_view::npos;
  }

 private:
  std::string_view text_;
  std::vector<std::size_t> line_starts_;
};

}  // namespace vc::capi
