#include "memory_types.hpp"

#include <span>

#include "util/text.hpp"

namespace vc::memory_types {

namespace {

constexpr char fold_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The index of the name that the trimmed, ASCII-folded `s` spells, if any. Names
// are lower-case ASCII, so a byte outside ASCII never matches and nothing else
// needs folding.
std::optional<std::size_t> lenient_index(std::string_view s, std::span<const std::string_view> names) {
  const std::string_view key = text::trim(s);
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string_view n = names[i];
    if (n.size() != key.size()) continue;
    std::size_t k = 0;
    while (k < n.size() && fold_ascii(key[k]) == n[k]) ++k;
    if (k == n.size()) return i;
  }
  return std::nullopt;
}

template <class E, std::size_t N>
E lenient(std::string_view s, const std::array<std::string_view, N>& names, E fallback) {
  const auto i = lenient_index(s, names);
  return i ? static_cast<E>(*i) : fallback;
}

}  // namespace

std::optional<MemoryTypeV1> memory_type_from_name(std::string_view s) {
  for (std::size_t i = 0; i < kMemoryTypeNames.size(); ++i) {
    if (kMemoryTypeNames[i] == s) return static_cast<MemoryTypeV1>(i);
  }
  return std::nullopt;
}

MemoryTypeV1 parse_type_lenient(std::string_view s) {
  return lenient(s, kMemoryTypeNames, MemoryTypeV1::Claim);
}

MemorySource parse_source_lenient(std::string_view s) {
  return lenient(s, kMemorySourceNames, MemorySource::UserInferred);
}

PinStatus parse_pin_status_lenient(std::string_view s) {
  return lenient(s, kPinStatusNames, PinStatus::Unpinned);
}

std::vector<std::string> get_valid_memory_types() {
  return {kMemoryTypeNames.begin(), kMemoryTypeNames.end()};
}

PyValue get_type_to_category() {
  PyDict map;
  map.reserve(kMemoryTypeNames.size());
  for (std::size_t i = 0; i < kMemoryTypeNames.size(); ++i) {
    map.emplace_back(std::string(kMemoryTypeNames[i]), std::string(kTypeCategoryKeys[i]));
  }
  return map;
}

std::optional<std::string> py_map_type_to_category(std::string_view value) {
  const auto t = memory_type_from_name(value);
  if (!t) return std::nullopt;
  return std::string(category_key(*t));
}

bool py_is_valid_memory_type(std::string_view value) { return memory_type_from_name(value).has_value(); }

std::string parse_memory_type_v1(std::string_view s) { return std::string(name(parse_type_lenient(s))); }
std::string parse_memory_source(std::string_view s) { return std::string(name(parse_source_lenient(s))); }
std::string parse_pin_status(std::string_view s) { return std::string(name(parse_pin_status_lenient(s))); }

}  // namespace vc::memory_types
