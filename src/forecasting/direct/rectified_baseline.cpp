/*
 * Makes the recursive forecasts whose errors become the correction targets. One window length,
 * taken from the shortest series, is cut from the end of every series; a single model is fitted on
 * what remains and rolled forward from the origins at and after the cut. Each list receives one
 * entry per frame row in grouped order, empty where there is no forecast, because the residual
 * training walk looks entries up by position.
 */
#include "forecasting/direct/rectified_baseline.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "forecasting/global/model_rows.hpp"
#include "forecasting/lag_features/builder.hpp"

namespace venlora::forecasting {

// With 100 rows, 15 required and horizon 7, base is 20 and room 85, so the window is 20. With 18
// rows the room is 3 and caps the window at 3, below the horizon; the caller refuses that case
// itself.
std::uint64_t rectified_validation_window(std::uint64_t shortest, std::uint64_t required, std::uint64_t horizon) {
  const std::uint64_t base = shortest < 5 ? 1 : std::min<std::uint64_t>(shortest / 5, 28);
  const std::uint64_t room = shortest >= required ? shortest - required : 0;
  return std::min(std::max(horizon, base), room);
}

CoreResult<RectifiedBaseline> compute_rectified_holdout_baseline(const ForecastFrame& frame,
                                                                 const LagFeatureBuilder& lag,
                                                                 const core::BoosterConfig& booster, std::uint64_t horizon,
                                                                 std::string_view selected) {
  const auto groups = collect_series_ids(frame.rows());
  std::uint64_t shortest = 0;
  bool first = true;
  for (const auto& [id, rows] : groups) {
    shortest = first ? rows.size() : std::min<std::uint64_t>(shortest, rows.size());
    first = false;
  }
  const std::uint64_t lookback = lag.config.max_lookback();
  // One row beyond the lookback is needed to serve as a training target. The largest value is kept
  // as it is, since adding 1 would wrap to 0 and let every series pass.
  const std::uint64_t required =
      lookback == std::numeric_limits<std::uint64_t>::max() ? lookback : lookback + 1;
  if (shortest < required)
    return invalid_input(fmt::format(
        "rectified recursive cross-validation requires at least {} training rows per series before its holdout",
        required));
  const std::uint64_t window = rectified_validation_window(shortest, required, horizon);
  // The check above keeps this subtraction from wrapping. Past this point the window is at least
  // the horizon, and each prefix keeps at least `required` rows.
  if (shortest - required < horizon)
    return invalid_input(fmt::format("rectified recursive fitting requires a holdout of at least {} rows while "
                                     "retaining {} training rows; shortest series has {} rows",
                                     horizon, required, shortest));

  std::vector<ForecastRow> prefix_rows;
  for (const auto& [id, rows] : groups)
    prefix_rows.insert(prefix_rows.end(), rows.begin(), rows.end() - static_cast<std::ptrdiff_t>(window));
  const ForecastFrame prefix = VL_TRY(ForecastFrame::create(std::move(prefix_rows), frame.frequency(), frame.metadata()));
  std::vector<LagTrainingRow> training = VL_TRY(build_lag_training_rows(lag, prefix.rows()));
  if (training.empty()) return invalid_input("rectified recursive training prefix produced no lag-feature rows");
  std::vector<std::vector<double>> features;
  std::vector<double> targets;
  features.reserve(training.size());
  targets.reserve(training.size());
  for (auto& row : training) {
    features.push_back(std::move(row.features));
    targets.push_back(row.target);
  }
  const core::Dataset dataset = VL_TRY(named_lag_dataset(std::move(features), lag.feature_names));
  const core::Model model = VL_TRY(fit_booster_on(booster, selected, dataset, targets, std::nullopt));
  const RowScorer score(model);

  RectifiedBaseline out;
  out.validation_window = window;
  out.lists.assign(horizon, BaseForecastList{});
  for (auto& list : out.lists) list.reserve(frame.row_count());
  for (const auto& [id, rows] : groups) {
    const std::uint64_t n = rows.size();
    for (std::uint64_t k = 0; k < n; ++k) {
      // Skips origins before the last prefix row. With n = 10 and a window of 3 the first origin
      // used is k = 6, whose first step lands on row 7, the first one held out. Skipped origins
      // still add an empty entry to each list to hold the alignment.
      if (k + window + 1 < n) {
        for (auto& list : out.lists) list.emplace_back();
        continue;
      }
      // Later origins see the held-out rows up to k as history, though the model was not trained
      // on them.
      std::vector<ForecastRow> history(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(k + 1));
      history.reserve(k + 1 + horizon);
      bool failed = false;
      for (std::uint64_t i = 1; i <= horizon; ++i) {
        // Steps past the end of the series have no target, and steps after a failed one lack the
        // row they would build on. Both still fill their place in the list.
        if (k + i >= n || failed) {
          out.lists[i - 1].emplace_back();
          continue;
        }
        const Timestamp at = VL_TRY(frame.frequency().step_timestamp(rows[k].timestamp, i));
        auto x = future_feature_row(lag, id, history, at, nullptr);
        if (!x) {
          if (!is_insufficient_history_error(x.error())) return std::unexpected(std::move(x).error());
          out.lists[i - 1].emplace_back();
          failed = true;
          continue;
        }
        const double value = score(*x);
        // A non-finite value would enter both the residuals and the lags of the following steps.
        if (!std::isfinite(value))
          return invalid_input(fmt::format("rectified recursive baseline produced a non-finite forecast for series {} at {}",
                                           id, format_timestamp_message(at)));
        out.lists[i - 1].push_back(value);
        // The forecast joins the history as if observed, so the next step's lags can read it. Its
        // covariates are carried over from the row before.
        std::map<std::string, double> covariates = history.back().covariates;
        history.push_back(ForecastRow{id, at, value, std::move(covariates)});
      }
    }
  }
  return out;
}

}  // namespace venlora::forecasting
