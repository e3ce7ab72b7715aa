// Bodies of the score functions: convert in signature order, run the core
// detached, convert the result.
#include "prob/scores/brier_pit.hpp"
#include "prob/scores/quantile_scores.hpp"
#include "py/interface/prob.hpp"
#include "py/prob/bodies.hpp"
#include "py/prob/convert.hpp"

namespace venlora::py {
namespace prob_scores {
namespace {

// Shared ending of the scores that yield one number. It runs after detached has returned, since
// creating a float or raising an error needs the interpreter.
Outcome float_or_error(prob::ProbResult<double>&& r) {
  if (!r) return fail(r);
  return new_float(*r);
}

}  // namespace
}  // namespace prob_scores

// The backend is converted before the weights, so with both invalid the backend is the one
// reported.
Outcome body_prob_pinball_loss_value(PyObject*, const Call& call) {
  using A = args::prob_pinball_loss_value;
  VL_PY(actual, call.required(A::actual, to_float_list));
  VL_PY(prediction, call.required(A::prediction, to_float_list));
  VL_PY(quantile, call.required(A::quantile, to_f64));
  VL_PY(backend, call.optional(A::backend, to_text));
  VL_PY(weights, call.optional(A::sample_weight, to_float_list));
  // Omitted weights reach the core as no view at all, while an empty list arrives as a view of
  // length zero, so the core can tell the two apart. The view points into the local list, which
  // outlives the call.
  return prob_scores::float_or_error(
      detached([&] { return prob::prob_pinball_loss(*actual, *prediction, *quantile, *backend, as_view(*weights)); }));
}

// Bounds are passed as lower, then upper. Both have the same type, so an exchange would compile
// and change the score without an error.
Outcome body_prob_interval_coverage_value(PyObject*, const Call& call) {
  using A = args::prob_interval_coverage_value;
  VL_PY(actual, call.required(A::actual, to_float_list));
  VL_PY(lower, call.required(A::lower, to_float_list));
  VL_PY(upper, call.required(A::upper, to_float_list));
  VL_PY(backend, call.optional(A::backend, to_text));
  VL_PY(weights, call.optional(A::sample_weight, to_float_list));
  return prob_scores::float_or_error(
      detached([&] { return prob::prob_interval_coverage(*actual, *lower, *upper, *backend, as_view(*weights)); }));
}

// Takes no actual values, as the width depends on the bounds alone: lower [1, 2] and upper [4, 6]
// have widths 3 and 4.
Outcome body_prob_mean_interval_width_value(PyObject*, const Call& call) {
  using A = args::prob_mean_interval_width_value;
  VL_PY(lower, call.required(A::lower, to_float_list));
  VL_PY(upper, call.required(A::upper, to_float_list));
  VL_PY(backend, call.optional(A::backend, to_text));
  VL_PY(weights, call.optional(A::sample_weight, to_float_list));
  return prob_scores::float_or_error(
      detached([&] { return prob::prob_mean_interval_width(*lower, *upper, *backend, as_view(*weights)); }));
}

// Targets are read as floats like the probabilities, so a list of 0 and 1 is accepted as numbers;
// the values are not checked before the core call.
Outcome body_prob_brier_score_value(PyObject*, const Call& call) {
  using A = args::prob_brier_score_value;
  VL_PY(targets, call.required(A::targets, to_float_list));
  VL_PY(probabilities, call.required(A::probabilities, to_float_list));
  VL_PY(backend, call.optional(A::backend, to_text));
  VL_PY(weights, call.optional(A::sample_weight, to_float_list));
  return prob_scores::float_or_error(
      detached([&] { return prob::prob_brier_score(*targets, *probabilities, *backend, as_view(*weights)); }));
}

// Has no sample weights, unlike the scores above.
Outcome body_prob_crps_approximation_value(PyObject*, const Call& call) {
  using A = args::prob_crps_approximation_value;
  VL_PY(actual, call.required(A::actual, to_float_list));
  VL_PY(quantiles, call.required(A::quantiles, to_float_list));
  // A plain two-dimensional float64 array stays one flat block here, and other input becomes
  // nested rows; view() hides the difference from the core. The view borrows from predictions,
  // which must therefore stay alive until the core returns.
  VL_PY(predictions, call.required(A::predictions, to_prediction_rows));
  VL_PY(backend, call.optional(A::backend, to_text));
  return prob_scores::float_or_error(
      detached([&] { return prob::prob_crps_approximation(*actual, *quantiles, predictions->view(), *backend); }));
}

// Each interval carries its own alpha and bounds, so several levels can be scored in one call. The
// median is a separate list and is not taken from the intervals.
Outcome body_prob_weighted_interval_score_value(PyObject*, const Call& call) {
  using A = args::prob_weighted_interval_score_value;
  VL_PY(actual, call.required(A::actual, to_float_list));
  VL_PY(median, call.required(A::median, to_float_list));
  VL_PY(intervals, call.required(A::intervals, to_central_intervals));
  VL_PY(backend, call.optional(A::backend, to_text));
  return prob_scores::float_or_error(
      detached([&] { return prob::prob_weighted_interval_score(*actual, *median, *intervals, *backend); }));
}

// Reads quantiles and prediction rows as the CRPS body does, plus a required number of bins. A bin
// count that converts to an unsigned integer is passed on unchanged, zero included.
Outcome body_prob_pit_bins_value(PyObject*, const Call& call) {
  using A = args::prob_pit_bins_value;
  VL_PY(actual, call.required(A::actual, to_float_list));
  VL_PY(quantiles, call.required(A::quantiles, to_float_list));
  VL_PY(predictions, call.required(A::predictions, to_prediction_rows));
  VL_PY(bins, call.required(A::bins, to_u64));
  VL_PY(backend, call.optional(A::backend, to_text));
  // Kept in a variable because the result is a histogram, which float_or_error cannot take.
  auto histogram =
      detached([&] { return prob::prob_pit_bins(*actual, *quantiles, predictions->view(), *bins, *backend); });
  // Must come before the histogram is dereferenced, as a failed result holds none.
  if (!histogram) return fail(histogram);
  std::string text;
  // Saves early regrowth and sets no limit: the string still grows if many bins need more than 128
  // bytes.
  text.reserve(128);
  prob::write_pit_histogram_json(*histogram, text);
  return new_str(text);
}

}  // namespace venlora::py
