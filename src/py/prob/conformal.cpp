// Bodies of the conformal quantiles and the calibration fields. The window
// quantiles and the calibration fields run on the calling thread, attached;
// the nearest-neighbour quantiles run detached.
#include "prob/calibration/report_fields.hpp"
#include "prob/conformal/nearest.hpp"
#include "prob/conformal/window.hpp"
#include "py/interface/prob.hpp"
#include "py/prob/bodies.hpp"
#include "py/prob/convert.hpp"

namespace venlora::py {
namespace prob_conformal {
namespace {

// The four window arguments, read by their names.
template <class A>
PyResult<prob::ConformalRowWindow> window_of(const Call& call) {
  // Needs an args table A with these four names, which lets functions with different signatures
  // share the reading. When several bounds are bad, the first in this order is the one reported.
  VL_PY(train_end, call.required(A::train_end_exclusive, to_u64));
  VL_PY(calibration_start, call.required(A::calibration_start, to_u64));
  VL_PY(calibration_end, call.required(A::calibration_end_exclusive, to_u64));
  VL_PY(test_start, call.required(A::test_start, to_u64));
  // Filled by position from four values of one type, so a swapped pair would still compile and
  // silently move the window. The bounds are passed on as converted, and how they relate to each
  // other is left to the core.
  return prob::ConformalRowWindow{*train_end, *calibration_start, *calibration_end, *test_start};
}

}  // namespace
}  // namespace prob_conformal

// Reads in the order actual, prediction, alpha, window, then calls the core directly. A ProbError
// from the core reaches Python as the ValueError built by to_pending.
Outcome body_prob_split_conformal_residual_quantile_value(PyObject*, const Call& call) {
  using A = args::prob_split_conformal_residual_quantile_value;
  VL_PY(actual, call.required(A::actual, to_float_list));
  VL_PY(prediction, call.required(A::prediction, to_float_list));
  VL_PY(alpha, call.required(A::alpha, to_f64));
  VL_PY(window, prob_conformal::window_of<A>(call));
  VL_PY(q, prob::split_conformal_residual_quantile(*actual, *prediction, *alpha, *window));
  return new_float(*q);
}

// Differs from the split version by a required weights list, read before alpha. Leaving the
// weights out is an argument error here, not a request for equal weights.
Outcome body_prob_weighted_conformal_residual_quantile_value(PyObject*, const Call& call) {
  using A = args::prob_weighted_conformal_residual_quantile_value;
  VL_PY(actual, call.required(A::actual, to_float_list));
  VL_PY(prediction, call.required(A::prediction, to_float_list));
  VL_PY(weights, call.required(A::weights, to_float_list));
  VL_PY(alpha, call.required(A::alpha, to_f64));
  VL_PY(window, prob_conformal::window_of<A>(call));
  VL_PY(q, prob::weighted_conformal_residual_quantile(*actual, *prediction, *weights, *alpha, *window));
  return new_float(*q);
}

// Groups arrive as one text list beside the two float lists, and their lengths are not compared
// before the core call.
Outcome body_prob_group_conformal_residual_quantiles_value(PyObject*, const Call& call) {
  using A = args::prob_group_conformal_residual_quantiles_value;
  VL_PY(actual, call.required(A::actual, to_float_list));
  VL_PY(prediction, call.required(A::prediction, to_float_list));
  VL_PY(groups, call.required(A::groups, to_text_list));
  VL_PY(alpha, call.required(A::alpha, to_f64));
  VL_PY(window, prob_conformal::window_of<A>(call));
  VL_PY(q, prob::group_conformal_residual_quantiles(*actual, *prediction, *groups, *alpha, *window));
  // The quantiles leave as JSON text, not as a dict, so the Python side has to parse them.
  return new_str(prob::write_group_quantiles_json(*q));
}

// Takes a list of cutoffs where its siblings take the four window bounds, so window_of is not
// used. The result goes back through to_py, not as JSON.
Outcome body_prob_rolling_origin_conformal_residual_quantiles_value(PyObject*, const Call& call) {
  using A = args::prob_rolling_origin_conformal_residual_quantiles_value;
  VL_PY(actual, call.required(A::actual, to_float_list));
  VL_PY(prediction, call.required(A::prediction, to_float_list));
  VL_PY(cutoffs, call.required(A::cutoffs, to_count_list));
  VL_PY(alpha, call.required(A::alpha, to_f64));
  VL_PY(q, prob::rolling_origin_conformal_residual_quantiles(*actual, *prediction, *cutoffs, *alpha));
  return to_py(*q);
}

// The two coordinate pairs stay separate lists, x and y, for calibration and query points.
// Everything is converted while attached, because the conversions touch Python objects.
Outcome body_prob_nearest_conformal_residual_quantiles_value(PyObject*, const Call& call) {
  using A = args::prob_nearest_conformal_residual_quantiles_value;
  VL_PY(actual, call.required(A::actual, to_float_list));
  VL_PY(prediction, call.required(A::prediction, to_float_list));
  VL_PY(calibration_x, call.required(A::calibration_x, to_float_list));
  VL_PY(calibration_y, call.required(A::calibration_y, to_float_list));
  VL_PY(query_x, call.required(A::query_x, to_float_list));
  VL_PY(query_y, call.required(A::query_y, to_float_list));
  VL_PY(neighbor_count, call.required(A::neighbor_count, to_u64));
  VL_PY(alpha, call.required(A::alpha, to_f64));
  VL_PY(window, prob_conformal::window_of<A>(call));
  VL_PY(backend, call.optional(A::backend, to_text));
  // Positional again: six float lists follow one another, so their order here must match the
  // fields of NearestConformalInputs. The converted lists are locals of this function and live
  // until after the search has returned.
  prob::NearestConformalInputs in{*actual, *prediction, *calibration_x, *calibration_y, *query_x, *query_y,
                                  *neighbor_count, *alpha, *window};
  // The lambda uses C++ values alone, as code running detached must not touch Python objects. The
  // backend goes in as an optional, empty when the caller gave none.
  VL_PY(q, detached([&] { return prob::nearest_conformal_residual_quantiles(in, *backend); }));
  // Builds Python objects, so it has to stay outside the detached call.
  return to_py(*q);
}

// Takes interval bounds with a horizon and a spatial block list, and passes them to the core in
// signature order.
Outcome body_prob_benchmark_calibration_report_fields_value(PyObject*, const Call& call) {
  using A = args::prob_benchmark_calibration_report_fields_value;
  VL_PY(actual, call.required(A::actual, to_float_list));
  VL_PY(lower, call.required(A::lower, to_float_list));
  VL_PY(upper, call.required(A::upper, to_float_list));
  VL_PY(horizons, call.required(A::horizons, to_count_list));
  VL_PY(blocks, call.required(A::spatial_blocks, to_text_list));
  // An omitted value stays an empty optional up to the core, which can therefore tell it from a
  // statistic of 0.0.
  VL_PY(moran, call.optional(A::residual_morans_i_after_calibration, to_f64));
  VL_PY(fields, prob::benchmark_calibration_report_fields(*actual, *lower, *upper, *horizons, *blocks, *moran));
  std::string text;
  // The writer fills a string supplied by the caller, hence the local that is turned into a Python
  // str afterwards.
  prob::write_calibration_report_fields_json(*fields, text);
  return new_str(text);
}

}  // namespace venlora::py
