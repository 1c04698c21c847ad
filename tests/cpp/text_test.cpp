// Unicode text services. ICU's UTF-16 API serves as the oracle for the
// UTF-8 code, its ASCII tables and its run splitting.
#include "util/text.hpp"

#include <gtest/gtest.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <cstdint>
#include <cstdio>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vc::text {
namespace {

// Converts UTF-8 to ICU's UTF-16 string for the oracle; the length is cast to int32, so inputs
// must stay under 2^31 bytes.
icu::UnicodeString u16(std::string_view s) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<std::int32_t>(s.size())));
}
std::string u8(const icu::UnicodeString& u) {
  std::string out;
  u.toUTF8String(out);
  return out;
}
std::string oracle_lower(std::string_view s) { return u8(u16(s).toLower(icu::Locale::getRoot())); }
std::string oracle_upper(std::string_view s) { return u8(u16(s).toUpper(icu::Locale::getRoot())); }
// A failed ICU status is recorded as a test failure, but the helper still returns whatever
// normalize produced.
std::string oracle_normalize(const icu::Normalizer2* form, std::string_view s) {
  UErrorCode ec = U_ZERO_ERROR;
  icu::UnicodeString out = form->normalize(u16(s), ec);
  EXPECT_TRUE(U_SUCCESS(ec));
  return u8(out);
}

// Encodes one code point through the code under test; a surrogate such as 0xD800 comes out as the
// three bytes of U+FFFD.
std::string utf8(char32_t c) {
  std::string s;
  append_utf8(s, c);
  return s;
}

// At least four hex digits: 0x41 prints as U+0041, 0x10FFFF as U+10FFFF.
std::string hex(char32_t c) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(c));
  return buf;
}

// True for the 1,112,064 scalar values: every code point up to 0x10FFFF except the 2,048
// surrogates, which UTF-8 cannot carry.
bool is_scalar(char32_t c) { return c < 0xD800 || (c > 0xDFFF && c <= 0x10FFFF); }

// ---------------------------------------------------------------------------

TEST(Text, AsciiFastPathsMatchIcu) {
  // All 128 ASCII bytes, NUL included, go into one string, so every entry of the ASCII tables is
  // compared at once.
  std::string all;
  for (int c = 0; c < 128; ++c) all.push_back(static_cast<char>(c));
  UErrorCode ec = U_ZERO_ERROR;
  EXPECT_EQ(nfc(all), oracle_normalize(icu::Normalizer2::getNFCInstance(ec), all));
  EXPECT_EQ(nfkd(all), oracle_normalize(icu::Normalizer2::getNFKDInstance(ec), all));
  EXPECT_EQ(nfc(all), all);
  EXPECT_EQ(to_lower(all), oracle_lower(all));
  EXPECT_EQ(to_lower_per_char(all), oracle_lower(all));
  EXPECT_EQ(to_upper(all), oracle_upper(all));
}

TEST(Text, Normalization) {
  struct Case {
    std::string_view in, nfc, nfkd;
  };
  // NFC composes only canonical pairs, while NFKD also breaks up compatibility forms: the
  // full-width letters and the fi ligature survive NFC but not NFKD, and the Angstrom sign is
  // replaced even by NFC. For canonical order the dot below (class 220) moves before the dot above
  // (230).
  const Case cases[] = {
      {"", "", ""},
      {"plain", "plain", "plain"},
      {"e\u0301", "\u00E9", "e\u0301"},
      {"caf\u00E9!", "caf\u00E9!", "cafe\u0301!"},
      {"\uFF21\uFF22\uFF43\uFF11", "\uFF21\uFF22\uFF43\uFF11", "ABc1"},  // full-width
      {"\uFB01x", "\uFB01x", "fix"},                                     // compatibility ligature
      {"\u212B", "\u00C5", "A\u030A"},                                   // singleton
      {"q\u0307\u0323", "q\u0323\u0307", "q\u0323\u0307"},               // canonical order
      {"\uD55C", "\uD55C", "\u1112\u1161\u11AB"},                        // Hangul
      {"x\u0301y", "x\u0301y", "x\u0301y"},                              // no composite exists
  };
  for (const auto& c : cases) {
    EXPECT_EQ(nfc(c.in), c.nfc) << c.in;
    EXPECT_EQ(nfkd(c.in), c.nfkd) << c.in;
  }
}

