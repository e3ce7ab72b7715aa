// VenloraRegressor: construction, fitting, prediction and properties.
#include <cmath>

#include "core/booster/model_files.hpp"
#include "core/booster/model_json.hpp"
#include "core/booster/prediction.hpp"
#include "core/data/feature_schema_json.hpp"
#include "py/booster/constructor_args.hpp"
#include "py/booster/dataset_args.hpp"
#include "py/booster/fit_inputs.hpp"
#include "py/booster/options.hpp"
#include "py/runtime/pool.hpp"
#include "py/booster/model_getters.hpp"
#include "py/booster/native.hpp"
#include "py/runtime/artifacts.hpp"
#include "py/runtime/errors.hpp"
#include "py/runtime/getters.hpp"
#include "py/runtime/interruptible.hpp"
#include "py/interface/booster.hpp"
#include "py/runtime/registry.hpp"
#include "support/json/write.hpp"

namespace venlora::py {

namespace venlora_regressor {
namespace {

using Regressor = NativeRegressor;
using Ids = ids::VenloraRegressor;

// Arguments are converted in full before their values are checked, so a conversion failure in a
// late argument is reported ahead of a bad value in an earlier one. Within each stage, the order
// of calls decides which of several errors the caller sees.
Outcome construct(PyTypeObject* type, const Call& call) {
  using A = args::VenloraRegressor_new;
  CommonBoosterArgs common;
  RegressorSettings s;
  VL_CHECK(convert_leading_args<A>(call, common));
  VL_PY(loss, call.with_default(A::loss, to_text));
  VL_PY(quantile_alpha, call.with_default(A::quantile_alpha, to_f64));
  VL_PY(huber_delta, call.with_default(A::huber_delta, to_f64));
  VL_PY(log_offset, call.with_default(A::log_offset, to_f64));
  VL_CHECK(convert_trailing_args<A>(call, common));

  VL_CHECK(check_leading_args(common, *quantile_alpha, *huber_delta, *log_offset));
  // The parsed loss is dropped here and the call serves only as a check. The text and its three
  // parameters are what gets stored, and training_config parses them again at fit time.
  VL_CHECK(parse_loss(*loss, *quantile_alpha, *huber_delta, *log_offset));
  VL_CHECK(check_trailing_args(common));

  // The moves come last because the checks above still read the loss text and the common
  // arguments.
  s.loss = std::move(*loss);
  s.quantile_alpha = *quantile_alpha;
  s.huber_delta = *huber_delta;
  s.log_offset = *log_offset;
  s.common = std::move(common);
  // Model and flat form both start empty, so the predict methods answer with the not-fitted error
  // until a fit installs a model.
  return into_py_object_of_type(Regressor{std::move(s), std::nullopt, std::nullopt}, type);
}

// The core configuration of a fit, from the settings as stored.
PyResult<core::BoosterConfig> training_config(const RegressorSettings& s) {
  // Settings rebuilt by from_model never pass through construct, so the texts can still fail to
  // parse here. Such an error is returned to the caller before any training starts.
  VL_PY(splitters, parse_splitters(s.common.splitters));
  VL_PY(leaf, parse_leaf_predictor(s.common.leaf_predictor));
  core::BoosterConfig c;
  VL_PY(smoothing, graph_leaf_smoothing({s.common.graph_indptr, s.common.graph_indices, s.common.graph_weights,
                                          s.common.graph_smoothing, s.common.graph_smoothing_iterations}));
  c.graph_leaf_smoothing = std::move(*smoothing);
  VL_PY(loss, parse_loss(s.loss, s.quantile_alpha, s.huber_delta, s.log_offset));
  VL_PY(kernel, parse_fuzzy_kernel(s.common.fuzzy_kernel));
  c.loss = *loss;
  // The whole tree block is copied first and then three of its fields are replaced by parsed
  // values: splitters, leaf predictor and fuzzy kernel. Moving this copy below those assignments
  // would overwrite them.
  c.tree = s.common.tree;
  // The named options come from the texts kept, which the getters return.
  c.tree.splitters = std::move(*splitters);
  c.monotonic_constraints = s.common.monotonic_constraints;
  c.n_estimators = s.common.n_estimators;
  c.learning_rate = s.common.learning_rate;
  c.tree.leaf_predictor = *leaf;
  c.tree.fuzzy_kernel = *kernel;
  return c;
}

// Gathers the parts of a model that prediction reads. The flat form is built from this view and
// the array path validates and predicts through it, so both work from the same numbers.
core::EnsembleView view_of(const core::Model& m) {
  return core::EnsembleView{m.init_prediction, m.learning_rate, m.feature_count, m.prediction_transform, m.trees};
}

// Runs the fit and, only when it succeeded, installs the new model.
Outcome fit_with(Regressor& r, FitInputs in) {
  // Built outside the run, so an option that does not parse is reported before the thread pool is
  // involved.
  VL_PY(config, training_config(r.settings));
  // A local copy, so the run below does not read the name through the instance.
  std::string backend = r.settings.common.backend;
  // Ctrl-C stops the fit at the next round and leaves the instance as it was.
  VL_PY(model, interruptible_pooled_run(r.settings.common.n_threads, [&]() -> core::CoreResult<core::Model> {
    // The backend is resolved inside the run, which makes an unusable backend come back as a core
    // error by the same route as a failed fit.
    auto resolved = VL_TRY(config->resolve_backend(backend));
    // Absent weights stay nullopt, which is distinct from a weight list that was given but is
    // empty: that one is passed on as a span of length zero.
    std::optional<std::span<const double>> w;
    if (in.sample_weight) w = std::span<const double>(*in.sample_weight);
    return core::booster_fit(resolved, in.dataset, in.y, w);
  }));
  // Two results are nested here. VL_PY has already dealt with the outer one, from the
  // interruptible run, and this line handles the core's own error from resolving the backend or
  // fitting.
  if (!*model) return fail(*model);
  r.model = std::move(**model);
  // Built from the stored model, because the local one has just been moved from. The flat form has
  // to be renewed whenever the model is replaced: predict_arrays prefers it and would otherwise
  // keep answering with the previous trees.
  r.flat = core::build_flat_ensemble(view_of(*r.model));
  return none();
}

// The instance is taken for writing before the arguments are converted. The three fit methods
// differ only in how they read their inputs, and all end in fit_with.
Outcome fit(PyObject* self, const Call& call) {
  VL_PY(r, extract_mut<Regressor>(self));
  VL_PY(in, row_fit_inputs(call, row_fit_positions<args::VenloraRegressor_fit>()));
  return fit_with(**r, std::move(*in));
}

// Same row conversion as fit, but with the positions taken from this method's own argument table,
// since the two signatures are described separately.
Outcome fit_mixed(PyObject* self, const Call& call) {
  VL_PY(r, extract_mut<Regressor>(self));
  VL_PY(in, row_fit_inputs(call, row_fit_positions<args::VenloraRegressor_fit_mixed>()));
  return fit_with(**r, std::move(*in));
}

// Takes arrays instead of rows; array_fit_inputs yields the same FitInputs, so nothing after this
// point depends on the input form.
Outcome fit_arrays(PyObject* self, const Call& call) {
  VL_PY(r, extract_mut<Regressor>(self));
  VL_PY(in, array_fit_inputs(call, array_fit_args<args::VenloraRegressor_fit_arrays>()));
  return fit_with(**r, std::move(*in));
}

// The caller must have checked that a model is present, as the optional is dereferenced without a
// test. The dataset is taken by value and so lives until the run has finished. This path goes
// through predict_model and does not consult the flat form.
Outcome predict_rows(const Regressor& r, core::Dataset dataset) {
  const core::Model& m = *r.model;
  VL_PY(values, detached([&] {
    return run_in_cached_thread_pool(r.settings.common.n_threads, [&] { return core::predict_model(m, dataset); });
  }));
  return to_py(*values);
}

Outcome predict(PyObject* self, const Call& call) {
  using A = args::VenloraRegressor_predict;
  VL_PY(r, extract_ref<Regressor>(self));
  VL_PY(x, call.required(A::x, to_rows));
  VL_PY(sets, call.optional(A::sparse_sets, to_sparse_sets));
  // Tested after the arguments are converted, so a malformed argument is reported even on an
  // unfitted instance, but before the work of building a dataset.
  if (!(*r)->model) return not_fitted<Regressor>();
  VL_PY(dataset, extract_dataset(std::move(*x), std::move(*sets), std::nullopt));
  return predict_rows(**r, std::move(*dataset));
}

// Differs from predict in that the sparse sets are required, so leaving them out is an argument
// error here and not a prediction without sets.
Outcome predict_mixed(PyObject* self, const Call& call) {
  using A = args::VenloraRegressor_predict_mixed;
  VL_PY(r, extract_ref<Regressor>(self));
  VL_PY(x, call.required(A::x, to_rows));
  VL_PY(sets, call.required(A::sparse_sets, to_sparse_sets));
  if (!(*r)->model) return not_fitted<Regressor>();
  VL_PY(dataset, extract_dataset(std::move(*x), std::move(*sets), std::nullopt));
  return predict_rows(**r, std::move(*dataset));
}

// Predicts from a matrix without building a Dataset. The values are viewed or copied into row
// order, then go either to the flat form or to the general matrix predictor.
Outcome predict_arrays(PyObject* self, const Call& call) {
  using A = args::VenloraRegressor_predict_arrays;
  VL_PY(r, extract_ref<Regressor>(self));
  VL_PY(x, call.required(A::x, to_f64_matrix));
  VL_PY(offsets, call.optional(A::sparse_offsets, to_u64_columns));
  VL_PY(ids, call.optional(A::sparse_ids, to_u64_columns));
  if (!(*r)->model) return not_fitted<Regressor>();
  // Has to precede any use of the data pointer, because the span below assumes that all values lie
  // next to each other in memory.
  VL_CHECK(require_contiguous(*x));
  const Regressor& reg = **r;
  const core::Model& m = *reg.model;
  // Rows come first and columns second: a shape of (3, 2) gives n = 3, cols = 2 and a span of 6
  // values.
  std::uint64_t n = static_cast<std::uint64_t>(x->shape[0]), cols = static_cast<std::uint64_t>(x->shape[1]);
  // A column-major array is copied to row order; a row-major one is read in place.
  std::vector<double> copy;
  // Points either into the caller's buffer or into the vector declared above. That vector sits
  // outside the branch so that the span stays valid through the run.
  std::span<const double> values;
  if (x->c_contiguous) {
    values = std::span<const double>(reinterpret_cast<const double*>(x->data), n * cols);
  } else {
    // For the rows (1, 2) and (3, 4), column order in memory is 1, 3, 2, 4, while the predictors
    // expect 1, 2, 3, 4.
    copy = copy_row_major(*x);
    values = copy;
  }
  // The outer dereference opens the conversion result and the inner one the optional. A missing
  // argument becomes an empty column list, so the matrix view can be built the same way in both
  // cases.
  ColumnsArg off = *offsets ? std::move(**offsets) : ColumnsArg{};
  ColumnsArg id = *ids ? std::move(**ids) : ColumnsArg{};
  auto result = detached([&]() -> core::CoreResult<std::vector<double>> {
    return run_in_cached_thread_pool(reg.settings.common.n_threads, [&]() -> core::CoreResult<std::vector<double>> {
      core::EnsembleView view = view_of(m);
      // The flat form is used only when it could be built and no tree needs sparse sets. The
      // sparse columns are not read on this branch; every other case falls through to
      // predict_matrix, which receives them.
      if (reg.flat && !core::requires_sparse_sets(m.trees)) {
        // The flat form is handed bare values and dimensions, so the matrix is validated against
        // the model first. This branch returns without reaching predict_matrix.
        VL_CHECK(core::validate_matrix(view, n, cols, values));
        return reg.flat->predict(n, cols, values);
      }
      return core::predict_matrix(view, core::MatrixView{n, cols, values, off, id});
    });
  });
  if (!result) return fail(result);
  return new_f64_array(std::move(*result));
}

// ---- model files ----

// The settings of a loaded model, rebuilt from what the model records.
Regressor from_model(core::Model model) {
  // Starts from the default settings, so a field that neither the model nor the helpers below fill
  // in keeps its default.
  RegressorSettings s;
  s.common.n_threads = std::nullopt;
  s.common.backend = "cpu";
  // Taken from the trees actually held: a model with 37 trees starts out with 37 estimators. This
  // and the learning rate are set before the fallback or restore call, which receives the same
  // struct.
  s.common.n_estimators = model.trees.size();
  s.common.learning_rate = model.learning_rate;
  if (!model.training_config) {
    fallback_common_settings(s.common);
  } else {
    const core::BoosterConfig& c = model.training_config->config;
    // Replaces the "cpu" set above only when the model recorded which backend was selected.
    if (model.training_config->backend) s.common.backend = model.training_config->backend->selected;
    s.loss = c.loss.python_name();
    // Seeded with the current defaults, so a parameter that the stored loss does not write keeps
    // its default when the three are copied back.
    core::LossParameters loss{s.quantile_alpha, s.huber_delta, s.log_offset};
    c.loss.to_python(loss);
    s.quantile_alpha = loss.alpha;
    s.huber_delta = loss.delta;
    s.log_offset = loss.offset;
    restore_common_settings(c, s.common);
    s.common.monotonic_constraints = c.monotonic_constraints;
  }
  // The model is moved into the instance first and the flat form is then built from its final
  // place, as in fit_with.
  Regressor r{std::move(s), std::move(model), std::nullopt};
  r.flat = core::build_flat_ensemble(view_of(*r.model));
  return r;
}

// ---- properties computed from the fitted model ----

bool is_fitted(const Regressor& r) { return r.model.has_value(); }
// An unfitted instance reports 0 and does not raise, so callers have to use is_fitted to tell the
// two situations apart.
std::uint64_t feature_count(const Regressor& r) { return r.model ? r.model->feature_count : 0; }
bool requires_sparse(const Regressor& r) { return r.model && core::requires_sparse_sets(r.model->trees); }
// Empty both when there is no model and when the model carries no training configuration, as can
// happen with a loaded one.
std::optional<std::string> training_config_json(const Regressor& r) {
  if (!r.model || !r.model->training_config) return std::nullopt;
  return core::training_config_compact_json(*r.model->training_config);
}
// Reports the backend recorded by training where there is one, and otherwise the name held in the
// settings. The answer can therefore change once a fit has resolved the requested name.
std::string selected_backend(const Regressor& r) {
  if (r.model && r.model->training_config && r.model->training_config->backend)
    return r.model->training_config->backend->selected;
  return r.settings.common.backend;
}

}  // namespace
}  // namespace venlora_regressor

void register_venlora_regressor(Registrar& reg) {
  using namespace venlora_regressor;
  using S = RegressorSettings;
  // The getters below walk a chain of member pointers, from the instance to its settings, the
  // common arguments, the tree options and the field. These two constants shorten the steps that
  // recur.
  constexpr auto settings = &Regressor::settings;
  using T = core::TreeGrowth;
  constexpr auto tree = &CommonBoosterArgs::tree;
  reg.constructor(Ids::constructor, construct);
  reg.method(Ids::fit, fit);
  reg.method(Ids::fit_arrays, fit_arrays);
  reg.method(Ids::fit_mixed, fit_mixed);
  reg.method(Ids::predict, predict);
  reg.method(Ids::predict_arrays, predict_arrays);
  reg.method(Ids::predict_mixed, predict_mixed);
  // save and save_weights share one template and differ only in the core writer and the argument
  // table they use.
  reg.method(Ids::save, save_method<Regressor, &Regressor::model, core::save_model_file, args::VenloraRegressor_save::path>);
  reg.method(Ids::save_weights,
             save_method<Regressor, &Regressor::model, core::save_weights_file, args::VenloraRegressor_save_weights::path>);
  // Both loaders pass their model through from_model, so an instance loaded either way has rebuilt
  // settings and a flat form where one can be made.
  reg.method(Ids::load, load_method<core::load_model_file, from_model, args::VenloraRegressor_load::path>);
  reg.method(Ids::load_weights, load_method<core::load_weights_file, from_model, args::VenloraRegressor_load_weights::path>);
  register_common_setting_getters<Regressor, Ids>(reg);
  reg.getter(Ids::selected_backend, computed_getter<Regressor, selected_backend>);
  reg.getter(Ids::loss, member_getter<Regressor, settings, &S::loss>);
  reg.getter(Ids::quantile_alpha, member_getter<Regressor, settings, &S::quantile_alpha>);
  reg.getter(Ids::huber_delta, member_getter<Regressor, settings, &S::huber_delta>);
  reg.getter(Ids::log_offset, member_getter<Regressor, settings, &S::log_offset>);
  reg.getter(Ids::leaf_predictor, member_getter<Regressor, settings, &S::common, &CommonBoosterArgs::leaf_predictor>);
  reg.getter(Ids::linear_leaf_features, member_getter<Regressor, settings, &S::common, tree, &T::linear_leaf_features>);
  // The public name differs from the field: l2_regularization is the penalty of linear leaves,
  // while the constant one has its own getter below.
  reg.getter(Ids::l2_regularization, member_getter<Regressor, settings, &S::common, tree, &T::linear_lambda_l2>);
  reg.getter(Ids::constant_l2_regularization, member_getter<Regressor, settings, &S::common, tree, &T::constant_lambda_l2>);
  reg.getter(Ids::fuzzy, member_getter<Regressor, settings, &S::common, tree, &T::fuzzy>);
  reg.getter(Ids::fuzzy_bandwidth, member_getter<Regressor, settings, &S::common, tree, &T::fuzzy_bandwidth>);
  reg.getter(Ids::fuzzy_kernel, member_getter<Regressor, settings, &S::common, &CommonBoosterArgs::fuzzy_kernel>);
  reg.getter(Ids::n_threads, member_getter<Regressor, settings, &S::common, &CommonBoosterArgs::n_threads>);
  reg.getter(Ids::monotonic_constraints, member_getter<Regressor, settings, &S::common, &CommonBoosterArgs::monotonic_constraints>);
  reg.getter(Ids::is_fitted, computed_getter<Regressor, is_fitted>);
  reg.getter(Ids::feature_count, computed_getter<Regressor, feature_count>);
  reg.getter(Ids::requires_sparse_sets, computed_getter<Regressor, requires_sparse>);
  reg.getter(Ids::feature_schema_json, computed_getter<Regressor, model_feature_schema_json<Regressor>>);
  reg.getter(Ids::metadata_json, computed_getter<Regressor, model_metadata_json<Regressor>>);
  reg.getter(Ids::training_config_json, computed_getter<Regressor, training_config_json>);
  reg.getter(Ids::training_history_json, computed_getter<Regressor, model_training_history_json<Regressor>>);
  reg.klass(Ids::klass, class_entry_of<Regressor>());
}

}  // namespace venlora::py
