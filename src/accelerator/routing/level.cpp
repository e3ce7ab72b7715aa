#include "accelerator/routing/level.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace venlora::accelerator {

double spread_about(std::span<const double> values, double centre) {
  if (values.empty()) return 0.0;
  std::vector<double> distance(values.size());
  double largest = 0.0;
  for (std::size_t i = 0; i < values.size(); ++i) {
    // A NaN distance counts as the largest, so the ordering stays strict.
    const double d = std::fabs(values[i] - centre);
    distance[i] = std::isnan(d) ? std::numeric_limits<double>::infinity() : d;
    largest = std::max(largest, distance[i]);
  }
  // The order statistic alone decides, so the partial sort's own order of
  // work cannot change the result.
  const auto middle = distance.begin() + static_cast<std::ptrdiff_t>(distance.size() / 2);
  std::nth_element(distance.begin(), middle, distance.end());
  return *middle > 0.0 ? *middle : largest;
}

bool is_level_against_spread(std::span<const double> values, double centre) {
  return std::fabs(centre) > kLevelSpreadRatio * spread_about(values, centre);
}

double level_cost(std::span<const double> values, double reference, NarrowedUse use) {
  if (values.empty() || reference == 0.0 || !std::isfinite(reference)) return 0.0;
  const double spread = spread_about(values, reference);
  if (!std::isfinite(spread)) return 0.0;
  if (spread == 0.0) return std::numeric_limits<double>::infinity();
  const double ratio = std::fabs(reference) / spread;
  return use == NarrowedUse::product ? ratio * ratio : ratio;
}

bool level_costs_precision(std::span<const double> values, double reference, NarrowedUse use) {
  return level_cost(values, reference, use) > kLevelCostBound;
}

double mean_in_double(std::span<const double> values) {
  if (values.empty()) return 0.0;
  const double n = static_cast<double>(values.size());
  double sum = 0.0;
  for (double v : values) sum += v;
  if (std::isfinite(sum) || std::ranges::any_of(values, [](double v) { return !std::isfinite(v); })) return sum / n;
  // Finite values near the top of the range overflowed the sum; their shares cannot.
  double mean = 0.0;
  for (double v : values) mean += v / n;
  return mean;
}

double narrowing_level(std::span<const double> values, NarrowedUse use) {
  const double mean = mean_in_double(values);
  return level_costs_precision(values, mean, use) ? mean : 0.0;
}

}  // namespace venlora::accelerator
