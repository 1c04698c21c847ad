// Unicode text services over UTF-8, backed by ICU, with all-ASCII fast paths
// that produce the same bytes without calling into ICU.
//
// Inputs are valid UTF-8 (str arguments from Python always are); outputs are
// valid UTF-8.
//
// Contents: NFC and NFKD, lower and upper casing, the White_Space, Alphabetic and
// Numeric properties, trimming and splitting at White_Space, UTF-8 checks and
// truncation at a character boundary.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/types.hpp"

namespace vc::text {

// Normalisation forms.
std::string nfc(std::string_view s);
std::string nfkd(std::string_view s);

// Full Unicode lower-casing of a whole string (Unicode default case conversion,
// final-sigma rule applied; "İ" becomes "i" + U+0307).
std::string to_lower(std::string_view s);
// Full lower-casing of each character on its own, without context (no final
// sigma: "Σ" always becomes "σ").
std::string to_lower_per_char(std::string_view s);
// Full Unicode upper-casing ("ß" becomes "SS").
std::string to_upper(std::string_view s);

// Character properties.
bool is_white_space(char32_t c);   // White_Space
bool is_alphabetic(char32_t c);    // Alphabetic
bool is_numeric(char32_t c);       // general category Nd, Nl or No
inline bool is_alphanumeric(char32_t c) { return is_alphabetic(c) || is_numeric(c); }

// White_Space trimming, splitting and collapsing.
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);
// The pieces between runs of White_Space (no empty pieces).
std::vector<std::string_view> split_white_space(std::string_view s);
// Every run of White_Space becomes one U+0020; leading and trailing runs go.
std::string collapse_white_space(std::string_view s);

// UTF-8 decoding of valid input: the code point at s[i] (i < s.size()),
// advancing i. Should the bytes be malformed after all, it never reads past the
// end: it returns U+FFFD and advances by one byte.
char32_t next_code_point(std::string_view s, std::size_t& i);
// Appends the UTF-8 form of c; a surrogate or a value above U+10FFFF appends U+FFFD.
void append_utf8(std::string& out, char32_t c);
// Number of characters (code points).
std::size_t char_count(std::string_view s);
// The longest prefix of at most max_bytes bytes that does not split a character.
std::string_view truncate_bytes(std::string_view s, std::size_t max_bytes);
// The prefix of at most max_chars characters.
std::string_view truncate_chars(std::string_view s, std::size_t max_chars);

// Checks bytes of unknown origin. On failure, the description of the first
// invalid sequence: "invalid utf-8 sequence of N bytes from index I" or
// "incomplete utf-8 byte sequence from index I" (N is the length of the maximal
// invalid subpart, as the Unicode standard counts it).
std::optional<std::string> utf8_error(ByteView bytes);

bool is_ascii(std::string_view s);

}  // namespace vc::text
