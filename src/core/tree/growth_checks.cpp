/*
 * Tests the settings one by one and returns at the first failure, so a caller gets a single
 * message, or nullopt when every check passes.
 */
#include "core/tree/growth_checks.hpp"

#include <cmath>

namespace venlora::core {

namespace {
// NaN and both infinities fail isfinite, so neither helper lets them through; they differ only on
// zero.
bool positive_finite(double v) { return std::isfinite(v) && v > 0.0; }
bool non_negative_finite(double v) { return std::isfinite(v) && v >= 0.0; }
}  // namespace

std::optional<std::string> boosting_growth_error(std::uint64_t n_estimators, double learning_rate,
                                                 const TreeGrowth& tree, GrowthNames names) {
  if (n_estimators == 0) return "n_estimators must be positive";
  if (!positive_finite(learning_rate)) return "learning_rate must be positive and finite";
  if (tree.min_samples_leaf == 0) return "min_samples_leaf must be positive";
  if (!non_negative_finite(tree.min_gain)) return "min_gain must be finite and non-negative";
  // Only the order and the wording differ between the branches; both test the same two members.
  if (names == GrowthNames::Python) {
    if (!non_negative_finite(tree.linear_lambda_l2)) return "l2_regularization must be finite and non-negative";
    if (!non_negative_finite(tree.constant_lambda_l2))
      return "constant_l2_regularization must be finite and non-negative";
  } else {
    if (!non_negative_finite(tree.constant_lambda_l2)) return "constant_lambda_l2 must be finite and non-negative";
    if (!non_negative_finite(tree.linear_lambda_l2)) return "linear_lambda_l2 must be finite and non-negative";
  }
  // Checked even when tree.fuzzy is false, so a bad bandwidth is rejected although fuzzy splits
  // are off.
  if (!non_negative_finite(tree.fuzzy_bandwidth)) return "fuzzy_bandwidth must be finite and non-negative";
  return std::nullopt;
}

}  // namespace venlora::core
