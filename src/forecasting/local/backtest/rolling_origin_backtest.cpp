/*
 * Turns the row indices of one fold into what the fold runner fits and scores on: a training
 * frame, validation actuals with horizons, and training actuals. The output follows the order of
 * the indices, and an index is used to address the frame's rows unchecked. After the folds have
 * run, their metric sets are reduced to one average.
 */
#include "forecasting/local/backtest/rolling_origin_backtest.hpp"

#include <algorithm>

namespace venlora::forecasting::local {

CoreResult<RollingOriginBacktester> RollingOriginBacktester::with_mase_seasonality(
    RollingOriginSplitter splitter, std::optional<std::uint64_t> mase_seasonality) {
  if (mase_seasonality && *mase_seasonality == 0) return invalid_input("MASE seasonality must be positive");
  return RollingOriginBacktester{std::move(splitter), mase_seasonality};
}

std::vector<ForecastActual> collect_fold_rows(const ForecastFrame& frame, std::span<const std::uint64_t> indices) {
  const auto& rows = frame.rows();
  std::vector<Timestamp> stamps;
  stamps.reserve(indices.size());
  for (auto i : indices) stamps.push_back(rows[i].timestamp);
  std::sort(stamps.begin(), stamps.end());
  // Removing repeats makes the rank count time steps, not rows. Two series with stamps 10 and 20
  // sort to 10, 10, 20, 20; reduced to 10, 20, both rows at 20 get horizon 2, where the repeats
  // would give 3.
  stamps.erase(std::unique(stamps.begin(), stamps.end()), stamps.end());
  std::vector<ForecastActual> out;
  out.reserve(indices.size());
  for (auto i : indices) {
    const auto& r = rows[i];
    const auto rank = static_cast<std::uint64_t>(std::lower_bound(stamps.begin(), stamps.end(), r.timestamp) - stamps.begin()) + 1;
    out.push_back(ForecastActual{r.series_id, r.timestamp, rank, r.target});
  }
  return out;
}

std::vector<ForecastActual> collect_fold_values(const ForecastFrame& frame, std::span<const std::uint64_t> indices) {
  const auto& rows = frame.rows();
  std::vector<ForecastActual> out;
  out.reserve(indices.size());
  for (auto i : indices) out.push_back(ForecastActual{rows[i].series_id, rows[i].timestamp, 1, rows[i].target});
  return out;
}

std::optional<ForecastMetricSet> aggregate_fold_metric_rows(std::span<const BacktestFoldResult> folds) {
  if (folds.empty()) return std::nullopt;
  ForecastMetricSet m;
  double mase = 0.0;
  std::size_t mase_count = 0;
  for (const auto& f : folds) {
    m.mae += f.metrics.mae;
    m.rmse += f.metrics.rmse;
    m.normalized_rmse += f.metrics.normalized_rmse;
    m.wape += f.metrics.wape;
    m.smape += f.metrics.smape;
    m.bias += f.metrics.bias;
    if (f.metrics.mase) {
      mase += *f.metrics.mase;
      ++mase_count;
    }
  }
  // Folds weigh the same whatever their row counts, and rmse is the mean of the fold roots, not
  // the root of pooled errors.
  const double n = static_cast<double>(folds.size());
  m.mae /= n;
  m.rmse /= n;
  m.normalized_rmse /= n;
  m.wape /= n;
  m.smape /= n;
  m.bias /= n;
  // Fold values 1.0, none and 2.0 average to 1.5, since the divisor is 2.
  if (mase_count) m.mase = mase / static_cast<double>(mase_count);
  return m;
}

CoreResult<ForecastFrame> fold_training_frame(const ForecastFrame& frame, const ForecastFold& fold) {
  std::vector<std::size_t> positions(fold.train_indices.begin(), fold.train_indices.end());
  return frame.select_rows(positions);
}

}  // namespace venlora::forecasting::local
