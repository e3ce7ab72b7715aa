// The Kalman filters, smoothers and forecast distributions. The arithmetic is
// written out scalar by scalar in a fixed order, so results do not depend on
// the instruction set (the build disables contraction).
#include "forecasting/kalman/kalman.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "forecasting/result.hpp"

namespace venlora::forecasting::kalman {

namespace {

// Natural logarithm of 2 pi, the constant term of each step's Gaussian log-likelihood.
constexpr double kLn2Pi = 1.8378770664093453;
constexpr double kEps = 2.842170943040401e-14;          // 2^-45
constexpr double kDetTolerance = 5.684341886080802e-14;  // 2^-44
// Smallest positive normal double. It is the floor of the scales that tolerances are multiplied
// by, so an all-zero covariance is still measured against a non-zero size.
constexpr double kTinyNormal = 2.2250738585072014e-308;

bool positive_finite(double x) { return std::isfinite(x) && x > 0.0; }

double max_abs(const Covariance2& p) {
  return std::max({std::fabs(p[0]), std::fabs(p[1]), std::fabs(p[2]), std::fabs(p[3])});
}

std::string negative_message(std::string_view name, double value) {
  return fmt::format("{} is negative ({}); covariance inputs are invalid or numerically unstable", name,
                     forecasting::format_plain_shortest(value));
}

enum class CovarianceFault { kNone, kNotFinite, kAsymmetric, kNegative, kNotSemidefinite };

// The repaired matrix is filled only when fault stays kNone; after any fault it is still all zeros
// and must not be used.
struct CovarianceCheck {
  CovarianceFault fault = CovarianceFault::kNone;
  Covariance2 repaired{};
  double negative = 0.0;  // the diagonal entry of a kNegative fault
};

// Finite, symmetric within c * 2^-45, a diagonal not below -c * 2^-45 and a
// determinant not below -c^2 * 2^-44, c being the size that rounding is
// measured against; the repair clamps the diagonal at 0, averages the
// off-diagonal pair and clamps it into the semidefinite range.
CovarianceCheck check_covariance(const Covariance2& in, double c) {
  CovarianceCheck r;
  // This test has to come first: comparisons with NaN are false, so a NaN entry would slip through
  // every check below.
  for (double x : in)
    if (!std::isfinite(x)) {
      r.fault = CovarianceFault::kNotFinite;
      return r;
    }
  Covariance2 p = in;
  if (std::fabs(p[1] - p[2]) > c * kEps) {
    r.fault = CovarianceFault::kAsymmetric;
    return r;
  }
  // Indices 0 and 3 are the diagonal of the matrix stored row by row. Clamping before the
  // determinant is taken matters, since two slightly negative entries would otherwise multiply to
  // a positive product.
  for (std::size_t k : {std::size_t{0}, std::size_t{3}}) {
    if (p[k] < -c * kEps) {
      r.fault = CovarianceFault::kNegative;
      r.negative = p[k];
      return r;
    }
    p[k] = std::max(p[k], 0.0);
  }
  double o = (p[1] + p[2]) * 0.5;
  const double d = p[0] * p[3] - o * o;
  // A determinant is a product of two entries, so its tolerance grows with the square of c where
  // the entry tolerances grow with c itself.
  if (d < -(c * c) * kDetTolerance) {
    r.fault = CovarianceFault::kNotSemidefinite;
    return r;
  }
  // Example: {1, 1 + 1e-14, 1 + 1e-14, 1} has a determinant near -2e-14, within the tolerance of
  // about 5.7e-14. The bound is 1, so the off-diagonal pair is pulled back to 1 and the result is
  // {1, 1, 1, 1}.
  if (d < 0.0) {
    const double bound = std::sqrt(p[0] * p[3]);
    o = std::clamp(o, -bound, bound);
  }
  r.repaired = Covariance2{p[0], o, o, p[3]};
  return r;
}

CoreResult<void> check_observations(std::span<const double> values) {
  for (std::size_t i = 0; i < values.size(); ++i)
    if (!std::isfinite(values[i])) return invalid_input(fmt::format("kalman observation at index {} must be finite", i));
  return {};
}

// Innovation summaries over the steps, k the number of state parameters.
template <class Step>
KalmanDiagnostics diagnostics_of(const std::vector<Step>& steps, std::uint64_t n, double k) {
  KalmanDiagnostics d;
  d.observation_count = n;
  // The first observation only starts the filter and yields no step, so for n observations this is
  // n - 1. The averages and the BIC below use this count, not n.
  d.fitted_count = steps.size();
  double sq = 0.0, abs_sum = 0.0, std_sum = 0.0, std_max = 0.0, ll = 0.0;
  for (const auto& s : steps) {
    const double v = s.innovation;
    // Dividing by the predicted standard deviation puts innovations of different steps on one
    // scale. The filters have already checked that the variance is positive and finite.
    const double z = v / std::sqrt(s.innovation_variance);
    sq += v * v;
    abs_sum += std::fabs(v);
    std_sum += z;
    const double az = std::fabs(z);
    if (az > std_max) std_max = az;  // a NaN term leaves the maximum as it was
    ll += s.log_likelihood;
  }
  d.log_likelihood = ll;
  d.aic = 2.0 * k - 2.0 * ll;
  // A local level series with one observation ends here: the log-likelihood is 0 and the AIC is
  // 2k, but every average would divide by zero and the BIC would take log(0), so they are reported
  // as NaN.
  if (steps.empty()) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    d.bic = d.mse = d.rmse = d.mae = d.mean_standardized_innovation = d.max_abs_standardized_innovation = nan;
    return d;
  }
  const double m = static_cast<double>(steps.size());
  d.bic = k * std::log(m) - 2.0 * ll;
  d.mse = sq / m;
  d.rmse = std::sqrt(d.mse);
  d.mae = abs_sum / m;
  d.mean_standardized_innovation = std_sum / m;
  d.max_abs_standardized_innovation = std_max;
  return d;
}

}  // namespace

