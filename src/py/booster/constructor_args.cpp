#include "py/booster/constructor_args.hpp"

#include "py/booster/dataset_args.hpp"

namespace venlora::py {

PyResult<std::vector<std::int8_t>> to_i8_list(PyObject* o) { return to_list(o, to_i8); }

PyResult<void> check_leading_args(const CommonBoosterArgs& a, double quantile_alpha, double huber_delta,
                                  double log_offset) {
  if (a.n_threads && *a.n_threads == 0) return value_error("n_threads must be positive");
  return validate_booster_params({a.n_estimators, a.learning_rate, a.min_samples_leaf, a.min_gain,
                                  a.l2_regularization, a.constant_l2_regularization, a.fuzzy_bandwidth,
                                  quantile_alpha, huber_delta, log_offset});
}

PyResult<void> check_trailing_args(CommonBoosterArgs& a) {
  VL_CHECK(parse_splitters(a.splitters));
  VL_CHECK(parse_leaf_predictor(a.leaf_predictor));
  VL_CHECK(parse_fuzzy_kernel(a.fuzzy_kernel));
  return build_graph_regularization(
      {a.graph_indptr, a.graph_indices, a.graph_weights, a.graph_smoothing, a.graph_smoothing_iterations});
}

}  // namespace venlora::py
