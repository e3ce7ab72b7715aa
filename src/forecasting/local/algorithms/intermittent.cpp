/*
 * Turns a history of non-negative demand into a single rate and repeats it over the horizon. The
 * Croston, SBA, TSB and ADIDA forecasts validate their input first, return zeros for a history
 * without demand and only then run their recursion; ADIDA feeds bucket sums to the same Croston
 * rate. forecast_intermittent_method picks one of them from a configuration, and
 * intermittent_validation_loss scores a forecast against actual values.
 * intermittent_demand_forecast is a separate entry that refuses an all-zero history instead of
 * forecasting zeros.
 */
#include "forecasting/local/algorithms/intermittent.hpp"

#include <cmath>
#include <new>

#include <fmt/format.h>

#include "forecasting/local/fitted/predict_local_states.hpp"

namespace venlora::forecasting::local {

namespace {

bool any_positive(std::span<const double> y) {
  for (double v : y)
    if (v > 0.0) return true;
  return false;
}

// An error from allocate_means is passed on to the caller. Every step gets the same value, as
// these methods model neither trend nor season.
CoreResult<std::vector<double>> flat(std::uint64_t horizon, double value) {
  std::vector<double> out = VL_TRY(allocate_means(horizon));
  for (double& v : out) v = value;
  return out;
}

// Smoothed probability of demand times smoothed size; p starts at 0, so a
// history that opens with zeros keeps p at 0 until the first demand.
double tsb_value(std::span<const double> y, double alpha, double beta) {
  double z = 0.0;
  // Seeding z with the first demand makes that demand's own update below leave z unchanged, since
  // v - z is 0.
  for (double v : y)
    if (v > 0.0) {
      z = v;
      break;
    }
  double p = 0.0;
  for (double v : y) {
    const bool demand = v > 0.0;
    if (demand) z = z + alpha * (v - z);
    // p moves on every row but z only on demand rows, so a run of zeros lowers the forecast. With
    // y = 0, 4, 0 and both factors 0.5, p goes 0, 0.5, 0.25 while z stays 4, and the result is 1.
    p = p + beta * ((demand ? 1.0 : 0.0) - p);
  }
  return z * p;
}

// The factor 1 - alpha / 2 offsets the upward bias of the Croston ratio: 0.9 for alpha 0.2, and at
// least 0.5 for a valid alpha.
double sba_correction(double alpha) { return alpha * -0.5 + 1.0; }

}  // namespace

std::string_view intermittent_method_name(IntermittentMethod method) {
  switch (method) {
    case IntermittentMethod::kZero: return "zero";
    case IntermittentMethod::kCroston: return "croston";
    case IntermittentMethod::kSba: return "sba";
    case IntermittentMethod::kTsb: return "tsb";
    case IntermittentMethod::kAdida: return "adida";
  }
  // Reached only for a value outside the enumerators.
  return "zero";
}

bool is_unit_smoothing(double value) { return std::isfinite(value) && value > 0.0 && value <= 1.0; }

// The first failure is reported, in the order horizon, alpha, beta, empty history, then the rows
// from index 0. Callers without a beta pass check_beta false, and their 0.0 is then not examined.
CoreResult<void> validate_intermittent_inputs(std::span<const double> history, std::uint64_t horizon, double alpha,
                                              bool check_beta, double beta) {
  if (horizon == 0) return invalid_input("intermittent forecast horizon must be positive");
  if (!is_unit_smoothing(alpha)) return invalid_input("alpha must be in (0, 1]");
  if (check_beta && !is_unit_smoothing(beta)) return invalid_input("beta must be in (0, 1]");
  if (history.empty()) return invalid_input("intermittent forecast requires at least one observation");
  for (std::size_t i = 0; i < history.size(); ++i) {
    // Tested before the sign because NaN < 0.0 is false and would slip past the second test.
    if (!std::isfinite(history[i]))
      return invalid_input(fmt::format("intermittent observation at index {} must be finite", i));
    if (history[i] < 0.0)
      return invalid_input(fmt::format("intermittent observation at index {} must be non-negative", i));
  }
  return {};
}

// Smooths demand sizes and the gaps between them separately, both updated only on demand rows, so
// trailing zeros do not lower the rate. For y = 0, 0, 6, 0, 3 and alpha 0.5, z starts at 6 and p
// at 3; the last demand comes after q = 2 rows, giving z = 4.5, p = 2.5 and a rate of 1.8.
double croston_demand_rate(std::span<const double> y, double alpha) {
  std::size_t k = 0;
  while (k < y.size() && !(y[k] > 0.0)) ++k;
  if (k == y.size()) return 0.0;
  double z = y[k];
  // The first interval counts the leading zeros and the demand itself, so p starts at 1 or more.
  // Later gaps q are at least 1 too, which keeps the divisor away from zero.
  double p = static_cast<double>(k + 1);
  double q = 0.0;
  for (std::size_t t = k + 1; t < y.size(); ++t) {
    q += 1.0;
    if (y[t] > 0.0) {
      z = z + alpha * (y[t] - z);
      p = p + alpha * (q - p);
      q = 0.0;
    }
  }
  return z / p;
}

CoreResult<std::vector<double>> croston_forecast(std::span<const double> history, std::uint64_t horizon, double alpha) {
  VL_CHECK(validate_intermittent_inputs(history, horizon, alpha, false, 0.0));
  if (!any_positive(history)) return flat(horizon, 0.0);
  return flat(horizon, croston_demand_rate(history, alpha));
}

CoreResult<std::vector<double>> sba_forecast(std::span<const double> history, std::uint64_t horizon, double alpha) {
  VL_CHECK(validate_intermittent_inputs(history, horizon, alpha, false, 0.0));
  if (!any_positive(history)) return flat(horizon, 0.0);
  return flat(horizon, sba_correction(alpha) * croston_demand_rate(history, alpha));
}

CoreResult<std::vector<double>> tsb_forecast(std::span<const double> history, std::uint64_t horizon, double alpha,
                                             double beta) {
  VL_CHECK(validate_intermittent_inputs(history, horizon, alpha, true, beta));
  if (!any_positive(history)) return flat(horizon, 0.0);
  return flat(horizon, tsb_value(history, alpha, beta));
}

CoreResult<std::vector<double>> adida_forecast(std::span<const double> history, std::uint64_t horizon,
                                               std::uint64_t bucket_size, double alpha) {
  VL_CHECK(validate_intermittent_inputs(history, horizon, alpha, false, 0.0));
  // Must come before the division and remainder by the bucket size below.
  if (bucket_size == 0) return invalid_input("ADIDA bucket_size must be positive");
  const std::size_t n = history.size();
  if (n < bucket_size)
    return invalid_input(
        fmt::format("ADIDA requires at least one complete bucket of {} observations; got {}", bucket_size, n));
  // Buckets end with the newest observation; the oldest remainder is dropped.
  const std::size_t b = static_cast<std::size_t>(bucket_size);
  // With 17 rows and buckets of 7 there are 2 buckets and start is 3: rows 3 to 9 and 10 to 16 are
  // summed, rows 0 to 2 are left out.
  const std::size_t buckets = n / b;
  std::vector<double> sums(buckets, 0.0);
  const std::size_t start = n % b;
  for (std::size_t j = 0; j < buckets; ++j) {
    double s = 0.0;
    for (std::size_t i = 0; i < b; ++i) s += history[start + j * b + i];
    sums[j] = s;
  }
  if (!any_positive(sums)) return flat(horizon, 0.0);
  // The Croston rate is demand per bucket here; dividing by the bucket size spreads it evenly over
  // the rows.
  return flat(horizon, croston_demand_rate(sums, alpha) / static_cast<double>(b));
}

CoreResult<std::vector<double>> forecast_intermittent_method(IntermittentMethod method, std::span<const double> history,
                                                             std::uint64_t horizon,
                                                             const IntermittentDemandConfig& config) {
  switch (method) {
    // Neither reads nor validates the history, unlike the other methods.
    case IntermittentMethod::kZero: return flat(horizon, 0.0);
    case IntermittentMethod::kCroston: return croston_forecast(history, horizon, config.alpha);
    case IntermittentMethod::kSba: return sba_forecast(history, horizon, config.alpha);
    case IntermittentMethod::kTsb: return tsb_forecast(history, horizon, config.alpha, config.beta);
    case IntermittentMethod::kAdida: return adida_forecast(history, horizon, config.adida_bucket_size, config.alpha);
  }
  return flat(horizon, 0.0);
}

CoreResult<double> intermittent_validation_loss(std::span<const double> a, std::span<const double> f,
                                                ForecastObjective objective) {
  if (a.size() != f.size()) return invalid_input("intermittent validation length mismatch");
  const double n = static_cast<double>(a.size());
  auto rmse = [&] {
    double s = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) s += (f[i] - a[i]) * (f[i] - a[i]);
    return std::sqrt(s / n);
  };
  double actual_sum = 0.0;
  for (double v : a) actual_sum += std::fabs(v);
  auto wape = [&] {
    double s = 0.0;
    // With all-zero actuals there is nothing to divide by, so the loss becomes the sum of absolute
    // forecasts: a zero forecast scores 0 and a larger one scores worse.
    if (actual_sum != 0.0) {
      for (std::size_t i = 0; i < a.size(); ++i) s += std::fabs(f[i] - a[i]);
      return s / actual_sum;
    }
    for (double v : f) s += std::fabs(v);
    return s;
  };
  using K = ForecastObjective::Kind;
  switch (objective.kind) {
    case K::kRmse: return rmse();
    case K::kWape: return wape();
    case K::kRmseWape: {
      const double r = rmse();
      const double m = actual_sum / n;
      // RMSE is divided by the mean absolute actual to make it comparable with WAPE. Actuals of 4,
      // 4, 4, 4 against 4, 4, 4, 2 give 1 / 4 = 0.25 and a WAPE of 2 / 16 = 0.125, so the loss is
      // 0.1875. When the actuals are all zero, the tiny divisor turns any error into a very large
      // loss, while a perfect forecast still scores 0.
      const double scaled = m > 0.0 ? r / m : (r != 0.0 ? r / 1e-12 : 0.0);
      return (scaled + wape()) * 0.5;
    }
  }
  return rmse();
}

