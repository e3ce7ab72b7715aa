// The component documents of the piecewise forecaster: future steps after
// each series' anchor, and every row of the fitted history.
#include <map>

#include "forecasting/local/fitted/predict_local_states.hpp"
#include "forecasting/local/fitted/series_map.hpp"
#include "forecasting/local/piecewise/forecaster.hpp"
#include "forecasting/local/piecewise/outputs/outputs.hpp"
#include "support/json/write.hpp"

namespace venlora::forecasting::local {

namespace {

json::Value text_list(std::initializer_list<const char*> names) {
  json::Value out = json::Value::array();
  for (const char* n : names) out.push(n);
  return out;
}

// Flattens the per-series lists into one array, keeping the order of the series and of the records
// within each. The records are moved out, so parts is spent afterwards.
std::string component_document(json::Value columns, std::vector<std::vector<json::Value>> parts) {
  json::Value records = json::Value::array();
  for (auto& p : parts)
    for (auto& rec : p) records.push(std::move(rec));
  json::Value doc = json::Value::object();
  doc.set("columns", std::move(columns));
  doc.set("model", PiecewiseLinearSeasonalForecaster::kModelName);
  doc.set("records", std::move(records));
  return json::write_compact(doc);
}

}  // namespace

// Builds one record per series and step. An error in any step ends the whole call, so no partial
// document is returned.
CoreResult<std::string> PiecewiseLinearSeasonalForecaster::components_json(std::uint64_t horizon) const {
  if (horizon == 0) return invalid_input("forecast horizon must be positive");
  if (!fitted) return invalid_input("forecaster must be fitted before predict");
  // Checked before any record exists, so a horizon that is too large is refused without first
  // filling memory.
  VL_CHECK(check_forecast_steps_capacity(horizon, fitted->series.size() * 4096));
  const ForecastFrequency frequency = fitted->frame.frequency();
  auto parts = VL_TRY(map_series(fitted->series, [&](const std::string& id, const FittedPiecewiseLinearSeasonalSeries& s)
                                                      -> CoreResult<std::vector<json::Value>> {
    auto anchor = fitted->anchor_timestamp_by_series.find(id);
    // A series without its own anchor starts from the last timestamp it was fitted on.
    const Timestamp base = anchor == fitted->anchor_timestamp_by_series.end() ? s.last_timestamp : anchor->second;
    std::vector<json::Value> out;
    for (std::uint64_t k = 1; k <= horizon; ++k) {
      // Each timestamp is stepped from base by k, not from the step before. The elapsed days
      // passed on are counted from the start of the series instead, since that is the time axis
      // its trend was fitted on.
      const Timestamp ts = VL_TRY(frequency.step_timestamp(base, k));
      out.push_back(VL_TRY(piecewise_step_components(s, id, elapsed_days(s.start_timestamp, ts), ts, k, config)));
    }
    return out;
  }));
  return component_document(text_list({"series_id", "timestamp", "horizon", "prediction", "trend", "adjusted_trend",
                                       "trend_adjustment_multiplier", "trend_adjustment", "residual_shock",
                                       "linear_predictor", "components"}),
                            std::move(parts));
}

CoreResult<std::string> PiecewiseLinearSeasonalForecaster::history_components_json() const {
  if (!fitted) return invalid_input("forecaster must be fitted before predict");
  // The separate history frame wins when there is one; otherwise the rows come from the fitted
  // frame itself.
  const ForecastFrame& history = fitted->history_frame ? *fitted->history_frame : fitted->frame;
  // One pass: the rows of each series in frame order.
  std::map<std::string, std::vector<const ForecastRow*>> by_series;
  // Stores pointers, not copies: they point into the frame held by fitted, which stays in place
  // during this const call. The map also puts the series in order of their ids.
  for (const auto& row : history.rows()) by_series[row.series_id].push_back(&row);
  auto parts = VL_TRY(map_series(by_series, [&](const std::string& id, const std::vector<const ForecastRow*>& rows) {
    // A series that has rows here but no fitted state makes this return an error, which fails the
    // whole document.
    return piecewise_history_components(*fitted, config, id, rows);
  }));
  return component_document(text_list({"series_id", "timestamp", "index", "actual", "fitted", "residual", "trend",
                                       "adjusted_trend", "trend_adjustment_multiplier", "trend_adjustment",
                                       "trend_movement", "fitted_movement", "linear_predictor", "components"}),
                            std::move(parts));
}

}  // namespace venlora::forecasting::local
