/*
 * Checks the DateTime value and the functions around it, from building and arithmetic to writing
 * and reading text. Most expected values come from the helper at(), so a fault in from_parts would
 * show up in nearly every test. Impossible parts, results out of range and unreadable text all
 * come back as an empty result, which the tests probe with has_value(). The record reader also
 * fills in a message, and that wording is pinned too. One test closes the loop by formatting
 * values and reading them back through two readers.
 */
#include <gtest/gtest.h>

#include "support/datetime.hpp"

using venlora::datetime::DateTime;
using venlora::datetime::Duration;
using venlora::datetime::Pattern;
namespace dt = venlora::datetime;

namespace {
// Calls value() with no check, so it is only for parts that from_parts accepts; refusals are
// tested on from_parts itself.
DateTime at(int y, unsigned m, unsigned d, unsigned h = 0, unsigned mi = 0, unsigned s = 0, std::uint32_t ns = 0) {
  return DateTime::from_parts(y, m, d, h, mi, s, ns).value();
}
}  // namespace

TEST(DateTime, FromPartsRefusesImpossibleDates) {
  EXPECT_TRUE(DateTime::from_parts(2024, 2, 29).has_value());
  EXPECT_FALSE(DateTime::from_parts(2023, 2, 29).has_value());
  EXPECT_FALSE(DateTime::from_parts(2024, 13, 1).has_value());
  // Hour 24 and second 60 are both refused, so neither end-of-day midnight nor a leap second can
  // be built.
  EXPECT_FALSE(DateTime::from_parts(2024, 1, 1, 24).has_value());
  EXPECT_FALSE(DateTime::from_parts(2024, 1, 1, 0, 0, 60).has_value());
  // days counts from 1970-01-01 and goes negative before it, so the day before the epoch is -1.
  EXPECT_EQ(at(1970, 1, 1).days, 0);
  EXPECT_EQ(at(1969, 12, 31).days, -1);
}

TEST(DateTime, CalendarAccessors) {
  EXPECT_EQ(at(2024, 1, 1).weekday_from_monday(), 0u);   // Monday
  EXPECT_EQ(at(2024, 1, 7).weekday_from_monday(), 6u);   // Sunday
  // The ordinal starts at 1, not 0: 31 days of January plus 29 gives 60.
  EXPECT_EQ(at(2024, 2, 29).ordinal_day(), 60u);
  EXPECT_EQ(at(2024, 12, 31).ordinal_day(), 366u);
  EXPECT_EQ(dt::days_in_month(at(2024, 2, 10)).value(), 29u);
  EXPECT_EQ(dt::days_in_month(at(2023, 2, 10)).value(), 28u);
  EXPECT_EQ(dt::days_in_month(at(2024, 12, 31)).value(), 31u);
  // The month length can be missing: at the largest DateTime the result is empty, so callers must
  // check before they use value().
  EXPECT_FALSE(dt::days_in_month(dt::max_datetime()).has_value());
  auto t = at(2024, 3, 5, 6, 7, 8, 9);
  EXPECT_EQ(t.year(), 2024);
  EXPECT_EQ(t.month(), 3u);
  EXPECT_EQ(t.day(), 5u);
  EXPECT_EQ(t.hour(), 6u);
  EXPECT_EQ(t.minute(), 7u);
  EXPECT_EQ(t.second(), 8u);
  EXPECT_EQ(t.subsec_nanos(), 9u);
}

TEST(DateTime, ArithmeticAndDifference) {
  auto t = at(2024, 12, 31, 23, 0, 0);
  EXPECT_EQ(t.add_seconds(3600).value(), at(2025, 1, 1));
  EXPECT_EQ(t.add_seconds(-86400).value(), at(2024, 12, 30, 23));
  // Stepping past either end of the range gives an empty result instead of wrapping round or
  // stopping at the limit.
  EXPECT_FALSE(dt::max_datetime().add_seconds(1).has_value());
  EXPECT_FALSE(dt::min_datetime().add_seconds(-1).has_value());
  // t lies after 1970, so adding INT64_MAX to its seconds since then would overflow 64 bits. A
  // range check made after a plain addition would come too late.
  EXPECT_FALSE(t.add_seconds(INT64_MAX).has_value());
  EXPECT_EQ(dt::difference(at(2024, 1, 1, 1), at(2024, 1, 1)), (Duration{3600, 0}));
  // A negative half second is -1 s plus 500 ms.
  EXPECT_EQ(dt::difference(at(2024, 1, 1), at(2024, 1, 1, 0, 0, 0, 500'000'000)), (Duration{-1, 500'000'000}));
  EXPECT_EQ(dt::format_duration(Duration{3600, 0}), "Duration { secs: 3600, nanos: 0 }");
}

