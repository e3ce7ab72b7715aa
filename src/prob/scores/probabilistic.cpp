/*
 * Computes unweighted means over position-matched arrays in plain double loops. Each score first
 * runs the shared pairing check, which also refuses empty arrays, so the loops can index both
 * arrays by one length and the final division has a count of at least one. A failed check returns
 * before any sum starts.
 */
#include "prob/scores/probabilistic.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace venlora::prob::unweighted {

using core::CoreError;
using core::CoreResult;
using core::invalid_input;

namespace {

bool all_finite(std::span<const double> v) {
  return std::all_of(v.begin(), v.end(), [](double x) { return std::isfinite(x); });
}

bool quantile_in_range(double q) { return std::isfinite(q) && q > 0.0 && q < 1.0; }

// Equal bounds pass. upper is read up to the length of lower, so the pairing check has to run
// first.
Status<CoreError> check_unweighted_bounds_order(std::span<const double> lower, std::span<const double> upper) {
  for (std::size_t i = 0; i < lower.size(); ++i)
    if (lower[i] > upper[i]) return invalid_input("lower bounds must be less than or equal to upper bounds");
  return {};
}

}  // namespace

// The order of the tests decides the message when several faults meet: a NaN in a is reported even
// if the lengths differ too.
Status<CoreError> validate_paired_values(std::span<const double> a, std::span<const double> b, std::string_view a_name,
                                         std::string_view b_name) {
  if (!all_finite(a)) return invalid_input(fmt::format("{} must contain only finite values", a_name));
  if (!all_finite(b)) return invalid_input(fmt::format("{} must contain only finite values", b_name));
  if (a.size() != b.size()) return invalid_input(fmt::format("{} and {} must have the same length", a_name, b_name));
  if (a.empty()) return invalid_input(fmt::format("{} and {} must contain at least one value", a_name, b_name));
  return {};
}

CoreResult<double> pinball_loss(std::span<const double> actual, std::span<const double> prediction, double quantile) {
  if (!quantile_in_range(quantile)) return invalid_input("quantile must be finite and in (0, 1)");
  VL_CHECK(validate_paired_values(actual, prediction, "actual", "prediction"));
  double sum = 0.0;
  for (std::size_t i = 0; i < actual.size(); ++i) {
    double u = actual[i] - prediction[i];
    // The larger product is the loss: at quantile 0.9 a residual of 2 gives max(1.8, -0.2) = 1.8,
    // and a residual of -2 gives max(-1.8, 0.2) = 0.2.
    sum += std::max(quantile * u, (quantile - 1.0) * u);
  }
  return sum / static_cast<double>(actual.size());
}

CoreResult<double> interval_coverage(std::span<const double> actual, std::span<const double> lower,
                                     std::span<const double> upper) {
  VL_CHECK(validate_paired_values(actual, lower, "actual", "lower"));
  VL_CHECK(validate_paired_values(actual, upper, "actual", "upper"));
  VL_CHECK(check_unweighted_bounds_order(lower, upper));
  // Both ends are inclusive, so a value equal to a bound counts as covered.
  std::size_t inside = 0;
  for (std::size_t i = 0; i < actual.size(); ++i)
    if (lower[i] <= actual[i] && actual[i] <= upper[i]) ++inside;
  return static_cast<double>(inside) / static_cast<double>(actual.size());
}

CoreResult<double> mean_interval_width(std::span<const double> lower, std::span<const double> upper) {
  VL_CHECK(validate_paired_values(lower, upper, "lower", "upper"));
  VL_CHECK(check_unweighted_bounds_order(lower, upper));
  double sum = 0.0;
  for (std::size_t i = 0; i < lower.size(); ++i) sum += upper[i] - lower[i];
  return sum / static_cast<double>(lower.size());
}

}  // namespace venlora::prob::unweighted
