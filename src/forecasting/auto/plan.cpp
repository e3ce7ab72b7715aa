/*
 * Prepares the data and settings for validating the automatic forecaster. It checks that the
 * shortest series can spare enough rows, settles the window, and cuts the frame into rolling
 * training and holdout parts, oldest first. The plan is then built from the first training part,
 * which is the shortest, so lags that fit there also fit at the later origins. Failures caused by
 * too little history are reported before any candidate is trained.
 */
#include "forecasting/auto/plan.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "forecasting/auto/candidates.hpp"
#include "forecasting/global/lag_forecaster.hpp"
#include "forecasting/global/restrict_lag_features.hpp"
#include "forecasting/lag_features/builder.hpp"

namespace venlora::forecasting {

namespace {

template <class T>
void sort_unique(std::vector<T>& v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
}

void append_missing(std::vector<std::size_t>& v, std::size_t d) {
  if (std::find(v.begin(), v.end(), d) == v.end()) v.push_back(d);
}

}  // namespace

AutoForecastConfig build_auto_forecast_plan(const AutoForecastConfig& config, std::span<const ForecastRow> first_training,
                                            std::uint64_t window) {
  AutoForecastConfig plan = config;
  plan.validation_window = window;
  const std::uint64_t l = shortest_series_length(first_training);
  // A lag needs at least one row after it to train on, hence one less than the shortest series;
  // the check for 0 avoids wrapping.
  std::uint64_t limit = l == 0 ? 0 : l - 1;
  const auto roster = auto_candidate_roster(config);
  // lag_plus holds back a further window of rows, so while it is in the roster the limit shrinks
  // for the shared lags. With 60 rows and a window of 7 the limit falls from 59 to 52.
  if (std::find(roster.begin(), roster.end(), "lag_plus") != roster.end())
    limit = std::min<std::uint64_t>(limit, l <= window ? 0 : l - window - 1);
  LagFeatureConfig lag = restrict_lag_features(config.lag, limit);
  const std::uint64_t s = config.season_length;
  if (s >= 2 && limit >= s) {
    // Adds up to four multiples of the season, stopping at the limit. Season 7 gives 7, 14, 21 and
    // 28 under a limit of 52, but only 7 and 14 under a limit of 20. This comes after the
    // restriction, so the added values have to respect the limit themselves.
    for (std::uint64_t c = 1; c <= 4 && s * c <= limit; ++c) {
      const std::size_t d = s * c;
      for (auto* list : {&lag.lags, &lag.rolling_mean_windows, &lag.rolling_std_windows, &lag.rolling_min_windows,
                         &lag.rolling_max_windows, &lag.rolling_trend_windows, &lag.difference_lags})
        append_missing(*list, d);
    }
  }
  // Multiples were appended at the end, so the lists are put back in ascending order, and
  // duplicates from the configuration go too.
  for (auto* list : {&lag.lags, &lag.rolling_mean_windows, &lag.rolling_std_windows, &lag.rolling_min_windows,
                     &lag.rolling_max_windows, &lag.difference_lags, &lag.rolling_trend_windows})
    sort_unique(*list);
  sort_unique(lag.ewm_alpha_percents);
  plan.lag = std::move(lag);
  return plan;
}

CoreResult<AutoForecastPreparation> prepare_auto_forecast(const AutoForecastConfig& config, const ForecastFrame& frame) {
  VL_CHECK(check_observed_regular_frame(frame, AutoForecastModel::kModelName));
  const SeriesRows series = collect_series_ids(frame.rows());
  if (series.empty()) return invalid_input("auto forecast requires at least one series for validation");
  std::uint64_t m = series.begin()->second.size();
  for (const auto& [id, rows] : series) m = std::min<std::uint64_t>(m, rows.size());
  if (m <= kAutoMinimumTrainingRows)
    return invalid_input(fmt::format("auto forecast requires more than {} rows per series for a real holdout; minimum "
                                     "history is {}",
                                     kAutoMinimumTrainingRows, m));
  // At least 1, because the check above refused series without a row to spare.
  const std::uint64_t spare = m - kAutoMinimumTrainingRows;
  std::uint64_t w = 0;
  if (config.validation_window) {
    w = *config.validation_window;
    if (w > spare)
      return invalid_input(fmt::format("auto forecast validation_window must be <= {} to retain {} training rows per "
                                       "series; got {}",
                                       spare, kAutoMinimumTrainingRows, w));
  } else {
    // Defaults to a fifth of the shortest series within both caps. The lower bound of 1 covers
    // very short series, where m / 5 is 0, and keeps the division below valid.
    w = std::max<std::uint64_t>(std::min({m / 5, spare, kAutoMaximumDefaultWindow}), 1);
  }
  // Bounding k by this quotient keeps k * w within spare, so the products in the loop cannot
  // overflow and every series retains the minimum training rows. With 20 spare rows and a window
  // of 6, at most 3 origins fit.
  const std::uint64_t k_max = spare / w;
  const std::uint64_t k = config.validation_origin_count;
  if (k > k_max)
    return invalid_input(fmt::format("auto forecast validation_origin_count must be <= {} for validation_window={} while "
                                     "retaining {} training rows per series; got {}",
                                     k_max, w, kAutoMinimumTrainingRows, k));

  AutoForecastPreparation out;
  out.validation_window = w;
  // Looks at the whole frame: a single negative target in one series turns the flag off for all of
  // them.
  out.nonnegative_output =
      std::all_of(frame.rows().begin(), frame.rows().end(), [](const ForecastRow& r) { return r.target >= 0.0; });
  out.origins.reserve(k);
  for (std::uint64_t i = 0; i < k; ++i) {
    // Offsets count back from the end of each series. With k = 2, w = 7 and 30 rows, the first
    // origin trains on rows 0 to 15 and holds out 16 to 22; the second trains on 0 to 22 and holds
    // out 23 to 29.
    const std::uint64_t end = (k - i) * w;
    const std::uint64_t start = (k - i - 1) * w;
    std::vector<ForecastRow> training;
    std::vector<ForecastRow> holdout;
    for (const auto& [id, rows] : series) {
      const std::uint64_t n = rows.size();
      if (n < end || n < start) return invalid_input("not enough history for auto forecast rolling validation");
      if (start >= end || n == end) return invalid_input("not enough history for auto forecast validation");
      // Cut per series from its own length, so series of different lengths each hold out their own
      // last rows.
      const auto cut = static_cast<std::ptrdiff_t>(n - end);
      const auto stop = static_cast<std::ptrdiff_t>(n - start);
      training.insert(training.end(), rows.begin(), rows.begin() + cut);
      holdout.insert(holdout.end(), rows.begin() + cut, rows.begin() + stop);
    }
    ForecastFrame train = VL_TRY(ForecastFrame::create(std::move(training), frame.frequency(), frame.metadata()));
    out.origins.push_back(RollingValidationOrigin{std::move(train), std::move(holdout)});
  }
  if (out.origins.empty()) return invalid_input("no auto forecast validation splits");
  out.plan = build_auto_forecast_plan(config, out.origins.front().training.rows(), w);
  return out;
}

}  // namespace venlora::forecasting
