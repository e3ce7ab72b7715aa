/*
 * Checks quantile levels, and separately checks the predictions made for them and repairs their
 * order; both report the first failure as an invalid-input error.
 */
#include "core/loss/quantile_levels.hpp"

#include <algorithm>
#include <cmath>

namespace venlora::core {

namespace {

bool all_finite(std::span<const double> v) {
  return std::all_of(v.begin(), v.end(), [](double x) { return std::isfinite(x); });
}

bool quantile_in_range(double q) { return std::isfinite(q) && q > 0.0 && q < 1.0; }

}  // namespace

Status<CoreError> validate_quantile_levels(std::span<const double> levels) {
  if (levels.empty()) return invalid_input("quantiles must contain at least one level");
  for (std::size_t i = 0; i < levels.size(); ++i) {
    if (!quantile_in_range(levels[i])) return invalid_input("quantile must be finite and in (0, 1)");
    // Written as a negated greater-than, so equal neighbours fail too: 0.1, 0.5, 0.5 is refused at
    // the third level.
    if (i > 0 && !(levels[i] > levels[i - 1])) return invalid_input("quantiles must be strictly increasing");
  }
  return {};
}

CoreResult<std::vector<double>> validate_quantile_values(std::span<const double> values) {
  if (!all_finite(values)) return invalid_input("values must contain only finite values");
  if (values.empty()) return invalid_input("values must contain at least one quantile prediction");
  std::vector<double> out(values.begin(), values.end());
  // Compares with the entry already raised, so one pass is enough: 1, 3, 2, 2.5 becomes 1, 3, 3,
  // 3.
  for (std::size_t i = 1; i < out.size(); ++i) out[i] = std::max(out[i], out[i - 1]);
  return out;
}

}  // namespace venlora::core
