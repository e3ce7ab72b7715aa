/*
 * Turns texts into frequencies and timestamps, formats them back, and moves a timestamp forward by
 * whole steps. A step is a fixed number of seconds per kind, so stepping is plain second
 * arithmetic without calendar rules. Texts that match no accepted form and steps that leave the
 * representable range come back as invalid-input errors.
 */
#include "forecasting/frequency.hpp"

#include <fmt/format.h>

namespace venlora::forecasting {

CoreResult<ForecastFrequency> ForecastFrequency::parse(std::string_view text) {
  if (text == "H" || text == "h" || text == "hour" || text == "hourly") return hourly();
  if (text == "D" || text == "d" || text == "day" || text == "daily") return daily();
  if (text == "W" || text == "w" || text == "week" || text == "weekly") return weekly();
  return invalid_input(fmt::format("unsupported forecast frequency {}; expected H, D, or W", quote_text(text)));
}

std::int64_t ForecastFrequency::step_seconds() const {
  switch (kind) {
    case Kind::kHourly: return 3'600;
    case Kind::kDaily: return 86'400;
    case Kind::kWeekly: return 604'800;
  }
  // Reached only when kind holds a value outside the enumerators; it agrees with the daily default
  // of the struct.
  return 86'400;
}

std::string_view ForecastFrequency::name() const {
  switch (kind) {
    case Kind::kHourly: return "hourly";
    case Kind::kDaily: return "daily";
    case Kind::kWeekly: return "weekly";
  }
  return "daily";
}

CoreResult<Timestamp> ForecastFrequency::step_timestamp(const Timestamp& t, std::uint64_t steps) const {
  // The cap keeps the product below within 64 bits: 2,147,483,647 weekly steps of 604,800 seconds
  // come to about 1.3e15.
  if (steps > 2'147'483'647u) return invalid_input("forecast horizon is too large");
  auto stepped = t.add_seconds(static_cast<std::int64_t>(steps) * step_seconds());
  if (!stepped) return invalid_input("forecast timestamp overflow");
  return *stepped;
}

CoreResult<Timestamp> parse_forecast_timestamp(std::string_view text) {
  std::string_view trimmed = datetime::trim_unicode_whitespace(text);
  if (trimmed.empty()) return invalid_input("forecast timestamp must not be empty");
  using datetime::Pattern;
  for (Pattern p : {Pattern::kSpaceSeconds, Pattern::kTSeconds, Pattern::kSpaceMinutes, Pattern::kTMinutes,
                    Pattern::kDate}) {
    if (auto t = datetime::parse_pattern(trimmed, p)) return *t;
  }
  if (auto t = datetime::parse_rfc3339(trimmed)) return *t;
  // The message quotes the text as given, before trimming, so surrounding white space stays
  // visible.
  return invalid_input(fmt::format("forecast timestamp {} is not parseable", quote_text(text)));
}

std::string format_forecast_timestamp(const Timestamp& t) { return datetime::format_datetime(t, 'T'); }

std::string format_timestamp_message(const Timestamp& t) { return datetime::format_datetime(t, ' '); }


}  // namespace venlora::forecasting
