#include "py/booster/constructor_args.hpp"

#include "py/booster/dataset_args.hpp"

namespace venlora::py {

namespace {
PyResult<std::vector<std::int8_t>> to_i8_list(PyObject* o) { return to_list(o, to_i8); }

template <class T, class Conv>
PyResult<void> take(const Call& call, std::size_t i, Conv&& conv, T& out) {
  auto v = call.with_default(i, std::forward<Conv>(conv), out);
  if (!v) return std::unexpected(std::move(v.error()));
  out = std::move(*v);
  return {};
}

template <class T, class Conv>
PyResult<void> take_optional(const Call& call, std::size_t i, Conv&& conv, std::optional<T>& out) {
  auto v = call.optional(i, std::forward<Conv>(conv));
  if (!v) return std::unexpected(std::move(v.error()));
  out = std::move(*v);
  return {};
}

// A list parameter whose None means the empty list.
template <class T, class Conv>
PyResult<void> take_list(const Call& call, std::size_t i, Conv&& conv, std::vector<T>& out) {
  std::optional<std::vector<T>> v;
  if (auto ok = take_optional(call, i, std::forward<Conv>(conv), v); !ok) return ok;
  if (v) out = std::move(*v);
  return {};
}
}  // namespace

#define VL_STEP(expr)          \
  do {                         \
    auto vl_step_ = (expr);    \
    if (!vl_step_) return vl_step_; \
  } while (0)

PyResult<void> convert_leading_args(const Call& call, CommonBoosterArgs& a) {
  VL_STEP(take(call, 0, to_u64, a.n_estimators));
  VL_STEP(take(call, 1, to_f64, a.learning_rate));
  VL_STEP(take(call, 2, to_u64, a.max_depth));
  VL_STEP(take(call, 3, to_u64, a.min_samples_leaf));
  VL_STEP(take(call, 4, to_f64, a.min_gain));
  return {};
}

PyResult<void> convert_trailing_args(const Call& call, std::size_t first, bool with_monotonic, CommonBoosterArgs& a) {
  std::size_t i = first;
  std::optional<std::vector<std::string>> splitters;
  VL_STEP(take_optional(call, i++, to_text_list, splitters));
  if (splitters) a.splitters = std::move(*splitters);
  else a.splitters = default_splitters();
  VL_STEP(take(call, i++, to_text, a.leaf_predictor));
  VL_STEP(take_list(call, i++, to_u64_list, a.linear_leaf_features));
  VL_STEP(take(call, i++, to_f64, a.l2_regularization));
  VL_STEP(take(call, i++, to_f64, a.constant_l2_regularization));
  VL_STEP(take(call, i++, to_bool, a.fuzzy));
  VL_STEP(take(call, i++, to_f64, a.fuzzy_bandwidth));
  VL_STEP(take(call, i++, to_text, a.fuzzy_kernel));
  VL_STEP(take_optional(call, i++, to_u64, a.n_threads));
  if (with_monotonic) VL_STEP(take_list(call, i++, to_i8_list, a.monotonic_constraints));
  VL_STEP(take_optional(call, i++, to_u64_list, a.graph_indptr));
  VL_STEP(take_optional(call, i++, to_u64_list, a.graph_indices));
  VL_STEP(take_optional(call, i++, to_f64_list, a.graph_weights));
  VL_STEP(take(call, i++, to_f64, a.graph_smoothing));
  VL_STEP(take(call, i++, to_u64, a.graph_smoothing_iterations));
  VL_STEP(take(call, i++, to_text, a.backend));
  return {};
}

PyResult<void> check_leading_args(const CommonBoosterArgs& a, double quantile_alpha, double huber_delta,
                                  double log_offset) {
  if (a.n_threads && *a.n_threads == 0) return value_error("n_threads must be positive");
  return validate_booster_params({a.n_estimators, a.learning_rate, a.min_samples_leaf, a.min_gain,
                                  a.l2_regularization, a.constant_l2_regularization, a.fuzzy_bandwidth,
                                  quantile_alpha, huber_delta, log_offset});
}

PyResult<void> check_trailing_args(CommonBoosterArgs& a) {
  if (auto ok = parse_splitters(a.splitters); !ok) return std::unexpected(std::move(ok.error()));
  if (auto ok = parse_leaf_predictor(a.leaf_predictor); !ok) return std::unexpected(std::move(ok.error()));
  if (auto ok = parse_fuzzy_kernel(a.fuzzy_kernel); !ok) return std::unexpected(std::move(ok.error()));
  return build_graph_regularization(
      {a.graph_indptr, a.graph_indices, a.graph_weights, a.graph_smoothing, a.graph_smoothing_iterations});
}

}  // namespace venlora::py
