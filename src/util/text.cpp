#include "util/text.hpp"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/normalizer2.h>
#include <unicode/stringpiece.h>
#include <unicode/uchar.h>
#include <unicode/utypes.h>

#include <array>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

namespace vc::text {
namespace {

// ---------------------------------------------------------------------------
// ASCII tables. Every byte below 0x80 is a whole character, so these give the
// exact Unicode answers for ASCII without consulting ICU.

enum : std::uint8_t { kSpace = 1, kAlpha = 2, kDigit = 4 };

constexpr std::array<std::uint8_t, 128> make_class_table() {
  std::array<std::uint8_t, 128> t{};
  for (int c = 0x09; c <= 0x0D; ++c) t[c] = kSpace;  // TAB, LF, VT, FF, CR
  t[0x20] = kSpace;
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = kAlpha;
  for (int c = 'a'; c <= 'z'; ++c) t[c] = kAlpha;
  for (int c = '0'; c <= '9'; ++c) t[c] = kDigit;
  return t;
}
constexpr auto kClass = make_class_table();

constexpr std::array<char, 128> make_case_table(bool upper) {
  std::array<char, 128> t{};
  for (int c = 0; c < 128; ++c) {
    int m = c;
    if (upper && c >= 'a' && c <= 'z') m = c - 'a' + 'A';
    if (!upper && c >= 'A' && c <= 'Z') m = c - 'A' + 'a';
    t[c] = static_cast<char>(m);
  }
  return t;
}
constexpr auto kLower = make_case_table(false);
constexpr auto kUpper = make_case_table(true);

inline unsigned char byte_at(std::string_view s, std::size_t i) { return static_cast<unsigned char>(s[i]); }
inline bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

constexpr std::uint64_t kHighBits = 0x8080808080808080ull;

inline std::uint64_t load8(const void* p) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}

// ---------------------------------------------------------------------------
// ICU plumbing.

void check(UErrorCode ec) {
  if (U_SUCCESS(ec)) return;
  if (ec == U_MEMORY_ALLOCATION_ERROR) throw std::bad_alloc();
  // Missing ICU data or a misuse on our side: a broken invariant, not a user error.
  throw std::runtime_error(std::string("ICU failure: ") + u_errorName(ec));
}

// ICU addresses strings with 32-bit lengths.
icu::StringPiece piece(std::string_view s) {
  if (s.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
    throw std::length_error("text too long for ICU");
  return icu::StringPiece(s.data(), static_cast<std::int32_t>(s.size()));
}

// The root locale (""), never the process default: a Turkish default locale
// must not change how "I" lower-cases.
constexpr const char* kRootLocale = "";

void icu_lower(std::string_view s, std::string& out) {
  if (s.empty()) return;
  UErrorCode ec = U_ZERO_ERROR;
  icu::StringByteSink<std::string> sink(&out, static_cast<std::int32_t>(s.size()));
  icu::CaseMap::utf8ToLower(kRootLocale, 0, piece(s), sink, nullptr, ec);
  check(ec);
}

void icu_upper(std::string_view s, std::string& out) {
  if (s.empty()) return;
  UErrorCode ec = U_ZERO_ERROR;
  icu::StringByteSink<std::string> sink(&out, static_cast<std::int32_t>(s.size()));
  icu::CaseMap::utf8ToUpper(kRootLocale, 0, piece(s), sink, nullptr, ec);
  check(ec);
}

// Maps ASCII runs through `table` and hands each maximal run of non-ASCII
// bytes (always whole characters in valid UTF-8) to `non_ascii`. Only correct
// for mappings that need no context across the boundaries.
template <class NonAscii>
std::string map_by_runs(std::string_view s, const std::array<char, 128>& table, NonAscii non_ascii) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    std::size_t j = i;
    while (j < n && byte_at(s, j) < 0x80) ++j;
    if (j > i) {
      const std::size_t at = out.size();
      out.resize(at + (j - i));
      char* d = out.data() + at;
      for (std::size_t k = i; k < j; ++k) *d++ = table[byte_at(s, k)];
      i = j;
    }
    while (j < n && byte_at(s, j) >= 0x80) ++j;
    if (j > i) {
      non_ascii(s.substr(i, j - i), out);
      i = j;
    }
  }
  return out;
}

// U+03A3 GREEK CAPITAL LETTER SIGMA: in the root locale the only character
// whose lower-case mapping depends on its neighbours (the final-sigma rule).
constexpr std::string_view kCapitalSigma = "\xCE\xA3";
constexpr std::string_view kSmallSigma = "\xCF\x83";

std::string normalize(const icu::Normalizer2& form, std::string_view s) {
  // ASCII is unchanged by every normalisation form.
  if (is_ascii(s)) return std::string(s);
  const icu::StringPiece src = piece(s);
  UErrorCode ec = U_ZERO_ERROR;
  const bool already = form.isNormalizedUTF8(src, ec);
  check(ec);
  if (already) return std::string(s);
  std::string out;
  icu::StringByteSink<std::string> sink(&out, src.length());
  form.normalizeUTF8(0, src, sink, nullptr, ec);
  check(ec);
  return out;
}

