/*
 * Turns held-out residuals into symmetric bands around a point forecast. The forecast is validated
 * first and fixes the step and node counts that the calibration arrays must match. Each step then
 * pools and sorts its own absolute residuals and picks one by rank as its radius, which the last
 * loop subtracts from and adds to every node of that step.
 */
#include "geo_st/transformer/reports/conformal.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace venlora::geo_st {

namespace {

// A float count converted with saturation; negative values and NaN give 0.
std::uint64_t saturating_count(double x) {
  if (!(x > 0.0)) return 0;
  // The bound is 2^64, the first double that no longer fits; casting it would be undefined.
  if (x >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(x);
}

}  // namespace

GeoStResult<ConformalForecastBands> conformal_calibrate_forecasts(const std::vector<Rows>& actual,
                                                                  const std::vector<Rows>& median,
                                                                  const Rows& forecast, double alpha) {
  const std::size_t H = forecast.size();
  // The negated range test also rejects a NaN alpha, and an empty forecast must be caught before
  // front() is read below.
  if (H == 0 || actual.size() != median.size() || actual.empty() || !(alpha > 0.0 && alpha < 1.0))
    return invalid_frame(
        "conformal calibration requires matching non-empty held-out actual and median arrays with alpha in (0, 1)");
  const std::size_t N = forecast.front().size();
  bool good = N > 0;
  for (const auto& row : forecast) {
    if (!good) break;
    good = row.size() == N && std::all_of(row.begin(), row.end(), [](double v) { return std::isfinite(v); });
  }
  if (!good) return invalid_frame("forecast median must be a finite non-empty horizon by node matrix");

  const std::size_t O = actual.size();
  ConformalForecastBands out;
  std::vector<double> residuals;
  residuals.reserve(O * N);
  for (std::size_t h = 0; h < H; ++h) {
    residuals.clear();
    for (std::size_t o = 0; o < O; ++o) {
      const Rows& a = actual[o];
      const Rows& m = median[o];
      bool shaped = a.size() == H && m.size() == H;
      // Both matrices are checked in full before a[h][i] is read.
      for (std::size_t s = 0; shaped && s < H; ++s) shaped = a[s].size() == N && m[s].size() == N;
      if (!shaped) return invalid_frame("calibration arrays must have shape [origins, forecast_horizon, nodes]");
      for (std::size_t i = 0; i < N; ++i) {
        const double x = a[h][i], y = m[h][i];
        if (!std::isfinite(x) || !std::isfinite(y))
          return invalid_frame("calibration actual and median values must be finite");
        residuals.push_back(std::abs(x - y));
      }
    }
    std::sort(residuals.begin(), residuals.end());
    const std::uint64_t G = residuals.size();
    // G = 9 and alpha = 0.2 give ceil(10 * 0.8) = 8, the eighth smallest residual. G = 4 and alpha
    // = 0.1 give ceil(4.5) = 5, which the clamp below lowers to 4, the largest residual.
    const std::uint64_t k = saturating_count(std::ceil((static_cast<double>(G) + 1.0) * (1.0 - alpha)));
    const std::uint64_t rank = std::min<std::uint64_t>(G, std::max<std::uint64_t>(k, 1));
    const double radius = residuals[rank - 1];
    // Ties with the radius count as covered: residuals 1, 2, 2, 3 at rank 2 give radius 2 and
    // coverage 3/4.
    const auto covered = static_cast<std::uint64_t>(
        std::upper_bound(residuals.begin(), residuals.end(), radius) - residuals.begin());
    out.radius_by_horizon.push_back(radius);
    out.calibration_coverage_by_horizon.push_back(static_cast<double>(covered) / static_cast<double>(G));
    out.calibration_count_by_horizon.push_back(G);
  }
  out.median = forecast;
  out.lower = forecast;
  out.upper = forecast;
  for (std::size_t h = 0; h < H; ++h)
    for (std::size_t i = 0; i < N; ++i) {
      out.lower[h][i] = forecast[h][i] - out.radius_by_horizon[h];
      out.upper[h][i] = forecast[h][i] + out.radius_by_horizon[h];
    }
  return out;
}

}  // namespace venlora::geo_st
