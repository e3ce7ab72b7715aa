#pragma once
// The local-level and local linear trend Kalman filters with their
// Rauch-Tung-Striebel smoothers, innovation diagnostics and Gaussian forecast
// distributions. Pure functions over a span of doubles: no state, no threads,
// no allocation inside the loops, safe to call from many series at once.
// A 2x2 covariance is four doubles in row-major order (P00, P01, P10, P11).
#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "forecasting/error.hpp"

namespace venlora::forecasting::kalman {

using Covariance2 = std::array<double, 4>;

struct KalmanVariances {
  double level_process_variance = 0.05;
  double trend_process_variance = 0.005;
  double observation_variance = 1.0;

  // The record after the variance check, level, trend, observation.
  static CoreResult<KalmanVariances> create(double level, double trend, double observation);
  friend bool operator==(const KalmanVariances&, const KalmanVariances&) = default;
};

// Each variance finite and > 0 (a positive subnormal passes), checked in the
// order level, trend, observation: "{} must be positive and finite".
CoreResult<KalmanVariances> validate_kalman_variances(const KalmanVariances& v);
// The same check of one named variance.
CoreResult<void> check_positive_variance(double value, std::string_view name);
// The check the boosting side calls by this name.
inline CoreResult<KalmanVariances> check_kalman_variances(const KalmanVariances& v) {
  return validate_kalman_variances(v);
}

struct KalmanDiagnostics {
  std::uint64_t observation_count = 0;
  std::uint64_t fitted_count = 0;
  double log_likelihood = 0.0;
  double aic = 0.0;
  double bic = 0.0;
  double mse = 0.0;
  double rmse = 0.0;
  double mae = 0.0;
  double mean_standardized_innovation = 0.0;
  double max_abs_standardized_innovation = 0.0;
};

struct LocalLevelKalmanStep {
  std::uint64_t step = 0;
  double observed = 0.0;
  double prior_level = 0.0;
  double prior_variance = 0.0;
  double level = 0.0;
  double variance = 0.0;
  double innovation = 0.0;
  double innovation_variance = 0.0;
  double gain = 0.0;
  double log_likelihood = 0.0;
};

struct LocalLevelKalmanState {
  std::uint64_t step = 0;
  double level = 0.0;
  double variance = 0.0;
};

struct LocalLevelKalmanFinalState {
  double level = 0.0;
  double variance = 0.0;
};

struct LocalLevelKalmanFilterResult {
  std::vector<LocalLevelKalmanStep> estimates;
  std::vector<LocalLevelKalmanState> smoothed_states;
  LocalLevelKalmanFinalState final_state;
  KalmanDiagnostics diagnostics;
};

struct KalmanStep {
  std::uint64_t step = 0;
  double observed = 0.0;
  double prior_level = 0.0;
  double prior_trend = 0.0;
  double prior_level_variance = 0.0;
  double prior_trend_variance = 0.0;
  Covariance2 prior_covariance{};
  double level = 0.0;
  double trend = 0.0;
  double level_variance = 0.0;
  double trend_variance = 0.0;
  Covariance2 covariance{};
  double innovation = 0.0;
  double innovation_variance = 0.0;
  double level_gain = 0.0;
  double trend_gain = 0.0;
  double log_likelihood = 0.0;
};

struct KalmanState {
  std::uint64_t step = 0;
  double level = 0.0;
  double trend = 0.0;
  Covariance2 covariance{};
};

struct KalmanFinalState {
  double level = 0.0;
  double trend = 0.0;
  Covariance2 covariance{};
};

struct KalmanFilterResult {
  std::vector<KalmanStep> estimates;
  std::vector<KalmanState> smoothed_states;
  KalmanFinalState final_state;
  KalmanDiagnostics diagnostics;
};

struct KalmanForecastPoint {
  std::uint64_t step = 0;
  double mean = 0.0;
  double variance = 0.0;
  double lower = 0.0;
  double upper = 0.0;
};

// Starts from level y[0] with variance r; n - 1 steps, n smoothed states.
CoreResult<LocalLevelKalmanFilterResult> local_level_kalman_filter(std::span<const double> values,
                                                                  double level_process_variance,
                                                                  double observation_variance);
// Starts from level y[0], trend 0, covariance diag(r, r); needs two values.
CoreResult<KalmanFilterResult> local_linear_trend_kalman_filter(std::span<const double> values,
                                                               const KalmanVariances& variances);
// The forward pass of that filter alone: the same steps, final state and
// diagnostics, with smoothed_states holding the filtered states. For callers
// that read only the final state, so that they never fail on the smoother.
CoreResult<KalmanFilterResult> local_linear_trend_kalman_forward(std::span<const double> values,
                                                                const KalmanVariances& variances);
// Finite, symmetric within a relative 2^-45, non-negative diagonal and
// positive semidefinite within tolerance; returns the exactly symmetric repair.
CoreResult<Covariance2> validate_covariance_2x2(const Covariance2& p, std::string_view name);
// The same checks and repair of the smoothed covariance raw = P_w + J D J'
// (D = S_s - Pp), with the tolerances measured against the summed terms, |P_w|
// and |J| |D| |J|', as well as raw: a failure means the smoother is
// numerically ill-conditioned, and says so.
CoreResult<Covariance2> validate_smoothed_covariance_2x2(const Covariance2& pw, const Covariance2& j,
                                                        const Covariance2& d, const Covariance2& raw);

// k * trend + level for k = 1 ... horizon.
CoreResult<std::vector<double>> kalman_forecast_means(double level, double trend, std::uint64_t horizon);

CoreResult<std::vector<KalmanForecastPoint>> local_level_kalman_forecast_distribution(
    double level, double variance, double level_process_variance, double observation_variance, std::uint64_t horizon,
    double interval_z);

CoreResult<std::vector<KalmanForecastPoint>> kalman_forecast_distribution(double level, double trend,
                                                                        const Covariance2& covariance,
                                                                        const KalmanVariances& variances,
                                                                        std::uint64_t horizon, double interval_z);

// Row k of the trend distribution from a validated covariance.
CoreResult<KalmanForecastPoint> kalman_forecast_point(double level, double trend, const Covariance2& p,
                                                      const KalmanVariances& variances, std::uint64_t k,
                                                      double interval_z);

}  // namespace venlora::forecasting::kalman
