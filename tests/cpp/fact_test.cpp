/*
 * Prepares one fact from fixed inputs and round-trips it through JSON, then checks that reading
 * rejects a missing field, a wrongly typed value and an out-of-range byte with exact messages.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "fact.hpp"

using namespace vc;

namespace {

const std::uint8_t kKey[32] = {1, 2, 3};

// Only the decay score varies between calls; one 32-byte array serves as both keys and the
// hasher's key.
Result<fact::PreparedFact> prepare(double decay_score) {
  auto hasher = lsh::LshHasher::create(ByteView(kKey, 32), 3, 2, 4);
  EXPECT_TRUE(hasher.has_value());
  const float embedding[] = {0.5f, -1.0f, 2.0f};
  return fact::prepare("likes tea", Key32{kKey}, Key32{kKey}, *hasher, embedding, decay_score, "auto_extraction",
                       "0xowner", "agent-1");
}

}  // namespace

// The call-data builders read PreparedFact back from the JSON written here.
TEST(PreparedFact, ReadsBackWhatItWrites) {
  for (double score : {0.8, std::nan("")}) {
    auto f = prepare(score);
    ASSERT_TRUE(f.has_value());
    const std::string text = json::write(*f);
    auto back = json::read<fact::PreparedFact>(text);
    ASSERT_TRUE(back.has_value()) << back.error().to_string();
    EXPECT_EQ(back->fact_id, f->fact_id);
    EXPECT_EQ(back->blind_indices, f->blind_indices);
    EXPECT_EQ(back->encrypted_embedding, f->encrypted_embedding);
    EXPECT_EQ(back->protobuf_bytes, f->protobuf_bytes);
    // A NaN score is written as null and reads back as NaN.
    EXPECT_EQ(std::isnan(back->decay_score.value), std::isnan(score));
    if (!std::isnan(score)) {
      EXPECT_EQ(back->decay_score.value, score);
    }
    // Re-writing the read-back value must give the same text byte for byte.
    EXPECT_EQ(json::write(*back), text);
  }
}

TEST(PreparedFact, StrictReading) {
  auto f = prepare(0.5);
  ASSERT_TRUE(f.has_value());
  std::string text = json::write(*f);
  // The cut includes the leading comma, so erasing it leaves valid JSON; the assertion below
  // checks that the member is written exactly this way.
  const std::string member = ",\"decay_score\":0.5";
  const auto at = text.find(member);
  ASSERT_NE(at, std::string::npos);

  std::string missing = text;
  missing.erase(at, member.size());
  auto r = json::read<fact::PreparedFact>(missing);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "missing field `decay_score`");

  std::string wrong = text;
  wrong.replace(at, member.size(), ",\"decay_score\":\"0.5\"");
  r = json::read<fact::PreparedFact>(wrong);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "invalid type: string \"0.5\", expected f64");

  std::string byte = text;
  // 18 is the length of "protobuf_bytes":[, so 256, lands as the first element of the list, one
  // past the largest u8.
  byte.replace(text.find("\"protobuf_bytes\":[") + 18, 0, "256,");
  r = json::read<fact::PreparedFact>(byte);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "invalid value: integer `256`, expected u8");
}