// ICU's normaliser instances, fetched once per process. ICU builds them on first
// use under its own once-flag; holding them in a function-local static as well puts
// that first use under the C++ runtime's initialisation guard, which race checkers
// see (ICU's own atomics are invisible to them when ICU is not instrumented).
const icu::Normalizer2& normalizer(const icu::Normalizer2* (*get)(UErrorCode&)) {
  UErrorCode ec = U_ZERO_ERROR;
  const icu::Normalizer2* n = get(ec);
  check(ec);
  return *n;
}

const icu::Normalizer2& nfc_form() {
  static const icu::Normalizer2& form = normalizer(&icu::Normalizer2::getNFCInstance);
  return form;
}

const icu::Normalizer2& nfkd_form() {
  static const icu::Normalizer2& form = normalizer(&icu::Normalizer2::getNFKDInstance);
  return form;
}

// Fetched when the library loads, before any thread can call: ICU builds each
// instance under a once-flag that a waiting thread sleeps on, and a fork while
// another thread was building one would leave the child asleep forever. Should
// ICU fail here (its data missing), the first call tries again and reports it.
[[maybe_unused]] const bool forms_fetched_at_load = [] {
  try {
    nfc_form();
    nfkd_form();
    return true;
  } catch (...) {
    return false;
  }
}();

// White space test for the character starting at s[i]; sets `len` to its length.
inline bool white_space_at(std::string_view s, std::size_t i, std::size_t& len) {
  const unsigned char b = byte_at(s, i);
  if (b < 0x80) {
    len = 1;
    return (kClass[b] & kSpace) != 0;
  }
  std::size_t j = i;
  const char32_t c = next_code_point(s, j);
  len = j - i;
  return is_white_space(c);
}

}  // namespace

// ---------------------------------------------------------------------------
// Normalisation and case mapping.

std::string nfc(std::string_view s) { return normalize(nfc_form(), s); }
std::string nfkd(std::string_view s) { return normalize(nfkd_form(), s); }

std::string to_lower_per_char(std::string_view s) {
  return map_by_runs(s, kLower, [](std::string_view run, std::string& out) {
    // Apart from the capital sigma, root-locale lower-casing is context free, so
    // ICU may see a whole run; each sigma is mapped on its own, to σ.
    for (;;) {
      const std::size_t k = run.find(kCapitalSigma);
      icu_lower(run.substr(0, k), out);
      if (k == std::string_view::npos) break;
      out.append(kSmallSigma);
      run.remove_prefix(k + kCapitalSigma.size());
    }
  });
}

std::string to_lower(std::string_view s) {
  // The final-sigma rule looks across any characters, ASCII included, so a
  // string with a capital sigma goes to ICU whole. Without one, the string form
  // and the per-character form agree.
  if (s.find(kCapitalSigma) != std::string_view::npos) {
    std::string out;
    icu_lower(s, out);
    return out;
  }
  return to_lower_per_char(s);
}

std::string to_upper(std::string_view s) {
  // Root-locale upper-casing is context free.
  return map_by_runs(s, kUpper, [](std::string_view run, std::string& out) { icu_upper(run, out); });
}

// ---------------------------------------------------------------------------
// Character properties.

bool is_white_space(char32_t c) {
  if (c < 0x80) return (kClass[c] & kSpace) != 0;
  if (c > 0x10FFFF) return false;
  return u_isUWhiteSpace(static_cast<UChar32>(c));
}

bool is_alphabetic(char32_t c) {
  if (c < 0x80) return (kClass[c] & kAlpha) != 0;
  if (c > 0x10FFFF) return false;
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}

bool is_numeric(char32_t c) {
  if (c < 0x80) return (kClass[c] & kDigit) != 0;
  if (c > 0x10FFFF) return false;
  const auto gc = u_charType(static_cast<UChar32>(c));
  return gc == U_DECIMAL_DIGIT_NUMBER || gc == U_LETTER_NUMBER || gc == U_OTHER_NUMBER;
}

// ---------------------------------------------------------------------------
// White space.

std::string_view trim_start(std::string_view s) {
  std::size_t i = 0;
  std::size_t len = 0;
  while (i < s.size() && white_space_at(s, i, len)) i += len;
  return s.substr(i);
}

