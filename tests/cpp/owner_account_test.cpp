/*
 * Checks address handling for owner accounts: parsing 40 hex digits with or without a lowercase 0x
 * prefix, printing them back as lowercase hex or with mixed-case checksum capitals, and one shared
 * context for the whole process.
 */
#include <gtest/gtest.h>

#include "owner_account.hpp"
#include "util/codec.hpp"

using namespace vc;

TEST(OwnerAccount, Eip55PublishedVectors) {
  for (std::string_view expected : {"0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed",
                                    "0xfB6916095ca1df60bB79Ce92cE3Ea74c37c5d359",
                                    "0xdbF03B407c01E7cD3CBea99509d93f8DDDC8C6FB",
                                    "0xD1220A0cf47c7B9Be7A2E6BA89F429762e7b9aDb"}) {
    // The inputs are mixed case, so parsing must accept either case and address_eip55 must rebuild
    // each capital exactly.
    const auto a = owner_account::parse_address(expected);
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(owner_account::address_eip55(*a), expected);
  }
}

TEST(OwnerAccount, ParseAddress) {
  const auto a = owner_account::parse_address("5aaeb6053f3e94c9b9a09f33669435e7ef1beaed");
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(owner_account::address_hex(*a), "0x5aaeb6053f3e94c9b9a09f33669435e7ef1beaed");
  // Refused: empty text, a prefix alone, an upper-case 0X, 39 digits, 41 digits, and a non-hex g
  // in the last place.
  for (std::string_view bad : {"", "0x", "0X5aaeb6053f3e94c9b9a09f33669435e7ef1beaed",
                               "0x5aaeb6053f3e94c9b9a09f33669435e7ef1beae", "5aaeb6053f3e94c9b9a09f33669435e7ef1beaedd",
                               "0x5aaeb6053f3e94c9b9a09f33669435e7ef1beaeg"})
    EXPECT_FALSE(owner_account::parse_address(bad).has_value()) << bad;
}

TEST(OwnerAccount, OneContextForTheProcess) {
  EXPECT_NE(owner_account::secp_context(), nullptr);
  EXPECT_EQ(owner_account::secp_context(), owner_account::secp_context());
}