TEST(DateTime, Formatting) {
  EXPECT_EQ(dt::format_datetime(at(2024, 1, 31, 6), 'T'), "2024-01-31T06:00:00");
  EXPECT_EQ(dt::format_datetime(at(2024, 1, 31, 6), ' '), "2024-01-31 06:00:00");
  // The fraction is written with three, six or nine digits, whichever is the shortest that loses
  // nothing: 500'000'000 ns gives .500, 1'000 ns gives .000001 and 1 ns needs all nine. A zero
  // fraction is left out.
  EXPECT_EQ(dt::format_datetime(at(2024, 1, 5, 12, 0, 0, 500'000'000), 'T'), "2024-01-05T12:00:00.500");
  EXPECT_EQ(dt::format_datetime(at(2024, 1, 5, 12, 0, 0, 1'000), 'T'), "2024-01-05T12:00:00.000001");
  EXPECT_EQ(dt::format_datetime(at(2024, 1, 5, 12, 0, 0, 1), 'T'), "2024-01-05T12:00:00.000000001");
  // The year is padded to four digits. A negative year puts its minus before the padding, and a
  // year of five digits gets a plus sign.
  EXPECT_EQ(dt::format_datetime(at(5, 1, 2), 'T'), "0005-01-02T00:00:00");
  EXPECT_EQ(dt::format_datetime(at(-1, 1, 2), 'T'), "-0001-01-02T00:00:00");
  EXPECT_EQ(dt::format_datetime(at(12345, 1, 2), 'T'), "+12345-01-02T00:00:00");
}

TEST(DateTime, PatternsMatchWholeText) {
  struct Case {
    const char* text;
    Pattern pattern;
    bool ok;
  };
  // The separator must fit the pattern, a point needs digits after it, and nothing may follow the
  // last field. Month and day may have a single digit, but a two-digit year is refused.
  const Case cases[] = {
      {"2024-01-05 06:30:00", Pattern::kSpaceSeconds, true},
      {"2024-01-05T06:30:00", Pattern::kSpaceSeconds, false},
      {"2024-01-05T06:30:00", Pattern::kTSeconds, true},
      {"2024-01-05T06:30:00.250", Pattern::kTSeconds, true},
      {"2024-01-05T06:30:00.", Pattern::kTSeconds, false},
      {"2024-01-05T06:30:00Z", Pattern::kTSeconds, false},
      {"2024-01-05 06:30", Pattern::kSpaceMinutes, true},
      {"2024-01-05 06:30:00", Pattern::kSpaceMinutes, false},
      {"2024-01-05T06:30", Pattern::kTMinutes, true},
      {"2024-01-05", Pattern::kDate, true},
      {"2024-1-5", Pattern::kDate, true},
      {"2024-01-05x", Pattern::kDate, false},
      {"2023-02-29", Pattern::kDate, false},
      {"24-01-05", Pattern::kDate, false},
      {"+12345-01-05", Pattern::kDate, true},
  };
  for (const auto& c : cases) EXPECT_EQ(dt::parse_pattern(c.text, c.pattern).has_value(), c.ok) << c.text;
  // Fraction digits count from the point, so .25 is 250'000'000 ns and not 25. A tenth digit is
  // accepted but is finer than a nanosecond and does not change the value.
  EXPECT_EQ(dt::parse_pattern("2024-01-05T06:30:00.25", Pattern::kTSeconds).value(), at(2024, 1, 5, 6, 30, 0, 250'000'000));
  EXPECT_EQ(dt::parse_pattern("2024-01-05T06:30:00.1234567891", Pattern::kTSeconds).value(),
            at(2024, 1, 5, 6, 30, 0, 123'456'789));
}

TEST(DateTime, Rfc3339ConvertsToUtc) {
  // The offset is subtracted to reach UTC: 12:00 at +02:00 is 10:00, and 12:00 at -01:30 is 13:30.
  EXPECT_EQ(dt::parse_rfc3339("2024-03-01T12:00:00+02:00").value(), at(2024, 3, 1, 10));
  EXPECT_EQ(dt::parse_rfc3339("2024-03-01t12:00:00-01:30").value(), at(2024, 3, 1, 13, 30));
  EXPECT_EQ(dt::parse_rfc3339("2024-01-05 06:30:00.250Z").value(), at(2024, 1, 5, 6, 30, 0, 250'000'000));
  // The conversion carries through the calendar: half past midnight on 1 January at +01:00 falls
  // in the year before.
  EXPECT_EQ(dt::parse_rfc3339("2024-01-01T00:30:00+01:00").value(), at(2023, 12, 31, 23, 30));
  // Unlike the patterns above, this reader insists on an offset, and it insists on seconds as
  // well.
  EXPECT_FALSE(dt::parse_rfc3339("2024-01-05T06:30:00").has_value());
  EXPECT_FALSE(dt::parse_rfc3339("2024-01-05T06:30:00+24:00").has_value());
  EXPECT_FALSE(dt::parse_rfc3339("2024-01-05T06:30Z").has_value());
}

TEST(DateTime, RecordReadingErrors) {
  std::string err;
  EXPECT_EQ(dt::parse_record("2024-01-05T06:30:00.250", &err).value(), at(2024, 1, 5, 6, 30, 0, 250'000'000));
  EXPECT_EQ(dt::parse_record("2024-01-05T06:30:00", &err).value(), at(2024, 1, 5, 6, 30));
  struct Case {
    const char* text;
    const char* error;
  };
  // The message tells where reading stopped: text that ends too soon, a character that does not
  // fit its place, a full record with more behind it, or well-formed fields that name no real
  // date, such as 30 February.
  const Case cases[] = {
      {"2024-01-05", "premature end of input"},
      {"2024-01-05 06:30:00", "input contains invalid characters"},
      {"2024-01-05T06:30:00Z", "trailing input"},
      {"2024-01-05T06:30", "premature end of input"},
      {"2024-02-30T00:00:00", "input is out of range"},
      {"x", "input contains invalid characters"},
      {"", "premature end of input"},
  };
  for (const auto& c : cases) {
    // Without this, a message left by the case before could satisfy the comparison below.
    err.clear();
    EXPECT_FALSE(dt::parse_record(c.text, &err).has_value()) << c.text;
    EXPECT_EQ(err, c.error) << c.text;
  }
}

TEST(DateTime, FormatReadsBack) {
  // The values cover no fraction, a fraction of three and of nine digits, a negative year and a
  // signed five-digit year, since each takes another form in the text.
  for (auto t : {at(2024, 1, 5, 6, 30), at(2024, 1, 5, 6, 30, 1, 500'000'000), at(1, 1, 1, 0, 0, 0, 7),
                 at(-50, 6, 1), at(32767, 12, 31, 23, 59, 59, 999'999'999)}) {
    std::string err;
    EXPECT_EQ(dt::parse_record(dt::format_datetime(t, 'T'), &err).value(), t);
    EXPECT_EQ(dt::parse_pattern(dt::format_datetime(t, ' '), Pattern::kSpaceSeconds).value(), t);
  }
}

TEST(DateTime, TrimsUnicodeWhitespace) {
  EXPECT_EQ(dt::trim_unicode_whitespace("  2024-01-05  "), "2024-01-05");
  // These spaces take two and three bytes in UTF-8, so trimming has to step over whole characters
  // and not single bytes.
  EXPECT_EQ(dt::trim_unicode_whitespace("\xC2\xA0\t2024\xE3\x80\x80\n"), "2024");  // NBSP, ideographic space
  EXPECT_EQ(dt::trim_unicode_whitespace(" \t "), "");
  EXPECT_EQ(dt::trim_unicode_whitespace("\xC3\xA9"), "\xC3\xA9");  // é is not space
}
