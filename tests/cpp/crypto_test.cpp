#include <cryptopp/sha.h>
#include <gtest/gtest.h>

#include "crypto.hpp"
#include "util/codec.hpp"

using namespace vc;

// RFC 5869 test cases 1 and 2 (the second has 80-byte inputs: multi-block HMAC messages).
TEST(Hkdf, Rfc5869Vectors) {
  {
    Bytes ikm(22, 0x0b), salt;
    for (std::uint8_t i = 0; i <= 0x0c; ++i) salt.push_back(i);
    const std::string info = "\xf0\xf1\xf2\xf3\xf4\xf5\xf6\xf7\xf8\xf9";
    std::uint8_t out[42];
    crypto::hkdf_sha256(ikm, salt, info, out, sizeof out);
    EXPECT_EQ(codec::hex_encode(ByteView(out, sizeof out)),
              "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
  }
  {
    Bytes ikm, salt;
    std::string info;
    for (int i = 0x00; i < 0x50; ++i) ikm.push_back(static_cast<std::uint8_t>(i));
    for (int i = 0x60; i < 0xb0; ++i) salt.push_back(static_cast<std::uint8_t>(i));
    for (int i = 0xb0; i < 0x100; ++i) info.push_back(static_cast<char>(i));
    std::uint8_t out[82];
    crypto::hkdf_sha256(ikm, salt, info, out, sizeof out);
    EXPECT_EQ(codec::hex_encode(ByteView(out, sizeof out)),
              "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c65e590e0"
              "9da3275600c2f09b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87");
  }
}

TEST(Digests, Sha256AndHmac) {
  EXPECT_EQ(codec::hex_encode(crypto::sha256(as_bytes("abc"))),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // RFC 4231 test case 2.
  EXPECT_EQ(codec::hex_encode(crypto::hmac_sha256(as_bytes("Jefe"), as_bytes("what do ya want for nothing?"))),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

// The blind-index builder as fact preparation and search use it: texts added in
// turn share one seen-set, and identifiers appended by the caller (LSH buckets)
// are kept as they are.
TEST(BlindIndexList, AppendsAcrossTextsAndKeepsCallerEntries) {
  const auto hex = [](std::string_view s) { return codec::hex_encode(crypto::sha256(as_bytes(s))); };
  crypto::BlindIndexList list;
  list.add_text("Cats cat");
  list.entries().push_back("bucket");
  list.entries().push_back("bucket");
  list.add_text("the CAT, the dogs");
  list.add_token("dogs");
  const std::vector<std::string> expected = {hex("cats"), hex("stem:cat"), hex("cat"), "bucket", "bucket",
                                             hex("the"),  hex("stem:the"), hex("dogs"), hex("stem:dog")};
  EXPECT_EQ(std::move(list).take(), expected);
  EXPECT_EQ(crypto::generate_blind_indices("Cats cat"),
            (std::vector<std::string>{hex("cats"), hex("stem:cat"), hex("cat")}));
}

TEST(Tokenize, ViewsIntoTheLowerCasedText) {
  std::string lowered;
  const auto tokens = crypto::tokenize("Don't STOP--x \xC3\x89T\xC3\x89 a1", lowered);
  EXPECT_EQ(lowered, "don't stop--x \xC3\xA9t\xC3\xA9 a1");
  EXPECT_EQ(tokens, (std::vector<std::string_view>{"don", "stop", "\xC3\xA9t\xC3\xA9", "a1"}));
  for (std::string_view t : tokens) EXPECT_TRUE(t.data() >= lowered.data() && t.data() < lowered.data() + lowered.size());
}

// One-block and streaming SHA-256 agree at every length around the block limit.
TEST(Digests, Sha256ShortAndLongMessages) {
  std::string m;
  for (std::size_t n = 0; n <= 130; ++n, m.push_back(static_cast<char>('a' + n % 26))) {
    std::uint8_t expected[32];
    CryptoPP::SHA256().CalculateDigest(expected, reinterpret_cast<const CryptoPP::byte*>(m.data()), m.size());
    EXPECT_EQ(codec::hex_encode(crypto::sha256(as_bytes(m))), codec::hex_encode(ByteView(expected, 32))) << n;
  }
}
