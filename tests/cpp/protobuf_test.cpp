#include <gtest/gtest.h>

#include "protobuf.hpp"

using namespace vc;

TEST(ProtobufWriter, Varints) {
  const std::pair<std::uint64_t, Bytes> cases[] = {
      {0, {0x00}},
      {127, {0x7F}},
      {128, {0x80, 0x01}},
      {300, {0xAC, 0x02}},
      {0xFFFFFFFFu, {0xFF, 0xFF, 0xFF, 0xFF, 0x0F}},
      {UINT64_MAX, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}},
  };
  for (const auto& [value, bytes] : cases) {
    protobuf::Writer w(16);
    w.varint(value);
    EXPECT_EQ(*std::move(w).finish(), bytes) << value;
  }
}

// A field longer than a 32-bit length is refused. The view is never read: the
// writer looks at its size first, so no 4 GiB buffer is needed.
TEST(ProtobufWriter, RefusesFieldsBeyondFourGibibytes) {
  const std::uint8_t byte = 0;
  protobuf::Writer w(16);
  w.string_field(1, "ok");
  w.bytes_field(4, ByteView(&byte, std::size_t{1} << 32));
  w.bytes_field(13, ByteView(&byte, (std::size_t{1} << 32) + 1));
  auto r = std::move(w).finish();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().display(),
            "invalid input: protobuf field 4 is 4294967296 bytes long (at most 4294967295 bytes can be encoded)");
}