std::string_view trim_end(std::string_view s) {
  std::size_t end = s.size();
  while (end > 0) {
    std::size_t start = end - 1;
    while (start > 0 && is_continuation(byte_at(s, start))) --start;
    std::size_t len = 0;
    if (!white_space_at(s, start, len)) break;
    end = start;
  }
  return s.substr(0, end);
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

std::vector<std::string_view> split_white_space(std::string_view s) {
  std::vector<std::string_view> pieces;
  std::size_t i = 0;
  std::size_t len = 0;
  while (i < s.size()) {
    while (i < s.size() && white_space_at(s, i, len)) i += len;
    const std::size_t start = i;
    while (i < s.size() && !white_space_at(s, i, len)) i += len;
    if (i > start) pieces.push_back(s.substr(start, i - start));
  }
  return pieces;
}

std::string collapse_white_space(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  std::size_t len = 0;
  while (i < s.size()) {
    while (i < s.size() && white_space_at(s, i, len)) i += len;
    const std::size_t start = i;
    while (i < s.size() && !white_space_at(s, i, len)) i += len;
    if (i > start) {
      if (!out.empty()) out.push_back(' ');
      out.append(s.substr(start, i - start));
    }
  }
  return out;
}

// ---------------------------------------------------------------------------
// UTF-8.

char32_t next_code_point(std::string_view s, std::size_t& i) {
  const unsigned char b0 = byte_at(s, i);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  std::size_t len = 0;
  char32_t c = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    c = b0 & 0x1Fu;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    c = b0 & 0x0Fu;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    c = b0 & 0x07u;
  }
  // Input is promised to be valid; should it not be, stay inside the string
  // and move on one byte at a time.
  if (len == 0 || len > s.size() - i) {
    ++i;
    return 0xFFFD;
  }
  for (std::size_t k = 1; k < len; ++k) {
    const unsigned char b = byte_at(s, i + k);
    if (!is_continuation(b)) {
      ++i;
      return 0xFFFD;
    }
    c = (c << 6) | (b & 0x3Fu);
  }
  i += len;
  return c;
}

void append_utf8(std::string& out, char32_t c) {
  if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = 0xFFFD;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    const char b[2] = {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
    out.append(b, 2);
  } else if (c < 0x10000) {
    const char b[3] = {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
                       static_cast<char>(0x80 | (c & 0x3F))};
    out.append(b, 3);
  } else {
    const char b[4] = {static_cast<char>(0xF0 | (c >> 18)), static_cast<char>(0x80 | ((c >> 12) & 0x3F)),
                       static_cast<char>(0x80 | ((c >> 6) & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
    out.append(b, 4);
  }
}

std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (const char ch : s) n += !is_continuation(static_cast<unsigned char>(ch));
  return n;
}

std::string_view truncate_bytes(std::string_view s, std::size_t max_bytes) {
  if (s.size() <= max_bytes) return s;
  std::size_t end = max_bytes;
  while (end > 0 && is_continuation(byte_at(s, end))) --end;
  return s.substr(0, end);
}

std::string_view truncate_chars(std::string_view s, std::size_t max_chars) {
  std::size_t i = 0;
  for (std::size_t k = 0; k < max_chars && i < s.size(); ++k) {
    ++i;
    while (i < s.size() && is_continuation(byte_at(s, i))) ++i;
  }
  return s.substr(0, i);
}

bool is_ascii(std::string_view s) {
  const char* p = s.data();
  std::size_t n = s.size();
  for (; n >= 8; p += 8, n -= 8)
    if (load8(p) & kHighBits) return false;
  for (; n > 0; ++p, --n)
    if (static_cast<unsigned char>(*p) >= 0x80) return false;
  return true;
}

std::optional<std::string> utf8_error(ByteView bytes) {
  const std::uint8_t* p = bytes.data();
  const std::size_t n = bytes.size();
  const auto invalid = [](std::size_t len, std::size_t at) {
    return std::optional<std::string>("invalid utf-8 sequence of " + std::to_string(len) + " bytes from index " +
                                      std::to_string(at));
  };
  const auto incomplete = [](std::size_t at) {
    return std::optional<std::string>("incomplete utf-8 byte sequence from index " + std::to_string(at));
  };

  std::size_t i = 0;
  while (i < n) {
    const std::uint8_t b0 = p[i];
    if (b0 < 0x80) {
      ++i;
      while (n - i >= 8 && (load8(p + i) & kHighBits) == 0) i += 8;
      continue;
    }
    // Length of the sequence the lead byte announces, and the range its second
    // byte must fall in (narrower after E0, ED, F0 and F4: no overlong forms,
    // no surrogates, nothing above U+10FFFF).
    std::size_t len = 0;
    std::uint8_t lo = 0x80;
    std::uint8_t hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      len = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      len = 3;
      if (b0 == 0xE0) lo = 0xA0;
      if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      len = 4;
      if (b0 == 0xF0) lo = 0x90;
      if (b0 == 0xF4) hi = 0x8F;
    } else {
      return invalid(1, i);  // stray continuation byte, C0, C1, F5..FF
    }
    // The first bad byte ends the maximal invalid subpart; running out of input
    // before that makes the sequence incomplete.
    for (std::size_t k = 1; k < len; ++k) {
      if (i + k >= n) return incomplete(i);
      const std::uint8_t b = p[i + k];
      const bool ok = k == 1 ? (b >= lo && b <= hi) : is_continuation(b);
      if (!ok) return invalid(k, i);
    }
    i += len;
  }
  return std::nullopt;
}

}  // namespace vc::text
