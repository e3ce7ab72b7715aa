// QuantileRegressorSet: one boosted quantile regressor per level, fitted and
// predicted together, its fitted state saved and restored as one JSON text.
#include <cmath>

#include "core/booster/quantile_set.hpp"
#include "core/booster/quantile_set_json.hpp"
#include "py/booster/constructor_args.hpp"
#include "py/booster/dataset_args.hpp"
#include "py/booster/options.hpp"
#include "py/interface/booster.hpp"
#include "py/runtime/artifacts.hpp"
#include "py/runtime/errors.hpp"
#include "py/runtime/getters.hpp"
#include "py/runtime/interruptible.hpp"
#include "py/runtime/numpy.hpp"
#include "py/runtime/pool.hpp"
#include "py/runtime/registry.hpp"

namespace venlora::py {

// Constructor arguments in converted form, kept for the life of the instance. Every fit builds its
// training configuration from them again, so refitting starts from the same settings.
struct QuantileSetSettings {
  CommonBoosterArgs common;
  std::vector<double> quantiles;
};

// The settings are present from construction on, while fitted stays empty until fit succeeds. An
// instance made by loads starts with both filled.
struct NativeQuantileSet {
  QuantileSetSettings settings;
  std::optional<core::QuantileRegressorSet> fitted;
};

template <>
struct PyClass<NativeQuantileSet> : TableClass<ids::QuantileRegressorSet> {};

namespace quantile_regressor_set {
namespace {

using Native = NativeQuantileSet;
using Ids = ids::QuantileRegressorSet;

// All arguments are converted before either check runs, so a wrong type is reported ahead of an
// out-of-range value. The quantiles are converted first of all.
Outcome construct(PyTypeObject* type, const Call& call) {
  using A = args::QuantileRegressorSet_new;
  QuantileSetSettings s;
  VL_PY(quantiles, call.required(A::quantiles, to_f64_list));
  VL_CHECK(convert_leading_args<A>(call, s.common));
  VL_CHECK(convert_trailing_args<A>(call, s.common));
  // The loss settings are fixed: the level is set per model at fit.
  VL_CHECK(check_leading_args(s.common));
  VL_CHECK(check_trailing_args(s.common));
  s.quantiles = std::move(*quantiles);
  return into_py_object_of_type(Native{std::move(s), std::nullopt}, type);
}

// One configuration serves all levels; the levels themselves travel beside it as a separate
// argument of fit_quantile_set.
core::BoosterConfig training_config(const CommonBoosterArgs& a) {
  core::BoosterConfig c;
  c.n_estimators = a.n_estimators;
  c.learning_rate = a.learning_rate;
  c.tree = a.tree;
  c.loss = core::LossConfig{core::QuantileLossConfig{0.5}};
  c.monotonic_constraints = a.monotonic_constraints;
  return c;
}

// x as a dataset without sparse columns; only a row-major array is taken.
PyResult<core::Dataset> dense_dataset(const ArrayView& x) {
  // A column-major or strided matrix is refused with a TypeError instead of being copied into row
  // order.
  if (!x.c_contiguous) return type_error("The given array is not contiguous");
  return extract_sparse_dataset(x, std::nullopt, std::nullopt, std::nullopt);
}

Outcome fit(PyObject* self, const Call& call) {
  using A = args::QuantileRegressorSet_fit;
  VL_PY(n, extract_mut<Native>(self));
  VL_PY(x, call.required(A::x, to_f64_matrix));
  VL_PY(y_array, call.required(A::y, to_f64_vector_array));
  VL_PY(w_array, call.optional(A::sample_weight, to_f64_vector_array));
  VL_PY(dataset, dense_dataset(*x));
  // The labels are copied into a vector owned by this call, so the training closure reads that
  // vector and not the caller's array.
  VL_PY(y, copy_vector(*y_array));
  std::optional<std::vector<double>> weights;
  if (*w_array) {
    VL_PY(w, copy_vector(**w_array));
    weights = std::move(*w);
  }
  Native& q = **n;
  // Levels, configuration and backend are taken as local copies before the run, so the closure
  // does not read them through the instance.
  const std::vector<double> levels = q.settings.quantiles;
  const core::BoosterConfig config = training_config(q.settings.common);
  const std::string backend = q.settings.common.backend;
  // Ctrl-C stops every level's fit at its next round; nothing is committed.
  VL_PY(fitted, interruptible_pooled_run(q.settings.common.n_threads, [&] {
    std::optional<std::span<const double>> w;
    // The span only borrows from weights, which lives in this frame until the run has returned.
    // Without sample weights it stays empty as an optional, which differs from a span of length
    // zero.
    if (weights) w = std::span<const double>(*weights);
    return core::fit_quantile_set(config, levels, backend, *dataset, *y, w);
  }));
  // There are two layers of result: VL_PY has dealt with the run itself, and this handles the
  // core's own failure to fit.
  if (!*fitted) return fail(*fitted);
  // The instance changes only here, so a failed refit keeps the models of the earlier fit.
  q.fitted = std::move(**fitted);
  return none();
}

// Returns a matrix with one row per input row and one column per level, laid out row by row. With
// 2 rows and 3 levels, flat holds 6 values, and the second row's first level sits at index 3.
Outcome predict_quantiles(PyObject* self, const Call& call) {
  using A = args::QuantileRegressorSet_predict_quantiles;
  VL_PY(n, extract_ref<Native>(self));
  VL_PY(x, call.required(A::x, to_f64_matrix));
  const Native& q = **n;
  // The check comes after x is converted but before its layout is examined, so an unfitted
  // instance reports that first for a column-major x.
  if (!q.fitted) return not_fitted<Native>();
  VL_PY(dataset, dense_dataset(*x));
  // On the calling thread: the parallel parts use the default pool.
  VL_PY(rows, detached([&] { return core::predict_quantiles(*q.fitted, *dataset); }));
  // The width comes from the models and not from the first result row, so an input of zero rows
  // still gives a matrix with the right number of columns.
  const std::size_t levels = q.fitted->models.size();
  std::vector<double> flat;
  flat.reserve(rows->size() * levels);
  for (const auto& row : *rows) flat.insert(flat.end(), row.values.begin(), row.values.end());
  return new_f64_matrix(flat, rows->size(), levels);
}

Outcome dumps(PyObject* self) {
  VL_PY(n, extract_ref<Native>(self));
  const Native& q = **n;
  if (!q.fitted) return not_fitted<Native>();
  // A number written as null would not read back: refuse before writing.
  if (auto ok = core::check_quantile_set_writable(*q.fitted); !ok)
    return fail(ok);
  return new_str(core::write_quantile_regressor_set(*q.fitted));
}

Outcome loads(PyObject*, const Call& call) {
  using A = args::QuantileRegressorSet_loads;
  VL_PY(payload, call.required(A::payload, to_text));
  VL_PY(record, core::read_quantile_regressor_set(*payload));
  // The models are checked as loaded model files are before they predict.
  if (auto ok = core::check_quantile_set(*record); !ok) return fail(ok);
  // The training options are not taken from the saved text: the core defaults stand in for them,
  // and a later fit on the loaded instance would train with those.
  QuantileSetSettings s;
  const core::BoosterConfig defaults = core::BoosterConfig::defaults();
  s.common.n_estimators = defaults.n_estimators;
  s.common.learning_rate = defaults.learning_rate;
  s.common.tree = defaults.tree;
  s.common.splitters = default_splitters();
  // A record that names no backend is treated as "cpu".
  s.common.backend = record->backend ? record->backend->selected : std::string("cpu");
  // The levels are copied, since the whole record is moved into the instance on the next line and
  // must stay complete.
  s.quantiles = record->quantiles;
  return into_py_object(Native{std::move(s), std::move(*record)});
}

bool is_fitted(const Native& q) { return q.fitted.has_value(); }
// Prefers the backend recorded with the fitted models; before a fit, or when none was recorded, it
// answers with the one requested at construction.
std::string selected_backend(const Native& q) {
  if (q.fitted && q.fitted->backend) return q.fitted->backend->selected;
  return q.settings.common.backend;
}

}  // namespace
}  // namespace quantile_regressor_set

// The backend getter follows three member pointers down to the requested setting, while
// selected_backend may differ from it after a fit.
void register_quantile_regressor_set(Registrar& reg) {
  using namespace quantile_regressor_set;
  reg.constructor(Ids::constructor, construct);
  reg.method(Ids::fit, fit);
  reg.method(Ids::predict_quantiles, predict_quantiles);
  reg.noargs(Ids::dumps, dumps);
  reg.method(Ids::loads, loads);
  reg.getter(Ids::backend,
             member_getter<Native, &Native::settings, &QuantileSetSettings::common, &CommonBoosterArgs::backend>);
  reg.getter(Ids::selected_backend, computed_getter<Native, selected_backend>);
  reg.getter(Ids::is_fitted, computed_getter<Native, is_fitted>);
  reg.klass(Ids::klass, class_entry_of<Native>());
}

}  // namespace venlora::py