CoreResult<void> check_positive_variance(double value, std::string_view name) {
  if (!positive_finite(value)) return invalid_input(fmt::format("{} must be positive and finite", name));
  return {};
}

CoreResult<KalmanVariances> validate_kalman_variances(const KalmanVariances& v) {
  VL_CHECK(check_positive_variance(v.level_process_variance, "level_process_variance"));
  VL_CHECK(check_positive_variance(v.trend_process_variance, "trend_process_variance"));
  VL_CHECK(check_positive_variance(v.observation_variance, "observation_variance"));
  return v;
}

CoreResult<KalmanVariances> KalmanVariances::create(double level, double trend, double observation) {
  return validate_kalman_variances(KalmanVariances{level, trend, observation});
}

// Measures rounding against the matrix's own largest entry, so the verdict does not depend on the
// units of the data. Callers must go on with the returned matrix, which is exactly symmetric with
// a non-negative diagonal, and not with their input.
CoreResult<Covariance2> validate_covariance_2x2(const Covariance2& in, std::string_view name) {
  const CovarianceCheck r = check_covariance(in, std::max(max_abs(in), kTinyNormal));
  switch (r.fault) {
    case CovarianceFault::kNone: return r.repaired;
    case CovarianceFault::kNotFinite: return invalid_input(fmt::format("{} must be finite", name));
    case CovarianceFault::kAsymmetric: return invalid_input(fmt::format("{} must be symmetric", name));
    case CovarianceFault::kNegative: return invalid_input(negative_message(name, r.negative));
    case CovarianceFault::kNotSemidefinite:
      return invalid_input(fmt::format("{} must be positive semidefinite", name));
  }
  return r.repaired;
}

