#pragma once
// Rolling-origin backtests of one forecaster: the splitter's folds, each fitted
// on its own copy of the model and scored against its validation rows. Folds
// run on the current pool and land in per-fold slots, and the fold metrics are
// averaged in fold order, so the result does not depend on the thread count.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <fmt/format.h>

#include "forecasting/error.hpp"
#include "forecasting/metrics.hpp"
#include "forecasting/splitters.hpp"
#include "support/parallel.hpp"

namespace venlora::forecasting::local {

struct RollingOriginBacktester {
  RollingOriginSplitter splitter;
  std::optional<std::uint64_t> mase_seasonality;

  // Refuses a seasonality of 0.
  static CoreResult<RollingOriginBacktester> with_mase_seasonality(RollingOriginSplitter splitter,
                                                                   std::optional<std::uint64_t> mase_seasonality);
};

// One actual per validation index, its horizon the 1-based rank of its
// timestamp among the fold's distinct validation timestamps.
std::vector<ForecastActual> collect_fold_rows(const ForecastFrame& frame, std::span<const std::uint64_t> indices);
// One actual per training index, horizon 1.
std::vector<ForecastActual> collect_fold_values(const ForecastFrame& frame, std::span<const std::uint64_t> indices);
// Plain means in fold order; mase over the folds that have one.
std::optional<ForecastMetricSet> aggregate_fold_metric_rows(std::span<const BacktestFoldResult> folds);

CoreResult<ForecastFrame> fold_training_frame(const ForecastFrame& frame, const ForecastFold& fold);

template <class F>
CoreResult<BacktestFoldResult> run_backtest_fold(const ForecastFrame& frame, const F& model,
                                                 const RollingOriginBacktester& backtester, ForecastFold fold) {
  const ForecastFrame train = VL_TRY(fold_training_frame(frame, fold));
  const auto actuals = collect_fold_rows(frame, fold.validation_indices);
  const auto training = collect_fold_values(frame, fold.train_indices);
  F copy = model;
  VL_CHECK(copy.fit(train));
  ForecastResult forecast = VL_TRY(copy.predict(fold.horizon));
  if (forecast.predictions.size() != actuals.size())
    return invalid_input(fmt::format("fold {} produced {} predictions for {} validation rows", fold.fold_id,
                                     forecast.predictions.size(), actuals.size()));
  ForecastMetricSet metrics = VL_TRY(evaluate_forecast_metrics(forecast, actuals, training, backtester.mase_seasonality));
  return BacktestFoldResult{std::move(fold), std::move(metrics), std::move(forecast.predictions)};
}

template <class F>
CoreResult<BacktestResult> run_rolling_origin_backtest(const RollingOriginBacktester& backtester, const F& model,
                                                       const ForecastFrame& frame) {
  std::vector<ForecastFold> folds = VL_TRY(backtester.splitter.split_frame(frame));
  BacktestResult result;
  // The first failing fold in fold order is the one reported.
  result.folds = VL_TRY(parallel::try_map<BacktestFoldResult>(
      folds.size(), [&](std::size_t i) { return run_backtest_fold(frame, model, backtester, std::move(folds[i])); }));
  result.metrics = aggregate_fold_metric_rows(result.folds);
  return result;
}

}  // namespace venlora::forecasting::local
