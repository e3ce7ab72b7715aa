// SpatialLagRegressor, SpatialErrorRegressor, SpatialDurbinRegressor and
// SpatialTwoStageLeastSquares: one design, four kinds.
#include <utility>

#include "py/interface/spatial_econ.hpp"
#include "py/runtime/artifacts.hpp"
#include "py/runtime/getters.hpp"
#include "py/runtime/interruptible.hpp"
#include "py/runtime/registry.hpp"
#include "py/spatial_econ/classes.hpp"
#include "spatial_econ/estimation/estimation.hpp"
#include "spatial_econ/model/model_json.hpp"
#include "support/parallel.hpp"

namespace venlora::py {
namespace spatial_regressions {
namespace {

using spatial_econ::SpatialModelKind;
using Model = spatial_econ::SpatialRegressionModel;

// Each row is converted on its own and row lengths are not compared here, so rows of 3 and 2
// numbers both get through this step.
PyResult<std::vector<std::vector<double>>> to_rows(PyObject* o) { return to_list(o, to_f64_list); }

// Holds no state itself: the functions are static and work on a Native, whose model stays empty
// until fit or load fills it. K selects what fit estimates and what from_model accepts, while Ids
// supplies the argument and method identifiers, so the four classes differ in nothing else.
template <SpatialModelKind K, class Ids>
struct Bodies {
  using Native = NativeSpatialRegression<K, Ids>;

  static Outcome construct(PyTypeObject* type, const Call& call) {
    VL_PY(backend, call.optional(Ids::new_args::backend, to_text));
    // With backend omitted or None the instance starts unfitted with "cpu"; the name is only
    // stored here and first used by fit.
    return into_py_object_of_type(Native{std::nullopt, backend->value_or("cpu")}, type);
  }

  static Outcome fit(PyObject* self, const Call& call) {
    using A = typename Ids::fit_args;
    VL_PY(n, extract_mut<Native>(self));
    VL_PY(x, call.required(A::x, to_rows));
    VL_PY(y, call.required(A::y, to_f64_list));
    VL_PY(w, call.template instance<NativeSpatialWeights>(A::spatial_weights));
    // The run gets its own copies of the weights and the backend name, so it does not reach into
    // the Python objects for them.
    geo_core::SpatialWeights weights = (*w)->weights;
    const std::string backend = (*n)->requested_backend;
    // Ctrl-C stops the fit at the eliminations' check points; the instance
    // keeps the model it had.
    VL_PY(done, interruptible_pooled_run(parallel::default_thread_count(), [&] {
      return spatial_econ::fit_spatial_regression(K, std::move(*x), std::move(*y), weights, backend);
    }));
    // Two results are nested: the check above returns a failure of the run itself, this one a
    // failure of the fit. The model is assigned only past both, so a failed refit leaves the
    // earlier one in place.
    VL_PY(model, std::move(*done));
    (*n)->model = std::move(*model);
    return none();
  }

  static Outcome predict(PyObject* self, const Call& call) {
    using A = typename Ids::predict_args;
    VL_PY(n, extract_ref<Native>(self));
    VL_PY(x, call.required(A::x, to_rows));
    VL_PY(w, call.template instance<NativeSpatialWeights>(A::spatial_weights));
    const auto& model = (*n)->model;
    // Tested after the arguments are converted, so a malformed x on an unfitted instance raises
    // its conversion error first.
    if (!model) return not_fitted<Native>();
    geo_core::SpatialWeights weights = (*w)->weights;
    VL_PY(predictions,
          detached([&] { return spatial_econ::predict_spatial_regression(*model, std::move(*x), weights); }));
    return to_py(*predictions);
  }

  static std::string diagnostics_json(const Model& m) { return spatial_econ::write_spatial_diagnostics(m.diagnostics); }
  // Before a fit this is the requested name; afterwards it is the one recorded in the model, which
  // may differ.
  static std::string backend(const Native& n) { return n.model ? n.model->backend.selected : n.requested_backend; }

  // The artifact must hold this class's kind.
  static PyResult<Native> from_model(Model model) {
    // For example, an artifact of kind SpatialLag loaded through SpatialErrorRegressor raises a
    // ValueError naming both kinds.
    if (model.kind != K)
      return value_error(std::string("artifact contains ") + std::string(spatial_econ::kind_name(model.kind)) +
                         ", but " + PyClass<Native>::name + " requires " + std::string(spatial_econ::kind_name(K)));
    // Copied out first because the next line moves the model away. It becomes the loaded
    // instance's requested backend, so a later fit asks for the same one.
    std::string selected = model.backend.selected;
    return Native{std::move(model), std::move(selected)};
  }

  static void register_class(Registrar& r) {
    r.constructor(Ids::constructor, construct);
    r.method(Ids::fit, fit);
    r.method(Ids::predict, predict);
    r.noargs(Ids::intercept, fitted_getter<Native, &Native::model, &Model::intercept>);
    r.noargs(Ids::coefficients, fitted_getter<Native, &Native::model, &Model::coefficients>);
    r.noargs(Ids::durbin_coefficients, fitted_getter<Native, &Native::model, &Model::durbin_coefficients>);
    r.noargs(Ids::diagnostics_json, fitted_computed_getter<Native, &Native::model, diagnostics_json>);
    // Takes the whole Native rather than its model, so it can answer before a fit.
    r.noargs(Ids::backend, computed_getter<Native, backend>);
    r.method(Ids::save, save_method<Native, &Native::model, spatial_econ::serialize_spatial_regression_model,
                                    Ids::save_args::path>);
    r.method(Ids::load, load_method<spatial_econ::load_spatial_regression_model, from_model, Ids::load_args::path>);
    r.klass(Ids::klass, class_entry_of<Native>());
  }
};

}  // namespace
}  // namespace spatial_regressions

void register_spatial_regressions(Registrar& r) {
  using namespace spatial_regressions;
  // The kind and the identifiers must be paired correctly here: a swapped pair would fit one kind
  // under another class's name.
  Bodies<SpatialModelKind::SpatialLag, ids::SpatialLagRegressor>::register_class(r);
  Bodies<SpatialModelKind::SpatialError, ids::SpatialErrorRegressor>::register_class(r);
  Bodies<SpatialModelKind::SpatialDurbin, ids::SpatialDurbinRegressor>::register_class(r);
  Bodies<SpatialModelKind::SpatialTwoStageLeastSquares, ids::SpatialTwoStageLeastSquares>::register_class(r);
}

}  // namespace venlora::py
