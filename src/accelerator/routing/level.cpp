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

}  // namespace venlora::accelerator
