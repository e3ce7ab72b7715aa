/*
 * Validates score inputs and supplies the weight and size arithmetic that goes with them. Checks
 * return at the first violation, so their order decides which message a caller sees when several
 * things are wrong.
 */
#include "prob/scores/checks.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "prob/scores/probabilistic.hpp"

namespace venlora::prob {

ProbStatus ensure_finite_values(std::span<const double> values, std::string_view name) {
  for (double v : values)
    if (!std::isfinite(v)) return prob_error(fmt::format("{} must contain only finite values", name));
  return {};
}

ProbStatus validate_paired_values(std::span<const double> first, std::span<const double> second,
                                  std::string_view first_name, std::string_view second_name) {
  // The unweighted scores own this check and its messages.
  auto s = unweighted::validate_paired_values(first, second, first_name, second_name);
  if (!s) {
    const auto& e = s.error();
    // The std::get relies on the error holding InvalidInput; another alternative would throw
    // std::bad_variant_access.
    return prob_error(std::get<core::InvalidInput>(e.value).message);
  }
  return {};
}

ProbStatus validate_quantile_predictions(std::span<const double> actual, std::span<const double> quantiles,
                                         const RowsView& predictions) {
  if (actual.empty()) return prob_error("actual must contain at least one value");
  if (predictions.size() != actual.size()) return prob_error("actual and predictions must have the same row count");
  // An empty level list passes here, provided that every prediction row is empty too. A NaN level
  // fails, since its comparisons are false.
  for (double q : quantiles)
    if (!is_open_unit(q)) return prob_error("alpha must be finite and in (0, 1)");
  for (std::size_t i = 0; i < predictions.size(); ++i) {
    const auto row = predictions[i];
    if (row.size() != quantiles.size()) return prob_error("each prediction row must match quantiles length");
    VL_CHECK(ensure_finite_values(row, "prediction row"));
  }
  return ensure_finite_values(actual, "actual");
}

ProbResult<double> sample_weight_total(std::span<const double> values, std::string_view values_name,
                                       const std::optional<std::span<const double>>& sample_weight) {
  if (!sample_weight) return static_cast<double>(values.size());
  // Runs before the sign test, so the loops below see only finite weights.
  VL_CHECK(validate_paired_values(values, *sample_weight, values_name, "sample_weight"));
  for (double w : *sample_weight)
    if (w < 0.0) return prob_error("sample_weight must be nonnegative");
  double total = 0.0;
  for (double w : *sample_weight) total += w;
  // Rejects weights that are all zero. A total that overflows still passes: two weights of 1e308
  // return infinity, and the caller has to handle it.
  if (!(total > 0.0)) return prob_error("sample_weight must contain at least one positive value");
  return total;
}

// Gives 0 for an empty span. Weights accepted by sample_weight_total include a positive one, so
// the result can then serve as a divisor.
double largest_weight(std::span<const double> weights) {
  double top = 0.0;
  for (double w : weights) top = std::max(top, w);
  return top;
}

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  // Dividing tests for overflow without causing it, and a != 0 guards the division. For a = 2^33
  // the quotient is 2^31 - 1, so b = 2^31 saturates.
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) return std::numeric_limits<std::uint64_t>::max();
  return a * b;
}

}  // namespace venlora::prob
