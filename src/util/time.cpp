/*
 * Converts between Unix seconds, civil Gregorian dates and RFC 3339 text, all in UTC. Every split
 * of a signed count (nanoseconds into seconds, seconds into days, days into 400-year eras) goes
 * through floor_div, so remainders stay non-negative before 1970. Formatting runs days_of and
 * civil_from_days into put_date, then uses second_of_day for the clock fields. Parsing reads
 * fixed-position fields and checks the date with is_valid_date before days_from_civil, which needs
 * an existing date. It then subtracts the offset to reach UTC, and no state is kept between calls.
 */
#include "util/time.hpp"

#include <chrono>
#include <limits>
#include <optional>
#include <string_view>

namespace vc::time {

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;
// Days from 0000-03-01 (the start of the era-0 year in March-based counting) to 1970-01-01.
constexpr std::int64_t kEpochShift = 719468;
constexpr std::int64_t kDaysPerEra = 146097;  // 400 Gregorian years

// Rounds the quotient toward negative infinity instead of zero: floor_div(-7, 2) first gives -3,
// and the nonzero remainder with mixed signs lowers it to -4.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Writes `value` as exactly `width` decimal digits (value < 10^width).
void put_digits(std::string& out, std::uint64_t value, int width) {
  // Digits are filled from the right; twenty bytes hold every decimal digit of a uint64, so width
  // must stay at most 20.
  char buf[20];
  for (int i = width - 1; i >= 0; --i) {
    buf[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  out.append(buf, static_cast<std::size_t>(width));
}

void put_year(std::string& out, std::int64_t year) {
  std::uint64_t magnitude = static_cast<std::uint64_t>(year);
  if (year < 0) {
    out += '-';
    // Negating in unsigned arithmetic gives the magnitude even for the most negative int64, whose
    // signed negation would overflow.
    magnitude = 0 - magnitude;
  }
  // Pads to four digits and widens by one for each further power of ten: year 5 gives 0005, 12345
  // stays 12345, and -5 gives -0005.
  int width = 4;
  for (std::uint64_t limit = 10000; width < 20 && magnitude >= limit; limit *= 10) ++width;
  put_digits(out, magnitude, width);
}

void put_date(std::string& out, const CivilDate& d) {
  put_year(out, d.year);
  out += '-';
  put_digits(out, d.month, 2);
  out += '-';
  put_digits(out, d.day, 2);
}

}  // namespace

std::int64_t elapsed_seconds(std::int64_t now, std::int64_t then) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  // Each bound is formed on the side where it cannot overflow: with then negative, kMax + then
  // stays in range. For example, now = kMax and then = -1 gives kMax instead of wrapping.
  if (then < 0 && now > kMax + then) return kMax;
  if (then > 0 && now < kMin + then) return kMin;
  return now - then;
}

Instant now() {
  using namespace std::chrono;
  const auto since_epoch = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
  const std::int64_t ns = static_cast<std::int64_t>(since_epoch);
  // Floor division keeps nanos in 0..999999999 before the epoch: ns = -1 gives secs = -1 and nanos
  // 999999999.
  const std::int64_t secs = floor_div(ns, 1'000'000'000);
  return Instant{secs, static_cast<std::uint32_t>(ns - secs * 1'000'000'000)};
}

CivilDate civil_from_days(std::int64_t days) {
  // Shifts day 0 to a March 1 that starts a 400-year era, which puts each leap day at the end of
  // its counted year. Tracing days = 0: z = 719468, era 4, doe 135080, yoe 369, doy 306 and mp 10,
  // giving day 1, month 1 and year 369 + 1600 + 1 = 1970.
  const std::int64_t z = days + kEpochShift;
  const std::int64_t era = floor_div(z, kDaysPerEra);
  const std::int64_t doe = z - era * kDaysPerEra;                                  // 0 .. 146096
  // Removing the leap days accumulated before doe (one per 1460 days, one back per 36524, one per
  // 146096) lets the division by 365 yield the year within the era.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // 0 .. 399
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);                // 0 .. 365, from March 1
  const std::int64_t mp = (5 * doy + 2) / 153;                                     // 0 .. 11, March = 0
  const auto day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const auto month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  // January and February belong to the March-based year that began in the previous civil year,
  // hence the +1.
  return CivilDate{yoe + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

std::int64_t days_from_civil(const CivilDate& date) {
  // Mirrors civil_from_days: January and February are counted as months 10 and 11 of the year
  // before.
  const std::int64_t y = date.year - (date.month <= 2 ? 1 : 0);
  const std::int64_t era = floor_div(y, 400);
  const std::int64_t yoe = y - era * 400;  // 0 .. 399
  const std::int64_t m = date.month;
  const std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + date.day - 1;  // 0 .. 365
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;                 // 0 .. 146096
  return era * kDaysPerEra + doe - kEpochShift;
}

std::int64_t days_of(std::int64_t unix_seconds) { return floor_div(unix_seconds, kSecondsPerDay); }

std::int64_t second_of_day(std::int64_t unix_seconds) {
  // Because days_of rounds down, -1 gives day -1 and second 86399, which is 1969-12-31T23:59:59.
  return unix_seconds - days_of(unix_seconds) * kSecondsPerDay;
}

std::string format_rfc3339(Instant t, Fraction fraction, Offset offset) {
  std::string out;
  out.reserve(40);
  put_date(out, civil_from_days(days_of(t.seconds)));
  const auto sod = static_cast<std::uint64_t>(second_of_day(t.seconds));
  out += 'T';
  put_digits(out, sod / 3600, 2);
  out += ':';
  put_digits(out, sod / 60 % 60, 2);
  out += ':';
  put_digits(out, sod % 60, 2);
  switch (fraction) {
    case Fraction::None:
      break;
    case Fraction::Millis:
      out += '.';
      put_digits(out, t.nanos / 1'000'000, 3);
      break;
    case Fraction::Shortest:
      // Uses the fewest groups of three digits that hold every non-zero digit: 500000000 writes
      // .500, 123456000 writes .123456, and 1 writes .000000001.
      if (t.nanos == 0) break;
      out += '.';
      if (t.nanos % 1'000'000 == 0) {
        put_digits(out, t.nanos / 1'000'000, 3);
      } else if (t.nanos % 1'000 == 0) {
        put_digits(out, t.nanos / 1'000, 6);
      } else {
        put_digits(out, t.nanos, 9);
      }
      break;
  }
  out += offset == Offset::Z ? "Z" : "+00:00";
  return out;
}

std::string format_date(const CivilDate& date) {
  std::string out;
  out.reserve(16);
  put_date(out, date);
  return out;
}

namespace {

// `width` ASCII digits at s[at]; nullopt when any of them is not a digit.
std::optional<unsigned> digits_at(std::string_view s, std::size_t at, std::size_t width) {
  // The caller must keep at + width within s, because the characters are read unchecked.
  unsigned v = 0;
  for (std::size_t i = at; i < at + width; ++i) {
    const char c = s[i];
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  return v;
}

bool is_leap_year(std::int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

unsigned days_in_month(std::int64_t year, unsigned month) {
  constexpr unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap_year(year) ? 29 : kDays[month - 1];
}

}  // namespace

bool is_valid_date(const CivilDate& date) {
  // The month range is tested first, because days_in_month indexes its table with month - 1.
  return date.month >= 1 && date.month <= 12 && date.day >= 1 && date.day <= days_in_month(date.year, date.month);
}

std::optional<Instant> parse_rfc3339(std::string_view s) {
  // YYYY-MM-DDTHH:MM:SS is 19 bytes; the shortest offset ("Z") makes 20.
  if (s.size() < 20 || s[4] != '-' || s[7] != '-' || s[13] != ':' || s[16] != ':') return std::nullopt;
  // The length test above also guarantees that s[19] can be read below.
  if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return std::nullopt;
  const auto year = digits_at(s, 0, 4), month = digits_at(s, 5, 2), day = digits_at(s, 8, 2);
  const auto hour = digits_at(s, 11, 2), minute = digits_at(s, 14, 2), second = digits_at(s, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  // Rejects nonexistent dates such as 2023-02-29 before days_from_civil sees them; a four-digit
  // year is always 0..9999.
  if (!is_valid_date(CivilDate{*year, *month, *day})) return std::nullopt;
  if (*hour > 23 || *minute > 59 || *second > 60) return std::nullopt;

  std::size_t i = 19;
  std::uint32_t nanos = 0;
  if (s[i] == '.') {
    const std::size_t first = ++i;
    // Each digit's weight falls by ten, so .25 gives 250000000. After nine digits scale is 0, so
    // later digits are read but add nothing.
    std::uint32_t scale = 100'000'000;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
      nanos += static_cast<std::uint32_t>(s[i] - '0') * scale;
      scale /= 10;
    }
    if (i == first) return std::nullopt;
  }
  // A time with no offset ends here and is refused.
  if (i >= s.size()) return std::nullopt;
  std::int64_t offset = 0;
  if (s[i] == 'Z' || s[i] == 'z') {
    ++i;
  } else if (s[i] == '+' || s[i] == '-') {
    if (s.size() - i < 6 || s[i + 3] != ':') return std::nullopt;
    const auto oh = digits_at(s, i + 1, 2), om = digits_at(s, i + 4, 2);
    if (!oh || !om || *oh > 23 || *om > 59) return std::nullopt;
    // Positive offsets lie east of UTC and are subtracted below, so 01:00+01:00 becomes 00:00Z.
    offset = (s[i] == '-' ? -1 : 1) * static_cast<std::int64_t>(*oh * 3600 + *om * 60);
    i += 6;
  } else {
    return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;

  const std::int64_t days = days_from_civil(CivilDate{*year, *month, *day});
  // A leap second 60 becomes 59 of the same minute, so 23:59:60Z stays within its day.
  const unsigned sec = *second == 60 ? 59 : *second;
  const auto time_of_day = static_cast<std::int64_t>(*hour * 3600 + *minute * 60 + sec);
  return Instant{days * kSecondsPerDay + time_of_day - offset, nanos};
}

std::optional<std::int64_t> parse_rfc3339_seconds(std::string_view text) {
  const auto t = parse_rfc3339(text);
  if (!t) return std::nullopt;
  return t->seconds;
}

}  // namespace vc::time
