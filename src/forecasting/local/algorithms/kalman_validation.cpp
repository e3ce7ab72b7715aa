/*
 * Scores candidate variances of two Kalman models across many series, by forecasting a held-out
 * tail or, when the window is 0, from the filter's own diagnostics. choose_validation_window
 * yields a holdout length or an error, the form in which KalmanValidationSeries carries it, and
 * that error surfaces only when the series is scored. The per-series scorers filter the rows
 * before the holdout, forecast across it and sum the errors. score_candidate merges those sums and
 * divides them by the number of scored values.
 */
#include "forecasting/local/algorithms/kalman_validation.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include <fmt/format.h>

#include "support/parallel.hpp"

namespace venlora::forecasting::local {

namespace {

constexpr double kLn2Pi = 1.8378770664093453;

// Squared errors and negative log-likelihoods of the held-out values against
// a forecast distribution of as many steps.
CoreResult<KalmanValidationTotals> holdout_totals(std::span<const double> held_out,
                                                  std::span<const kalman::KalmanForecastPoint> rows) {
  KalmanValidationTotals t;
  for (std::size_t j = 0; j < held_out.size(); ++j) {
    const double e = held_out[j] - rows[j].mean;
    const double var = rows[j].variance;
    // The variance must be positive because the next lines take its logarithm and divide by it.
    if (!(std::isfinite(e) && std::isfinite(var) && var > 0.0))
      return invalid_input("kalman validation residual and forecast variance must be finite with positive variance");
    t.sse += e * e;
    // The Gaussian term 0.5 * (ln(var) + ln(2 pi) + e^2 / var). An error of 2 with variance 4 adds
    // 0.5 * (1.386 + 1.838 + 1), about 2.112.
    t.nll += 0.5 * ((std::log(var) + kLn2Pi) + e * e / var);
  }
  t.count = held_out.size();
  return t;
}

// An in-sample series enters the totals as one value, whereas a holdout of 12 rows weighs as 12. A
// positive log-likelihood counts as 0 rather than as a negative loss.
KalmanValidationTotals in_sample_totals(const kalman::KalmanDiagnostics& d) {
  return {d.mse, std::max(-d.log_likelihood, 0.0), 1};
}

template <class ScoreOne>
CoreResult<KalmanCandidateScore> score_candidate(std::span<const KalmanValidationSeries> series,
                                                 std::string_view model_name, ScoreOne&& score_one) {
  // The slots hold plain totals, so a series that fails ends the whole candidate with an error
  // instead of being left out of the mean.
  const auto totals = VL_TRY(parallel::try_map<KalmanValidationTotals>(
      series.size(), [&](std::size_t i) { return score_one(series[i]); }));
  KalmanValidationTotals total;
  for (const auto& t : totals) total = merge_kalman_validation_totals(total, t);
  // An in-sample series counts 1 and a holdout counts its length, so zero means that no series was
  // given.
  if (total.count == 0)
    return invalid_input(fmt::format("{} validation requires at least one held-out observation", model_name));
  const double count = static_cast<double>(total.count);
  KalmanCandidateScore s{total.sse / count, total.nll / count};
  if (!std::isfinite(s.mse) || !std::isfinite(s.nll))
    return invalid_input(fmt::format("{} validation score must be finite", model_name));
  return s;
}

}  // namespace

CoreError kalman_series_error(const std::string& series_id, const CoreError& e) {
  return CoreError::invalid_input(fmt::format("{}: {}", series_id, e.message()));
}

CoreResult<std::uint64_t> choose_validation_window(const std::string& series_id, std::uint64_t n,
                                                   std::uint64_t m, std::optional<std::uint64_t> window,
                                                   std::string_view model_name) {
  if (n > m) {
    if (!window) {
      // Below five rows n / 5 would be 0, which stands for in-sample scoring, so 1 is used. With m
      // = 10, 30 rows hold out 6, 100 rows reach the cap of 12, and 11 rows hold out 1 because n -
      // m limits it.
      const std::uint64_t d = n < 5 ? 1 : std::min<std::uint64_t>(n / 5, 12);
      return std::min(n - m, d);
    }
    // n > m keeps the unsigned difference from wrapping. An explicit 0 is accepted and selects
    // in-sample scoring.
    if (*window <= n - m) return *window;
    return invalid_input(fmt::format("series {} has {} rows, so {} validation_window must be <= {}; got {}", series_id,
                                     n, model_name, n - m, *window));
  }
  if (!window && n >= 1) return 0;
  return invalid_input(fmt::format("series {} has {} rows; {} requires at least {} rows for {} training observations "
                                   "and a real holdout",
                                   series_id, n, model_name, m + 1, m));
}

CoreResult<KalmanValidationTotals> score_kalman_series(const kalman::KalmanVariances& variances,
                                                       const KalmanValidationSeries& series) {
  const std::uint64_t w = VL_TRY(series.window);
  std::span<const double> y(series.targets);
  // The filter must not see the held-out rows, or the score would reward fitting them. The window
  // may not exceed the number of targets, since the subtraction is unsigned.
  auto run = kalman::local_linear_trend_kalman_forward(y.first(y.size() - w), variances);
  if (!run) return std::unexpected(kalman_series_error(series.series_id, run.error()));
  // Returns before the forecast, as an empty holdout would add nothing to the totals, not even a
  // count.
  if (w == 0) return in_sample_totals(run->diagnostics);
  const auto& f = run->final_state;
  auto rows = kalman::kalman_forecast_distribution(f.level, f.trend, f.covariance, variances, w, 0.0);
  if (!rows) return std::unexpected(kalman_series_error(series.series_id, rows.error()));
  return holdout_totals(y.last(w), *rows);
}

CoreResult<KalmanValidationTotals> score_local_level_kalman_series(double q, double r,
                                                                   const KalmanValidationSeries& series) {
  const std::uint64_t w = VL_TRY(series.window);
  std::span<const double> y(series.targets);
  auto run = kalman::local_level_kalman_filter(y.first(y.size() - w), q, r);
  if (!run) return std::unexpected(kalman_series_error(series.series_id, run.error()));
  if (w == 0) return in_sample_totals(run->diagnostics);
  const auto& f = run->final_state;
  auto rows = kalman::local_level_kalman_forecast_distribution(f.level, f.variance, q, r, w, 0.0);
  if (!rows) return std::unexpected(kalman_series_error(series.series_id, rows.error()));
  return holdout_totals(y.last(w), *rows);
}

CoreResult<KalmanCandidateScore> score_auto_kalman_candidate(const kalman::KalmanVariances& variances,
                                                             std::span<const KalmanValidationSeries> series) {
  // Checked once up front, so a bad candidate is reported as such and not as the failure of some
  // series.
  VL_CHECK(kalman::validate_kalman_variances(variances));
  return score_candidate(series, "auto_kalman",
                         [&](const KalmanValidationSeries& s) { return score_kalman_series(variances, s); });
}

CoreResult<KalmanCandidateScore> score_auto_local_level_kalman_candidate(double q, double r,
                                                                         std::span<const KalmanValidationSeries> series) {
  VL_CHECK(kalman::check_positive_variance(q, "level_process_variance"));
  VL_CHECK(kalman::check_positive_variance(r, "observation_variance"));
  return score_candidate(series, "auto_local_level_kalman",
                         [&](const KalmanValidationSeries& s) { return score_local_level_kalman_series(q, r, s); });
}

}  // namespace venlora::forecasting::local
