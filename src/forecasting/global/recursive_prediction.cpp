// Recursive prediction of the lag forecaster. On "cpu" every series is its own
// pool task and scores its rows one at a time by walking the trees; on any
// other backend all series advance together and each step is one dataset, so
// an accelerator sees the whole panel. Both paths produce the same rows.
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "core/booster/prediction.hpp"
#include "forecasting/global/lag_forecaster.hpp"
#include "forecasting/global/model_rows.hpp"
#include "support/parallel.hpp"

namespace venlora::forecasting {

namespace {

// Null means either that no covariates were supplied or that this exact pair is absent; later code
// treats both alike. The pointer refers into the caller's map, which must outlive the step.
const std::map<std::string, double>* known_at(const KnownFutureCovariates* known, const std::string& series_id,
                                              const Timestamp& timestamp) {
  if (!known) return nullptr;
  auto it = known->find(std::pair<std::string, Timestamp>(series_id, timestamp));
  return it == known->end() ? nullptr : &it->second;
}

// The forecast from the raw model output and the history before the step.
CoreResult<double> invert_target_mode(const LagTargetMode& mode, const std::string& series_id,
                                      const std::vector<ForecastRow>& extended, double raw) {
  // Season 7 with 10 rows held reads index 3, the row seven steps before the one being forecast.
  // At step 8 the same series holds 17 rows and reads index 10, its own first forecast.
  switch (mode.kind) {
    case LagTargetMode::Kind::kLevel:
      return raw;
    case LagTargetMode::Kind::kDelta:
      if (extended.empty())
        return invalid_input(fmt::format("series {} has no previous target for delta forecast", series_id));
      return raw + extended.back().target;
    case LagTargetMode::Kind::kSeasonalDelta:
      if (extended.size() < mode.season_length)
        return invalid_input(fmt::format("series {} does not have enough seasonal history", series_id));
      return raw + extended[extended.size() - mode.season_length].target;
  }
  return raw;
}

// Records the step's prediction and appends its synthetic observation:
// known-future covariates when the pair is known, else the last row's.
CoreResult<void> record_step(const LagTargetMode& mode, const std::string& series_id, std::vector<ForecastRow>& extended,
                             const Timestamp& timestamp, std::uint64_t step, double raw,
                             const std::map<std::string, double>* known, std::vector<ForecastPrediction>& out) {
  // Must run before the append below: afterwards the last row would be this step itself and the
  // reference would shift by one.
  const double forecast = VL_TRY(invert_target_mode(mode, series_id, extended, raw));
  // A NaN or infinity stops here, since once appended it would feed the features of later steps.
  if (!std::isfinite(forecast))
    return invalid_input(fmt::format("venlora_lag produced a non-finite forecast for series {} at {}", series_id,
                                     format_timestamp_message(timestamp)));
  out.push_back(ForecastPrediction{series_id, timestamp, step, std::string(VenloraLagForecaster::kModelName), forecast});
  std::map<std::string, double> covariates;
  // A known map replaces the previous covariates as a whole; names it lacks are not filled from
  // the last row. What is stored here is carried on, so values known at step 3 also serve step 4
  // when step 4 has none.
  if (known)
    covariates = *known;
  else if (!extended.empty())
    covariates = extended.back().covariates;
  extended.push_back(ForecastRow{series_id, timestamp, forecast, std::move(covariates)});
  return {};
}

// How far back the target mode looks for its reference.
std::size_t reference_rows(const LagTargetMode& mode) {
  // The seasonal reference can reach further back than the features do, so it takes part in sizing
  // the working history.
  switch (mode.kind) {
    case LagTargetMode::Kind::kLevel: return 0;
    case LagTargetMode::Kind::kDelta: return 1;
    case LagTargetMode::Kind::kSeasonalDelta: return mode.season_length;
  }
  return 0;
}

// The working copy of a series' history: the rows the recursion reads (its
// features and its target mode's reference), with room for the horizon.
std::vector<ForecastRow> working_history(const VenloraLagForecaster& f, const std::vector<ForecastRow>& rows,
                                         std::uint64_t horizon) {
  // With a feature window of 28 and season 52, 52 rows are kept; a series of 40 rows is kept
  // whole. When the features need the full history, recursion_tail returns the largest size_t and
  // the minimum picks every row.
  const std::size_t tail = std::min(rows.size(), recursion_tail(f.lag.config, reference_rows(f.target_mode)));
  std::vector<ForecastRow> extended;
  // Reserving for the tail and the horizon together lets the recursion append one row per step
  // without reallocating.
  extended.reserve(tail + horizon);
  extended.assign(rows.end() - static_cast<std::ptrdiff_t>(tail), rows.end());
  return extended;
}

// Each step builds the feature row from the history so far, scores it, then appends the forecast,
// so step k sees the forecasts of steps 1 to k-1. An error at some step discards the series'
// earlier predictions.
CoreResult<std::vector<ForecastPrediction>> forecast_series(const VenloraLagForecaster& f, const RowScorer& score,
                                                            const std::string& series_id,
                                                            const std::vector<ForecastRow>& rows, std::uint64_t horizon,
                                                            const KnownFutureCovariates* known) {
  // Needed before rows.back() is read below.
  if (rows.empty()) return invalid_input("empty series history");
  const LagFitted& state = *f.fitted;
  std::vector<ForecastRow> extended = working_history(f, rows, horizon);
  const Timestamp last = rows.back().timestamp;
  std::vector<ForecastPrediction> out;
  out.reserve(horizon);
  for (std::uint64_t k = 1; k <= horizon; ++k) {
    // Counted from the last observed timestamp, not from the previous forecast's.
    const Timestamp timestamp = VL_TRY(state.frequency.step_timestamp(last, k));
    const auto* covariates = known_at(known, series_id, timestamp);
    const std::vector<double> x = VL_TRY(future_feature_row(f.lag, series_id, extended, timestamp, covariates));
    const double raw = score(x);
    VL_CHECK(record_step(f.target_mode, series_id, extended, timestamp, k, raw, covariates, out));
  }
  return out;
}

}  // namespace

// The forecaster must already be fitted. The scorer is built for this one call, whereas
// predict_checked builds one and shares it among all series.
CoreResult<std::vector<ForecastPrediction>> forecast_series_recursive(const VenloraLagForecaster& f,
                                                                      const std::string& series_id,
                                                                      const std::vector<ForecastRow>& rows,
                                                                      std::uint64_t horizon) {
  return forecast_series(f, RowScorer(f.fitted->model), series_id, rows, horizon, nullptr);
}

CoreResult<std::vector<ForecastPrediction>> forecast_series_recursive_with_known_future(
    const VenloraLagForecaster& f, const std::string& series_id, const std::vector<ForecastRow>& rows,
    std::uint64_t horizon, const KnownFutureCovariates& known) {
  return forecast_series(f, RowScorer(f.fitted->model), series_id, rows, horizon, &known);
}

CoreResult<ForecastResult> VenloraLagForecaster::predict(std::uint64_t horizon) const {
  return predict_checked(horizon, nullptr);
}

CoreResult<ForecastResult> VenloraLagForecaster::predict_with_known_future(
    std::uint64_t horizon, const KnownFutureCovariates& known_future) const {
  return predict_checked(horizon, &known_future);
}

// Checks the request, then picks the path by backend. The size check must come before the calls
// that reserve room for the horizon.
CoreResult<ForecastResult> VenloraLagForecaster::predict_checked(std::uint64_t horizon,
                                                                 const KnownFutureCovariates* known) const {
  if (horizon == 0) return invalid_input("forecast horizon must be positive");
  if (!fitted) return invalid_input("forecaster must be fitted before predict");
  VL_CHECK(check_horizon_size(horizon));
  if (backend.selected != "cpu") return forecast_recursive(horizon, known);

  // Pointers to the map's entries give the tasks access by index, which a std::map lacks; the
  // history is not modified meanwhile, so they stay valid.
  std::vector<const std::pair<const std::string, std::vector<ForecastRow>>*> series;
  series.reserve(fitted->history.size());
  for (const auto& entry : fitted->history) series.push_back(&entry);
  // Holds a pointer to the fitted model and is only read by the tasks.
  const RowScorer score(fitted->model);
  auto per_series = VL_TRY(parallel::try_map(series.size(), [&](std::size_t i) {
    return forecast_series(*this, score, series[i]->first, series[i]->second, horizon, known);
  }));
  std::vector<ForecastPrediction> rows;
  std::size_t total = 0;
  for (const auto& part : per_series) total += part.size();
  rows.reserve(total);
  for (auto& part : per_series)
    rows.insert(rows.end(), std::make_move_iterator(part.begin()), std::make_move_iterator(part.end()));
  return ForecastResult::from_predictions(std::move(rows));
}

// Repeats the fitted and size checks because it is public and can be called without
// predict_checked.
CoreResult<ForecastResult> VenloraLagForecaster::forecast_recursive(std::uint64_t horizon,
                                                                    const KnownFutureCovariates* known) const {
  if (!fitted) return invalid_input("forecaster must be fitted before predict");
  VL_CHECK(check_horizon_size(horizon));
  // id points at the key in the fitted history. last keeps the final observed timestamp, since
  // extended soon ends in forecasts.
  struct Working {
    const std::string* id;
    std::vector<ForecastRow> extended;
    Timestamp last;
    std::vector<ForecastPrediction> out;
  };
  std::vector<Working> work;
  work.reserve(fitted->history.size());
  for (const auto& [id, rows] : fitted->history) {
    if (rows.empty()) return invalid_input(fmt::format("series {} has no history", id));
    Working w{&id, working_history(*this, rows, horizon), rows.back().timestamp, {}};
    w.out.reserve(horizon);
    work.push_back(std::move(w));
  }
  // Both are overwritten at each step and share their index with work, so entry i belongs to
  // series i in the dataset and in the raw output too.
  std::vector<Timestamp> timestamps(work.size());
  std::vector<const std::map<std::string, double>*> covariates(work.size());
  for (std::uint64_t k = 1; k <= horizon; ++k) {
    std::vector<std::vector<double>> step_rows;
    step_rows.reserve(work.size());
    // The rows of all series are built before any forecast is recorded, because the step is scored
    // as one dataset; the second loop then extends each history for the next step.
    for (std::size_t i = 0; i < work.size(); ++i) {
      timestamps[i] = VL_TRY(fitted->frequency.step_timestamp(work[i].last, k));
      covariates[i] = known_at(known, *work[i].id, timestamps[i]);
      step_rows.push_back(VL_TRY(future_feature_row(lag, *work[i].id, work[i].extended, timestamps[i], covariates[i])));
    }
    const core::Dataset dataset = VL_TRY(core::Dataset::from_row_vectors(std::move(step_rows)));
    const std::vector<double> raw = VL_TRY(predict_model_with_backend(fitted->model, dataset, backend));
    for (std::size_t i = 0; i < work.size(); ++i)
      VL_CHECK(record_step(target_mode, *work[i].id, work[i].extended, timestamps[i], k, raw[i], covariates[i],
                           work[i].out));
  }
  // Every series yields exactly one prediction per step, so the product is the exact size. Rows
  // come out series by series in id order, each in step order, although they were computed step by
  // step.
  std::vector<ForecastPrediction> rows;
  rows.reserve(work.size() * horizon);
  for (auto& w : work) rows.insert(rows.end(), std::make_move_iterator(w.out.begin()), std::make_move_iterator(w.out.end()));
  return ForecastResult::from_predictions(std::move(rows));
}

}  // namespace venlora::forecasting