TEST(Text, CaseMapping) {
  struct Case {
    std::string_view in, lower, lower_per_char, upper;
  };
  // to_lower applies the final-sigma rule, giving U+03C2 for a capital sigma with a cased letter
  // before it and none after, skipping case-ignorables; to_lower_per_char maps each character
  // alone and always gives U+03C3. Some rows grow the text: U+0130 lowers to two code points and
  // the sharp s uppers to SS.
  const Case cases[] = {
      {"Hello, World! 09", "hello, world! 09", "hello, world! 09", "HELLO, WORLD! 09"},
      {"I", "i", "i", "I"},  // root locale, not Turkish
      {"\u0130", "i\u0307", "i\u0307", "\u0130"},
      {"\u03A3\u0391\u03A3", "\u03C3\u03B1\u03C2", "\u03C3\u03B1\u03C3", "\u03A3\u0391\u03A3"},
      {"\u03A3", "\u03C3", "\u03C3", "\u03A3"},                       // no cased letter before
      {"A\u03A3", "a\u03C2", "a\u03C3", "A\u03A3"},                   // ASCII letter is context
      {"\u0391\u03A3'.", "\u03B1\u03C2'.", "\u03B1\u03C3'.", "\u0391\u03A3'."},  // ignorables after
      {"\u0391\u03A3'B", "\u03B1\u03C3'b", "\u03B1\u03C3'b", "\u0391\u03A3'B"},  // cased after
      {"Stra\u00DFe", "stra\u00DFe", "stra\u00DFe", "STRASSE"},
      {"\uFB03 \u0149", "\uFB03 \u0149", "\uFB03 \u0149", "FFI \u02BCN"},
      {"\u01C5\u212A", "\u01C6k", "\u01C6k", "\u01C4\u212A"},
      {"\U00010400x", "\U00010428x", "\U00010428x", "\U00010400X"},  // Deseret, 4 bytes
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_lower(c.in), c.lower) << c.in;
    EXPECT_EQ(to_lower_per_char(c.in), c.lower_per_char) << c.in;
    EXPECT_EQ(to_upper(c.in), c.upper) << c.in;
  }
}

// Every scalar value, alone and between ASCII neighbours (cased letters,
// case-ignorables, spaces), checks the splitting into ASCII and non-ASCII runs
// and the claim that only the capital sigma needs context.
TEST(Text, CaseMappingOfEveryCharacterMatchesIcu) {
  // 'A' and 'b' are cased letters, the apostrophe and full stop are case-ignorable and the space
  // is neither, so every character meets each kind of context.
  constexpr std::string_view kNeighbours = "A'. b";
  // The first pass concatenates bare scalars; the second puts one neighbour after each, cycling A,
  // apostrophe, full stop, space, b.
  for (const bool interleave : {false, true}) {
    std::string s;
    std::string per_char;
    std::size_t k = 0;
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
      if (!is_scalar(c)) continue;
      const std::string ch = utf8(c);
      s += ch;
      // The expectation lowers each piece alone, which is exactly the no-context promise of
      // to_lower_per_char.
      per_char += oracle_lower(ch);
      if (interleave) {
        const char n = kNeighbours[k++ % kNeighbours.size()];
        s.push_back(n);
        per_char += oracle_lower(std::string_view(&n, 1));
      }
    }
    // EXPECT_TRUE on the comparison keeps a failure from printing both multi-megabyte strings.
    EXPECT_TRUE(to_lower(s) == oracle_lower(s)) << interleave;
    EXPECT_TRUE(to_upper(s) == oracle_upper(s)) << interleave;
    EXPECT_TRUE(to_lower_per_char(s) == per_char) << interleave;
  }
}

TEST(Text, WhiteSpaceIsExactlyTheUnicodeSet) {
  // The 25 White_Space code points: five controls from tab to carriage return, space, NEL, the
  // no-break and ogham spaces, the eleven spaces U+2000 to U+200A, both separators, three more
  // spaces.
  const auto expected = [](char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
  };
  // The loop runs one past U+10FFFF, so an out-of-range value must be refused too; ASSERT stops at
  // the first mismatch.
  for (char32_t c = 0; c <= 0x110000; ++c) ASSERT_EQ(is_white_space(c), expected(c)) << hex(c);
}

TEST(Text, AlphabeticAndNumericAgreeWithIcu) {
  // Numeric means general category Nd, Nl or No.
  const auto numeric = [](char32_t c) {
    const auto mask = U_GC_ND_MASK | U_GC_NL_MASK | U_GC_NO_MASK;
    return (U_GET_GC_MASK(static_cast<UChar32>(c)) & mask) != 0;
  };
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    ASSERT_EQ(is_alphabetic(c), static_cast<bool>(u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC)))
        << hex(c);
    ASSERT_EQ(is_numeric(c), numeric(c)) << hex(c);
  }
  EXPECT_FALSE(is_alphabetic(0x110000));
  EXPECT_FALSE(is_numeric(0x110000));
}

