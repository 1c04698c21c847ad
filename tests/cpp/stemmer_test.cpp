#include <gtest/gtest.h>

#include <string>

#include "stemmer.hpp"

using namespace vc;

// The in-place form as blind indices use it (behind "stem:" in one buffer).
TEST(Stemmer, InPlaceNeverGrows) {
  for (const char* w : {"conflated", "troubled", "sized", "filing", "hopping", "relational", "agreed"}) {
    std::string word = w;
    const std::size_t n = stemmer::stem_in_place(word.data(), word.size());
    EXPECT_LE(n, word.size());
    EXPECT_EQ(word.substr(0, n), stemmer::stem(w));
  }
  EXPECT_EQ(stemmer::stem("conflated"), "conflat");
  EXPECT_EQ(stemmer::stem("filing"), "file");
  EXPECT_EQ(stemmer::stem("Cats"), "Cats");  // upper case: not a lower-case token, left alone
}
