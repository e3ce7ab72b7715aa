// The ordinary kriging module functions: empirical variogram, variogram grid
// fit, predictions (plain and detailed), leave-one-out and its diagnostics.
// Arguments are converted attached, the core runs detached on owned copies,
// results are built attached.
#include "geostats/kriging/leave_one_out.hpp"
#include "geostats/kriging/variogram.hpp"
#include "py/geostats/kriging_settings.hpp"
#include "py/interface/geostats.hpp"
#include "py/runtime/args.hpp"
#include "py/runtime/errors.hpp"
#include "py/runtime/registry.hpp"
#include "py/runtime/results.hpp"
#include "support/json/write.hpp"

namespace venlora::py {

using namespace kriging_family;

namespace {

json::Value bin_entries(const std::vector<kriging::EmpiricalVariogramBin>& bins) {
  json::Array out;
  out.reserve(bins.size());
  for (const auto& b : bins) {
    json::Value e = json::Value::object();
    e.set("lag_center", json::Value(b.lag_center));
    e.set("lag_max", json::Value(b.lag_max));
    e.set("lag_min", json::Value(b.lag_min));
    e.set("mean_distance", json::Value(b.mean_distance));
    e.set("pair_count", json::Value(b.pair_count));
    e.set("semivariance", json::Value(b.semivariance));
    out.push_back(std::move(e));
  }
  return json::Value(std::move(out));
}

json::Value config_entry(const kriging::KrigingConfig& c) {
  json::Value e = json::Value::object();
  e.set("anisotropy_angle_degrees", json::Value(c.anisotropy_angle_degrees));
  e.set("anisotropy_scaling", json::Value(c.anisotropy_scaling));
  e.set("drift", json::Value(kriging::lower_name(c.drift)));
  e.set("max_distance", c.max_distance ? json::Value(*c.max_distance) : json::Value());
  e.set("max_neighbors", c.max_neighbors ? json::Value(*c.max_neighbors) : json::Value());
  e.set("min_neighbors", json::Value(c.min_neighbors));
  e.set("nugget", json::Value(c.nugget));
  e.set("range", json::Value(c.range));
  e.set("sill", json::Value(c.sill));
  e.set("variogram_model", json::Value(kriging::lower_name(c.variogram_model)));
  return e;
}


}  // namespace

Outcome body_utility_empirical_variogram(PyObject*, const Call& call) {
  using A = args::utility_empirical_variogram;
  VL_PY(obs, call.required(A::observations, to_kriging_observations));
  VL_PY(bin_count, call.with_default(A::bin_count, to_u64));
  VL_PY(max_distance, call.optional(A::max_distance, to_f64));
  VL_PY(angle, call.with_default(A::anisotropy_angle_degrees, to_f64));
  VL_PY(scaling, call.with_default(A::anisotropy_scaling, to_f64));
  VL_PY(backend, call.with_default(A::backend, to_text));
  VL_PY(bins, detached_on_default_pool(
      [&] { return kriging::empirical_variogram(*obs, *bin_count, *max_distance, *angle, *scaling, *backend); }));
  json::Value out = json::Value::object();
  out.set("bins", bin_entries(*bins));
  return new_str(json::write_compact(out));
}

Outcome body_utility_fit_ordinary_kriging_variogram(PyObject*, const Call& call) {
  using A = args::utility_fit_ordinary_kriging_variogram;
  VL_PY(obs, call.required(A::observations, to_kriging_observations));
  VL_PY(model_names, call.optional(A::variogram_models, to_text_list));
  VL_PY(ranges, call.optional(A::range_candidates, to_f64_list));
  VL_PY(nuggets, call.optional(A::nugget_candidates, to_f64_list));
  VL_PY(sills, call.optional(A::sill_candidates, to_f64_list));
  VL_PY(bin_count, call.with_default(A::bin_count, to_u64));
  VL_PY(angle, call.with_default(A::anisotropy_angle_degrees, to_f64));
  VL_PY(scaling, call.with_default(A::anisotropy_scaling, to_f64));
  VL_PY(backend, call.with_default(A::backend, to_text));
  std::vector<kriging::VariogramModel> models;
  if (*model_names)
    for (const auto& name : **model_names) {
      VL_PY(model, parse_kriging_variogram_model(name));
      models.push_back(*model);
    }
  const std::vector<double> none_given;
  VL_PY(fit, detached_on_default_pool([&] {
    return kriging::fit_ordinary_kriging_variogram(*obs, models, ranges->value_or(none_given),
                                                   nuggets->value_or(none_given), sills->value_or(none_given),
                                                   *bin_count, *angle, *scaling, *backend);
  }));
  json::Value out = json::Value::object();
  out.set("bins", bin_entries(fit->bins));
  out.set("config", config_entry(fit->config));
  out.set("weighted_sse", json::Value(fit->weighted_sse));
  return new_str(json::write_compact(out));
}

Outcome body_utility_ordinary_kriging_predict(PyObject*, const Call& call) {
  using A = args::utility_ordinary_kriging_predict;
  VL_PY(obs, call.required(A::observations, to_kriging_observations));
  VL_PY(targets, call.required(A::targets, to_kriging_targets));
  VL_PY(range, call.with_default(A::range, to_f64));
  VL_PY(nugget, call.with_default(A::nugget, to_f64));
  VL_PY(backend, call.with_default(A::backend, to_text));
  VL_PY(config, kriging::make_isotropic_kriging_config(*range, *nugget));
  VL_PY(predictions, detached_on_default_pool(
      [&] { return kriging::ordinary_kriging_predict_many(*obs, *targets, *config, *backend); }));
  return prediction_4_tuples(*predictions);
}

Outcome body_utility_ordinary_kriging_predict_detailed(PyObject*, const Call& call) {
  using A = args::utility_ordinary_kriging_predict_detailed;
  VL_PY(obs, call.required(A::observations, to_kriging_observations));
  VL_PY(targets, call.required(A::targets, to_kriging_targets));
  VL_PY(input, read_kriging_settings<A>(call));
  VL_PY(backend, call.with_default(A::backend, to_text));
  VL_PY(config, build_kriging_settings(*input));
  VL_PY(predictions, detached_on_default_pool(
      [&] { return kriging::ordinary_kriging_predict_many(*obs, *targets, *config, *backend); }));
  return prediction_6_tuples(*predictions);
}

Outcome body_utility_ordinary_kriging_leave_one_out(PyObject*, const Call& call) {
  using A = args::utility_ordinary_kriging_leave_one_out;
  VL_PY(obs, call.required(A::observations, to_kriging_observations));
  VL_PY(input, read_kriging_settings<A>(call));
  VL_PY(backend, call.with_default(A::backend, to_text));
  VL_PY(config, build_kriging_settings(*input));
  auto predictions =
      detached_on_default_pool([&] { return kriging::ordinary_kriging_leave_one_out(*obs, *config, *backend); });
  if (!predictions) return fail(predictions);
  return prediction_6_tuples(*predictions);
}

Outcome body_utility_ordinary_kriging_leave_one_out_diagnostics(PyObject*, const Call& call) {
  using A = args::utility_ordinary_kriging_leave_one_out_diagnostics;
  VL_PY(obs, call.required(A::observations, to_kriging_observations));
  VL_PY(input, read_kriging_settings<A>(call));
  VL_PY(backend, call.with_default(A::backend, to_text));
  VL_PY(config, build_kriging_settings(*input));
  VL_PY(d, detached_on_default_pool(
      [&] { return kriging::ordinary_kriging_leave_one_out_diagnostics(*obs, *config, *backend); }));
  json::Value diagnostics = json::Value::object();
  diagnostics.set("average_variance", json::Value(d->average_variance));
  diagnostics.set("interval_coverage_95", json::Value(d->interval_coverage_95));
  diagnostics.set("mae", json::Value(d->mae));
  diagnostics.set("max_abs_standardized_error", json::Value(d->max_abs_standardized_error));
  diagnostics.set("mean_error", json::Value(d->mean_error));
  diagnostics.set("mean_standardized_error", json::Value(d->mean_standardized_error));
  diagnostics.set("observation_count", json::Value(d->observation_count));
  diagnostics.set("rmse", json::Value(d->rmse));
  diagnostics.set("rmse_standardized_error", json::Value(d->rmse_standardized_error));
  json::Array predictions;
  predictions.reserve(d->predictions.size());
  for (const auto& p : d->predictions) predictions.push_back(prediction_entry(p));
  json::Value out = json::Value::object();
  out.set("diagnostics", std::move(diagnostics));
  out.set("predictions", json::Value(std::move(predictions)));
  return new_str(json::write_compact(out));
}

void register_kriging_functions(Registrar& r) {
  r.function(ids::utility_ordinary_kriging_predict, body_utility_ordinary_kriging_predict);
  r.function(ids::utility_ordinary_kriging_predict_detailed, body_utility_ordinary_kriging_predict_detailed);
  r.function(ids::utility_ordinary_kriging_leave_one_out, body_utility_ordinary_kriging_leave_one_out);
  r.function(ids::utility_empirical_variogram, body_utility_empirical_variogram);
  r.function(ids::utility_fit_ordinary_kriging_variogram, body_utility_fit_ordinary_kriging_variogram);
  r.function(ids::utility_ordinary_kriging_leave_one_out_diagnostics,
             body_utility_ordinary_kriging_leave_one_out_diagnostics);
}

}  // namespace venlora::py