TEST(Text, PropertyExamples) {
  struct Case {
    char32_t c;
    bool space, alpha, numeric;
  };
  const Case cases[] = {
      {U' ', true, false, false},      {U'\u00A0', true, false, false}, {U'\u3000', true, false, false},
      {U'\u200B', false, false, false}, {U'\u00E9', false, true, false}, {U'\u4E2D', false, true, false},
      {U'_', false, false, false},      {U'\'', false, false, false},    {U'7', false, false, true},
      {U'\u00B2', false, false, true},   // No
      {U'\u216B', false, true, true},    // Nl (Roman numerals are also Alphabetic)
      {U'\u0663', false, false, true},   // Nd
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_white_space(c.c), c.space) << hex(c.c);
    EXPECT_EQ(is_alphabetic(c.c), c.alpha) << hex(c.c);
    EXPECT_EQ(is_numeric(c.c), c.numeric) << hex(c.c);
    EXPECT_EQ(is_alphanumeric(c.c), c.alpha || c.numeric);
  }
}

TEST(Text, TrimSplitCollapse) {
  struct Case {
    std::string_view in, trimmed, start, end;
    std::vector<std::string_view> pieces;
  };
  // Each row gives the input, the trim, trim_start and trim_end results and the split pieces;
  // multi-byte spaces such as U+00A0 and U+2028 act like ASCII ones at the ends and between words.
  const Case cases[] = {
      {"", "", "", "", {}},
      {"\t\n\v\f\r \u0085\u2028", "", "", "", {}},
      {"  a  b  ", "a  b", "a  b  ", "  a  b", {"a", "b"}},
      {"\u00A0\u3000x\u2028y\u0085", "x\u2028y", "x\u2028y\u0085", "\u00A0\u3000x\u2028y", {"x", "y"}},
      {"\u00E9\u00A0\u00E9", "\u00E9\u00A0\u00E9", "\u00E9\u00A0\u00E9", "\u00E9\u00A0\u00E9", {"\u00E9", "\u00E9"}},
      {"x\u200By", "x\u200By", "x\u200By", "x\u200By", {"x\u200By"}},  // ZWSP is not white space
      {"\u1680a\u205F\u202Fb\u2000\u200Ac\u2029", "a\u205F\u202Fb\u2000\u200Ac",
       "a\u205F\u202Fb\u2000\u200Ac\u2029", "\u1680a\u205F\u202Fb\u2000\u200Ac", {"a", "b", "c"}},
      {"\u4E2D", "\u4E2D", "\u4E2D", "\u4E2D", {"\u4E2D"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim_start(c.in), c.start) << c.in;
    EXPECT_EQ(trim_end(c.in), c.end) << c.in;
    EXPECT_EQ(trim(c.in), c.trimmed) << c.in;
    EXPECT_EQ(split_white_space(c.in), c.pieces) << c.in;
    std::string joined;
    // The expected collapse joins the pieces with one ASCII space: {a, b} gives "a b", and no
    // pieces give the empty string.
    for (const auto p : c.pieces) joined.append(joined.empty() ? "" : " ").append(p);
    EXPECT_EQ(collapse_white_space(c.in), joined) << c.in;
  }
}

TEST(Text, Utf8EncodingRoundTripsEveryScalar) {
  struct Case {
    char32_t c;
    std::string_view bytes;
  };
  // Pairs on each side of a length change: 0x7F and 0x80 go from one to two bytes, 0x7FF and 0x800
  // to three, 0xFFFF and 0x10000 to four.
  const Case cases[] = {
      {0x00, std::string_view("\0", 1)}, {0x7F, "\x7F"}, {0x80, "\xC2\x80"}, {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"}, {0xFFFF, "\xEF\xBF\xBF"}, {0x10000, "\xF0\x90\x80\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"}, {0xD800, "\xEF\xBF\xBD"},  // not a scalar: U+FFFD
  };
  for (const auto& c : cases) EXPECT_EQ(utf8(c.c), c.bytes) << hex(c.c);

  // Every scalar in order: 128 one-byte, 1,920 two-byte, 61,440 three-byte and 1,048,576 four-byte
  // characters, 4,382,592 bytes in all.
  std::string all;
  std::size_t count = 0;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (!is_scalar(c)) continue;
    append_utf8(all, c);
    ++count;
  }
  EXPECT_EQ(utf8_error(as_bytes(all)), std::nullopt);
  EXPECT_EQ(char_count(all), count);
  // next_code_point decodes at i and moves i past the character, so after the last scalar i must
  // sit exactly at the end.
  std::size_t i = 0;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (is_scalar(c)) {
      ASSERT_EQ(next_code_point(all, i), c);
    }
  }
  EXPECT_EQ(i, all.size());
}

