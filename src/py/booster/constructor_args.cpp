/*
 * Checks the arguments shared by the boosters in two halves, leading and trailing, so that a
 * constructor can check its own in between; the trailing half also stores the parsed tree options.
 */
#include "py/booster/constructor_args.hpp"

#include "py/booster/dataset_args.hpp"

namespace venlora::py {

PyResult<std::vector<std::int8_t>> to_i8_list(PyObject* o) { return to_list(o, to_i8); }

PyResult<void> check_leading_args(const CommonBoosterArgs& a, double quantile_alpha, double huber_delta,
                                  double log_offset) {
  // An absent n_threads passes; only an explicit 0 is refused.
  if (a.n_threads && *a.n_threads == 0) return value_error("n_threads must be positive");
  return validate_booster_params({a.n_estimators, a.learning_rate, a.tree.min_samples_leaf, a.tree.min_gain,
                                  a.tree.linear_lambda_l2, a.tree.constant_lambda_l2, a.tree.fuzzy_bandwidth,
                                  quantile_alpha, huber_delta, log_offset});
}

PyResult<void> parse_named_tree_options(const CommonBoosterArgs& a, core::TreeGrowth& tree) {
  // All three texts are parsed before tree is touched, so a bad fuzzy_kernel leaves it unchanged.
  VL_PY(splitters, parse_splitters(a.splitters));
  VL_PY(leaf, parse_leaf_predictor(a.leaf_predictor));
  VL_PY(kernel, parse_fuzzy_kernel(a.fuzzy_kernel));
  tree.splitters = std::move(*splitters);
  tree.leaf_predictor = *leaf;
  tree.fuzzy_kernel = *kernel;
  return {};
}

PyResult<void> check_trailing_args(CommonBoosterArgs& a) {
  VL_CHECK(parse_named_tree_options(a, a.tree));
  // Built only for its errors; the smoothing itself is dropped.
  VL_CHECK(graph_leaf_smoothing(
      {a.graph_indptr, a.graph_indices, a.graph_weights, a.graph_smoothing, a.graph_smoothing_iterations}));
  return {};
}

}  // namespace venlora::py