CoreResult<std::vector<double>> intermittent_demand_forecast(std::span<const double> y, std::uint64_t horizon,
                                                             double alpha, double beta, std::uint8_t method) {
  if (horizon == 0) return invalid_input("intermittent demand forecast horizon must be positive");
  if (!is_unit_smoothing(alpha)) return invalid_input("alpha must be in (0, 1]");
  if (!is_unit_smoothing(beta)) return invalid_input("beta must be in (0, 1]");
  if (y.empty()) return invalid_input("intermittent demand forecast requires at least one observation");
  // A separate pass lets a non-finite value win over an earlier negative one: -1, NaN is reported
  // as non-finite at index 1, where validate_intermittent_inputs would report index 0 as negative.
  for (std::size_t i = 0; i < y.size(); ++i)
    if (!std::isfinite(y[i]))
      return invalid_input(fmt::format("intermittent demand observation at index {} must be finite", i));
  for (std::size_t i = 0; i < y.size(); ++i)
    if (y[i] < 0.0)
      return invalid_input(fmt::format("intermittent demand observation at index {} must be non-negative", i));
  if (method == 2) {
    if (!any_positive(y)) return invalid_input("TSB forecast requires at least one non-zero observation");
    return flat(horizon, tsb_value(y, alpha, beta));
  }
  if (!any_positive(y)) return invalid_input("intermittent demand forecast requires at least one non-zero observation");
  const double rate = croston_demand_rate(y, alpha);
  // Only 1 and 2 are told apart, so any other number yields the plain Croston rate.
  return flat(horizon, method == 1 ? sba_correction(alpha) * rate : rate);
}

}  // namespace venlora::forecasting::local