TEST(Text, TruncationKeepsWholeCharacters) {
  const std::string_view s = "a\u00E9\u4E2D\U0001F600";  // 1 + 2 + 3 + 4 bytes
  // The longest prefix ending on a character boundary, with starts at 0, 1, 3, 6 and 10: max 5
  // gives 3 because the Chinese character needs bytes 3 to 5, and max 11 gives all 10 bytes.
  const std::size_t by_bytes[] = {0, 1, 1, 3, 3, 3, 6, 6, 6, 6, 10, 10};
  for (std::size_t max = 0; max < std::size(by_bytes); ++max)
    EXPECT_EQ(truncate_bytes(s, max), s.substr(0, by_bytes[max])) << max;
  // Entry n is the byte length of the first n characters; asking for more than four gives the
  // whole string.
  const std::size_t by_chars[] = {0, 1, 3, 6, 10, 10};
  for (std::size_t max = 0; max < std::size(by_chars); ++max)
    EXPECT_EQ(truncate_chars(s, max), s.substr(0, by_chars[max])) << max;
  EXPECT_EQ(char_count(s), 4u);
}

TEST(Text, IsAscii) {
  // Seventeen bytes, so the 0x80 byte is tried at every offset, including the single byte after
  // the first sixteen.
  const std::string base(17, 'a');
  EXPECT_TRUE(is_ascii(base));
  EXPECT_TRUE(is_ascii(""));
  for (std::size_t at = 0; at < base.size(); ++at) {
    std::string s = base;
    s[at] = '\x80';
    EXPECT_FALSE(is_ascii(s)) << at;
  }
}

TEST(Text, Utf8Errors) {
  // n is the length of the bad sequence: 1 when the first byte already fails, otherwise the
  // well-formed prefix before the breaking byte, as E1 80 then A gives 2; incomplete(at) is for
  // input that ends inside a sequence.
  const auto invalid = [](int n, int at) {
    return "invalid utf-8 sequence of " + std::to_string(n) + " bytes from index " + std::to_string(at);
  };
  const auto incomplete = [](int at) { return "incomplete utf-8 byte sequence from index " + std::to_string(at); };
  struct Case {
    std::string bytes;
    std::optional<std::string> error;
  };
  // Escapes are split from a following letter, as in "\xC2" "A", because C++ would otherwise read
  // A as one more hex digit. E0 80 is invalid rather than incomplete since E0 may only be followed
  // by A0 to BF.
  const Case cases[] = {
      {"", std::nullopt},
      {"long enough ASCII to use whole words", std::nullopt},
      {"a\u00E9\u4E2D\U0001F600 \xED\x9F\xBF\xEE\x80\x80\xF4\x8F\xBF\xBF", std::nullopt},  // edges of the ranges
      {"\x80", invalid(1, 0)},                   // stray continuation byte
      {"abc\xC0\x80", invalid(1, 3)},            // C0 never starts a sequence
      {"\xC1\xBF", invalid(1, 0)},
      {"\xF5\x80\x80\x80", invalid(1, 0)},
      {"\xFF", invalid(1, 0)},
      {"\xC2" "A", invalid(1, 0)},
      {"\xE0\x9F\xBF", invalid(1, 0)},           // overlong
      {"\xF0\x8F\xBF\xBF", invalid(1, 0)},       // overlong
      {"\xED\xA0\x80", invalid(1, 0)},           // surrogate
      {"\xF4\x90\x80\x80", invalid(1, 0)},       // above U+10FFFF
      {"\xE1\x80" "A", invalid(2, 0)},
      {"\xF0\x90\x80" "A", invalid(3, 0)},
      {"\xF0\x90" "AA", invalid(2, 0)},
      {"\xC3\xA9\x80", invalid(1, 2)},           // index counts bytes
      {std::string(17, 'a') + "\xFF" + std::string(8, 'a'), invalid(1, 17)},
      {"\xE0\x80", invalid(1, 0)},               // bad before the end
      {"\xE0", incomplete(0)},
      {"\xE2\x82", incomplete(0)},
      {"ab\xF0\x9F\x98", incomplete(2)},
      {"0123456789\xC3", incomplete(10)},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_error(as_bytes(c.bytes)), c.error) << c.bytes;
}

}  // namespace
}  // namespace vc::text
