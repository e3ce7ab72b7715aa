/*
 * Wraps a lag forecaster with additive corrections per horizon, seasonal bucket and series,
 * learned from the errors on held-out final rows. Fitting trains one model on the shortened
 * histories, turns its errors into corrections, and keeps them if they do not worsen the chosen
 * objective on points left out of their fit. A second model is then trained on the full frame and
 * stored beside the corrections. Prediction adds the stored values to that model's means, so it
 * needs a successful fit first; the metadata can be read before or after.
 */
#include "forecasting/lag_plus/lag_plus.hpp"

#include <algorithm>
#include <cmath>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "forecasting/lag_features/builder.hpp"
#include "forecasting/lag_plus/corrections.hpp"

namespace venlora::forecasting {

namespace {

// One held-out row with its forecast. The identifier is a pointer to a key of the holdout map in
// fit, so residuals must not outlive that map. Horizons count from 1.
struct Residual {
  const std::string* series_id;
  Timestamp timestamp;
  std::uint64_t horizon;
  double actual;
  double base;
  double value;  // actual - base
};

// A missing key means no correction. That covers groups dropped for a mean that is not finite,
// horizons or buckets the holdout did not contain, and maps cleared after a rejection.
double entry_or_zero(const auto& map, const auto& key) {
  auto it = map.find(key);
  return it == map.end() ? 0.0 : it->second;
}

// JSON has no NaN or infinity, so those are written as null.
json::Value number_or_null(double v) { return std::isfinite(v) ? json::Value(v) : json::Value(nullptr); }

template <class K>
json::Value corrections_json(const std::map<K, double>& m) {
  json::Value out = json::Value::object();
  for (const auto& [key, value] : m) {
    if constexpr (std::is_same_v<K, std::string>)
      out.set(key, number_or_null(value));
    else
      out.set(std::to_string(key), number_or_null(value));
  }
  return out;
}

}  // namespace

// Settings are checked here, including those of the base model, so a bad configuration fails
// before any data is seen. The zero checks matter later: a period of 0 would be a division by zero
// in the bucket, and a window of 0 would leave nothing to hold out.
CoreResult<LagPlus> LagPlus::create(LagPlusConfig config) {
  if (config.validation_window && *config.validation_window == 0)
    return invalid_input("LagPlus validation_window must be positive");
  // Negative zero passes: it is not below zero.
  if (!std::isfinite(config.shrinkage_strength) || config.shrinkage_strength < 0.0)
    return invalid_input("LagPlus shrinkage_strength must be finite and non-negative");
  if (config.seasonal_bucket_period && *config.seasonal_bucket_period == 0)
    return invalid_input("LagPlus seasonal_bucket_period must be positive");
  VenloraLagForecaster base = VL_TRY(validate_lag_model_config(config.lag, config.booster, config.target_mode,
                                                               RecencyWeighting::none(), config.backend));
  return LagPlus(std::move(config), std::move(base));
}

// Builds an untrained model from the stored settings. Fit calls it twice, so the validation model
// and the final one share settings but no learned state.
CoreResult<VenloraLagForecaster> LagPlus::fresh_base() const {
  return validate_lag_model_config(config_.lag, config_.booster, config_.target_mode, RecencyWeighting::none(),
                                   config_.backend);
}

// Works on locals throughout and assigns the members at the very end, so an early return at any
// step keeps the earlier fit usable.
CoreResult<void> LagPlus::fit(const ForecastFrame& frame) {
  VL_CHECK(check_observed_regular_frame(frame, kModelName));
  const SeriesRows series = collect_series_ids(frame.rows());
  if (series.empty()) return invalid_input("LagPlus requires at least one series for validation");
  std::uint64_t minimum = series.begin()->second.size();
  for (const auto& [id, rows] : series) minimum = std::min<std::uint64_t>(minimum, rows.size());
  // With two rows, one is held out and one remains for training; a single row could not serve
  // both.
  if (minimum < 2) return invalid_input("LagPlus requires at least two rows per series for a real holdout");
  const std::uint64_t w = VL_TRY(lag_plus::holdout_window(minimum, config_.validation_window));

  // The last w rows of every series are held out.
  std::vector<ForecastRow> training_rows;
  std::vector<ForecastRow> holdout_rows;
  training_rows.reserve(frame.row_count());
  for (const auto& [id, rows] : series) {
    // Cannot wrap, since w is smaller than the shortest series. With 10 rows and w = 2 the cut is
    // 8: rows 0 to 7 train, and rows 8 and 9 become horizons 1 and 2.
    const std::size_t cut = rows.size() - w;
    training_rows.insert(training_rows.end(), rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(cut));
    holdout_rows.insert(holdout_rows.end(), rows.begin() + static_cast<std::ptrdiff_t>(cut), rows.end());
  }
  const ForecastFrame training = VL_TRY(ForecastFrame::create(std::move(training_rows), frame.frequency(), frame.metadata()));
  VenloraLagForecaster validation_model = VL_TRY(fresh_base());
  VL_CHECK(validation_model.fit(training));

  const SeriesRows holdout = collect_series_ids(holdout_rows);
  std::uint64_t steps = 0;
  for (const auto& [id, rows] : holdout) steps = std::max<std::uint64_t>(steps, rows.size());
  const ForecastResult base_forecast = VL_TRY(validation_model.predict(steps));
  // The keys hold views of the identifiers inside base_forecast, which therefore has to stay alive
  // and unchanged while this map is used.
  std::map<std::tuple<std::string_view, Timestamp, std::uint64_t>, double> base_means;
  for (const auto& p : base_forecast.predictions) base_means.emplace(std::make_tuple(std::string_view(p.series_id), p.timestamp, p.horizon), p.mean);

  std::vector<Residual> residuals;
  residuals.reserve(holdout_rows.size());
  for (const auto& [id, rows] : holdout) {
    for (std::size_t k = 0; k < rows.size(); ++k) {
      const std::uint64_t h = k + 1;
      // Timestamp and horizon must both agree, so a forecast that is shifted in time is not paired
      // with the wrong row. A row without a match ends the fit instead of being left out of the
      // scores.
      auto it = base_means.find(std::make_tuple(std::string_view(id), rows[k].timestamp, h));
      if (it == base_means.end())
        return invalid_input(fmt::format("missing LagPlus validation forecast for series {}, timestamp {}, horizon {}", id,
                                         format_timestamp_message(rows[k].timestamp), h));
      residuals.push_back(Residual{&id, rows[k].timestamp, h, rows[k].target, it->second, rows[k].target - it->second});
    }
  }

  const double strength = config_.shrinkage_strength;
  LagPlusFittedState state;
  std::map<std::uint64_t, std::vector<double>> by_horizon;
  // The corrections are fitted in stages, each on what the earlier ones leave. With strength 1,
  // residuals 4 and 2 of one horizon give 3 * (2 / 3) = 2 and leave 2 and 0. Without a period, a
  // series whose only residual left is 2 then gets 2 * (1 / 2) = 1. Changing the order would
  // change the values.
  for (const auto& r : residuals) by_horizon[r.horizon].push_back(r.value);
  state.corrections = lag_plus::shrunk_group_means(by_horizon, strength);
  // Reads the state by reference at call time, so it gives 0 until the seasonal corrections have
  // been stored below.
  auto seasonal_of = [&](const Timestamp& t) {
    if (!config_.seasonal_bucket_period) return 0.0;
    return entry_or_zero(state.seasonal_corrections, lag_plus::seasonal_bucket(t, *config_.seasonal_bucket_period));
  };
  if (config_.seasonal_bucket_period) {
    std::map<std::uint64_t, std::vector<double>> by_bucket;
    for (const auto& r : residuals)
      by_bucket[lag_plus::seasonal_bucket(r.timestamp, *config_.seasonal_bucket_period)].push_back(
          r.value - entry_or_zero(state.corrections, r.horizon));
    state.seasonal_corrections = lag_plus::shrunk_group_means(by_bucket, strength);
  }
  std::map<std::string, std::vector<double>> by_series;
  for (const auto& r : residuals)
    by_series[*r.series_id].push_back(r.value - entry_or_zero(state.corrections, r.horizon) - seasonal_of(r.timestamp));
  state.series_corrections = lag_plus::shrunk_group_means(by_series, strength);

  // The corrections are judged on points they were not fitted on: each
  // holdout point gets the corrections fitted on all the others. Judged on
  // their own points, shrunk means of the residuals can only lower the
  // squared error, and noise would pass as a correction.
  std::vector<lag_plus::HoldoutResidual> held;
  held.reserve(residuals.size());
  std::size_t series_index = 0;
  for (std::size_t i = 0; i < residuals.size(); ++i) {
    const Residual& r = residuals[i];
    // Comparing neighbours is enough because the residuals were filled series by series. The
    // number serves as a plain group key for the leave-one-out pass.
    if (i > 0 && *r.series_id != *residuals[i - 1].series_id) ++series_index;
    std::optional<std::uint64_t> bucket;
    if (config_.seasonal_bucket_period) bucket = lag_plus::seasonal_bucket(r.timestamp, *config_.seasonal_bucket_period);
    held.push_back(lag_plus::HoldoutResidual{series_index, r.horizon, bucket, r.value});
  }
  // Used for the scores alone. The corrections that predict applies are the ones in state, fitted
  // on all the residuals.
  const std::vector<lag_plus::CorrectionParts> unseen = lag_plus::leave_one_out_corrections(held, strength);
  std::vector<double> actual, base, corrected;
  actual.reserve(residuals.size());
  base.reserve(residuals.size());
  corrected.reserve(residuals.size());
  for (std::size_t i = 0; i < residuals.size(); ++i) {
    actual.push_back(residuals[i].actual);
    base.push_back(residuals[i].base);
    // Added in the same order as in predict, so both round alike.
    corrected.push_back(((residuals[i].base + unseen[i].horizon) + unseen[i].seasonal) + unseen[i].series);
  }
  const lag_plus::HoldoutScores base_scores = lag_plus::holdout_scores(actual, base);
  const lag_plus::HoldoutScores corrected_scores = lag_plus::holdout_scores(actual, corrected);
  state.base_rmse = base_scores.rmse;
  state.corrected_rmse = corrected_scores.rmse;
  state.base_wape = base_scores.wape;
  state.corrected_wape = corrected_scores.wape;
  state.objective = config_.objective;
  state.base_objective = base_scores.under(config_.objective);
  state.corrected_objective = corrected_scores.under(config_.objective);
  state.enabled = lag_plus::corrections_accepted(state.base_objective, state.corrected_objective);
  // Prediction does not look at the flag; empty maps are what make it return the base means
  // unchanged. The scores stay, so the metadata still shows why the corrections were dropped.
  if (!state.enabled) {
    state.corrections.clear();
    state.seasonal_corrections.clear();
    state.series_corrections.clear();
  }
  const std::uint64_t series_count = collect_series_ids(training.rows()).size();
  // Recovers the rows held out per series: 3 series with 4 rows each give 12 / 3 = 4.
  state.validation_window = std::max<std::uint64_t>(holdout_rows.size() / std::max<std::uint64_t>(series_count, 1), 1);

  // The refit happens aside: a failure leaves the previous base model with
  // the corrections that were learned for it.
  VenloraLagForecaster refit = VL_TRY(fresh_base());
  // Trains on the full frame, held-out rows included, so forecasts start after the last observed
  // row.
  VL_CHECK(refit.fit(frame));
  base_ = std::move(refit);
  fitted_ = std::move(state);
  return {};
}

CoreResult<ForecastResult> LagPlus::predict(std::uint64_t horizon) const {
  if (horizon == 0) return invalid_input("forecast horizon must be positive");
  if (!fitted_) return invalid_input("LagPlus must be fitted");
  const ForecastResult inner = VL_TRY(base_.predict(horizon));
  const LagPlusFittedState& s = *fitted_;
  std::vector<ForecastPrediction> rows;
  rows.reserve(inner.predictions.size());
  for (const auto& p : inner.predictions) {
    double seasonal = 0.0;
    if (config_.seasonal_bucket_period)
      seasonal = entry_or_zero(s.seasonal_corrections, lag_plus::seasonal_bucket(p.timestamp, *config_.seasonal_bucket_period));
    const double mean =
        ((p.mean + entry_or_zero(s.corrections, p.horizon)) + seasonal) + entry_or_zero(s.series_corrections, p.series_id);
    // The rows carry this model's name in place of the base model's.
    rows.push_back(ForecastPrediction{p.series_id, p.timestamp, p.horizon, std::string(kModelName), mean});
  }
  return ForecastResult::from_predictions(std::move(rows));
}

json::Value LagPlus::metadata_json() const {
  json::Value v = json::Value::object();
  v.set("model", kModelName);
  v.set("base_model", VenloraLagForecaster::kModelName);
  v.set("backend", config_.backend);
  v.set("base_metadata", base_.metadata_json());
  v.set("seasonal_bucket_period",
        config_.seasonal_bucket_period ? json::Value(*config_.seasonal_bucket_period) : json::Value(nullptr));
  v.set("shrinkage_strength", number_or_null(config_.shrinkage_strength));
  // Before a fit the same keys are present with null, so readers find one set of keys in both
  // states.
  if (!fitted_) {
    for (const char* key : {"validation_window", "enabled", "objective", "base_objective", "corrected_objective",
                            "base_rmse", "corrected_rmse", "base_wape", "corrected_wape", "corrections",
                            "seasonal_corrections", "series_corrections"})
      v.set(key, nullptr);
    return v;
  }
  const LagPlusFittedState& s = *fitted_;
  v.set("validation_window", s.validation_window);
  v.set("enabled", s.enabled);
  v.set("objective", s.objective.name());
  v.set("base_objective", number_or_null(s.base_objective));
  v.set("corrected_objective", number_or_null(s.corrected_objective));
  v.set("base_rmse", number_or_null(s.base_rmse));
  v.set("corrected_rmse", number_or_null(s.corrected_rmse));
  v.set("base_wape", number_or_null(s.base_wape));
  v.set("corrected_wape", number_or_null(s.corrected_wape));
  v.set("corrections", corrections_json(s.corrections));
  v.set("seasonal_corrections", corrections_json(s.seasonal_corrections));
  v.set("series_corrections", corrections_json(s.series_corrections));
  return v;
}

}  // namespace venlora::forecasting
