/*
 * Unit tests for the codec helpers. They cover lowercase hex encoding, hex decoding with its exact
 * error messages, padded base64 checked against its size function and a round trip, and
 * little-endian 32-bit reads.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "util/codec.hpp"

using namespace vc;

TEST(Hex, EncodesLowercase) {
  const Bytes b = {0x00, 0xab, 0xff, 0x10};
  EXPECT_EQ(codec::hex_encode(b), "00abff10");
}

TEST(Hex, DecodesEitherCaseAndReportsTheFirstFault) {
  struct Case {
    std::string_view text;
    std::string error;  // empty: decodes
  };
  // Every case that decodes spells the bytes 00 ab ff in some mix of case, or is empty, so the
  // check below needs only those two expected encodings.
  const Case cases[] = {
      {"", ""},
      {"00AbfF", ""},
      {"abc", "Odd number of digits"},
      {"0g", "Invalid character 'g' at position 1"},
      {"abcg", "Invalid character 'g' at position 3"},
      {"zz0", "Odd number of digits"},  // the length is checked first
      {"0x12", "Invalid character 'x' at position 1"},
      {"1\n", "Invalid character '\\n' at position 1"},
      {"\xc3\xa9", "Invalid character '\xc3\x83' at position 0"},  // a byte shown as its Latin-1 character
  };
  for (const auto& c : cases) {
    auto r = codec::hex_decode(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(r.has_value()) << c.text;
      EXPECT_EQ(codec::hex_encode(*r), std::string(c.text.size() ? "00abff" : ""));
    } else {
      ASSERT_FALSE(r.has_value()) << c.text;
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

TEST(Base64, EncodesPaddedAndSizedExactly) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"\xff\xfe", "//4="}};
  for (const auto& [plain, encoded] : cases) {
    const std::string out = codec::base64_encode(as_bytes(plain));
    EXPECT_EQ(out, encoded);
    // The predicted size must match the real length for inputs of every length modulo 3.
    EXPECT_EQ(out.size(), codec::base64_encoded_size(plain.size()));
    auto back = codec::base64_decode(out);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(as_chars(*back), plain);
  }
}

// The first byte is the least significant; every bit of the high byte survives.
TEST(LittleEndian, ReadsFourBytesLowFirst) {
  static constexpr std::uint8_t kBytes[] = {0x78, 0x56, 0x34, 0x12, 0xff, 0x00, 0x80, 0xfe};
  // The static_assert requires read_le32 to be usable at compile time.
  static_assert(codec::read_le32(kBytes) == 0x12345678u);
  // Bytes ff 00 80 fe read as 0xfe8000ff, so the high byte 0xfe arrives with all its bits.
  EXPECT_EQ(codec::read_le32(kBytes + 4), 0xfe8000ffu);
}
