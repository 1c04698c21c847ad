#include <gtest/gtest.h>

#include "crypto.hpp"
#include "util/codec.hpp"
#include "util/hash.hpp"

using namespace vc;

// The blind-index builder as fact preparation and search use it: texts added in
// turn share one seen-set, and identifiers appended by the caller (LSH buckets)
// are kept as they are.
TEST(BlindIndexList, AppendsAcrossTextsAndKeepsCallerEntries) {
  const auto hex = [](std::string_view s) { return codec::hex_encode(hash::sha256(as_bytes(s))); };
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
