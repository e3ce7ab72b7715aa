#include "prob/conformal/nearest.hpp"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <span>
#include <utility>

#include "accelerator/cpu/operations.hpp"
#include "accelerator/routing/level.hpp"
#include "accelerator/routing/range.hpp"
#include "prob/scores/checks.hpp"
#include "prob/scores/pair_differences.hpp"
#include "support/parallel.hpp"
#include "support/squares.hpp"

namespace venlora::prob {

namespace {

// The residuals of the k calibration rows that come first by (distance, row):
// the same set a stable sort by distance would put first.
template <class D>
std::vector<double> nearest_residuals(std::vector<std::pair<D, std::size_t>>& order, std::size_t k,
                                      const std::vector<double>& residuals) {
  auto less = [](const auto& a, const auto& b) { return a.first < b.first || (a.first == b.first && a.second < b.second); };
  if (k < order.size()) std::nth_element(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(k), order.end(), less);
  std::vector<double> out(k);
  for (std::size_t i = 0; i < k; ++i) out[i] = residuals[order[i].second];
  return out;
}

// One axis's level over the calibration and query coordinates together, as
// the expanded squared distance uses them; 0 where it costs nothing.
double coordinate_level(std::span<const double> calibration, std::span<const double> queries) {
  std::vector<double> values(calibration.begin(), calibration.end());
  values.insert(values.end(), queries.begin(), queries.end());
  return accelerator::narrowing_level(values, accelerator::NarrowedUse::product);
}

// Whether each axis's spread about its median, scaled by 2^-exponent (0 where
// the largest magnitude already sits inside single precision's range), stays
// above that range for squared distances too: the bulk of the points would
// otherwise have their distances to each other round to zero beside one far
// point, and their order would be lost. Scaled, the spread never passes the
// range's top.
bool nearest_axis_spread_fits(std::span<const double> calibration, std::span<const double> queries, double level,
                              int exponent) {
  std::vector<double> values;
  values.reserve(calibration.size() + queries.size());
  for (double v : calibration) values.push_back(v - level);
  for (double v : queries) values.push_back(v - level);
  std::vector<double> sorted = values;
  const auto middle = sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2);
  std::nth_element(sorted.begin(), middle, sorted.end());
  const double spread = accelerator::spread_about(values, *middle);
  return !(spread > 0.0) ||
         accelerator::narrowing_exponent(std::ldexp(spread, -exponent), accelerator::NarrowedUse::product) >= 0;
}

// Whether a difference of two of the call's coordinates may square outside
// double's normal range: the largest is at most twice the largest magnitude,
// and a nonzero one at least 2^-53 of the smallest nonzero magnitude.
bool nearest_squares_leave_range(std::initializer_list<std::span<const double>> axes) {
  double largest = 0.0, smallest = std::numeric_limits<double>::infinity();
  for (auto axis : axes)
    for (double v : axis) {
      const double a = std::fabs(v);
      largest = std::max(largest, a);
      if (a > 0.0) smallest = std::min(smallest, a);
    }
  if (largest == 0.0) return false;
  const double widest = std::ldexp(largest, 1), narrowest = std::ldexp(smallest, -53);
  return !std::isfinite(widest) || support::squares_exponent(widest) != 0 || narrowest == 0.0 ||
         support::squares_exponent(narrowest) != 0;
}

// A squared distance as (binary exponent, mantissa in [0.5, 1)), which orders
// as the true one at any unit: frexp of dx^2 + dy^2 as written where the
// squares stay in range (so those pairs order and tie as the plain sums do),
// else of the differences scaled by one power of two, with the power carried
// in the exponent. A difference past the largest double is taken in halves.
using NearestScaledSquare = std::pair<int, double>;

NearestScaledSquare nearest_scaled_square(double cx, double cy, double qx, double qy) {
  int halves = 0;
  double dx = cx - qx, dy = cy - qy;
  if (!std::isfinite(dx) || !std::isfinite(dy)) {
    halves = 1;
    dx = std::ldexp(cx, -1) - std::ldexp(qx, -1);
    dy = std::ldexp(cy, -1) - std::ldexp(qy, -1);
  }
  const int e = support::squares_exponent(std::max(std::fabs(dx), std::fabs(dy)));
  const double sx = std::ldexp(dx, -e), sy = std::ldexp(dy, -e);
  const double sum = sx * sx + sy * sy;
  if (sum == 0.0) return {std::numeric_limits<int>::min(), 0.0};
  int exponent = 0;
  const double mantissa = std::frexp(sum, &exponent);
  return {exponent + 2 * (e + halves), mantissa};
}

// Per query in parallel; the first failure in query order is reported.
template <class PerQuery>
ProbResult<std::vector<double>> collect(std::size_t m, PerQuery&& per_query) {
  return parallel::try_map<double>(m, per_query, 16);
}

}  // namespace

