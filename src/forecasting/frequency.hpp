#pragma once
// Frequencies of forecast frames and the timestamp texts of the forecasting side.
#include <cstdint>
#include <string>
#include <string_view>

#include "forecasting/error.hpp"
#include "support/text.hpp"
#include "support/datetime.hpp"

namespace venlora::forecasting {

using Timestamp = datetime::DateTime;

struct ForecastFrequency {
  enum class Kind : std::uint8_t { kHourly, kDaily, kWeekly };
  Kind kind = Kind::kDaily;

  static constexpr ForecastFrequency hourly() { return {Kind::kHourly}; }
  static constexpr ForecastFrequency daily() { return {Kind::kDaily}; }
  static constexpr ForecastFrequency weekly() { return {Kind::kWeekly}; }

  // "H", "h", "hour", "hourly" and likewise for days and weeks; exact match.
  static CoreResult<ForecastFrequency> parse(std::string_view text);

  std::int64_t step_seconds() const;
  // "hourly", "daily" or "weekly".
  std::string_view name() const;
  // The timestamp `steps` steps after `t`.
  CoreResult<Timestamp> step_timestamp(const Timestamp& t, std::uint64_t steps) const;

  friend bool operator==(const ForecastFrequency&, const ForecastFrequency&) = default;
};

// Trims Unicode white space, then tries the space and T forms with seconds
// (an optional fraction included), the two forms with minutes, the date alone
// and last an RFC 3339 date-time with a zone designator (converted to UTC).
CoreResult<Timestamp> parse_forecast_timestamp(std::string_view text);

// The record form: "%Y-%m-%dT%H:%M:%S" plus a fraction only when non-zero.
std::string format_forecast_timestamp(const Timestamp& t);

// The message form: as the record form with a blank in place of the T.
std::string format_timestamp_message(const Timestamp& t);

// A text between double quotes with backslashes before quotes and
// backslashes, and control characters escaped.
using text::quote_text;

}  // namespace venlora::forecasting
