/*
 * Picks one holdout length for a whole set of series, adds per-series squared errors in the order
 * of the span, and turns the pooled total into a mean. Unusable input comes back as an error
 * value, not an exception.
 */
#include "forecasting/local/fitted/validation.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace venlora::forecasting::local {

ValidationTotals sum_in_order(std::span<const ValidationTotals> per_series) {
  ValidationTotals total;
  for (const auto& t : per_series) total = merge_validation_totals(total, t);
  return total;
}

CoreResult<std::uint64_t> choose_grid_validation_window(const SeriesViews& histories, std::uint64_t required,
                                                        std::string_view model_name) {
  if (histories.empty()) return invalid_input(fmt::format("{} requires at least one series for validation", model_name));
  std::uint64_t e = std::numeric_limits<std::uint64_t>::max();
  for (const auto& [id, rows] : histories) e = std::min<std::uint64_t>(e, rows.size());
  if (e < required)
    return invalid_input(fmt::format("{} requires more than {} rows per series for a real holdout; minimum history is {}",
                                     model_name, required, e));
  if (e == required) return 0;
  // Here e > required, so e - required is at least 1 and cannot wrap. With e = 12 and required = 4
  // the cap is 12 / 5 = 2 and the result 2; with required = 11 one row is left and the result is
  // 1.
  std::uint64_t cap = e < 5 ? 1 : std::min<std::uint64_t>(e / 5, 8);
  return std::min(e - required, cap);
}

CoreResult<double> validation_mse(const ValidationTotals& totals, std::string_view model_name) {
  if (totals.count == 0) return invalid_input(fmt::format("{} validation produced no held-out forecasts", model_name));
  double mse = totals.sse / static_cast<double>(totals.count);
  // An infinite or NaN sum of squares ends here, so callers can compare the returned scores
  // directly.
  if (!std::isfinite(mse)) return invalid_input(fmt::format("{} validation MSE must be finite", model_name));
  return mse;
}

}  // namespace venlora::forecasting::local
