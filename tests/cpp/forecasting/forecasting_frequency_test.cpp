/*
 * Checks the forecast frequency type and the timestamp text that goes with it. Frequencies are
 * parsed from a fixed set of spellings and then used to step a timestamp by whole hours, days or
 * weeks, with separate errors for a step count that is too large and for a result outside the date
 * range. Timestamps are parsed from several forms, and the formatter's output must parse back to
 * the same instant.
 */
#include <gtest/gtest.h>

#include "forecasting/frequency.hpp"
#include "forecasting_test_util.hpp"

namespace fc = venlora::forecasting;
using fc::ForecastFrequency;
using venlora::datetime::DateTime;

using forecasting_test::at;
using forecasting_test::error_of;

TEST(ForecastFrequency, ParsesExactSpellings) {
  struct Case {
    const char* text;
    ForecastFrequency expected;
  };
  const Case ok[] = {{"H", ForecastFrequency::hourly()}, {"h", ForecastFrequency::hourly()},
                     {"hour", ForecastFrequency::hourly()}, {"hourly", ForecastFrequency::hourly()},
                     {"D", ForecastFrequency::daily()},   {"d", ForecastFrequency::daily()},
                     {"day", ForecastFrequency::daily()},  {"daily", ForecastFrequency::daily()},
                     {"W", ForecastFrequency::weekly()},  {"w", ForecastFrequency::weekly()},
                     {"week", ForecastFrequency::weekly()}, {"weekly", ForecastFrequency::weekly()}};
  for (const auto& c : ok) EXPECT_EQ(ForecastFrequency::parse(c.text).value(), c.expected) << c.text;
  // Matching neither folds case nor trims spaces, so "Daily" and " daily" fail although "daily"
  // passes.
  for (const char* bad : {"Daily", "days", " daily", "", "monthly"})
    EXPECT_FALSE(ForecastFrequency::parse(bad).has_value()) << bad;
  EXPECT_EQ(error_of(ForecastFrequency::parse("monthly")),
            "invalid input: unsupported forecast frequency \"monthly\"; expected H, D, or W");
  // The rejected text is escaped before it goes into the message, so a quote or line break in it
  // can't garble the error.
  EXPECT_EQ(error_of(ForecastFrequency::parse("a\"b\\c\n")),
            "invalid input: unsupported forecast frequency \"a\\\"b\\\\c\\n\"; expected H, D, or W");
  // The explicit length of 5 keeps the embedded zero byte, which would otherwise end the string
  // after two characters.
  EXPECT_EQ(fc::quote_text(std::string("a\x1f\0\tb", 5)), "\"a\\u001f\\u0000\\tb\"");
  EXPECT_EQ(ForecastFrequency::weekly().name(), "weekly");
  EXPECT_EQ(ForecastFrequency::weekly().step_seconds(), 604800);
}

TEST(ForecastFrequency, StepsTimestamps) {
  auto t = at(2024, 2, 28, 6);
  EXPECT_EQ(ForecastFrequency::daily().step_timestamp(t, 0).value(), t);
  // 2024 is a leap year, so two days after 28 February is 1 March.
  EXPECT_EQ(ForecastFrequency::daily().step_timestamp(t, 2).value(), at(2024, 3, 1, 6));
  EXPECT_EQ(ForecastFrequency::hourly().step_timestamp(t, 20).value(), at(2024, 2, 29, 2));
  EXPECT_EQ(ForecastFrequency::weekly().step_timestamp(t, 1).value(), at(2024, 3, 6, 6));
  EXPECT_EQ(ForecastFrequency::weekly().step_timestamp(t, 52'000).value().year(), 3020);
  // 2^31 is one more than the largest step count accepted.
  EXPECT_EQ(error_of(ForecastFrequency::hourly().step_timestamp(t, 2'147'483'648ull)),
            "invalid input: forecast horizon is too large");
  EXPECT_EQ(error_of(ForecastFrequency::weekly().step_timestamp(t, UINT64_MAX)),
            "invalid input: forecast horizon is too large");
  EXPECT_EQ(error_of(ForecastFrequency::daily().step_timestamp(venlora::datetime::max_datetime(), 1)),
            "invalid input: forecast timestamp overflow");
  // 2^31 - 1 passes the count check, but that many weeks is about 41 million years, so the date
  // range check fails instead.
  EXPECT_EQ(error_of(ForecastFrequency::weekly().step_timestamp(t, 2'147'483'647)),
            "invalid input: forecast timestamp overflow");
}

TEST(ForecastTimestamp, ParsesAcceptedForms) {
  struct Case {
    const char* text;
    DateTime expected;
  };
  // Outer spaces are trimmed, and a zone offset is converted to UTC: 12:00 at +02:00 becomes
  // 10:00.
  const Case cases[] = {
      {"  2024-01-05  ", at(2024, 1, 5)},
      {"2024-01-05 06:30", at(2024, 1, 5, 6, 30)},
      {"2024-01-05T06:30", at(2024, 1, 5, 6, 30)},
      {"2024-01-05 06:30:15", at(2024, 1, 5, 6, 30, 15)},
      {"2024-01-05T06:30:15", at(2024, 1, 5, 6, 30, 15)},
      {"2024-01-05T06:30:00.250Z", at(2024, 1, 5, 6, 30, 0, 250'000'000)},
      {"2024-03-01T12:00:00+02:00", at(2024, 3, 1, 10)},
      // What format_forecast_timestamp writes reads back, fraction included.
      {"2024-01-05T06:30:00.250", at(2024, 1, 5, 6, 30, 0, 250'000'000)},
  };
  for (const auto& c : cases) EXPECT_EQ(fc::parse_forecast_timestamp(c.text).value(), c.expected) << c.text;
  EXPECT_EQ(error_of(fc::parse_forecast_timestamp(" \t ")), "invalid input: forecast timestamp must not be empty");
  // The message quotes the text as given, with the spaces that parsing trims.
  EXPECT_EQ(error_of(fc::parse_forecast_timestamp(" 2024-13-01 ")),
            "invalid input: forecast timestamp \" 2024-13-01 \" is not parseable");
  // An hour without minutes is not an accepted form.
  EXPECT_EQ(error_of(fc::parse_forecast_timestamp("2024-01-05T06")),
            "invalid input: forecast timestamp \"2024-01-05T06\" is not parseable");
}

TEST(ForecastTimestamp, FormsAndRoundTrip) {
  auto t = at(2024, 1, 5, 6, 30, 0, 250'000'000);
  EXPECT_EQ(fc::format_forecast_timestamp(t), "2024-01-05T06:30:00.250");
  EXPECT_EQ(fc::format_timestamp_message(t), "2024-01-05 06:30:00.250");
  EXPECT_EQ(fc::format_forecast_timestamp(at(2024, 1, 5)), "2024-01-05T00:00:00");
  // The value with a single nanosecond shows that the formatter must not round to milliseconds.
  for (auto u : {t, at(2024, 1, 5), at(2024, 1, 5, 0, 0, 0, 1)})
    EXPECT_EQ(fc::parse_forecast_timestamp(fc::format_forecast_timestamp(u)).value(), u);
}