// The smoothed covariance S_w = P_w + J (S_s - Pp) J'. Where smoothing shrinks
// the variance a lot (long series, small process variances) the two terms are
// far larger than their sum, so its rounding is measured against the terms,
// |P_w| and |J| |S_s - Pp| |J|', not against S_w alone: rounding then never
// fails the checks, and what still fails them is the smoother's conditioning.
CoreResult<Covariance2> validate_smoothed_covariance_2x2(const Covariance2& pw, const Covariance2& j,
                                                        const Covariance2& dlt, const Covariance2& raw) {
  // The absolute values are multiplied through in the same pattern as J D J', which gives an upper
  // bound on the size of the terms before they cancel.
  const Covariance2 aj{std::fabs(j[0]), std::fabs(j[1]), std::fabs(j[2]), std::fabs(j[3])};
  const Covariance2 ad{std::fabs(dlt[0]), std::fabs(dlt[1]), std::fabs(dlt[2]), std::fabs(dlt[3])};
  const Covariance2 ajd{aj[0] * ad[0] + aj[1] * ad[2], aj[0] * ad[1] + aj[1] * ad[3], aj[2] * ad[0] + aj[3] * ad[2],
                        aj[2] * ad[1] + aj[3] * ad[3]};
  const Covariance2 ajdj{ajd[0] * aj[0] + ajd[1] * aj[1], ajd[0] * aj[2] + ajd[1] * aj[3],
                         ajd[2] * aj[0] + ajd[3] * aj[1], ajd[2] * aj[2] + ajd[3] * aj[3]};
  // Example: if P_w and the correction are both near 1e6 and cancel to about 1e-3, the diagonal
  // tolerance is about 2.8e-8. Measured against the sum alone it would be about 2.8e-17, far below
  // the rounding of the terms.
  double c = std::max({max_abs(raw), max_abs(pw), kTinyNormal});
  // A bound that overflowed is left out, since an infinite c would make every tolerance infinite
  // and let any finite matrix pass.
  if (const double t = max_abs(ajdj); std::isfinite(t)) c = std::max(c, t);
  const CovarianceCheck r = check_covariance(raw, c);
  constexpr std::string_view kTail = "; the smoother is numerically ill-conditioned";
  switch (r.fault) {
    case CovarianceFault::kNone: return r.repaired;
    case CovarianceFault::kNotFinite:
      return invalid_input(fmt::format("kalman smoothed covariance is not finite{}", kTail));
    case CovarianceFault::kAsymmetric:
      return invalid_input(fmt::format("kalman smoothed covariance is asymmetric beyond rounding{}", kTail));
    case CovarianceFault::kNegative:
      return invalid_input(fmt::format("kalman smoothed covariance has a negative variance ({}) beyond rounding{}",
                                       forecasting::format_plain_shortest(r.negative), kTail));
    case CovarianceFault::kNotSemidefinite:
      return invalid_input(
          fmt::format("kalman smoothed covariance is not positive semidefinite beyond rounding{}", kTail));
  }
  return r.repaired;
}

// Filters a random-walk level observed with noise, then smooths it backwards. Example with y = {1,
// 3} and q = r = 1: the prior variance is 2, f is 3, the gain is 2/3, and the filtered level at t
// = 1 is 2.333 with variance 0.667. Smoothing then moves the level at t = 0 from 1 to 1.667 and
// its variance from 1 to 0.667.
CoreResult<LocalLevelKalmanFilterResult> local_level_kalman_filter(std::span<const double> y, double q, double r) {
  VL_CHECK(check_positive_variance(q, "level_process_variance"));
  VL_CHECK(check_positive_variance(r, "observation_variance"));
  if (y.empty()) return invalid_input("local level kalman filter requires at least one observation");
  VL_CHECK(check_observations(y));
  const std::size_t n = y.size();
  LocalLevelKalmanFilterResult out;
  out.estimates.reserve(n - 1);
  out.smoothed_states.reserve(n);
  // The first observation is taken as the starting level, with the observation variance as its
  // uncertainty.
  double a = y[0];
  double p = r;
  out.smoothed_states.push_back({0, a, p});
  for (std::size_t t = 1; t < n; ++t) {
    const double pp = p + q;
    const double f = pp + r;
    // The variances are positive here, but their sum can overflow to infinity. Stopping now keeps
    // the gain and the log-likelihood from being computed from it.
    if (!positive_finite(f)) return invalid_input("local level kalman innovation variance is not positive");
    const double v = y[t] - a;
    const double ll = -0.5 * (v * v / f + (std::log(f) + kLn2Pi));
    const double k = pp / f;
    const double a1 = a + k * v;
    const double p1 = k * k * r + (1.0 - k) * (1.0 - k) * pp;  // Joseph form: stays non-negative
    // Entry t - 1 of the estimates describes step t, while entry t of the states belongs to
    // observation t. The smoother below relies on this offset.
    out.estimates.push_back({t, y[t], a, pp, a1, p1, v, f, k, ll});
    out.smoothed_states.push_back({t, a1, p1});
    a = a1;
    p = p1;
  }
  // The last filtered state has already seen every observation, so the smoother leaves it as it is
  // and this equals the last smoothed state.
  out.final_state = {a, p};
  // The smoother overwrites the filtered states in place, from the end back.
  auto& sm = out.smoothed_states;
  // Going backwards is required: the update of w needs the state of s already smoothed and that of
  // w still filtered. With one observation s starts at 0 and the loop is skipped, and stopping at
  // 1 keeps the unsigned index from wrapping.
  for (std::size_t s = n - 1; s >= 1; --s) {
    const std::size_t w = s - 1;
    const LocalLevelKalmanStep& st = out.estimates[s - 1];
    const double f = st.prior_variance;
    if (!positive_finite(f)) return invalid_input("local level kalman smoother prior variance must be positive and finite");
    // sm[w] still holds the filtered state of w.
    const double pw = sm[w].variance;
    const double aw = sm[w].level;
    const double ss = sm[s].variance;
    const double ms = sm[s].level;
    const double j = pw / f;
    // The bracket is the smoothed variance minus the predicted one, usually negative, so
    // observations after w reduce its variance.
    double sw = (ss - f) * (j * j) + pw;
    const double mw = j * (ms - st.prior_level) + aw;
    if (!std::isfinite(sw)) return invalid_input("local level kalman smoothed variance must be finite");
    // The tolerance is taken from the terms that went into sw, because their difference may be
    // tiny while its rounding error is not. A negative value within it becomes 0 below; a larger
    // one is an error.
    if (sw < -kEps * std::max({std::fabs(pw), f, std::fabs(ss), kTinyNormal}))
      return invalid_input(negative_message("local level kalman smoothed variance", sw));
    sw = std::max(sw, 0.0);
    sm[w].level = mw;
    sm[w].variance = sw;
  }
  out.diagnostics = diagnostics_of(out.estimates, n, 2.0);
  return out;
}

