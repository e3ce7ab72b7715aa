// Component decomposition of design rows, and the step and history component
// records built on it.
#include <cmath>

#include <fmt/format.h>

#include "forecasting/local/piecewise/outputs/outputs.hpp"

namespace venlora::forecasting::local {

namespace {

// JSON has no way to write NaN or infinity, so such a value becomes null before it enters a
// record.
json::Value number_or_null(double v) { return std::isfinite(v) ? json::Value(v) : json::Value(nullptr); }

// Sum of the numeric members in key order, from -0.0.
double numeric_total(const json::Value& object, bool skip_trend_keys) {
  // -0.0 is the neutral start of a floating-point sum: -0.0 plus -0.0 stays -0.0, while a start at
  // 0.0 would turn it into 0.0. An object without numeric members therefore totals -0.0.
  double sum = -0.0;
  for (const auto& [key, v] : object.as_object()) {
    if (skip_trend_keys && (key == "trend_linear" || key == "changepoint_delta")) continue;
    if (v.is_number()) sum += v.number_as_f64();
  }
  return sum;
}

}  // namespace

// Multiplies each feature by its coefficient and sums the products over the column ranges the
// layout gives. The parts are thus on the scale of the linear predictor, which under logistic
// growth is not the scale of the forecast.
CoreResult<json::Value> decompose_piecewise_components(std::span<const double> features,
                                                       std::span<const double> coefficients,
                                                       std::size_t changepoint_count,
                                                       const PiecewiseLinearSeasonalConfig& config) {
  const PiecewiseLayout layout = PiecewiseLayout::make(config, changepoint_count);
  // The lambdas below index both spans without a bounds check, so the sizes have to be settled
  // first. A config or changepoint count that implies another number of columns than the
  // coefficients have ends here as an error.
  if (features.size() != layout.feature_count || coefficients.size() != layout.feature_count)
    return invalid_input("piecewise seasonal component decomposition received mismatched feature dimensions");
  auto part = [&](std::size_t i) { return features[i] * coefficients[i]; };
  auto block = [&](std::size_t begin, std::size_t end) {
    double sum = -0.0;
    for (std::size_t i = begin; i < end; ++i) sum += part(i);
    return sum;
  };
  json::Value out = json::Value::object();
  // This range holds the two leading trend columns and all changepoint columns; the next member
  // repeats the changepoint part alone. With 3 changepoints the ranges are columns 0 to 4 and 2 to
  // 4, so adding both members would count the changepoints twice.
  out.set("trend_linear", number_or_null(block(0, 2 + changepoint_count)));
  out.set("changepoint_delta", number_or_null(block(2, 2 + changepoint_count)));
  std::size_t col = layout.seasonal_begin;
  // Takes the next 2 * order columns and moves col past them, so the calls below have to follow
  // the column order of the layout. If seasonal_begin is 5, yearly order 3 covers columns 5 to 10
  // and weekly order 2 then covers 11 to 14. Order 0 takes no column and yields -0.0.
  auto seasonal = [&](std::string key, std::uint64_t order) {
    const std::size_t width = static_cast<std::size_t>(2 * order);
    out.set(std::move(key), number_or_null(block(col, col + width)));
    col += width;
  };
  seasonal("yearly", config.yearly_fourier_order);
  seasonal("weekly", config.weekly_fourier_order);
  seasonal("daily", config.daily_fourier_order);
  for (const auto& s : config.custom_seasonalities) seasonal(s.name, s.fourier_order);

  json::Value events = json::Value::object();
  json::Value offsets = json::Value::object();
  col = layout.event_begin;
  // Each key is one column for one event name at one day offset. The offsets of a name add up
  // under that name, and each also gets an entry of its own: 0.5 at offset -1 and 1.25 at offset 0
  // give 1.75 for the name, 0.5 for "name[-1]" and 1.25 for "name[+0]".
  for (const auto& key : layout.event_keys) {
    const double c = part(col++);
    const json::Value* current = events.find(key.name);
    const double before = current && current->is_number() ? current->number_as_f64() : 0.0;
    events.set(key.name, number_or_null(before + c));
    offsets.set(fmt::format("{}[{:+d}]", key.name, key.offset), number_or_null(c));
  }
  json::Value regressors = json::Value::object();
  col = layout.regressor_begin;
  for (const auto& name : config.extra_regressors) regressors.set(name, number_or_null(part(col++)));

  // Runs while out holds just the trend members and the seasonalities. Once the totals below are
  // set they are numbers in the same object, and this loop would add them as if they were seasonal
  // parts.
  const double seasonal_total = [&] {
    double sum = -0.0;
    for (const auto& [key, v] : out.as_object())
      if (key != "trend_linear" && key != "changepoint_delta" && v.is_number()) sum += v.number_as_f64();
    return sum;
  }();
  const double event_total = numeric_total(events, false);
  const double regressor_total = numeric_total(regressors, false);
  out.set("events", std::move(events));
  out.set("event_window_offsets", std::move(offsets));
  out.set("regressors", std::move(regressors));
  out.set("seasonal_total", number_or_null(seasonal_total));
  out.set("event_total", number_or_null(event_total));
  out.set("regressor_total", number_or_null(regressor_total));
  out.set("non_trend_total", number_or_null((seasonal_total + event_total) + regressor_total));
  return out;
}

namespace {

// What one time point yields before any step adjustment or residual shock. The step records add
// those two, while the history records use the values as they are.
struct RowTrend {
  json::Value components;
  double g = 0.0;        // linear predictor
  double base = 0.0;     // g, or its logistic image
  double trend = 0.0;    // T
  double linear = 0.0;   // the trend before the logistic map
};

// Evaluates the model at t for both future steps and history rows; the lookup alone decides where
// floor, cap and regressor values come from. row is scratch space of the caller, which lets a loop
// over many rows reuse one allocation.
CoreResult<RowTrend> explain_row(const FittedPiecewiseLinearSeasonalSeries& s, const PiecewiseLinearSeasonalConfig& c,
                                 const PiecewiseLayout& layout, double t, const Timestamp& timestamp,
                                 const RegressorLookup& lookup, std::vector<double>& row) {
  const LogisticBounds bounds = VL_TRY(resolve_logistic_floor_cap(lookup, c));
  const double m = piecewise_trend_multiplier(s.coefficients, s.changepoints, t, bounds, c);
  PiecewiseFeatureRowContext ctx{c, layout, s.changepoints, m, timestamp.days, &s.regressor_stats, lookup};
  RowTrend out;
  // This call also fills row with the design features. The decomposition further down reads them,
  // so it cannot move ahead of this line.
  out.g = VL_TRY(piecewise_linear_predictor(t, s.coefficients, ctx, row));
  const bool logistic = c.growth == PiecewiseLinearGrowth::kLogistic;
  if (logistic) VL_ASSERT(bounds.has_cap, "validated logistic cap");
  // The sigmoid maps the predictor into the band between floor and cap: with floor 10, cap 110 and
  // g = 0 it gives 10 + 100 * 0.5 = 60. Other growth modes use g unchanged.
  out.base = logistic ? bounds.floor + (bounds.cap - bounds.floor) * stable_sigmoid(out.g) : out.g;
  out.trend = piecewise_trend_value(s.coefficients, s.changepoints, t, bounds, c.growth);
  out.linear = piecewise_trend_linear(s.coefficients, s.changepoints, t, c.growth);
  out.components = VL_TRY(decompose_piecewise_components(row, s.coefficients, s.changepoints.size(), c));
  return out;
}

std::string_view component_scale(const PiecewiseLinearSeasonalConfig& c) {
  return c.growth == PiecewiseLinearGrowth::kLogistic ? "logistic_linear_predictor" : "prediction";
}

}  // namespace

CoreResult<json::Value> piecewise_step_components(const FittedPiecewiseLinearSeasonalSeries& series,
                                                  const std::string& series_id, double t, const Timestamp& timestamp,
                                                  std::uint64_t h, const PiecewiseLinearSeasonalConfig& config) {
  const PiecewiseLayout layout = PiecewiseLayout::make(config, series.changepoints.size());
  std::vector<double> row;
  RowTrend r = VL_TRY(explain_row(series, config, layout, t, timestamp, RegressorLookup::future(&series_id, h), row));
  const double a = piecewise_trend_adjustment(config, series_id, h);
  const double shock = piecewise_residual_shock(series, config, h);
  json::Value out = json::Value::object();
  out.set("adjusted_trend", number_or_null(r.trend * a));
  out.set("component_scale", component_scale(config));
  out.set("components", std::move(r.components));
  out.set("horizon", h);
  out.set("linear_predictor", number_or_null(r.g));
  // Adding (a - 1) * trend swaps the plain trend inside base for the adjusted one without
  // rebuilding the other parts. With base 120, trend 100, a = 0.9 and shock 2 the prediction is
  // 120 - 10 + 2 = 112, next to an adjusted trend of 90 and a trend adjustment of -10.
  out.set("prediction", number_or_null(r.base + (a - 1.0) * r.trend + shock));
  out.set("residual_shock", number_or_null(shock));
  out.set("series_id", series_id);
  out.set("timestamp", format_timestamp_seconds(timestamp));
  out.set("trend", number_or_null(r.trend));
  out.set("trend_adjustment", number_or_null(r.trend * a - r.trend));
  out.set("trend_adjustment_multiplier", number_or_null(a));
  out.set("trend_linear", number_or_null(r.linear));
  return out;
}

CoreResult<std::vector<json::Value>> piecewise_history_components(const FittedPiecewiseLinearSeasonalState& state,
                                                                  const PiecewiseLinearSeasonalConfig& config,
                                                                  const std::string& series_id,
                                                                  std::span<const ForecastRow* const> rows) {
  auto it = state.series.find(series_id);
  // An unknown series is an error rather than an empty list, so a caller cannot mistake it for a
  // series without rows.
  if (it == state.series.end())
    return invalid_input("missing fitted piecewise linear seasonal state for series " + quote_text(series_id));
  const auto& s = it->second;
  const PiecewiseLayout layout = PiecewiseLayout::make(config, s.changepoints.size());
  std::vector<json::Value> out;
  out.reserve(rows.size());
  std::vector<double> buffer;
  json::Value previous_trend, previous_fitted;  // null until a row gave a number
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const ForecastRow& row = *rows[i];
    const double t = elapsed_days(s.start_timestamp, row.timestamp);
    RowTrend r = VL_TRY(explain_row(s, config, layout, t, row.timestamp, RegressorLookup::history(row.covariates), buffer));
    json::Value trend = number_or_null(r.trend);
    json::Value fitted = number_or_null(r.base);
    // The difference from the row just before, or null if either side is null. Trends of 10 and
    // 12.5 give null and then 2.5; a non-finite trend makes both its own movement and that of the
    // following row null.
    auto movement = [](const json::Value& now, const json::Value& before) {
      if (!now.is_number() || !before.is_number()) return json::Value(nullptr);
      return number_or_null(now.number_as_f64() - before.number_as_f64());
    };
    json::Value rec = json::Value::object();
    rec.set("actual", number_or_null(row.target));
    rec.set("adjusted_trend", trend);
    rec.set("component_scale", component_scale(config));
    rec.set("components", std::move(r.components));
    rec.set("fitted", fitted);
    rec.set("fitted_movement", movement(fitted, previous_fitted));
    rec.set("index", i);
    rec.set("linear_predictor", number_or_null(r.g));
    rec.set("residual", number_or_null(row.target - r.base));
    rec.set("series_id", series_id);
    rec.set("timestamp", format_timestamp_seconds(row.timestamp));
    rec.set("trend", trend);
    // History is reported without adjustment, so the multiplier is fixed at 1, the adjustment at
    // 0, and adjusted_trend equals trend.
    rec.set("trend_adjustment", 0.0);
    rec.set("trend_adjustment_multiplier", 1.0);
    rec.set("trend_movement", movement(trend, previous_trend));
    rec.set("trend_linear", number_or_null(r.linear));
    out.push_back(std::move(rec));
    // Moved only after the record is complete, because the members and both movements above still
    // read these values.
    previous_trend = std::move(trend);
    previous_fitted = std::move(fitted);
  }
  return out;
}

}  // namespace venlora::forecasting::local
