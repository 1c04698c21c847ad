// The shared hash machinery (util/hash.hpp) against the published vectors, and
// the hand-driven SHA-256 block paths against Crypto++'s streaming objects at
// every length around the block limits.
#include <cryptopp/hkdf.h>
#include <cryptopp/hmac.h>
#include <cryptopp/pwdbased.h>
#include <cryptopp/sha.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/codec.hpp"
#include "util/hash.hpp"

using namespace vc;

namespace {

std::string hex(ByteView b) { return codec::hex_encode(b); }

Bytes repeat(std::uint8_t byte, std::size_t n) { return Bytes(n, byte); }

Bytes range(int first, int end) {
  Bytes out;
  for (int i = first; i < end; ++i) out.push_back(static_cast<std::uint8_t>(i));
  return out;
}

// n bytes counting up from `first` (modulo 256).
Bytes counting(std::size_t n, std::size_t first = 0) {
  Bytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(first + i);
  return out;
}

// A message of n bytes that is not all one value.
std::string pattern(std::size_t n) {
  std::string m;
  for (std::size_t i = 0; i < n; ++i) m.push_back(static_cast<char>('a' + i % 26));
  return m;
}

}  // namespace

// FIPS 180-4 examples (one block, two blocks, a 448-bit message that pads into a
// second block) and the million-'a' message.
TEST(Sha256, PublishedVectors) {
  const struct {
    std::string message;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopq"
       "rstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) EXPECT_EQ(hex(hash::sha256(as_bytes(c.message))), c.digest) << c.message.size();
}

// The one-block path (up to 55 bytes) and the streaming path agree with
// Crypto++'s own SHA-256 at every length around the block limits.
TEST(Sha256, EveryLengthAroundTheBlockLimits) {
  for (std::size_t n = 0; n <= 200; ++n) {
    const std::string m = pattern(n);
    std::uint8_t expected[32];
    CryptoPP::SHA256().CalculateDigest(expected, reinterpret_cast<const CryptoPP::byte*>(m.data()), m.size());
    EXPECT_EQ(hex(hash::sha256(as_bytes(m))), hex(ByteView(expected, 32))) << n;
  }
}

// RFC 4231 test cases 1 to 7 (case 5 compares the first 128 bits, as published).
// Cases 6 and 7 have a 131-byte key, hashed before use; case 7 a multi-block message.
TEST(HmacSha256, Rfc4231Vectors) {
  const struct {
    Bytes key;
    std::string data;
    const char* mac;
  } cases[] = {
      {repeat(0x0b, 20), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {Bytes{'J', 'e', 'f', 'e'}, "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {repeat(0xaa, 20), std::string(50, '\xdd'), "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {range(1, 26), std::string(50, '\xcd'), "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {repeat(0x0c, 20), "Test With Truncation", "a3b6167473100ee06e0c796c2955552b"},
      {repeat(0xaa, 131), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {repeat(0xaa, 131),
       "This is a test using a larger than block-size key and a larger than block-size data. The key needs to be "
       "hashed before being used by the HMAC algorithm.",
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
  };
  for (const auto& c : cases) {
    const std::string got = hex(hash::hmac_sha256(c.key, as_bytes(c.data)));
    EXPECT_EQ(got.substr(0, std::string_view(c.mac).size()), c.mac) << c.data;
  }
}

// RFC 5869 test cases 1 to 3 (case 2 has 80-byte inputs: multi-block HMAC
// messages; case 3 an empty salt and info).
TEST(HkdfSha256, Rfc5869Vectors) {
  const struct {
    Bytes ikm, salt;
    Bytes info;
    std::size_t length;
    const char* okm;
  } cases[] = {
      {repeat(0x0b, 22), range(0x00, 0x0d), range(0xf0, 0xfa), 42,
       "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
      {range(0x00, 0x50), range(0x60, 0xb0), range(0xb0, 0x100), 82,
       "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c65e590e09da3275600c2f"
       "09b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87"},
      {repeat(0x0b, 22), {}, {}, 42,
       "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
  };
  for (const auto& c : cases) {
    std::vector<std::uint8_t> out(c.length);
    hash::hkdf_sha256(c.ikm, c.salt, as_chars(c.info), out.data(), out.size());
    EXPECT_EQ(hex(out), c.okm);
  }
}

// The hand-driven HMAC inside HKDF against Crypto++'s HKDF: salts (HMAC keys)
// below, at and above the 64-byte block, key material and info around the one-
// and two-block limits of the extract and expand messages, and every output size
// up to the largest (255 blocks).
TEST(HkdfSha256, AgreesWithCryptopp) {
  const auto check = [](const Bytes& ikm, const Bytes& salt, const Bytes& info, std::size_t length) {
    std::vector<std::uint8_t> got(length), expected(length);
    hash::hkdf_sha256(ikm, salt, as_chars(info), got.data(), got.size());
    CryptoPP::HKDF<CryptoPP::SHA256>().DeriveKey(expected.data(), expected.size(), ikm.data(), ikm.size(),
                                                 salt.data(), salt.size(), info.data(), info.size());
    EXPECT_EQ(hex(got), hex(expected)) << ikm.size() << " " << salt.size() << " " << info.size() << " " << length;
  };
  for (std::size_t salt_len : {0, 1, 32, 63, 64, 65, 131})
    for (std::size_t ikm_len : {0, 1, 22, 55, 56, 63, 64, 65, 119, 120, 200})
      for (std::size_t info_len : {0, 19, 22, 23, 64, 100})
        check(counting(ikm_len, 1), counting(salt_len, 9), counting(info_len, 40), 42);
  for (std::size_t length : {0, 1, 31, 32, 33, 64, 65, 1000, 8160})
    check(counting(64), counting(32, 100), counting(19, 7), length);
}

// PBKDF2-HMAC-SHA512 (64-byte key): the commonly published vectors, a password
// longer than the block (hashed first), and the BIP-39 seed of the standard
// "abandon ... about" phrase with the passphrase TREZOR.
TEST(Pbkdf2HmacSha512, PublishedVectors) {
  const struct {
    std::string password, salt;
    unsigned iterations;
    const char* key;
  } cases[] = {
      {"password", "salt", 1,
       "867f70cf1ade02cff3752599a3a53dc4af34c7a669815ae5d513554e1c8cf252c02d470a285a0501bad999bfe943c08f050235d7d68b1d"
       "a55e63f73b60a57fce"},
      {"password", "salt", 2,
       "e1d9c16aa681708a45f5c7c4e215ceb66e011a2e9f0040713f18aefdb866d53cf76cab2868a39b9f7840edce4fef5a82be67335c77a606"
       "8e04112754f27ccf4e"},
      {"password", "salt", 4096,
       "d197b1b33db0143e018b12f3d1d1479e6cdebdcc97c5c0f87f6902e072f457b5143f30602641b3d55cd335988cb36b84376060ecd532e0"
       "39b742a239434af2d5"},
      {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096,
       "8c0511f4c6e597c6ac6315d8f0362e225f3c501495ba23b868c005174dc4ee71115b59f9e60cd9532fa33e0f75aefe30225c583a186cd8"
       "2bd4daea9724a3d3b8"},
      {std::string(200, 'p'), "salt", 3,
       "0499d2f52a54272883fc04786c49cbfe54771bb53aa16a2f8d3fdad6a6ef15fad0133b49b8e08dc4bbd208c754356edd34d0e5e2516c49"
       "75f9150c616cc96d35"},
      {"abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about",
       "mnemonicTREZOR", 2048,
       "c55257c360c07c72029aebc1b53c05ed0362ada38ead3e3e9efa3708e53495531f09a6987599d18264c1e1c92f2cf141630c7a3c4ab7c8"
       "1b2f001698e7463b04"},
  };
  for (const auto& c : cases) {
    std::uint8_t out[64];
    hash::pbkdf2_hmac_sha512(as_bytes(c.password), as_bytes(c.salt), c.iterations, out);
    EXPECT_EQ(hex(ByteView(out, 64)), c.key) << c.password << " " << c.iterations;
  }
}

// Passwords below, at and above SHA-512's 128-byte block against Crypto++'s PBKDF2.
TEST(Pbkdf2HmacSha512, AgreesWithCryptopp) {
  const Bytes salt = range(0, 40);
  for (std::size_t password_len : {0, 1, 64, 127, 128, 129, 300}) {
    const Bytes password = counting(password_len, 3);
    for (unsigned iterations : {1u, 2u, 17u}) {
      std::uint8_t got[64], expected[64];
      hash::pbkdf2_hmac_sha512(password, salt, iterations, got);
      CryptoPP::PKCS5_PBKDF2_HMAC<CryptoPP::SHA512>().DeriveKey(expected, 64, 0, password.data(), password.size(),
                                                                salt.data(), salt.size(), iterations);
      EXPECT_EQ(hex(ByteView(got, 64)), hex(ByteView(expected, 64))) << password_len << " " << iterations;
    }
  }
}

// Ethereum's Keccak-256 (Keccak padding, not SHA3-256: that gives a7ffc6f8... for
// the empty message), around its 136-byte rate.
TEST(Keccak256, KnownAnswers) {
  const struct {
    std::string message;
    const char* digest;
  } cases[] = {
      {"", "c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470"},
      {"abc", "4e03657aea45a94fc7d47ba826c8d667c0d1e6e33a64a036ec44f58fa12d6c45"},
      {"testing", "5f16f4c7f149ac4f9510d9cf8cf384038ad348b3bcdc01915f95de12df9d1b02"},
      {std::string(135, 'a'), "34367dc248bbd832f4e3e69dfaac2f92638bd0bbd18f2912ba4ef454919cf446"},
      {std::string(136, 'a'), "a6c4d403279fe3e0af03729caada8374b5ca54d8065329a3ebcaeb4b60aa386e"},
      {std::string(137, 'a'), "d869f639c7046b4929fc92a4d988a8b22c55fbadb802c0c66ebcd484f1915f39"},
  };
  for (const auto& c : cases) EXPECT_EQ(hex(hash::keccak256(as_bytes(c.message))), c.digest) << c.message.size();
}