// Forward pass only: smoothed_states holds the filtered states on return, and
// local_linear_trend_kalman_filter overwrites them with smoothed ones. Callers that need just the
// final state or the diagnostics can stop here.
CoreResult<KalmanFilterResult> local_linear_trend_kalman_forward(std::span<const double> y,
                                                                const KalmanVariances& variances) {
  const KalmanVariances var = VL_TRY(validate_kalman_variances(variances));
  if (y.size() < 2) return invalid_input("local linear kalman filter requires at least two observations");
  VL_CHECK(check_observations(y));
  const double ql = var.level_process_variance;
  const double qt = var.trend_process_variance;
  const double r = var.observation_variance;
  const std::size_t n = y.size();
  KalmanFilterResult out;
  out.estimates.reserve(n - 1);
  out.smoothed_states.reserve(n);
  double mu = y[0];
  // The trend starts at 0 with variance r, uncorrelated with the level, so the data must move it
  // away from zero.
  double beta = 0.0;
  Covariance2 p{r, 0.0, 0.0, r};
  out.smoothed_states.push_back({0, mu, beta, p});
  for (std::size_t t = 1; t < n; ++t) {
    const double mu_hat = mu + beta;
    const double beta_hat = beta;
    // One step of prediction, where the level gains the trend and the trend stays: F P F' + Q with
    // F = {1, 1, 0, 1}. Starting from P = {1, 0, 0, 1} with both process variances 1, it gives {3,
    // 1, 1, 2}.
    const Covariance2 pp{p[0] + p[1] + p[2] + p[3] + ql, p[1] + p[3], p[2] + p[3], p[3] + qt};
    const double f = pp[0] + r;
    if (!positive_finite(f)) return invalid_input("kalman innovation variance is not positive");
    const double v = y[t] - mu_hat;
    // Only the level is observed, so the gain is the first column of the prior covariance over f.
    // With the prior {3, 1, 1, 2} and r = 1, f is 4 and the gains are 0.75 and 0.25; an innovation
    // of 2 then raises the level by 1.5 and the trend by 0.5.
    const double k0 = pp[0] / f;
    const double k1 = pp[2] / f;
    const double ll = -0.5 * (v * v / f + std::log(f) + kLn2Pi);
    // Joseph update (I - K Z) Pp (I - K Z)' + r K K'.
    const double a = 1.0 - k0;
    const double rk01 = r * k0 * k1;
    const double c10 = pp[2] - pp[0] * k1;
    Covariance2 raw{a * a * pp[0] + r * k0 * k0, a * pp[1] - a * pp[0] * k1 + rk01, a * c10 + rk01,
                    pp[3] - pp[1] * k1 - c10 * k1 + r * k1 * k1};
    // The repaired matrix, not raw, is carried into the next step, so asymmetry from rounding
    // cannot build up along the series.
    const Covariance2 p1 = VL_TRY(validate_covariance_2x2(raw, "kalman posterior covariance"));
    const double mu1 = mu_hat + k0 * v;
    const double beta1 = beta + k1 * v;
    out.estimates.push_back(
        {t, y[t], mu_hat, beta_hat, pp[0], pp[3], pp, mu1, beta1, p1[0], p1[3], p1, v, f, k0, k1, ll});
    out.smoothed_states.push_back({t, mu1, beta1, p1});
    mu = mu1;
    beta = beta1;
    p = p1;
  }
  out.final_state = {mu, beta, p};
  // Three parameters are counted here, against two for the local level model, so the AIC and BIC
  // of the two charge for the extra trend variance.
  out.diagnostics = diagnostics_of(out.estimates, n, 3.0);
  return out;
}

