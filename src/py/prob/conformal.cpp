// Bodies of the conformal quantiles and the calibration fields. The window
// quantiles and the calibration fields run on the calling thread, attached;
// the nearest-neighbour quantiles run detached.
#include "prob/calibration/report_fields.hpp"
#include "prob/conformal/nearest.hpp"
#include "prob/conformal/window.hpp"
#include "py/prob/bodies.hpp"
#include "py/prob/convert.hpp"

namespace venlora::py {

namespace {

PyResult<prob::ConformalRowWindow> window_at(const Call& call, std::size_t first) {
  VL_PY(train_end, call.required(first, to_u64));
  VL_PY(calibration_start, call.required(first + 1, to_u64));
  VL_PY(calibration_end, call.required(first + 2, to_u64));
  VL_PY(test_start, call.required(first + 3, to_u64));
  return prob::ConformalRowWindow{*train_end, *calibration_start, *calibration_end, *test_start};
}

}  // namespace

Outcome body_prob_split_conformal_residual_quantile_value(PyObject*, const Call& call) {
  VL_PY(actual, call.required(0, to_float_list));
  VL_PY(prediction, call.required(1, to_float_list));
  VL_PY(alpha, call.required(2, to_f64));
  VL_PY(window, window_at(call, 3));
  auto q = prob::split_conformal_residual_quantile(*actual, *prediction, *alpha, *window);
  if (!q) return std::unexpected(map_prob_error(q.error()));
  return new_float(*q);
}

Outcome body_prob_weighted_conformal_residual_quantile_value(PyObject*, const Call& call) {
  VL_PY(actual, call.required(0, to_float_list));
  VL_PY(prediction, call.required(1, to_float_list));
  VL_PY(weights, call.required(2, to_float_list));
  VL_PY(alpha, call.required(3, to_f64));
  VL_PY(window, window_at(call, 4));
  auto q = prob::weighted_conformal_residual_quantile(*actual, *prediction, *weights, *alpha, *window);
  if (!q) return std::unexpected(map_prob_error(q.error()));
  return new_float(*q);
}

Outcome body_prob_group_conformal_residual_quantiles_value(PyObject*, const Call& call) {
  VL_PY(actual, call.required(0, to_float_list));
  VL_PY(prediction, call.required(1, to_float_list));
  VL_PY(groups, call.required(2, to_text_list));
  VL_PY(alpha, call.required(3, to_f64));
  VL_PY(window, window_at(call, 4));
  auto q = prob::group_conformal_residual_quantiles(*actual, *prediction, *groups, *alpha, *window);
  if (!q) return std::unexpected(map_prob_error(q.error()));
  return new_str(prob::write_group_quantiles_json(*q));
}

Outcome body_prob_rolling_origin_conformal_residual_quantiles_value(PyObject*, const Call& call) {
  VL_PY(actual, call.required(0, to_float_list));
  VL_PY(prediction, call.required(1, to_float_list));
  VL_PY(cutoffs, call.required(2, to_count_list));
  VL_PY(alpha, call.required(3, to_f64));
  auto q = prob::rolling_origin_conformal_residual_quantiles(*actual, *prediction, *cutoffs, *alpha);
  if (!q) return std::unexpected(map_prob_error(q.error()));
  return list_of(std::span<const double>(*q));
}

Outcome body_prob_nearest_conformal_residual_quantiles_value(PyObject*, const Call& call) {
  VL_PY(actual, call.required(0, to_float_list));
  VL_PY(prediction, call.required(1, to_float_list));
  VL_PY(calibration_x, call.required(2, to_float_list));
  VL_PY(calibration_y, call.required(3, to_float_list));
  VL_PY(query_x, call.required(4, to_float_list));
  VL_PY(query_y, call.required(5, to_float_list));
  VL_PY(neighbor_count, call.required(6, to_u64));
  VL_PY(alpha, call.required(7, to_f64));
  VL_PY(window, window_at(call, 8));
  VL_PY(backend, call.optional(12, to_text));
  prob::NearestConformalInputs in{*actual, *prediction, *calibration_x, *calibration_y, *query_x, *query_y,
                                  *neighbor_count, *alpha, *window};
  auto q = detached([&] { return prob::nearest_conformal_residual_quantiles(in, *backend); });
  if (!q) return std::unexpected(map_prob_error(q.error()));
  return list_of(std::span<const double>(*q));
}

Outcome body_prob_benchmark_calibration_report_fields_value(PyObject*, const Call& call) {
  VL_PY(actual, call.required(0, to_float_list));
  VL_PY(lower, call.required(1, to_float_list));
  VL_PY(upper, call.required(2, to_float_list));
  VL_PY(horizons, call.required(3, to_count_list));
  VL_PY(blocks, call.required(4, to_text_list));
  VL_PY(moran, call.optional(5, to_f64));
  auto fields = prob::benchmark_calibration_report_fields(*actual, *lower, *upper, *horizons, *blocks, *moran);
  if (!fields) return std::unexpected(map_prob_error(fields.error()));
  std::string text;
  prob::write_calibration_report_fields_json(*fields, text);
  return new_str(text);
}

}  // namespace venlora::py