ProbResult<std::vector<double>> nearest_conformal_residual_quantiles(const NearestConformalInputs& in,
                                                                     const OptionalText& backend) {
  std::string_view name = backend ? std::string_view(*backend) : std::string_view("cpu");
  auto selection = VL_TRY(from_accelerator(
      accelerator::select_backend_for_operation(name, accelerator::AcceleratorOperation::PairwiseDistance)));
  VL_CHECK(validate_conformal_row_window(in.window));
  VL_CHECK(validate_conformal_alpha(in.alpha));
  VL_CHECK(validate_paired_values(in.actual, in.prediction, "actual", "prediction"));
  VL_CHECK(validate_paired_values(in.calibration_x, in.calibration_y, "calibration_x", "calibration_y"));
  VL_CHECK(validate_paired_values(in.calibration_x, in.actual, "calibration_x", "actual"));
  VL_CHECK(validate_paired_values(in.query_x, in.query_y, "query_x", "query_y"));
  if (in.neighbor_count == 0) return prob_error("neighbor_count must be positive");

  const std::size_t n = in.actual.size(), m = in.query_x.size();
  std::vector<double> residuals(n);
  for (std::size_t j = 0; j < n; ++j) residuals[j] = std::fabs(in.actual[j] - in.prediction[j]);
  const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(in.neighbor_count, n));

  // Nearest rows do not depend on the unit: where some squares would leave
  // double's range (and underflow or overflow into ties) each distance goes
  // scaled, ordered as the true one; every other call sums them as written.
  const bool scaled_squares =
      nearest_squares_leave_range({in.calibration_x, in.calibration_y, in.query_x, in.query_y});
  const auto on_the_cpu = [&] {
    return collect(m, [&](std::size_t q) {
      const double qx = in.query_x[q], qy = in.query_y[q];
      if (scaled_squares) {
        std::vector<std::pair<NearestScaledSquare, std::size_t>> order(n);
        for (std::size_t j = 0; j < n; ++j)
          order[j] = {nearest_scaled_square(in.calibration_x[j], in.calibration_y[j], qx, qy), j};
        return conformal_quantile_of_residuals(nearest_residuals(order, k, residuals), in.alpha);
      }
      std::vector<std::pair<double, std::size_t>> order(n);
      for (std::size_t j = 0; j < n; ++j) {
        double dx = in.calibration_x[j] - qx, dy = in.calibration_y[j] - qy;
        order[j] = {dx * dx + dy * dy, static_cast<std::size_t>(j)};
      }
      return conformal_quantile_of_residuals(nearest_residuals(order, k, residuals), in.alpha);
    });
  };
  if (selection.selected == "cpu" || saturating_mul(m, n) < kAcceleratedMinimum) return on_the_cpu();
  // The kernel expands |a|^2 - 2ab + |b|^2, which cancels a level left in the
  // coordinates: each axis is taken about its mean first where that level
  // would cost the squared distances precision.
  const double level_x = coordinate_level(in.calibration_x, in.query_x);
  const double level_y = coordinate_level(in.calibration_y, in.query_y);
  // Both axes share the distances' unit, so what the levels leave takes one
  // power of two where single precision would overflow or flush the squared
  // distances; the distances are only compared, so nothing goes back.
  double largest = 0.0;
  const auto reach = [&largest](std::span<const double> axis, double level) {
    for (double v : axis) largest = std::max(largest, std::fabs(v - level));
  };
  reach(in.calibration_x, level_x);
  reach(in.query_x, level_x);
  reach(in.calibration_y, level_y);
  reach(in.query_y, level_y);
  const int exponent = accelerator::narrowing_exponent(largest, accelerator::NarrowedUse::product);
  if (!(nearest_axis_spread_fits(in.calibration_x, in.query_x, level_x, exponent) &&
        nearest_axis_spread_fits(in.calibration_y, in.query_y, level_y, exponent)))
    return on_the_cpu();
  const auto narrow = [exponent](double v, double level) { return static_cast<float>(std::ldexp(v - level, -exponent)); };
  std::vector<std::vector<float>> queries(m), calibration(n);
  for (std::size_t q = 0; q < m; ++q) queries[q] = {narrow(in.query_x[q], level_x), narrow(in.query_y[q], level_y)};
  for (std::size_t j = 0; j < n; ++j)
    calibration[j] = {narrow(in.calibration_x[j], level_x), narrow(in.calibration_y[j], level_y)};
  auto distances = VL_TRY(from_accelerator(accelerator::run_pairwise_squared_distances(selection, queries, calibration)));
  return collect(m, [&](std::size_t q) {
    std::vector<std::pair<float, std::size_t>> order(n);
    for (std::size_t j = 0; j < n; ++j) order[j] = {distances[q][j], static_cast<std::size_t>(j)};
    return conformal_quantile_of_residuals(nearest_residuals(order, k, residuals), in.alpha);
  });
}

}  // namespace venlora::prob
