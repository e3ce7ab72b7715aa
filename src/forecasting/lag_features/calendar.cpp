/*
 * Turns a timestamp and a row position into one calendar number, and gives the same kind its
 * column name and JSON form. The kind selects both the formula and the pair of names, while the
 * position matters to the elapsed kinds alone. Nothing is stored between calls.
 */
#include "forecasting/lag_features/calendar.hpp"

#include <cmath>

namespace venlora::forecasting {

namespace {
constexpr double kTwoPi = 6.283185307179586;

struct KindNames {
  std::string_view column;
  std::string_view json;
};

// Indexed by the numeric value of Kind, so the pairs must stand in enumerator order; a kind added
// in the middle needs its pair at the same place.
constexpr KindNames kNames[] = {
    {"calendar_day_of_week", "DayOfWeek"},     {"calendar_day_of_week_sin", "DayOfWeekSin"},
    {"calendar_day_of_week_cos", "DayOfWeekCos"}, {"calendar_month", "Month"},
    {"calendar_month_sin", "MonthSin"},         {"calendar_month_cos", "MonthCos"},
    {"calendar_day", "Day"},                    {"calendar_day_sin", "DaySin"},
    {"calendar_day_cos", "DayCos"},             {"calendar_month_start", "MonthStart"},
    {"calendar_month_middle", "MonthMiddle"},   {"calendar_month_end", "MonthEnd"},
    {"calendar_day_of_year", "DayOfYear"},      {"calendar_elapsed_index", "ElapsedIndex"},
    {"calendar_elapsed_phase", "ElapsedPhase"},
};
}  // namespace

std::string_view CalendarFeature::column_name() const { return kNames[static_cast<std::size_t>(kind)].column; }

json::Value CalendarFeature::to_json_value() const {
  std::string_view name = kNames[static_cast<std::size_t>(kind)].json;
  if (kind != Kind::kElapsedPhase) return json::Value(name);
  json::Value obj = json::Value::object();
  obj.set(std::string(name), json::Value(period));
  return obj;
}

double CalendarFeature::value(const Timestamp& timestamp, std::uint64_t position) const {
  auto dbl = [](unsigned v) { return static_cast<double>(v); };
  switch (kind) {
    case Kind::kDayOfWeek: return dbl(timestamp.weekday_from_monday());
    case Kind::kDayOfWeekSin: return std::sin(dbl(timestamp.weekday_from_monday()) * kTwoPi / 7.0);
    case Kind::kDayOfWeekCos: return std::cos(dbl(timestamp.weekday_from_monday()) * kTwoPi / 7.0);
    case Kind::kMonth: return dbl(timestamp.month());
    // Months count from 1, so the subtraction puts January at angle 0 and April, 3 / 12 of the
    // circle, at sine 1.
    case Kind::kMonthSin: return std::sin(dbl(timestamp.month() - 1) * kTwoPi / 12.0);
    case Kind::kMonthCos: return std::cos(dbl(timestamp.month() - 1) * kTwoPi / 12.0);
    case Kind::kDay: return dbl(timestamp.day());
    case Kind::kDaySin: return std::sin(dbl(timestamp.day() - 1) * kTwoPi / 31.0);
    case Kind::kDayCos: return std::cos(dbl(timestamp.day() - 1) * kTwoPi / 31.0);
    case Kind::kMonthStart: return timestamp.day() <= 3 ? 1.0 : 0.0;
    case Kind::kMonthMiddle: return timestamp.day() >= 14 && timestamp.day() <= 16 ? 1.0 : 0.0;
    case Kind::kMonthEnd: {
      auto length = datetime::days_in_month(timestamp);
      // The last three days count: with 31 days, day 29 gives 31 >= 31 and 1.0, day 28 gives 30
      // and 0.0. An unknown length gives 0.0.
      return length && timestamp.day() + 2 >= *length ? 1.0 : 0.0;
    }
    case Kind::kDayOfYear: return dbl(timestamp.ordinal_day());
    case Kind::kElapsedIndex: return static_cast<double>(position);
    // Position 9 with period 7 gives 2. The guard also keeps a period of 0 away from the
    // remainder.
    case Kind::kElapsedPhase: return period >= 2 ? static_cast<double>(position % period) : 0.0;
  }
  return 0.0;
}

}  // namespace venlora::forecasting
