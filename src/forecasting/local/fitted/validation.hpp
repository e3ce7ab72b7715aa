#pragma once
// Holdout scoring shared by the grid searches: the holdout length chooser,
// pooled squared-error totals and their deterministic combination. Per-series
// totals are kept in per-series slots and added in ascending series order, so
// a candidate's total, and the winner on near-ties, do not depend on the
// number of threads.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "forecasting/error.hpp"
#include "forecasting/local/fitted/fitted_local_state.hpp"

namespace venlora::forecasting::local {

struct ValidationTotals {
  double sse = 0.0;
  std::uint64_t count = 0;

  friend bool operator==(const ValidationTotals&, const ValidationTotals&) = default;
};

inline ValidationTotals merge_validation_totals(const ValidationTotals& a, const ValidationTotals& b) {
  return {a.sse + b.sse, a.count + b.count};
}

// The sum of per-series totals in series order.
ValidationTotals sum_in_order(std::span<const ValidationTotals> per_series);

// The holdout length: 0 when the shortest history holds exactly r rows
// (in-sample scoring), else floor(e / 5) clamped to 1 ... 8 and shortened so
// that every series keeps r rows to fit.
CoreResult<std::uint64_t> choose_grid_validation_window(const SeriesViews& histories, std::uint64_t required,
                                                        std::string_view model_name);

// The mean squared error of a candidate from its pooled totals.
CoreResult<double> validation_mse(const ValidationTotals& totals, std::string_view model_name);

// The search scores every combination of the grids' values and keeps one
// score each: a product beyond the 64-bit range, or beyond what one list of
// scores can hold, is refused before the search allocates anything.
template <class Score>
CoreResult<void> check_candidate_count(std::initializer_list<std::size_t> sizes, std::string_view model_name) {
  const std::size_t most = std::vector<Score>().max_size();
  std::size_t count = 1;
  bool fits = true;
  for (std::size_t n : sizes) {
    fits = fits && (n == 0 || count <= most / n);
    if (fits) count *= n;
  }
  if (fits) return {};
  std::string product;
  for (std::size_t n : sizes) product += (product.empty() ? "" : " x ") + std::to_string(n);
  return invalid_input(fmt::format("{} candidate grid is too large: {} candidates", model_name, product));
}

}  // namespace venlora::forecasting::local
