/*
 * Copies the configuration, then passes each numeric list through one shared filter with its own
 * bound on L, so every such list comes out ascending and free of repeats. The fallback test runs
 * last because it has to see the lists after filtering.
 */
#include "forecasting/global/restrict_lag_features.hpp"

#include <algorithm>

namespace venlora::forecasting {

namespace {

template <class T, class Keep>
std::vector<T> kept_sorted(const std::vector<T>& values, Keep&& keep) {
  std::vector<T> out;
  for (const T& v : values)
    if (keep(v)) out.push_back(v);
  std::sort(out.begin(), out.end());
  // std::unique drops only neighbouring repeats, so the sort has to come first: {3, 1, 3} becomes
  // {1, 3, 3}, then {1, 3}.
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace

LagFeatureConfig restrict_lag_features(const LagFeatureConfig& c, std::size_t L) {
  LagFeatureConfig out = c;
  auto within = [L](std::size_t x) { return x >= 1 && x <= L; };
  auto windowed = [L](std::size_t x) { return x >= 2 && x <= L; };
  out.lags = kept_sorted(c.lags, within);
  out.rolling_mean_windows = kept_sorted(c.rolling_mean_windows, within);
  out.rolling_min_windows = kept_sorted(c.rolling_min_windows, within);
  out.rolling_max_windows = kept_sorted(c.rolling_max_windows, within);
  out.rolling_std_windows = kept_sorted(c.rolling_std_windows, windowed);
  out.rolling_trend_windows = kept_sorted(c.rolling_trend_windows, windowed);
  // A difference over x steps spans x + 1 observations, hence the strict bound: with L = 3, lag 2
  // stays and lag 3 goes.
  out.difference_lags = kept_sorted(c.difference_lags, [L](std::size_t x) { return x >= 1 && x < L; });
  out.partial_rolling_mean_windows =
      kept_sorted(c.partial_rolling_mean_windows, [L](std::size_t x) { return L >= 1 && x >= 1; });
  out.ewm_alpha_percents = kept_sorted(c.ewm_alpha_percents, [](std::uint8_t) { return true; });
  // Calendar and covariate entries were copied unfiltered, so a single one of them prevents the
  // fallback.
  const bool nothing_else = out.rolling_mean_windows.empty() && out.partial_rolling_mean_windows.empty() &&
                            out.rolling_std_windows.empty() && out.rolling_min_windows.empty() &&
                            out.rolling_max_windows.empty() && out.ewm_alpha_percents.empty() &&
                            out.calendar_features.empty() && out.difference_lags.empty() &&
                            out.rolling_trend_windows.empty() && out.covariate_features.empty() &&
                            out.covariate_indicator_values.empty();
  // With L = 3 and only lags {7, 14}, both are dropped and {1} takes their place.
  if (out.lags.empty() && L >= 1 && nothing_else) out.lags = {1};
  return out;
}

}  // namespace venlora::forecasting
