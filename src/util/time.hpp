// Time: the system clock as Unix time, civil (proleptic Gregorian, UTC) dates,
// and RFC 3339 text.
//
// Civil dates come from day counts with the "days from civil" algorithm of
// H. Hinnant (eras of 400 years, March-based years), so every date of the
// signed 64-bit range converts exactly without calling into the C library's
// time zone machinery (gmtime_r is POSIX, gmtime_s Windows, gmtime not thread-safe).
#pragma once

#include <cstdint>
#include <string>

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

// Days and the second within the day for a Unix time in seconds (floor division,
// so the second of the day is always 0..86399).
std::int64_t days_of(std::int64_t unix_seconds);
std::int64_t second_of_day(std::int64_t unix_seconds);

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

}  // namespace vc::time
