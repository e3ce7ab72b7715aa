#pragma once
// Zone-less calendar date-times with nanosecond resolution: parsing of the
// accepted text forms, formatting, arithmetic and calendar accessors. Built on
// the std::chrono calendar types; the range is that of std::chrono::year.
#include <chrono>
#include <cstdint>
#include <compare>
#include <optional>
#include <string>
#include <string_view>

namespace venlora::datetime {

inline constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
inline constexpr std::int64_t kSecondsPerDay = 86'400;
inline constexpr std::int64_t kNanosPerDay = kSecondsPerDay * kNanosPerSecond;
inline constexpr int kMinYear = -32767;
inline constexpr int kMaxYear = 32767;

// A signed duration as whole seconds (floor) plus nanoseconds in [0, 1e9).
struct Duration {
  std::int64_t seconds = 0;
  std::int32_t nanos = 0;
  friend auto operator<=>(const Duration&, const Duration&) = default;
};

// The diagnostic text of a duration, showing its seconds and nanoseconds.
std::string format_duration(Duration d);

struct DateTime {
  std::int32_t days = 0;        // days since 1970-01-01 (proleptic Gregorian)
  std::int64_t nanos_of_day = 0;  // [0, kNanosPerDay)

  friend auto operator<=>(const DateTime&, const DateTime&) = default;

  // Nothing when a field is out of range or the date does not exist.
  static std::optional<DateTime> from_parts(int year, unsigned month, unsigned day, unsigned hour = 0,
                                            unsigned minute = 0, unsigned second = 0, std::uint32_t nanos = 0);

  std::chrono::year_month_day date() const;
  int year() const;
  unsigned month() const;
  unsigned day() const;
  unsigned hour() const;
  unsigned minute() const;
  unsigned second() const;
  std::uint32_t subsec_nanos() const;

  // Monday = 0 ... Sunday = 6.
  unsigned weekday_from_monday() const;
  // 1 ... 366.
  unsigned ordinal_day() const;

  // Nothing when the result leaves the representable range.
  std::optional<DateTime> add_seconds(std::int64_t seconds) const;
  std::optional<DateTime> add(Duration d) const;
};

// this - other.
Duration difference(const DateTime& later, const DateTime& earlier);

// The number of days in the month of the given date, or nothing when the first
// day of the following month is not representable.
std::optional<unsigned> days_in_month(const DateTime& t);

DateTime min_datetime();
DateTime max_datetime();

// "%Y-%m-%d<sep>%H:%M:%S" followed by a fraction of 3, 6 or 9 digits (the
// fewest that show it exactly) only when the sub-second part is not zero.
// Years outside 0..9999 carry a sign and at least four digits.
std::string format_datetime(const DateTime& t, char separator);

// The patterns of the pattern reader. Seconds patterns accept an optional
// fraction so that every text format_datetime writes reads back.
enum class Pattern {
  kSpaceSeconds,   // %Y-%m-%d %H:%M:%S[.f]
  kTSeconds,       // %Y-%m-%dT%H:%M:%S[.f]
  kSpaceMinutes,   // %Y-%m-%d %H:%M
  kTMinutes,       // %Y-%m-%dT%H:%M
  kDate,           // %Y-%m-%d
};

// Reads the whole text with one pattern; nothing when it does not match.
std::optional<DateTime> parse_pattern(std::string_view text, Pattern pattern);

// An RFC 3339 date-time with a zone designator (Z or +hh:mm / -hh:mm),
// converted to UTC with the zone dropped.
std::optional<DateTime> parse_rfc3339(std::string_view text);

// The record reading of "%Y-%m-%dT%H:%M:%S%.f" (upper-case T, optional
// fraction, no zone). On failure the text of the error: "premature end of
// input", "input contains invalid characters", "trailing input" or "input is
// out of range".
std::optional<DateTime> parse_record(std::string_view text, std::string* error);

// Removes Unicode white space from both ends of UTF-8 text.
std::string_view trim_unicode_whitespace(std::string_view text);

}  // namespace venlora::datetime
