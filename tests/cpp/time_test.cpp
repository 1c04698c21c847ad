/*
 * Tests the time utilities and the UUID version 7 generator. Civil dates are checked against
 * std::chrono, RFC 3339 text is formatted with several fraction and offset styles and parsed
 * strictly, and elapsed-time subtraction is shown to clamp at the int64 limits. The UUID sequence
 * is driven by a hand-fed millisecond clock and fixed entropy to check its byte layout and
 * strictly rising order.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "util/time.hpp"
#include "util/uuid.hpp"

using namespace vc;

// The civil conversion against the standard library's calendar, day by day over
// a span that crosses century and 400-year boundaries in both directions.
TEST(Civil, MatchesTheStandardCalendar) {
  using namespace std::chrono;
  // Day numbers count from 1970-01-01; ±800,000 days is about ±2,190 years, and the step of 7
  // keeps the run near 229,000 checks.
  for (std::int64_t d = -800'000; d <= 800'000; d += 7) {
    const year_month_day ymd{sys_days{days{d}}};
    const time::CivilDate c = time::civil_from_days(d);
    ASSERT_EQ(c.year, static_cast<int>(ymd.year())) << d;
    ASSERT_EQ(c.month, static_cast<unsigned>(ymd.month())) << d;
    ASSERT_EQ(c.day, static_cast<unsigned>(ymd.day())) << d;
    ASSERT_EQ(time::days_from_civil(c), d);
  }
}

TEST(Civil, FarDates) {
  // Year 262143 ends on day 95'026'601 (its 31 December).
  const time::CivilDate last = time::civil_from_days(8210298412799 / 86400);
  // 8210298412799 is the last second of that day, 95'026'601 × 86400 + 86399, so the division
  // lands on the day itself.
  EXPECT_EQ(last.year, 262143);
  EXPECT_EQ(last.month, 12u);
  EXPECT_EQ(last.day, 31u);
  // Day −719,528 is 1 January of year 0; years are padded to four digits and negative ones take a
  // leading minus.
  EXPECT_EQ(time::format_date(time::civil_from_days(-719528)), "0000-01-01");
  EXPECT_EQ(time::format_date(time::civil_from_days(-719529)), "-0001-12-31");
  // Both floor rather than truncate: second −1 belongs to day −1 at second 86399, not to day 0.
  EXPECT_EQ(time::days_of(-1), -1);
  EXPECT_EQ(time::second_of_day(-1), 86399);
}

TEST(Rfc3339, FractionDigitsAndOffsets) {
  struct Case {
    std::int64_t seconds;
    std::uint32_t nanos;
    time::Fraction fraction;
    time::Offset offset;
    const char* text;
  };
  using F = time::Fraction;
  using O = time::Offset;
  // 1705314600 is 2024-01-15T10:30:00Z. Millis truncates to three digits; Shortest omits a zero
  // fraction and otherwise prints three, six or nine digits, the fewest that lose nothing. Past
  // year 9999 the year grows to five digits.
  const Case cases[] = {
      {1705314600, 123'000'000, F::Millis, O::Z, "2024-01-15T10:30:00.123Z"},
      {1705314600, 123'999'999, F::Millis, O::Z, "2024-01-15T10:30:00.123Z"},  // truncated
      {1705314600, 0, F::Millis, O::Z, "2024-01-15T10:30:00.000Z"},
      {1705314600, 0, F::Shortest, O::PlusZero, "2024-01-15T10:30:00+00:00"},
      {1705314600, 5'000'000, F::Shortest, O::PlusZero, "2024-01-15T10:30:00.005+00:00"},
      {1705314600, 5'001'000, F::Shortest, O::PlusZero, "2024-01-15T10:30:00.005001+00:00"},
      {1705314600, 5'000'001, F::Shortest, O::PlusZero, "2024-01-15T10:30:00.005000001+00:00"},
      {1705314600, 999'999'999, F::Shortest, O::PlusZero, "2024-01-15T10:30:00.999999999+00:00"},
      {1705314600, 7, F::None, O::Z, "2024-01-15T10:30:00Z"},
      {0, 0, F::None, O::Z, "1970-01-01T00:00:00Z"},
      {-1, 0, F::None, O::Z, "1969-12-31T23:59:59Z"},
      {951782400, 0, F::None, O::Z, "2000-02-29T00:00:00Z"},
      {253402300799, 0, F::None, O::Z, "9999-12-31T23:59:59Z"},
      {253402300800, 0, F::None, O::Z, "10000-01-01T00:00:00Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(time::format_rfc3339({c.seconds, c.nanos}, c.fraction, c.offset), c.text);
  }
}

TEST(Rfc3339, NowIsTheSystemClock) {
  using namespace std::chrono;
  const auto before = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
  const time::Instant t = time::now();
  const auto after = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
  const auto ns = t.seconds * 1'000'000'000 + static_cast<std::int64_t>(t.nanos);
  EXPECT_LE(before, ns);
  EXPECT_LE(ns, after);
  EXPECT_LT(t.nanos, 1'000'000'000u);
  // unix_millis drops the sub-millisecond part; ns is positive here, so integer division equals
  // flooring.
  EXPECT_EQ(t.unix_millis(), ns / 1'000'000);
}

TEST(Rfc3339, CivilRangeEnds) {
  EXPECT_EQ(time::format_rfc3339({time::kFirstCivilSecond, 0}, time::Fraction::None, time::Offset::Z),
            "-262144-01-01T00:00:00Z");
  EXPECT_EQ(time::format_rfc3339({time::kLastCivilSecond, 0}, time::Fraction::None, time::Offset::Z),
            "262143-12-31T23:59:59Z");
}

TEST(Rfc3339, ParsesDateTimesToWholeSeconds) {
  struct Case {
    const char* text;
    std::int64_t seconds;
  };
  // Offsets are subtracted to reach UTC: 12:30+02:00 and 05:00-05:30 both give 10:30Z. The last
  // two rows shift by 86,340 seconds, the largest offset of 23:59, past the four-digit years.
  const Case cases[] = {
      {"2024-01-15T10:30:00Z", 1705314600},
      {"2024-01-15t10:30:00z", 1705314600},
      {"2024-01-15 10:30:00Z", 1705314600},
      {"2024-01-15T10:30:00.999999999999Z", 1705314600},  // the fraction is dropped
      {"2024-01-15T10:30:00.5+00:00", 1705314600},
      {"2024-01-15T12:30:00+02:00", 1705314600},
      {"2024-01-15T05:00:00-05:30", 1705314600},
      {"2024-01-15T10:30:00-00:00", 1705314600},
      {"1970-01-01T00:00:00Z", 0},
      {"1969-12-31T23:59:59.9Z", -1},  // the second it falls in
      {"2000-02-29T00:00:00Z", 951782400},
      {"2016-12-31T23:59:60Z", 1483228799},  // a leap second counts as :59
      {"0000-01-01T00:00:00+23:59", -62167219200 - 86340},
      {"9999-12-31T23:59:59-23:59", 253402300799 + 86340},
  };
  for (const auto& c : cases) {
    // The fraction is dropped toward the earlier second, so 23:59:59.9 on the day before the epoch
    // is −1, not 0.
    EXPECT_EQ(time::parse_rfc3339_seconds(c.text), std::optional<std::int64_t>(c.seconds)) << c.text;
  }
}

TEST(Rfc3339, KeepsTheFraction) {
  struct Case {
    const char* text;
    std::int64_t seconds;
    std::uint32_t nanos;
  };
  // nanos count forward from seconds: 23:59:59.25 before the epoch is −1 s plus 250,000,000 ns,
  // that is −0.75 s.
  const Case cases[] = {
      {"2024-01-15T10:30:00Z", 1705314600, 0},
      {"2024-01-15T10:30:00.5Z", 1705314600, 500'000'000},
      {"2024-01-15T12:30:00.000001+02:00", 1705314600, 1'000},
      {"2024-01-15T10:30:00.123456789123Z", 1705314600, 123'456'789},  // past nine digits dropped
      {"1969-12-31T23:59:59.25Z", -1, 250'000'000},
      {"2016-12-31T23:59:60.5Z", 1483228799, 500'000'000},
  };
  for (const auto& c : cases) {
    const auto t = time::parse_rfc3339(c.text);
    ASSERT_TRUE(t.has_value()) << c.text;
    EXPECT_EQ(t->seconds, c.seconds) << c.text;
    EXPECT_EQ(t->nanos, c.nanos) << c.text;
  }
  EXPECT_EQ(time::parse_rfc3339("2024-01-15T10:30:00.Z"), std::nullopt);
  // 2000 is a leap year as a multiple of 400, 1900 is not as a multiple of 100 only; month 0 or
  // 13, day 0 and 31 April fail.
  EXPECT_TRUE(time::is_valid_date({2000, 2, 29}));
  EXPECT_FALSE(time::is_valid_date({1900, 2, 29}));
  EXPECT_FALSE(time::is_valid_date({2024, 0, 1}));
  EXPECT_FALSE(time::is_valid_date({2024, 13, 1}));
  EXPECT_FALSE(time::is_valid_date({2024, 6, 0}));
  EXPECT_FALSE(time::is_valid_date({2024, 4, 31}));
}

TEST(Rfc3339, RefusesAnythingElse) {
  // The parser is strict: exact digit counts, a T, t or space separator, seconds, a Z or a ±hh:mm
  // offset below 24:00, and nothing before or after.
  const char* cases[] = {
      "",
      "2024-01-15",
      "2024-01-15T10:30:00",        // no offset
      "2024-01-15T10:30Z",          // no seconds
      "2024-01-15T10:30:00.Z",      // a point without digits
      "2024-01-15T10:30:00Z ",      // trailing text
      " 2024-01-15T10:30:00Z",      // leading text
      "2024-01-15X10:30:00Z",
      "2024-01-15T10:30:00+0200",   // the offset needs its colon
      "2024-01-15T10:30:00+02",
      "2024-01-15T10:30:00+24:00",
      "2024-01-15T10:30:00+02:60",
      "2024-13-01T00:00:00Z",
      "2024-00-01T00:00:00Z",
      "2023-02-29T00:00:00Z",       // not a leap year
      "1900-02-29T00:00:00Z",
      "2024-04-31T00:00:00Z",
      "2024-01-00T00:00:00Z",
      "2024-01-15T24:00:00Z",
      "2024-01-15T10:60:00Z",
      "2024-01-15T10:30:61Z",
      "24-01-15T10:30:00Z",
      "+2024-01-15T10:30:00Z",
      "2024-1-15T10:30:00Z",
      "2024-01-15T10:30:00UTC",
      "2024-01-15T10:30:00\xef\xbc\x9a",
  };
  for (const char* c : cases) EXPECT_EQ(time::parse_rfc3339_seconds(c), std::nullopt) << c;
}

TEST(Elapsed, SaturatesInsteadOfWrapping) {
  // elapsed_seconds(a, b) is a − b clamped to the int64 range: kMax − (−1) clamps to kMax, while
  // −1 − kMax is exactly kMin and needs no clamp.
  constexpr std::int64_t kMax = INT64_MAX, kMin = INT64_MIN;
  EXPECT_EQ(time::elapsed_seconds(10, 4), 6);
  EXPECT_EQ(time::elapsed_seconds(kMax, -1), kMax);
  EXPECT_EQ(time::elapsed_seconds(kMin, 1), kMin);
  EXPECT_EQ(time::elapsed_seconds(kMin, kMin), 0);
  EXPECT_EQ(time::elapsed_seconds(-1, kMax), kMin);
}

namespace {

uuid::Entropy entropy(std::uint8_t fill) {
  uuid::Entropy e;
  e.fill(fill);
  return e;
}

// The first six bytes, big-endian, hold the 48-bit millisecond timestamp.
std::uint64_t ms_of(const uuid::Uuid& id) {
  std::uint64_t ms = 0;
  for (int i = 0; i < 6; ++i) ms = (ms << 8) | id[static_cast<std::size_t>(i)];
  return ms;
}

// The counter is 42 bits: the 12 bits of bytes 6 and 7 after the version nibble, then the 30 bits
// of bytes 8 to 11 after the two variant bits.
std::uint64_t counter_of(const uuid::Uuid& id) {
  const std::uint64_t hi = (std::uint64_t{id[6] & 0x0Fu} << 8) | id[7];
  const std::uint64_t lo = (std::uint64_t{id[8] & 0x3Fu} << 24) | (std::uint64_t{id[9]} << 16) |
                           (std::uint64_t{id[10]} << 8) | id[11];
  return (hi << 30) | lo;
}

}  // namespace

TEST(UuidV7, LayoutVersionAndVariant) {
  uuid::V7Sequence seq;
  const uuid::Uuid id = seq.next(0x0123456789AB, entropy(0xFF));
  EXPECT_EQ(ms_of(id), 0x0123456789ABu);
  // The version nibble is 7 and the top two bits of byte 8 are binary 10.
  EXPECT_EQ(id[6] >> 4, 7);
  EXPECT_EQ(id[8] >> 6, 2);
  // A reseeded counter has its top bit clear and 41 random bits below it.
  EXPECT_EQ(counter_of(id), (std::uint64_t{1} << 41) - 1);
  EXPECT_EQ(id[12], 0xFF);
  // "77ff" is the version nibble followed by counter bits, and "bf" is the variant 10 followed by
  // six set bits.
  EXPECT_EQ(uuid::to_string(id), "01234567-89ab-77ff-bfff-ffffffffffff");
}

TEST(UuidV7, IncreasesWithinAMillisecondAndWhenTheClockGoesBack) {
  uuid::V7Sequence seq;
  uuid::Uuid prev = seq.next(1000, entropy(0x00));
  // Repeats and backward steps (999, 5, 0) keep the previous millisecond and raise the counter, so
  // the ids still rise.
  const std::uint64_t clock[] = {1000, 1000, 999, 5, 1000, 1001, 1001, 0};
  for (std::uint64_t ms : clock) {
    const uuid::Uuid id = seq.next(ms, entropy(0xA5));
    EXPECT_LT(uuid::to_string(prev), uuid::to_string(id)) << ms;
    EXPECT_EQ(ms_of(id), ms <= ms_of(prev) ? ms_of(prev) : ms);
    prev = id;
  }
}

TEST(UuidV7, ExhaustedCounterBorrowsTheNextMillisecond) {
  const std::uint64_t top = (std::uint64_t{1} << 42) - 1;
  // resume(7, top − 1) continues millisecond 7 with the counter one below its 42-bit maximum.
  uuid::V7Sequence seq = uuid::V7Sequence::resume(7, top - 1);
  const uuid::Uuid last = seq.next(7, entropy(0xFF));
  EXPECT_EQ(ms_of(last), 7u);
  EXPECT_EQ(counter_of(last), top);
  // With the counter full, the timestamp moves to 8 and the counter restarts at 0, keeping the
  // order.
  const uuid::Uuid borrowed = seq.next(7, entropy(0x00));
  EXPECT_EQ(ms_of(borrowed), 8u);
  EXPECT_EQ(counter_of(borrowed), 0u);
  EXPECT_LT(uuid::to_string(last), uuid::to_string(borrowed));
  // The real clock catching up continues the same millisecond's count.
  const uuid::Uuid caught_up = seq.next(8, entropy(0x00));
  EXPECT_EQ(ms_of(caught_up), 8u);
  EXPECT_EQ(counter_of(caught_up), 1u);
}
