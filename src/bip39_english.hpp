// The BIP-39 English word list.
#pragma once

#include <algorithm>
#include <array>
#include <string_view>

namespace vc::bip39 {

extern const std::array<std::string_view, 2048> kEnglishWords;

// The word's index in the list (exact, case-sensitive), or -1.
int english_index(std::string_view word);

}  // namespace vc::bip39