// Runs the forward pass, then smooths its states in place from the end back. Only smoothed_states
// changes; the estimates, final state and diagnostics remain those of the filter.
CoreResult<KalmanFilterResult> local_linear_trend_kalman_filter(std::span<const double> y,
                                                               const KalmanVariances& variances) {
  KalmanFilterResult out = VL_TRY(local_linear_trend_kalman_forward(y, variances));
  const std::size_t n = y.size();
  auto& sm = out.smoothed_states;
  for (std::size_t s = n - 1; s >= 1; --s) {
    const std::size_t w = s - 1;
    const KalmanStep& st = out.estimates[s - 1];
    const Covariance2& pp = st.prior_covariance;
    bool finite = true;
    for (double x : pp) finite = finite && std::isfinite(x);
    // The determinant is compared with the square of the largest entry, which makes the
    // singularity test independent of scale. For {3, 1, 1, 2} the determinant is 5 and the limit
    // about 2.6e-13.
    const double c = finite ? max_abs(pp) : 0.0;
    const double d = pp[0] * pp[3] - pp[2] * pp[1];
    if (!finite || c == 0.0 || !std::isfinite(d) || std::fabs(d) <= c * c * kEps)
      return invalid_input("kalman smoother prior covariance is singular or numerically ill-conditioned");
    const Covariance2 inv{pp[3] / d, -pp[1] / d, -pp[2] / d, pp[0] / d};
    // This is a reference into the array that is being overwritten, so the smoothed covariance may
    // be stored only after the last use of pw.
    const Covariance2& pw = sm[w].covariance;  // still the filtered covariance of w
    // The filtered covariance times F'. Multiplied by the inverse of the prior covariance it gives
    // the smoother gain J, which carries corrections at s back to w.
    const Covariance2 g{pw[0] + pw[1], pw[1], pw[2] + pw[3], pw[3]};
    const Covariance2 j{g[0] * inv[0] + g[1] * inv[2], g[0] * inv[1] + g[1] * inv[3], g[2] * inv[0] + g[3] * inv[2],
                        g[2] * inv[1] + g[3] * inv[3]};
    // Already smoothed by the previous pass of the loop, or equal to the filtered covariance when
    // s is the last step.
    const Covariance2& ss = sm[s].covariance;
    const Covariance2 dlt{ss[0] - pp[0], ss[1] - pp[1], ss[2] - pp[2], ss[3] - pp[3]};
    const Covariance2 jd{j[0] * dlt[0] + j[1] * dlt[2], j[0] * dlt[1] + j[1] * dlt[3], j[2] * dlt[0] + j[3] * dlt[2],
                         j[2] * dlt[1] + j[3] * dlt[3]};
    // (J D) J'
    const Covariance2 jdj{jd[0] * j[0] + jd[1] * j[1], jd[0] * j[2] + jd[1] * j[3], jd[2] * j[0] + jd[3] * j[1],
                          jd[2] * j[2] + jd[3] * j[3]};
    const Covariance2 raw{pw[0] + jdj[0], pw[1] + jdj[1], pw[2] + jdj[2], pw[3] + jdj[3]};
    const Covariance2 sw = VL_TRY(validate_smoothed_covariance_2x2(pw, j, dlt, raw));
    // How far the smoothed state of s lies from what was predicted for it; J shares this out
    // between the level and the trend of w.
    const double dm = sm[s].level - st.prior_level;
    const double db = sm[s].trend - st.prior_trend;
    sm[w].level = sm[w].level + (j[0] * dm + j[1] * db);
    sm[w].trend = sm[w].trend + (j[2] * dm + j[3] * db);
    sm[w].covariance = sw;
  }
  return out;
}

// Extends the trend in a straight line from the final state: level 10 and trend 2 give 12, 14 and
// 16 for a horizon of 3. Each mean is computed from k directly, so rounding does not accumulate
// over the horizon.
CoreResult<std::vector<double>> kalman_forecast_means(double level, double trend, std::uint64_t horizon) {
  if (horizon == 0) return invalid_input("kalman forecast horizon must be positive");
  if (!std::isfinite(level) || !std::isfinite(trend)) return invalid_input("kalman forecast state must be finite");
  std::vector<double> out;
  out.reserve(horizon);
  for (std::uint64_t k = 1; k <= horizon; ++k) out.push_back(static_cast<double>(k) * trend + level);
  return out;
}

