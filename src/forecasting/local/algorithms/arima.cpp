/*
 * Fits one series at a time: fit_arima_values differences the targets, alternates between solving
 * for the coefficients and recomputing the residuals with arima_fitted_values, and packs the
 * result into an ArimaSeriesState. arima_forecasts works from that state alone: it continues the
 * recursion on the differenced scale and sums each step back up to the target scale. Both sides
 * must agree on the layout of last_levels, whose size also carries the differencing order. The two
 * coefficient tests at the end stand apart: the fit does not call them, so a fitted model can be
 * non-stationary.
 */
#include "forecasting/local/algorithms/arima.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>

#include "forecasting/local/algorithms/gauss_jordan.hpp"
#include "forecasting/local/algorithms/series_kernels.hpp"
#include "forecasting/local/algorithms/theta.hpp"

namespace venlora::forecasting::local {

namespace {

// Also the row stride of the matrix in fit_arima_values, whatever number of unknowns is in use.
constexpr std::size_t kMaxUnknowns = kArimaMaxP + kArimaMaxQ;
// Relative to the mean diagonal entry of the centred normal equations.
constexpr double kRidge = 1e-10;
constexpr int kMovingAveragePasses = 6;
// 1 - 2^-46: a reflection coefficient this close to 1 counts as a unit root.
constexpr double kUnitRootBound = 0.9999999999999858;

}  // namespace

// The limits on p and q let the fit keep its normal equations in fixed arrays: p + q is at most
// 16.
CoreResult<void> check_arima_orders(std::uint64_t p, std::uint64_t d, std::uint64_t q) {
  if (p > kArimaMaxP) return invalid_input("ARIMA p must be <= 8");
  if (d > kArimaMaxD) return invalid_input("ARIMA d must be <= 2");
  if (q > kArimaMaxQ) return invalid_input("ARIMA q must be <= 8");
  return {};
}

// The first m rows lack a full set of lags, so they count as fitted exactly with residual 0. prior
// and residuals should be separate buffers: each row then reads errors of one earlier pass, not a
// mix of old and new ones.
void arima_fitted_values(std::span<const double> w, double c, std::span<const double> ar, std::span<const double> ma,
                         std::span<const double> prior, std::span<double> fitted, std::span<double> residuals) {
  const std::size_t n = w.size();
  const std::size_t m = std::max(ar.size(), ma.size());
  for (std::size_t t = 0; t < n && t < m; ++t) {
    fitted[t] = w[t];
    residuals[t] = 0.0;
  }
  for (std::size_t t = m; t < n; ++t) {
    double v = c;
    for (std::size_t i = 0; i < ar.size(); ++i) v += ar[i] * w[t - 1 - i];
    for (std::size_t j = 0; j < ma.size(); ++j) v += ma[j] * prior[t - 1 - j];
    fitted[t] = v;
    residuals[t] = w[t] - v;
  }
}

CoreResult<ArimaSeriesState> fit_arima_values(std::string_view series_id, std::span<const double> y,
                                              const Timestamp& last_timestamp, std::uint64_t p, std::uint64_t d,
                                              std::uint64_t q) {
  VL_CHECK(check_arima_orders(p, d, q));
  const std::uint64_t n = y.size();
  // Differencing uses up d rows, and max(p, q) of the rest must still leave one row to regress on.
  // With 6 rows and d = 1, 5 differences remain and cap is 4, so ARIMA(4,1,4) is accepted and p =
  // 5 is refused.
  const std::uint64_t d_eff = std::min<std::uint64_t>({d, n == 0 ? 0 : n - 1, 2});
  const std::uint64_t n0 = n > d_eff ? n - d_eff : 0;
  const std::uint64_t cap = std::min<std::uint64_t>(n0 == 0 ? 0 : n0 - 1, 8);
  if (q > cap || d_eff != d || p > cap)
    return invalid_input(fmt::format(
        "series {} has {} rows, which cannot support requested ARIMA({},{},{}); maximum supported order is ARIMA({},{},{})",
        series_id, n, p, d, q, std::min(p, cap), d_eff, std::min(q, cap)));
  // Reached by an empty series with all orders 0, which passes the test above because cap and
  // d_eff are both 0 too.
  if (d >= n) return invalid_input("ARIMA differencing order leaves no observations");

  std::vector<double> w;
  if (d == 0) {
    w.assign(y.begin(), y.end());
  } else if (d == 1) {
    w = first_differences(y);
  } else {
    w.resize(n - 2);
    for (std::size_t t = 0; t + 2 < n; ++t) w[t] = (y[t + 2] - 2.0 * y[t + 1]) + y[t];
  }
  const std::size_t big_n = w.size();
  double mean = 0.0;
  for (double v : w) mean += v;
  mean /= static_cast<double>(big_n);
  // Rows before m condition the fit; the regression runs over rows m to big_n - 1.
  const std::size_t m = std::max(p, q);

  // All zero at first, so in the first pass the moving-average columns vanish and their slopes
  // come out as 0. That pass is a plain autoregression whose residuals feed the second one.
  std::vector<double> errors(big_n, 0.0);
  std::vector<double> fitted_w(big_n);
  std::vector<double> next_errors(big_n);
  std::vector<double> ar(p, 0.0);
  std::vector<double> ma(q, 0.0);
  double c = mean;
  // Without moving-average terms no regressor depends on the errors, so further passes would
  // repeat the first.
  const int passes = q == 0 ? 1 : kMovingAveragePasses;
  std::array<double, kMaxUnknowns * kMaxUnknowns> a{};
  std::array<double, kMaxUnknowns> b{};
  std::array<double, kMaxUnknowns> x{};
  std::array<double, kMaxUnknowns> x_mean{};
  const std::size_t k_slopes = p + q;
  // At least 1, because the order check above keeps p and q below big_n; the divisions by it rely
  // on that.
  const double rows_regressed = static_cast<double>(big_n - m);
  // Regressor j of regression row t (t >= m): a lag of w, then a lag of the errors.
  auto regressor = [&](std::size_t t, std::size_t j) { return j < p ? w[t - 1 - j] : errors[t - 1 - (j - p)]; };
  for (int pass = 0; pass < passes; ++pass) {
    if (p == 0 && q == 0) {
      c = mean;
    } else {
      // The regression on centred regressors and response, with the constant
      // taken back from the means: the same least squares as with a column of
      // ones, but its cross products do not carry the series' level, so the
      // solve is as accurate far from zero as near it.
      double response_mean = 0.0;
      x_mean.fill(0.0);
      for (std::size_t t = m; t < big_n; ++t) {
        response_mean += w[t];
        for (std::size_t j = 0; j < k_slopes; ++j) x_mean[j] += regressor(t, j);
      }
      response_mean /= rows_regressed;
      for (std::size_t j = 0; j < k_slopes; ++j) x_mean[j] /= rows_regressed;
      a.fill(0.0);
      b.fill(0.0);
      for (std::size_t t = m; t < big_n; ++t) {
        for (std::size_t j = 0; j < k_slopes; ++j) x[j] = regressor(t, j) - x_mean[j];
        const double response = w[t] - response_mean;
        // Upper triangle only: x_i x_j is the same product in both triangles.
        for (std::size_t r = 0; r < k_slopes; ++r) {
          const double xr = x[r];
          double* row = a.data() + r * kMaxUnknowns;
          for (std::size_t s = r; s < k_slopes; ++s) row[s] += xr * x[s];
          b[r] += xr * response;
        }
      }
      // The system divided by its mean diagonal entry: the ridge and the
      // pivot test then mean the same in every unit of the series.
      double scale = 0.0;
      // The sum of the diagonal, so a non-finite regressor or an overflowing square shows up here
      // before the solver runs.
      for (std::size_t r = 0; r < k_slopes; ++r) scale += a[r * kMaxUnknowns + r];
      scale /= static_cast<double>(k_slopes);
      if (!std::isfinite(scale)) return invalid_input("could not solve ARIMA normal equations for coefficient fit");
      if (scale == 0.0) scale = 1.0;  // every centred regressor is 0: all slopes are 0
      for (std::size_t r = 0; r < k_slopes; ++r) {
        for (std::size_t s = r; s < k_slopes; ++s) a[r * kMaxUnknowns + s] /= scale;
        // Both sides are divided by the same number, which leaves the solution unchanged.
        b[r] /= scale;
      }
      for (std::size_t r = 0; r < k_slopes; ++r) {
        // Copies the upper triangle down, since the loops above filled one half and the solver is
        // handed the full matrix.
        for (std::size_t s = 0; s < r; ++s) a[r * kMaxUnknowns + s] = a[s * kMaxUnknowns + r];
        // Keeps the pivot of an all-zero column, such as the lagged errors in the first pass,
        // above 0.
        a[r * kMaxUnknowns + r] += kRidge;
      }
      if (!gauss_jordan_solve(a.data(), kMaxUnknowns, b.data(), k_slopes))
        return invalid_input("could not solve ARIMA normal equations for coefficient fit");
      // The solver leaves the slopes in b. With one lag, slope 0.5, response mean 10 and lag mean
      // 8, the constant is 10 - 0.5 * 8 = 6.
      c = response_mean;
      for (std::size_t j = 0; j < k_slopes; ++j) c -= b[j] * x_mean[j];
      for (std::size_t i = 0; i < p; ++i) ar[i] = b[i];
      for (std::size_t j = 0; j < q; ++j) ma[j] = b[p + j];
    }
    arima_fitted_values(w, c, ar, ma, errors, fitted_w, next_errors);
    // errors now holds the residuals of the pass just done, which the next regression uses as its
    // lagged errors.
    std::swap(errors, next_errors);
  }
  // The final residuals read the errors of the last pass.
  arima_fitted_values(w, c, ar, ma, errors, fitted_w, next_errors);

  ArimaSeriesState state;
  state.fitted.resize(n);
  if (d == 0) {
    state.fitted = fitted_w;
    // last_levels holds the last value followed by the last difference of each order up to d.
    // arima_forecasts reads d as its size minus one, so it must have exactly d + 1 entries.
    state.last_levels = {y[n - 1]};
  } else if (d == 1) {
    state.fitted[0] = y[0];
    // One-step forecasts on the target scale: the actual previous value plus the fitted change. w
    // is d entries shorter than y, hence the shifted index.
    for (std::size_t t = 1; t < n; ++t) state.fitted[t] = y[t - 1] + fitted_w[t - 1];
    state.last_levels = {y[n - 1], y[n - 1] - y[n - 2]};
  } else {
    state.fitted[0] = y[0];
    state.fitted[1] = y[1];
    for (std::size_t t = 2; t < n; ++t) state.fitted[t] = (y[t - 1] + (y[t - 1] - y[t - 2])) + fitted_w[t - 2];
    // y[n - 3] exists because the order check accepts d = 2 only from three rows on.
    state.last_levels = {y[n - 1], y[n - 1] - y[n - 2], (y[n - 1] - 2.0 * y[n - 2]) + y[n - 3]};
  }
  state.ar_coefficients = std::move(ar);
  state.ma_coefficients = std::move(ma);
  state.differenced = std::move(w);
  // On the differenced scale, so there are n - d residuals against n fitted values.
  state.residuals = std::move(next_errors);
  state.recent_errors = state.residuals;
  state.intercept = c;
  state.conditioning_length = m;
  state.last_timestamp = last_timestamp;
  return state;
}

// An empty series gets a default timestamp here, which goes no further because fit_arima_values
// then returns an error.
CoreResult<ArimaSeriesState> fit_arima_series(std::string_view series_id, std::span<const ForecastRow> rows,
                                              std::uint64_t p, std::uint64_t d, std::uint64_t q) {
  VL_CHECK(check_arima_orders(p, d, q));
  std::vector<double> y = target_values(rows);
  Timestamp last = rows.empty() ? Timestamp{} : rows.back().timestamp;
  return fit_arima_values(series_id, y, last, p, d, q);
}

// Works on copies of the lags and levels, so the state is unchanged and can be forecast from
// again.
void arima_forecasts(const ArimaSeriesState& state, std::span<double> out) {
  const auto& ar = state.ar_coefficients;
  const auto& ma = state.ma_coefficients;
  const std::size_t p = ar.size();
  const std::size_t q = ma.size();
  // Rolling windows, oldest first; a fixed buffer keeps the latest value last.
  std::vector<double> history(state.differenced.end() - std::min(state.differenced.size(), p), state.differenced.end());
  std::vector<double> errors(state.recent_errors.end() - std::min(state.recent_errors.size(), q),
                             state.recent_errors.end());
  std::vector<double> levels = state.last_levels;
  const std::size_t d = levels.empty() ? 0 : levels.size() - 1;
  for (double& slot : out) {
    double g = state.intercept;
    // Lag 1 is the last element, so k counts back from the end; the size test covers a state that
    // holds fewer values than p.
    for (std::size_t k = 1; k <= p && k <= history.size(); ++k) g += ar[k - 1] * history[history.size() - k];
    for (std::size_t k = 1; k <= q && k <= errors.size(); ++k) g += ma[k - 1] * errors[errors.size() - k];
    if (p > 0) {
      if (history.size() >= p) history.erase(history.begin());
      // The forecast joins the history before it is integrated, because the lags are on the
      // differenced scale.
      history.push_back(g);
    }
    if (q > 0) {
      if (errors.size() >= q) errors.erase(errors.begin());
      // Future errors are taken as 0, so the moving-average part fades out after q steps.
      errors.push_back(0.0);
    }
    // Undoes the differencing from the highest order down. If y ends in 1, 3, 6 with d = 2, the
    // levels are {6, 3, 1}; a forecast g = 1 gives the difference 1 + 3 = 4 and then the value 4 +
    // 6 = 10, and both are stored for the next step.
    for (std::size_t j = d; j-- > 0;) {
      g = g + levels[j];
      levels[j] = g;
    }
    slot = g;
  }
}

std::vector<double> forecast_arima_series(const ArimaSeriesState& state, std::uint64_t horizon) {
  std::vector<double> out(horizon);
  arima_forecasts(state, out);
  return out;
}

bool coefficients_are_stationary(std::span<const double> coefficients) {
  for (double v : coefficients)
    if (!std::isfinite(v)) return false;
  std::vector<double> a(coefficients.begin(), coefficients.end());
  while (!a.empty()) {
    // Tested before the reduction, whose divisor 1 - k * k would reach 0 at a unit root.
    if (std::fabs(a.back()) >= kUnitRootBound) return false;
    a = step_down_reduction(a);
    for (double v : a)
      if (!std::isfinite(v)) return false;
  }
  return true;
}

// The sign matters from two coefficients on: {0.5, 0.6} is invertible, since the negated pair
// reduces to -0.5 / 1.6 = -0.3125, although the same pair fails as autoregressive coefficients.
bool ma_coefficients_invertible(std::span<const double> ma) {
  std::vector<double> negated(ma.size());
  for (std::size_t i = 0; i < ma.size(); ++i) negated[i] = -ma[i];
  return coefficients_are_stationary(negated);
}

}  // namespace venlora::forecasting::local
