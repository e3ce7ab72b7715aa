// SpatialLagRegressor, SpatialErrorRegressor, SpatialDurbinRegressor and
// SpatialTwoStageLeastSquares: one design, four kinds.
#include <utility>

#include "py/interface/spatial_econ.hpp"
#include "py/runtime/artifacts.hpp"
#include "py/runtime/registry.hpp"
#include "py/runtime/results.hpp"
#include "py/spatial_econ/classes.hpp"
#include "spatial_econ/estimation/estimation.hpp"
#include "spatial_econ/model/model_json.hpp"

namespace venlora::py {

namespace {

using spatial_econ::SpatialModelKind;

template <SpatialModelKind K>
struct Names;

#define VL_SPATIAL_REGRESSION_NAMES(KIND, CLASS) \
  template <>                                     \
  struct Names<SpatialModelKind::KIND> {          \
    using Ids = ids::CLASS;                       \
    using New = args::CLASS##_new;                \
    using Fit = args::CLASS##_fit;                \
    using Predict = args::CLASS##_predict;        \
    using Save = args::CLASS##_save;              \
    using Load = args::CLASS##_load;              \
  };
VL_SPATIAL_REGRESSION_NAMES(SpatialLag, SpatialLagRegressor)
VL_SPATIAL_REGRESSION_NAMES(SpatialError, SpatialErrorRegressor)
VL_SPATIAL_REGRESSION_NAMES(SpatialDurbin, SpatialDurbinRegressor)
VL_SPATIAL_REGRESSION_NAMES(SpatialTwoStageLeastSquares, SpatialTwoStageLeastSquares)
#undef VL_SPATIAL_REGRESSION_NAMES

PyResult<std::vector<std::vector<double>>> to_rows(PyObject* o) { return to_list(o, to_f64_list); }

PyResult<SharedBorrow<NativeSpatialWeights>> weights_arg(const Call& call, RequiredArg a) {
  return extract_arg<NativeSpatialWeights>(call.slots[a.index], call.spec.parameters[a.index]);
}

template <SpatialModelKind K>
struct Bodies {
  using Native = NativeSpatialRegression<K>;
  using N = Names<K>;

  static Outcome construct(PyTypeObject* type, const Call& call) {
    VL_PY(backend, call.optional(N::New::backend, to_text));
    return into_py_object_of_type(Native{std::nullopt, backend->value_or("cpu")}, type);
  }

  static Outcome fit(PyObject* self, const Call& call) {
    VL_PY(n, extract_mut<Native>(self));
    VL_PY(x, call.required(N::Fit::x, to_rows));
    VL_PY(y, call.required(N::Fit::y, to_f64_list));
    VL_PY(w, weights_arg(call, N::Fit::spatial_weights));
    geo_core::SpatialWeights weights = (*w)->weights;
    const std::string backend = (*n)->requested_backend;
    auto model = detached([&] {
      return spatial_econ::fit_spatial_regression(K, std::move(*x), std::move(*y), weights, backend);
    });
    if (!model) return std::unexpected(map_spatial_econ_error(std::move(model.error())));
    (*n)->model = std::move(*model);
    return none();
  }

  static Outcome predict(PyObject* self, const Call& call) {
    VL_PY(n, extract_ref<Native>(self));
    VL_PY(x, call.required(N::Predict::x, to_rows));
    VL_PY(w, weights_arg(call, N::Predict::spatial_weights));
    const auto& model = (*n)->model;
    if (!model) return not_fitted<Native>();
    geo_core::SpatialWeights weights = (*w)->weights;
    auto predictions =
        detached([&] { return spatial_econ::predict_spatial_regression(*model, std::move(*x), weights); });
    if (!predictions) return std::unexpected(map_spatial_econ_error(std::move(predictions.error())));
    return list_of(std::span<const double>(*predictions));
  }

  static PyResult<const spatial_econ::SpatialRegressionModel*> fitted(const Native& n) {
    if (!n.model) return not_fitted<Native>();
    return &*n.model;
  }

  static Outcome intercept(PyObject* self) {
    VL_PY(n, extract_ref<Native>(self));
    VL_PY(m, fitted(**n));
    return new_float((*m)->intercept);
  }
  static Outcome coefficients(PyObject* self) {
    VL_PY(n, extract_ref<Native>(self));
    VL_PY(m, fitted(**n));
    return list_of(std::span<const double>((*m)->coefficients));
  }
  static Outcome durbin_coefficients(PyObject* self) {
    VL_PY(n, extract_ref<Native>(self));
    VL_PY(m, fitted(**n));
    return list_of(std::span<const double>((*m)->durbin_coefficients));
  }
  static Outcome diagnostics_json(PyObject* self) {
    VL_PY(n, extract_ref<Native>(self));
    VL_PY(m, fitted(**n));
    return new_str(spatial_econ::write_spatial_diagnostics((*m)->diagnostics));
  }
  static Outcome backend(PyObject* self) {
    VL_PY(n, extract_ref<Native>(self));
    return new_str((*n)->model ? (*n)->model->backend.selected : (*n)->requested_backend);
  }

  static Outcome save(PyObject* self, const Call& call) {
    VL_PY(n, extract_ref<Native>(self));
    VL_PY(path, call.required(N::Save::path, to_path));
    VL_PY(m, fitted(**n));
    auto saved = detached([&] { return spatial_econ::serialize_spatial_regression_model(**m, *path); });
    if (!saved) return std::unexpected(map_spatial_econ_error(std::move(saved.error())));
    return none();
  }

  static Outcome load(PyObject*, const Call& call) {
    VL_PY(path, call.required(N::Load::path, to_path));
    auto model = detached([&] { return spatial_econ::load_spatial_regression_model(*path); });
    if (!model) return std::unexpected(map_spatial_econ_error(std::move(model.error())));
    if (model->kind != K)
      return value_error(std::string("artifact contains ") + std::string(spatial_econ::kind_name(model->kind)) +
                         ", but " + PyClass<Native>::name + " requires " + std::string(spatial_econ::kind_name(K)));
    std::string backend = model->backend.selected;
    return into_py_object(Native{std::move(*model), std::move(backend)});
  }

  static void register_class(Registrar& r) {
    using Ids = typename N::Ids;
    r.constructor(Ids::constructor, construct);
    r.method(Ids::fit, fit);
    r.method(Ids::predict, predict);
    r.noargs(Ids::intercept, intercept);
    r.noargs(Ids::coefficients, coefficients);
    r.noargs(Ids::durbin_coefficients, durbin_coefficients);
    r.noargs(Ids::diagnostics_json, diagnostics_json);
    r.noargs(Ids::backend, backend);
    r.method(Ids::save, save);
    r.method(Ids::load, load);
    r.klass(Ids::klass, class_entry_of<Native>());
  }
};

}  // namespace

void register_spatial_regressions(Registrar& r) {
  Bodies<SpatialModelKind::SpatialLag>::register_class(r);
  Bodies<SpatialModelKind::SpatialError>::register_class(r);
  Bodies<SpatialModelKind::SpatialDurbin>::register_class(r);
  Bodies<SpatialModelKind::SpatialTwoStageLeastSquares>::register_class(r);
}

}  // namespace venlora::py