namespace {

CoreResult<void> check_interval_z(double z) {
  if (!std::isfinite(z) || z < 0.0) return invalid_input("kalman forecast interval_z must be finite and non-negative");
  return {};
}

// The interval is symmetric about the mean, z standard deviations to each side; z = 0 collapses it
// to the mean. The variance must be non-negative for the square root.
KalmanForecastPoint point_of(std::uint64_t k, double mean, double variance, double z) {
  const double half = z * std::sqrt(variance);
  return {k, mean, variance, mean - half, mean + half};
}

}  // namespace

CoreResult<std::vector<KalmanForecastPoint>> local_level_kalman_forecast_distribution(double level, double variance,
                                                                                    double q, double r,
                                                                                    std::uint64_t horizon, double z) {
  VL_CHECK(check_positive_variance(q, "level_process_variance"));
  VL_CHECK(check_positive_variance(r, "observation_variance"));
  if (horizon == 0) return invalid_input("kalman forecast horizon must be positive");
  VL_CHECK(check_interval_z(z));
  if (!std::isfinite(level) || !std::isfinite(variance) || variance < 0.0)
    return invalid_input("local level kalman final state must be finite with non-negative variance");
  std::vector<KalmanForecastPoint> out;
  out.reserve(horizon);
  // The mean stays at the last level, while each step ahead adds one q. With q = 1, a state
  // variance of 0.5 and r = 2, the variances are 3.5, 4.5, 5.5 and so on.
  for (std::uint64_t k = 1; k <= horizon; ++k)
    out.push_back(point_of(k, level, (static_cast<double>(k) * q + variance) + r, z));
  return out;
}

// Computes one step directly, without going through the earlier ones. It does not check the
// variances, the covariance or z itself; kalman_forecast_distribution does so before calling it.
CoreResult<KalmanForecastPoint> kalman_forecast_point(double level, double trend, const Covariance2& p,
                                                      const KalmanVariances& var, std::uint64_t step, double z) {
  const double k = static_cast<double>(step);
  // A trend shock reaches the level once for every step that follows it, so its variance enters
  // with weights 1, 4, 9 up to (k - 1) squared. The closed form gives that sum: for k = 3 it is 5
  // * 6 / 6 = 5, which is 1 + 4.
  const double s = step < 2 ? 0.0 : (2.0 * k - 1.0) * ((k - 1.0) * k) / 6.0 * var.trend_process_variance;
  const double kql = k * var.level_process_variance;
  // Example: step 2 with P = {1, 0, 0, 1} and all variances 1 gives 4 + 1 + 2 + 1 = 8, and 9 with
  // the observation noise. At level 5, trend 1 and z = 2 the mean is 7 and the interval runs from
  // 1 to 13.
  double v = k * k * p[3] + ((p[1] + p[2]) * k + p[0]) + kql + s;
  if (!std::isfinite(v)) return invalid_input("kalman forecast state variance must be finite");
  if (v < -kEps * std::max(max_abs(p) + kql + s, kTinyNormal))
    return invalid_input(negative_message("kalman forecast state variance", v));
  // Negative rounding residue is removed before the observation variance is added, so it cannot
  // shrink the noise part of the interval.
  v = std::max(v, 0.0);
  return point_of(step, trend * k + level, v + var.observation_variance, z);
}

CoreResult<std::vector<KalmanForecastPoint>> kalman_forecast_distribution(double level, double trend,
                                                                        const Covariance2& covariance,
                                                                        const KalmanVariances& variances,
                                                                        std::uint64_t horizon, double z) {
  const KalmanVariances var = VL_TRY(validate_kalman_variances(variances));
  if (horizon == 0) return invalid_input("kalman forecast horizon must be positive");
  VL_CHECK(check_interval_z(z));
  if (!std::isfinite(level) || !std::isfinite(trend)) return invalid_input("kalman final state must be finite");
  // Checked and repaired once before the loop, so that every step uses the same semidefinite
  // matrix.
  const Covariance2 p = VL_TRY(validate_covariance_2x2(covariance, "kalman final covariance"));
  std::vector<KalmanForecastPoint> out;
  out.reserve(horizon);
  for (std::uint64_t k = 1; k <= horizon; ++k) out.push_back(VL_TRY(kalman_forecast_point(level, trend, p, var, k, z)));
  return out;
}

}  // namespace venlora::forecasting::kalman
