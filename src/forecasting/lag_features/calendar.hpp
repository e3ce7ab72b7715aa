#pragma once
// Calendar feature kinds and their values at a date and a row position.
#include <cstdint>
#include <string_view>

#include "forecasting/frequency.hpp"
#include "support/json/value.hpp"

namespace venlora::forecasting {

struct CalendarFeature {
  enum class Kind : std::uint8_t {
    kDayOfWeek,
    kDayOfWeekSin,
    kDayOfWeekCos,
    kMonth,
    kMonthSin,
    kMonthCos,
    kDay,
    kDaySin,
    kDayCos,
    kMonthStart,
    kMonthMiddle,
    kMonthEnd,
    kDayOfYear,
    kElapsedIndex,
    kElapsedPhase,  // carries `period`
  };
  Kind kind = Kind::kDayOfWeek;
  std::uint64_t period = 0;  // only for kElapsedPhase

  static constexpr CalendarFeature of(Kind k) { return {k, 0}; }
  static constexpr CalendarFeature elapsed_phase(std::uint64_t period) { return {Kind::kElapsedPhase, period}; }

  std::string_view column_name() const;
  // "DayOfWeek" ... or {"ElapsedPhase": period}.
  json::Value to_json_value() const;
  // The value at the date of `timestamp` (its time of day plays no part) for a
  // row with `position` earlier rows in its series.
  double value(const Timestamp& timestamp, std::uint64_t position) const;

  friend bool operator==(const CalendarFeature&, const CalendarFeature&) = default;
};

}  // namespace venlora::forecasting
