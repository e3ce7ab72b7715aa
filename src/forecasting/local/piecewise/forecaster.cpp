// Fit and prediction drivers of the piecewise-linear seasonal forecaster.
#include "forecasting/local/piecewise/forecaster.hpp"

#include <algorithm>
#include <cmath>
#include <new>

#include <fmt/format.h>

#include "forecasting/local/fitted/fitted_local_state.hpp"
#include "forecasting/local/fitted/predict_local_states.hpp"
#include "forecasting/local/fitted/series_map.hpp"
#include "forecasting/local/piecewise/estimate.hpp"
#include "forecasting/local/piecewise/intervals.hpp"
#include "forecasting/local/piecewise/series_fit.hpp"
#include "support/parallel.hpp"

namespace venlora::forecasting::local {

CoreResult<PiecewiseLinearSeasonalForecaster> PiecewiseLinearSeasonalForecaster::create(
    PiecewiseLinearSeasonalConfig config) {
  // Validation runs before the forecaster is built, so a rejected configuration yields an error
  // and no object.
  VL_CHECK(config.validate());
  PiecewiseLinearSeasonalForecaster f;
  f.config = std::move(config);
  return f;
}

CoreResult<void> PiecewiseLinearSeasonalForecaster::apply_prediction_overrides(PiecewisePredictionOverrides o) {
  // All changes go into a copy that is validated as a whole and then swapped in, so a rejected
  // override leaves the current configuration as it was. An absent field keeps its present value,
  // while a given map or list replaces the old one outright: nothing is merged, and an empty one
  // clears it.
  PiecewiseLinearSeasonalConfig next = config;
  if (o.future_regressors) next.future_regressors = std::move(*o.future_regressors);
  if (o.future_regressors_by_series) next.future_regressors_by_series = std::move(*o.future_regressors_by_series);
  if (o.trend_adjustments) next.trend_adjustments = std::move(*o.trend_adjustments);
  if (o.trend_adjustments_by_series) next.trend_adjustments_by_series = std::move(*o.trend_adjustments_by_series);
  if (o.interval_levels) next.interval_levels = std::move(*o.interval_levels);
  if (o.quantile_levels) next.quantile_levels = std::move(*o.quantile_levels);
  if (o.uncertainty_samples) next.uncertainty_samples = *o.uncertainty_samples;
  VL_CHECK(next.validate());
  config = std::move(next);
  return {};
}

// Works on local copies and stores the state and the configuration only at the end, so an error
// while cleaning the frame or fitting a series leaves an earlier fit in place.
CoreResult<void> PiecewiseLinearSeasonalForecaster::fit(const ForecastFrame& frame) {
  ForecastFrame cleaned = VL_TRY(frame.without_missing_targets(kModelName));
  PiecewiseLinearSeasonalConfig adjusted = config;
  const auto& rows = cleaned.rows();
  if (!rows.empty()) {
    // The span runs from the earliest to the latest row of the whole frame, not per series, so all
    // series share the same seasonal orders and a short series gets those the longest reach
    // allows. The enclosing test for empty rows is needed because both iterators are dereferenced
    // below.
    auto [lo, hi] = std::minmax_element(rows.begin(), rows.end(),
                                        [](const ForecastRow& a, const ForecastRow& b) { return a.timestamp < b.timestamp; });
    const double span = elapsed_days(lo->timestamp, hi->timestamp);
    const auto kind = cleaned.frequency().kind;
    // An automatic order is filled in only where the configured order is 0; an order set by hand
    // is kept. A span of 800 days passes this test and the weekly one, a span of 100 days only the
    // weekly one.
    if (span >= 730.0 && adjusted.auto_yearly_seasonality && adjusted.yearly_fourier_order == 0)
      adjusted.yearly_fourier_order = 10;
    // Weekly rows are left out because they all fall on the same weekday and carry no pattern
    // within the week.
    if (span >= 14.0 && adjusted.auto_weekly_seasonality && adjusted.weekly_fourier_order == 0 &&
        kind != ForecastFrequency::Kind::kWeekly)
      adjusted.weekly_fourier_order = 3;
    if (span >= 2.0 && adjusted.auto_daily_seasonality && adjusted.daily_fourier_order == 0 &&
        kind == ForecastFrequency::Kind::kHourly)
      adjusted.daily_fourier_order = 4;
  }
  SeriesViews views = series_views(cleaned);
  auto fits = VL_TRY(map_series(views, [&](const std::string& id, std::span<const ForecastRow> series_rows) {
    return fit_piecewise_series(adjusted, id, series_rows);
  }));
  FittedPiecewiseLinearSeasonalState state{std::move(cleaned), states_in_order(views, std::move(fits)), frame, {}};
  // Anchors come from the frame as received, so rows without a target count too, and the last row
  // of a series in frame order wins. With targets up to day 10 and empty rows for days 11 and 12
  // of a daily series, step 1 of predict is day 13.
  for (const auto& row : frame.rows()) state.anchor_timestamp_by_series.insert_or_assign(row.series_id, row.timestamp);
  fitted = std::move(state);
  // The orders chosen above must be kept with the fit: prediction rebuilds the design columns from
  // this configuration, and the coefficients match only that layout.
  config = std::move(adjusted);
  return {};
}

CoreResult<std::vector<std::string>> PiecewiseLinearSeasonalForecaster::fitted_series_ids() const {
  if (!fitted) return invalid_input("forecaster must be fitted before predict");
  std::vector<std::string> ids;
  ids.reserve(fitted->series.size());
  for (const auto& entry : fitted->series) ids.push_back(entry.first);
  return ids;
}

namespace {

// Bytes held per predicted step of one series: its prediction, timestamp and
// one interval per level.
std::uint64_t bytes_per_step(const PiecewiseLinearSeasonalConfig& c) {
  // Only the fixed sizes count here, not heap memory behind strings. Intervals are charged for
  // every series, including those that end up without a band.
  return sizeof(ForecastPrediction) + sizeof(Timestamp) + c.interval_levels.size() * sizeof(ForecastIntervalPrediction);
}

Timestamp anchor_of(const FittedPiecewiseLinearSeasonalState& state, const std::string& id,
                    const FittedPiecewiseLinearSeasonalSeries& series) {
  // A state without an anchor for the series falls back to its last training timestamp.
  auto it = state.anchor_timestamp_by_series.find(id);
  return it == state.anchor_timestamp_by_series.end() ? series.last_timestamp : it->second;
}

struct SeriesPrediction {
  std::vector<ForecastPrediction> predictions;
  std::vector<ForecastIntervalPrediction> intervals;
};

// Walks the timestamps of one series in order and yields one prediction per timestamp, plus one
// batch of intervals unless the series is bandless. The first failing step ends the series with
// its error.
CoreResult<SeriesPrediction> predict_piecewise_series(const std::string& id,
                                                      const FittedPiecewiseLinearSeasonalSeries& series,
                                                      const PiecewiseLinearSeasonalConfig& config,
                                                      const TimestampsBySeries& timestamps, bool bandless) {
  const bool intervals = !config.interval_levels.empty() && !bandless;
  const double r = intervals ? piecewise_root_mean_square(series.residuals) : 0.0;
  auto it = timestamps.find(id);
  if (it == timestamps.end()) return invalid_input("missing prediction timestamps for series " + quote_text(id));
  // The changepoint count is taken from the fitted series, since it can differ between series and
  // shifts every column after the hinges.
  const PiecewiseLayout layout = PiecewiseLayout::make(config, series.changepoints.size());
  const PiecewiseSeriesView view{id, series, config, layout};
  const std::uint64_t hash = fnv1a_series_hash(id);
  const std::string model(PiecewiseLinearSeasonalForecaster::kModelName);
  SeriesPrediction out;
  out.predictions.reserve(it->second.size());
  if (intervals) out.intervals.reserve(it->second.size() * config.interval_levels.size());
  std::vector<double> buffer;
  std::uint64_t h = 0;
  for (const Timestamp& ts : it->second) {
    // The step is the position in the list, starting at 1, and not a distance in time. Timestamps
    // on days 11 and 20 are steps 1 and 2: regressors, adjustments and shock decay follow h, while
    // the trend follows the real elapsed days t.
    ++h;
    const double t = elapsed_days(series.start_timestamp, ts);
    LogisticBounds bounds = VL_TRY(resolve_logistic_floor_cap(RegressorLookup::future(&id, h), config));
    PiecewisePointEstimate est = VL_TRY(evaluate_piecewise_trend(view, t, ts, h, bounds, buffer));
    ForecastPrediction p{id, ts, h, model, est.prediction};
    if (intervals) {
      std::vector<double> trend_draws = sample_trend_uncertainty(view, t, h, est.linear_predictor, bounds);
      std::vector<double> noise;
      // These repeat the standard draws of the trend sampling, with the same hash, step and
      // indices, but stay on the linear scale: the logistic slope is not applied. Without logistic
      // growth the two lists hold the same deviations.
      if (double sigma = piecewise_trend_spread(view, t, h); sigma > 0.0)
        noise = sample_interval_noise(config, hash, h, sigma, 0, config.uncertainty_samples);
      // Falls back to the root mean square of the response residuals when the fit left no positive
      // transformed scale.
      double g = series.transformed_residual_scale > 0.0 ? series.transformed_residual_scale : r;
      auto rows = VL_TRY(prepare_piecewise_intervals(p, r, est.response_std, g, est.linear_predictor, est.linear_std,
                                                     std::move(trend_draws), std::move(noise), config.interval_levels,
                                                     bounds, config));
      for (auto& row : rows) out.intervals.push_back(std::move(row));
    }
    // The move comes last because the interval step above still reads p.
    out.predictions.push_back(std::move(p));
  }
  return out;
}

}  // namespace

CoreResult<ForecastResult> PiecewiseLinearSeasonalForecaster::predict(std::uint64_t horizon) const {
  if (!fitted) return invalid_input("forecaster must be fitted before predict");
  if (horizon == 0) return invalid_input("forecast horizon must be positive");
  const ForecastFrequency frequency = fitted->frame.frequency();
  // Both checks run before a single timestamp list is reserved, so a huge horizon ends in an error
  // and not in a failed allocation.
  for (const auto& [id, series] : fitted->series)
    VL_CHECK(check_step_timestamps(frequency, anchor_of(*fitted, id, series), horizon));
  VL_CHECK(check_forecast_steps_capacity(horizon, fitted->series.size() * bytes_per_step(config)));
  TimestampsBySeries timestamps;
  for (const auto& [id, series] : fitted->series) {
    const Timestamp anchor = anchor_of(*fitted, id, series);
    std::vector<Timestamp> steps;
    steps.reserve(static_cast<std::size_t>(horizon));
    // Each step is computed from the anchor and not from the step before, so an adjustment made
    // for one step cannot carry over into the next.
    for (std::uint64_t k = 1; k <= horizon; ++k) steps.push_back(VL_TRY(frequency.step_timestamp(anchor, k)));
    timestamps.emplace_hint(timestamps.end(), id, std::move(steps));
  }
  return predict_at_timestamps(timestamps);
}

// Checks the caller's timestamps against the fitted series and, when they pass, goes straight on
// to predict with them.
CoreResult<ForecastResult> PiecewiseLinearSeasonalForecaster::validate_future_timestamps_by_series(
    TimestampsBySeries timestamps) const {
  if (!fitted) return invalid_input("forecaster must be fitted before predict");
  if (timestamps.empty()) return invalid_input("future_timestamps must contain at least one timestamp");
  for (const auto& [id, series] : fitted->series) {
    auto it = timestamps.find(id);
    if (it == timestamps.end()) return invalid_input("future_timestamps_by_series is missing fitted series " + quote_text(id));
    if (it->second.empty()) return invalid_input(fmt::format("future_timestamps for series {} must not be empty", quote_text(id)));
    // Starting from the last training timestamp lets one comparison cover both rules. With history
    // up to day 10, the list 11, 11 fails at its second entry and the list 10, 11 at its first.
    // The bound is the last row with a target, which can lie before the anchor used by predict.
    Timestamp previous = series.last_timestamp;
    for (const auto& ts : it->second) {
      if (!(ts > previous))
        return invalid_input(fmt::format(
            "future_timestamps for series {} must be strictly after the last training timestamp and increasing",
            quote_text(id)));
      previous = ts;
    }
  }
  // Together with the loop above this makes the two key sets equal. A missing series is reported
  // before an unknown one.
  for (const auto& entry : timestamps)
    if (!fitted->series.contains(entry.first))
      return invalid_input("future_timestamps_by_series contains unknown series " + quote_text(entry.first));
  return predict_at_timestamps(timestamps);
}

// Shared end of both prediction paths: checks memory, predicts each series on its own and joins
// the parts into one result.
CoreResult<ForecastResult> PiecewiseLinearSeasonalForecaster::predict_at_timestamps(
    const TimestampsBySeries& timestamps) const {
  std::uint64_t steps = 0;
  // The total already runs over all series, so the size per step is passed without the series
  // factor that predict uses.
  for (const auto& entry : timestamps) steps += entry.second.size();
  VL_CHECK(check_forecast_steps_capacity(steps, bytes_per_step(config)));
  if (!config.interval_levels.empty() && config.uncertainty_samples > 0) {
    // Each worker holds two draw lists of a step at a time.
    const std::uint64_t per_sample = 2 * sizeof(double) * parallel::current_concurrency();
    // The error of the check is replaced by one that names the setting the caller can lower.
    if (auto room = check_forecast_steps_capacity(config.uncertainty_samples, per_sample); !room)
      return invalid_input(fmt::format("uncertainty_samples {} needs more memory than is available", config.uncertainty_samples));
  }
  // A series without a spare row keeps its point forecast, without a band,
  // and the result names it; the others' bands are what they are alone.
  std::map<std::string, std::string> bandless;
  if (!config.interval_levels.empty()) bandless = VL_TRY(piecewise_bandless_series(fitted->series));
  // The callback only reads shared data, and each call has its own row buffer and output, so no
  // series affects another.
  auto per_series = VL_TRY(map_series(fitted->series, [&](const std::string& id, const FittedPiecewiseLinearSeasonalSeries& s) {
    return predict_piecewise_series(id, s, config, timestamps, bandless.contains(id));
  }));
  std::vector<ForecastPrediction> predictions;
  std::vector<ForecastIntervalPrediction> intervals;
  std::size_t np = 0, ni = 0;
  for (const auto& s : per_series) {
    // Counting first lets both lists be reserved once before the parts are moved in.
    np += s.predictions.size();
    ni += s.intervals.size();
  }
  predictions.reserve(np);
  intervals.reserve(ni);
  for (auto& s : per_series) {
    std::move(s.predictions.begin(), s.predictions.end(), std::back_inserter(predictions));
    std::move(s.intervals.begin(), s.intervals.end(), std::back_inserter(intervals));
  }
  if (bandless.empty()) return ForecastResult::with_intervals(std::move(predictions), std::move(intervals));
  std::vector<ForecastPredictionDetail> details;
  // One detail is written per prediction, not per series: two bandless series with three steps
  // each give six details. Predictions of the other series get none.
  for (const auto& p : predictions) {
    auto it = bandless.find(p.series_id);
    if (it == bandless.end()) continue;
    ForecastPredictionDetail d;
    d.series_id = p.series_id;
    d.timestamp = p.timestamp;
    d.horizon = p.horizon;
    d.model = p.model;
    json::Value meta = json::Value::object();
    meta.set("band_refused", json::Value(it->second));
    d.metadata = std::move(meta);
    details.push_back(std::move(d));
  }
  // The details are built from the predictions, so the lists are moved out only after that loop.
  return ForecastResult::from_parts(std::move(predictions), std::move(intervals), std::move(details));
}

}  // namespace venlora::forecasting::local
