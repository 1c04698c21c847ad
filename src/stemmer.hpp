// The Porter suffix-stripping stemmer (M. F. Porter, 1980), exactly as first
// published: step tables in their original order, "abli" (not the later
// "bli"), no "logi" rule, the first matching suffix of a step decides.
//
// Blind indices hash every token's stem, so the stems must be identical on
// every client: this is not the "Porter2"/Snowball stemmer, nor any variant
// with irregular-form tables.
//
// Entry points: `stem_in_place` and `stem`, for lower-case ASCII tokens of 3 bytes or
// more. The step tables are grouped by last letter, so the first matching suffix is
// found without scanning the whole step.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vc::stemmer {

// Stems a lower-case token in place and returns its new length (never longer
// than `len`). A token shorter than 3 bytes, or holding any byte other than
// 'a'..'z' (digits, upper case, non-ASCII letters), is left as it is.
std::size_t stem_in_place(char* word, std::size_t len);

// The stem of a lower-case token.
std::string stem(std::string_view token);

}  // namespace vc::stemmer
