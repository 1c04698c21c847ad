// Time: the system clock as Unix time, civil (proleptic Gregorian, UTC) dates,
// and RFC 3339 text.
//
// Civil dates come from day counts with the "days from civil" algorithm of
// H. Hinnant (eras of 400 years, March-based years), so every date of the
// signed 64-bit range converts exactly without calling into the C library's
// time zone machinery (gmtime_r is POSIX, gmtime_s Windows, gmtime not thread-safe).
//
// Contents: the system clock as Unix time (`now`); civil dates from day counts and
// back; `is_valid_date`; RFC 3339 text with 0, 3 or the shortest fraction digits and
// "Z" or "+00:00"; RFC 3339 date-times read back as instants (`parse_rfc3339`, the
// fraction kept as nanoseconds, for the Gemini import) or whole Unix seconds
// (`parse_rfc3339_seconds`, also for claims' `ea`); `elapsed_seconds` (a saturating
// difference of Unix times); the range of instants shown as dates
// (`kFirstCivilSecond`..`kLastCivilSecond`, years -262144 to 262143).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vc::time {

// A point in Unix time: whole seconds since 1970-01-01T00:00:00Z (negative before
// it) and the nanoseconds past that second (0 <= nanos < 1'000'000'000).
struct Instant {
  std::int64_t seconds = 0;
  std::uint32_t nanos = 0;

  // Whole milliseconds since the epoch (rounded down).
  std::int64_t unix_millis() const { return seconds * 1000 + static_cast<std::int64_t>(nanos / 1'000'000); }
};

// The system clock (UTC) at its full resolution.
Instant now();

struct CivilDate {
  std::int64_t year = 1970;
  unsigned month = 1;  // 1..12
  unsigned day = 1;    // 1..31
};

// The date `days` days after 1970-01-01 (negative: before it).
CivilDate civil_from_days(std::int64_t days);
// The inverse: days from 1970-01-01 to the date. The date must exist.
std::int64_t days_from_civil(const CivilDate& date);
// Whether the date exists: month 1-12, the day within its month.
bool is_valid_date(const CivilDate& date);

// Days and the second within the day for a Unix time in seconds (floor division,
// so the second of the day is always 0..86399).
std::int64_t days_of(std::int64_t unix_seconds);
std::int64_t second_of_day(std::int64_t unix_seconds);

// The range of instants that are shown as dates: from -262144-01-01T00:00:00Z to
// 262143-12-31T23:59:59Z. Times outside it have no date a reader could use, and
// the functions that show dates say what they give instead.
inline constexpr std::int64_t kFirstCivilSecond = -8334632851200;
inline constexpr std::int64_t kLastCivilSecond = 8210298412799;

// now - then in seconds without wrapping: the result sticks at the limits of int64.
std::int64_t elapsed_seconds(std::int64_t now, std::int64_t then);

// How many fraction digits an RFC 3339 text carries.
enum class Fraction : std::uint8_t {
  None,      // whole seconds
  Millis,    // always three digits (the nanoseconds truncated)
  Shortest,  // 0, 3, 6 or 9 digits: as many as the sub-second part needs
};

// How the UTC offset is written.
enum class Offset : std::uint8_t {
  Z,          // "Z"
  PlusZero,   // "+00:00"
};

// The instant in UTC as RFC 3339 text: YYYY-MM-DDTHH:MM:SS[.fff...](Z|+00:00).
// Years are written with at least four digits (a '-' in front of negative years).
std::string format_rfc3339(Instant t, Fraction fraction, Offset offset);
// The calendar date alone: YYYY-MM-DD.
std::string format_date(const CivilDate& date);

// An RFC 3339 date-time as an instant in UTC:
//   YYYY-MM-DD (T|t|space) HH:MM:SS [.digits] (Z|z|(+|-)HH:MM)
// with nothing before or after it. Fields are checked (month 1-12, the day within
// its month, hour < 24, minute < 60, second <= 60, offset hour < 24, offset minute
// < 60); a leap second 60 counts as second 59. The fraction gives the nanoseconds
// (digits past the ninth dropped). Anything else gives nullopt: a date without
// time, a time without offset, trailing text.
std::optional<Instant> parse_rfc3339(std::string_view text);
// The same as whole Unix seconds (the fraction dropped, so a time before the epoch
// keeps the second it falls in, rounded down).
std::optional<std::int64_t> parse_rfc3339_seconds(std::string_view text);

}  // namespace vc::time
