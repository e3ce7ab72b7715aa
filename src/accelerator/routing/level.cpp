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

std::vector<double> narrowing_levels_by_group(std::span<const double> values, std::span<const std::size_t> group_of,
                                              std::size_t groups, NarrowedUse use) {
  std::vector<double> levels(groups, 0.0);
  if (groups == 0 || group_of.size() != values.size()) return levels;
  // Each group's values in their given order, so its mean adds as a group of
  // its own would.
  std::vector<std::size_t> start(groups + 1, 0);
  for (std::size_t g : group_of)
    if (g < groups) ++start[g + 1];
  for (std::size_t g = 0; g < groups; ++g) start[g + 1] += start[g];
  std::vector<double> grouped(start[groups]);
  std::vector<std::size_t> next(start.begin(), start.end() - 1);
  for (std::size_t i = 0; i < values.size(); ++i)
    if (group_of[i] < groups) grouped[next[group_of[i]]++] = values[i];
  for (std::size_t g = 0; g < groups; ++g)
    levels[g] = narrowing_level(std::span<const double>(grouped).subspan(start[g], start[g + 1] - start[g]), use);
  return levels;
}

}  // namespace venlora::accelerator
