// The ordinary kriging module functions: empirical variogram, variogram grid
// fit, predictions (plain and detailed), leave-one-out and its diagnostics.
// Arguments are converted attached, the core runs detached on owned copies,
// results are built attached; the JSON texts are the reports' declared forms.
#include "geostats/kriging/leave_one_out.hpp"
#include "geostats/kriging/report_json.hpp"
#include "geostats/kriging/variogram.hpp"
#include "py/geostats/kriging_settings.hpp"
#include "py/interface/geostats.hpp"
#include "py/runtime/args.hpp"
#include "py/runtime/errors.hpp"
#include "py/runtime/registry.hpp"
#include "py/runtime/results.hpp"

namespace venlora::py {
namespace kriging_functions {
namespace {

namespace kriging = geostats::kriging;
using kriging_family::build_kriging_settings;
using kriging_family::parse_kriging_variogram_model;
using kriging_family::prediction_4_tuples;
using kriging_family::prediction_6_tuples;
using kriging_family::read_kriging_settings;
using kriging_family::to_kriging_observations;
using kriging_family::to_kriging_targets;

// Reads the observations and binning options, then computes the bins in the pool with the
// interpreter released.
Outcome body_utility_empirical_variogram(PyObject*, const Call& call) {
  using A = args::utility_empirical_variogram;
  VL_PY(obs, call.required(A::observations, to_kriging_observations));
  VL_PY(bin_count, call.with_default(A::bin_count, to_u64));
  // Stays optional down to the core, which therefore sees whether a limit was given at all.
  VL_PY(max_distance, call.optional(A::max_distance, to_f64));
  VL_PY(angle, call.with_default(A::anisotropy_angle_degrees, to_f64));
  VL_PY(scaling, call.with_default(A::anisotropy_scaling, to_f64));
  VL_PY(backend, call.with_default(A::backend, to_text));
  VL_PY(bins, detached_on_default_pool(
      [&] { return kriging::empirical_variogram(*obs, *bin_count, *max_distance, *angle, *scaling, *backend); }));
  // The bare bins are wrapped in the report type so that to_py picks that type's conversion and
  // not the one for a plain vector.
  return to_py(kriging::EmpiricalVariogram{std::move(*bins)});
}

// Fits a variogram over candidate models, ranges, nuggets and sills. The candidate lists may be
// omitted, and an omitted one reaches the core as an empty list.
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
  // Stays empty both when no models are given and when the list is empty, so the core treats the
  // two alike.
  std::vector<kriging::VariogramModel> models;
  // One dereference reaches the optional and tests for presence; the second, in the loop, reaches
  // the list itself. Dropping the test would dereference an empty optional.
  if (*model_names)
    for (const auto& name : **model_names) {
      // The first unknown name ends the call before the fit starts.
      VL_PY(model, parse_kriging_variogram_model(name));
      models.push_back(*model);
    }
  const std::vector<double> none_given;
  VL_PY(fit, detached_on_default_pool([&] {
    // The argument order here is ranges, nuggets, sills, whereas fit_variogram_wls takes sills
    // before nuggets. All three are vectors of double, so a swap would compile.
    return kriging::fit_ordinary_kriging_variogram(*obs, models, ranges->value_or(none_given),
                                                   nuggets->value_or(none_given), sills->value_or(none_given),
                                                   *bin_count, *angle, *scaling, *backend);
  }));
  return to_py(*fit);
}

// The plain prediction: range and nugget are the settings it takes, and the rest of the
// configuration comes from make_isotropic_kriging_config.
Outcome body_utility_ordinary_kriging_predict(PyObject*, const Call& call) {
  using A = args::utility_ordinary_kriging_predict;
  VL_PY(obs, call.required(A::observations, to_kriging_observations));
  VL_PY(targets, call.required(A::targets, to_kriging_targets));
  VL_PY(range, call.with_default(A::range, to_f64));
  VL_PY(nugget, call.with_default(A::nugget, to_f64));
  VL_PY(backend, call.with_default(A::backend, to_text));
  // Settings are validated after all arguments are converted and before the pool is used, so a
  // rejected range costs no computation.
  VL_PY(config, kriging::make_isotropic_kriging_config(*range, *nugget));
  VL_PY(predictions, detached_on_default_pool(
      [&] { return kriging::ordinary_kriging_predict_many(*obs, *targets, *config, *backend); }));
  // Returns four values per prediction; the detailed body below gives six from the same core call.
  return prediction_4_tuples(*predictions);
}

// Runs the same core prediction as the plain body but with the full settings, and returns the
// longer tuples.
Outcome body_utility_ordinary_kriging_predict_detailed(PyObject*, const Call& call) {
  using A = args::utility_ordinary_kriging_predict_detailed;
  VL_PY(obs, call.required(A::observations, to_kriging_observations));
  VL_PY(targets, call.required(A::targets, to_kriging_targets));
  // The template takes this function's argument ids, which lets three bodies share one reader
  // although each has its own ids.
  VL_PY(input, read_kriging_settings<A>(call));
  VL_PY(backend, call.with_default(A::backend, to_text));
  // Reading and building are separate steps with the backend converted in between, so a backend of
  // the wrong type is reported before a setting whose value is rejected.
  VL_PY(config, build_kriging_settings(*input));
  VL_PY(predictions, detached_on_default_pool(
      [&] { return kriging::ordinary_kriging_predict_many(*obs, *targets, *config, *backend); }));
  return prediction_6_tuples(*predictions);
}

// Takes no targets: the observations themselves are predicted, each from the others, and come back
// in the same six-value form as the detailed prediction.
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

// Accepts the same inputs as the leave-one-out body but returns the core's diagnostics object in
// place of the single predictions.
Outcome body_utility_ordinary_kriging_leave_one_out_diagnostics(PyObject*, const Call& call) {
  using A = args::utility_ordinary_kriging_leave_one_out_diagnostics;
  VL_PY(obs, call.required(A::observations, to_kriging_observations));
  VL_PY(input, read_kriging_settings<A>(call));
  VL_PY(backend, call.with_default(A::backend, to_text));
  VL_PY(config, build_kriging_settings(*input));
  VL_PY(d, detached_on_default_pool(
      [&] { return kriging::ordinary_kriging_leave_one_out_diagnostics(*obs, *config, *backend); }));
  return to_py(*d);
}

}  // namespace
}  // namespace kriging_functions

// Registers module-level functions, so there is no class entry or constructor here. Each id must
// be paired with the body that reads the argument ids of the same name, since the bodies look
// their arguments up through those.
void register_kriging_functions(Registrar& r) {
  using namespace kriging_functions;
  r.function(ids::utility_ordinary_kriging_predict, body_utility_ordinary_kriging_predict);
  r.function(ids::utility_ordinary_kriging_predict_detailed, body_utility_ordinary_kriging_predict_detailed);
  r.function(ids::utility_ordinary_kriging_leave_one_out, body_utility_ordinary_kriging_leave_one_out);
  r.function(ids::utility_empirical_variogram, body_utility_empirical_variogram);
  r.function(ids::utility_fit_ordinary_kriging_variogram, body_utility_fit_ordinary_kriging_variogram);
  r.function(ids::utility_ordinary_kriging_leave_one_out_diagnostics,
             body_utility_ordinary_kriging_leave_one_out_diagnostics);
}

}  // namespace venlora::py
