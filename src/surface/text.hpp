// Compile-time text, shared by every frame that expands the registration table: fixed
// strings, text built by a writer at compile time, a row's parameter list, docstrings
// with their text signature, and a row's named result. No Python here.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

namespace vc::surface {

template <std::size_t N>
struct FixedString {
  char data[N]{};
  constexpr FixedString() = default;
  constexpr FixedString(const char (&s)[N]) { std::copy_n(s, N, data); }
  static constexpr std::size_t length = N - 1;
  constexpr std::string_view view() const { return std::string_view(data, N - 1); }
};

template <std::size_t A, std::size_t B>
constexpr FixedString<A + B - 1> operator+(const FixedString<A>& a, const FixedString<B>& b) {
  FixedString<A + B - 1> out;
  std::copy_n(a.data, A - 1, out.data);
  std::copy_n(b.data, B, out.data + A - 1);
  return out;
}

// Writes text into a buffer, or only counts it when there is none: a compile-time
// text is built by running the same writer twice (length, then characters).
struct Sink {
  char* out = nullptr;
  std::size_t n = 0;
  constexpr void put(std::string_view s) {
    for (char c : s) {
      if (out) out[n] = c;
      ++n;
    }
  }
};

// The NUL-terminated text written by Writer::write(Sink&), built at compile time.
template <class Writer>
struct BuiltText {
  static constexpr std::size_t length = [] {
    Sink s;
    Writer::write(s);
    return s.n;
  }();
  static constexpr std::array<char, length + 1> value = [] {
    std::array<char, length + 1> text{};
    Sink s{text.data()};
    Writer::write(s);
    return text;
  }();
  static constexpr const char* c_str() { return value.data(); }
};

constexpr std::string_view trim_spaces(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// string_view::find by hand: GCC 12 with UBSan's null and nonnull-attribute checks no longer
// evaluates libstdc++'s find (it goes through char_traits::find and memchr) as a constant.
constexpr std::size_t find_char(std::string_view s, char c) {
  for (std::size_t i = 0; i < s.size(); ++i)
    if (s[i] == c) return i;
  return std::string_view::npos;
}
constexpr bool same_text(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return false;
  return true;
}
constexpr bool ends_with_text(std::string_view s, std::string_view end) {
  return s.size() >= end.size() && same_text(s.substr(s.size() - end.size()), end);
}
constexpr std::size_t find_text(std::string_view s, std::string_view needle) {
  for (std::size_t i = 0; i + needle.size() <= s.size(); ++i)
    if (same_text(s.substr(i, needle.size()), needle)) return i;
  return std::string_view::npos;
}

// A row's parameter text: "a, b=1" and, after an optional " -> ", the name of the
// result for the stub.
constexpr std::string_view params_part(std::string_view s) {
  const std::size_t arrow = find_text(s, "->");
  return trim_spaces(arrow == std::string_view::npos ? s : s.substr(0, arrow));
}
constexpr std::string_view result_part(std::string_view s) {
  const std::size_t arrow = find_text(s, "->");
  return arrow == std::string_view::npos ? std::string_view() : trim_spaces(s.substr(arrow + 2));
}

constexpr std::size_t count_params(std::string_view s) {
  if (s.empty()) return 0;
  std::size_t n = 1;
  for (char c : s)
    if (c == ',') ++n;
  return n;
}

struct ParamInfo {
  std::string_view name;
  std::string_view default_text;  // empty when the parameter is required
  bool has_default = false;
  // A record's JSON text named in the list ("prepared_json: PreparedFactJson"): the
  // stub's annotation in place of str; empty for the annotation of the C++ type.
  std::string_view annotation{};
};

template <FixedString Params>
struct ParamList {
  static constexpr std::string_view text = params_part(Params.view());
  static constexpr std::size_t size = count_params(text);
  static constexpr std::array<ParamInfo, size> items = [] {
    std::array<ParamInfo, size> out{};
    std::string_view rest = text;
    for (std::size_t i = 0; i < size; ++i) {
      std::size_t comma = find_char(rest, ',');
      std::string_view piece = trim_spaces(rest.substr(0, comma));
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
      std::size_t eq = find_char(piece, '=');
      if (eq == std::string_view::npos) {
        out[i] = ParamInfo{piece, {}, false};
      } else {
        out[i] = ParamInfo{trim_spaces(piece.substr(0, eq)), trim_spaces(piece.substr(eq + 1)), true};
      }
      const std::size_t colon = find_char(out[i].name, ':');
      if (colon != std::string_view::npos) {
        out[i].annotation = trim_spaces(out[i].name.substr(colon + 1));
        out[i].name = trim_spaces(out[i].name.substr(0, colon));
      }
    }
    return out;
  }();
  // The list as the text signature shows it: names and defaults, no annotations.
  static constexpr void write(Sink& s) {
    for (std::size_t i = 0; i < size; ++i) {
      if (i > 0) s.put(", ");
      s.put(items[i].name);
      if (items[i].has_default) {
        s.put("=");
        s.put(items[i].default_text);
      }
    }
  }
};

// "name(params)\n--\n\n" followed by the docstring body; a method's text
// signature starts with "$self, /" (the interpreter drops it from the signature).
template <FixedString Name, FixedString Params, FixedString Body, bool Method = false>
struct DocString {
  static constexpr void write(Sink& s) {
    s.put(Name.view());
    s.put("(");
    if constexpr (Method) s.put(ParamList<Params>::size == 0 ? "$self, /" : "$self, /, ");
    ParamList<Params>::write(s);
    s.put(")\n--\n\n");
    s.put(Body.view());
  }
  static constexpr const char* c_str() { return BuiltText<DocString>::c_str(); }
};

// Writes the annotation of a result: the one its C++ type gives, unless the row
// names it after the arrow. A name ending in "Json" is a record alias of str and
// takes the place of str ("str | None" becomes "PinIntentJson | None"); any other
// name replaces an untyped (PyValue) annotation.
constexpr bool is_json_alias(std::string_view name) {
  for (char c : name)
    if (c == ' ' || c == '[' || c == '|' || c == ',') return false;
  return name.size() > 4 && ends_with_text(name, "Json");
}
constexpr bool valid_result_name(std::string_view computed, std::string_view named) {
  if (named.empty()) return true;
  if (is_json_alias(named))
    return same_text(computed, "str") || same_text(computed, "str | None") || same_text(computed, "list[str]");
  return same_text(computed, "Any");
}
// A parameter may be named with a record alias, or aliases joined by " | ", in place
// of str ("ClaimJson | MemoryClaimV1Json").
constexpr bool is_json_alias_union(std::string_view name) {
  while (!name.empty()) {
    const std::size_t bar = find_char(name, '|');
    if (!is_json_alias(trim_spaces(name.substr(0, bar)))) return false;
    name = bar == std::string_view::npos ? std::string_view() : name.substr(bar + 1);
  }
  return true;
}
constexpr bool valid_param_name(std::string_view computed, std::string_view named) {
  return is_json_alias_union(named) && (same_text(computed, "str") || same_text(computed, "str | None"));
}
constexpr void write_result(Sink& s, std::string_view computed, std::string_view named) {
  if (named.empty()) return s.put(computed);
  if (!is_json_alias_union(named)) return s.put(named);
  const std::size_t at = find_text(computed, "str");
  s.put(computed.substr(0, at));
  s.put(named);
  s.put(computed.substr(at + 3));
}

}  // namespace vc::surface
