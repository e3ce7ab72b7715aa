#pragma once
// The input checks shared by the probabilistic operations. Each stops at the
// first violation and reports it with its fixed message.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "prob/error.hpp"
#include "prob/scores/rows.hpp"

namespace venlora::prob {

// "<name> must contain only finite values" at the first NaN or infinity.
ProbStatus ensure_finite_values(std::span<const double> values, std::string_view name);

// Both finite (first, then second), then equally long and not empty.
ProbStatus validate_paired_values(std::span<const double> first, std::span<const double> second,
                                  std::string_view first_name, std::string_view second_name);

// One prediction row per actual value, one prediction per level, every level
// in (0, 1), every value finite.
ProbStatus validate_quantile_predictions(std::span<const double> actual, std::span<const double> quantiles,
                                         const RowsView& predictions);

// The denominator of a weighted mean: the count without weights, the sum of
// the (checked) weights with them.
ProbResult<double> sample_weight_total(std::span<const double> values, std::string_view values_name,
                                       const std::optional<std::span<const double>>& sample_weight);

// The largest of the checked weights. A weighted mean whose plain sums
// overflow (the total, or a weighted sum of finite terms) is taken again with
// the weights divided by it, and only then, so every mean that was finite
// keeps its bits.
double largest_weight(std::span<const double> weights);

// Finite and strictly inside (0, 1).
inline bool is_open_unit(double v) { return v > 0.0 && v < 1.0; }

// The unweighted scores report plain core messages; they pass on
// unchanged.
template <class T>
ProbResult<T> from_core(core::CoreResult<T>&& r) {
  if (!r) return prob_error(std::get<core::InvalidInput>(r.error().value).message);
  return std::move(*r);
}

// Saturating products for workload sizes.
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b);

}  // namespace venlora::prob
