/*
 * Joins panel data to points for kriging and reports bad input as error values. The cutoff check
 * walks a training frame, the observation builder pairs values with coordinates, and the key
 * builder turns one forecast step into text. The functions share no state.
 */
#include "forecasting/local/kriging/series_steps.hpp"

#include <fmt/format.h>

namespace venlora::forecasting::local {

CoreResult<void> require_common_panel_cutoff(const ForecastFrame& frame, std::string_view model_name) {
  const auto& rows = frame.rows();
  const ForecastRow* expected = nullptr;
  std::size_t i = 0;
  while (i < rows.size()) {
    // One pass consumes one run of adjacent rows with the same id, so rows must be grouped by
    // series and in time order for `last` to be the series' latest row.
    std::size_t end = i;
    while (end < rows.size() && rows[end].series_id == rows[i].series_id) ++end;
    const ForecastRow& last = rows[end - 1];
    if (!expected)
      expected = &last;
    else if (!(last.timestamp == expected->timestamp))
      return invalid_input(fmt::format("{} requires a common panel cutoff timestamp; series {} ends at {}, expected {}",
                                       model_name, last.series_id, format_timestamp_message(last.timestamp),
                                       format_timestamp_message(expected->timestamp)));
    i = end;
  }
  return {};
}

CoreResult<std::vector<geostats::kriging::KrigingObservation>> kriging_forecaster_observations(
    const std::map<std::string, double>& last_values, const SeriesCoordinates& coordinates) {
  std::vector<geostats::kriging::KrigingObservation> out;
  out.reserve(last_values.size());
  for (const auto& [id, value] : last_values) {
    auto it = coordinates.find(id);
    // A coordinate without a value is ignored, but a value without a coordinate fails the whole
    // call.
    if (it == coordinates.end()) return invalid_input(fmt::format("missing kriging coordinate for series {}", id));
    out.push_back({it->second.first, it->second.second, value});
  }
  return out;
}

std::string spatial_prediction_key(std::string_view series_id, const Timestamp& timestamp, std::uint64_t horizon) {
  Timestamp whole = timestamp;
  // Cuts 1'500'000'000 ns to 1'000'000'000.
  whole.nanos_of_day -= whole.nanos_of_day % 1'000'000'000;
  return fmt::format("{}\x1f{}\x1f{}", series_id, format_forecast_timestamp(whole), horizon);
}

}  // namespace venlora::forecasting::local
