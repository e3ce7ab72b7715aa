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
#include "py/booster/pool.hpp"
#include "py/classes/booster_classes.hpp"
#include "py/errors.hpp"
#include "py/registry.hpp"
#include "support/json/write.hpp"

namespace venlora::py {

namespace {

using Regressor = NativeRegressor;
// Binds a native boosted-tree regressor to Python. Construction checks and stores the settings; a
// fit turns them into a core configuration, trains with the interpreter released, and stores the
// model together with a flat form of it. Prediction needs that model: row input goes through a
// core dataset, while array input can use the flat form. Loading a file gives a fitted object
// whose settings are rebuilt from the model. The getters read the stored settings or the model,
// and the registration function at the end publishes the methods and getters under one class name.
constexpr const char* kClass = "VenloraRegressor";

// Every slot is converted before the check calls and the loss parse run, so a wrong type in a late
// argument is reported ahead of an out-of-range value in an early one. The Python object is
// created last, once all of them have passed.
Outcome construct(PyTypeObject* type, const Call& call) {
  CommonBoosterArgs common;
  RegressorSettings s;
  if (auto ok = convert_leading_args(call, common); !ok) return fail(ok);
  VL_PY(loss, call.with_default(5, to_text, std::string("l2")));
  VL_PY(quantile_alpha, call.with_default(6, to_f64, 0.5));
  VL_PY(huber_delta, call.with_default(7, to_f64, 1.0));
  VL_PY(log_offset, call.with_default(8, to_f64, 1.0));
  // The trailing group starts at slot 9 because log_offset takes slot 8. Inserting an argument
  // above means moving this start index too.
  if (auto ok = convert_trailing_args(call, 9, true, common); !ok) return fail(ok);

  if (auto ok = check_leading_args(common, *quantile_alpha, *huber_delta, *log_offset); !ok) return fail(ok);
  // The parsed loss is only tested here and then dropped. The settings keep the text and its three
  // parameters, and training_config parses them again for each fit.
  if (auto ok = parse_loss(*loss, *quantile_alpha, *huber_delta, *log_offset); !ok) return fail(ok);
  if (auto ok = check_trailing_args(common); !ok) return fail(ok);

  s.loss = std::move(*loss);
  s.quantile_alpha = *quantile_alpha;
  s.huber_delta = *huber_delta;
  s.log_offset = *log_offset;
  s.common = std::move(common);
  // The two empty optionals are the model and its flat form. An empty model is what marks the
  // object as not fitted.
  return into_py_object_of_type(Regressor{std::move(s), std::nullopt, std::nullopt}, type);
}

// The core configuration of a fit, from the settings as stored.
PyResult<core::BoosterConfig> training_config(const RegressorSettings& s) {
  auto splitters = parse_splitters(s.common.splitters);
  if (!splitters) return fail(splitters);
  auto leaf = parse_leaf_predictor(s.common.leaf_predictor);
  if (!leaf) return fail(leaf);
  core::BoosterConfig c;
  bool any_graph = s.common.graph_indptr || s.common.graph_indices || s.common.graph_weights;
  if (any_graph) {
    // Giving one or two of the three arrays is an error. With none of them this block is skipped
    // and the config keeps its default leaf smoothing.
    if (!(s.common.graph_indptr && s.common.graph_indices && s.common.graph_weights))
      return value_error("graph_indptr, graph_indices, and graph_weights must be provided together");
    // The node count is the number of offsets less one: offsets 0, 2, 3, 4 describe three nodes. A
    // single offset would mean no nodes, and an empty array would make the unsigned subtraction
    // below wrap round, so both are refused here.
    if (s.common.graph_indptr->size() < 2) return value_error("graph_indptr must contain at least two offsets");
    auto graph = core::CsrGraph::try_new(s.common.graph_indptr->size() - 1, *s.common.graph_indptr, *s.common.graph_indices,
                                         *s.common.graph_weights);
    if (!graph) return std::unexpected(map_core_error(std::move(graph.error())));
    // The smoothing takes ownership of the graph, so the graph's own result has to be tested
    // before it is moved in.
    auto smoothing = core::GraphLeafSmoothing::create(std::move(*graph), s.common.graph_smoothing, s.common.graph_smoothing_iterations);
    if (!smoothing) return std::unexpected(map_core_error(std::move(smoothing.error())));
    c.graph_leaf_smoothing = std::move(*smoothing);
  }
  auto loss = parse_loss(s.loss, s.quantile_alpha, s.huber_delta, s.log_offset);
  if (!loss) return fail(loss);
  auto kernel = parse_fuzzy_kernel(s.common.fuzzy_kernel);
  if (!kernel) return fail(kernel);
  c.loss = *loss;
  c.tree.splitters = std::move(*splitters);
  c.tree.linear_leaf_features = s.common.linear_leaf_features;
  c.monotonic_constraints = s.common.monotonic_constraints;
  c.n_estimators = s.common.n_estimators;
  c.learning_rate = s.common.learning_rate;
  c.tree.max_depth = s.common.max_depth;
  c.tree.min_samples_leaf = s.common.min_samples_leaf;
  c.tree.min_gain = s.common.min_gain;
  // l2_regularization feeds the linear strength and constant_l2_regularization the constant one.
  // All of these fields are assigned by name, so a new setting has no effect on training until it
  // gets a line here.
  c.tree.linear_lambda_l2 = s.common.l2_regularization;
  c.tree.constant_lambda_l2 = s.common.constant_l2_regularization;
  c.tree.fuzzy_bandwidth = s.common.fuzzy_bandwidth;
  c.tree.fuzzy = s.common.fuzzy;
  c.tree.leaf_predictor = *leaf;
  c.tree.fuzzy_kernel = *kernel;
  return c;
}

// Gathers the model fields that the flat builder and the matrix predictor work from, so both read
// the same initial prediction, learning rate and trees.
core::EnsembleView view_of(const core::Model& m) {
  return core::EnsembleView{m.init_prediction, m.learning_rate, m.feature_count, m.prediction_transform, m.trees};
}

// Runs the fit and, only when it succeeded, installs the new model.
Outcome fit_with(Regressor& r, FitInputs in) {
  // The configuration is built before detaching because its failures are Python exceptions, which
  // need the interpreter.
  auto config = training_config(r.settings);
  if (!config) return fail(config);
  std::string backend = r.settings.common.backend;
  // Inside the detached call errors travel as core results. They are turned into Python exceptions
  // only after it returns and the interpreter is held again.
  auto model = detached([&]() -> core::CoreResult<core::Model> {
    return run_in_cached_thread_pool(r.settings.common.n_threads, [&]() -> core::CoreResult<core::Model> {
      auto resolved = VL_TRY(config->resolve_backend(backend));
      std::optional<std::span<const double>> w;
      // The span borrows the weights held by the parameter in, which lives until fit_with returns
      // and so outlasts the training run. Without weights, w stays empty and booster_fit receives
      // no span.
      if (in.sample_weight) w = std::span<const double>(*in.sample_weight);
      return core::booster_fit(resolved, in.dataset, in.y, w);
    });
  });
  if (!model) return std::unexpected(map_core_error(std::move(model.error())));
  r.model = std::move(*model);
  // The flat form has to be rebuilt with each new model. Otherwise predict_arrays could go on
  // answering from the trees of an earlier fit.
  r.flat = core::build_flat_ensemble(view_of(*r.model));
  return none();
}

// The receiver is taken as mutable because fit_with replaces its model. The braces give argument
// slots in the order x, y, weight, sets, schema, so here the weight is the third argument and the
// sets are the fourth.
Outcome fit(PyObject* self, const Call& call) {
  auto r = extract_mut<Regressor>(self);
  if (!r) return fail(r);
  VL_PY(in, row_fit_inputs(call, {0, 1, 2, 3, 4}));
  return fit_with(**r, std::move(*in));
}

// Uses the same path as fit with a different argument order: sets and schema take slots 2 and 3,
// the weight moves to slot 4, and the sets must be given.
Outcome fit_mixed(PyObject* self, const Call& call) {
  auto r = extract_mut<Regressor>(self);
  if (!r) return fail(r);
  VL_PY(in, row_fit_inputs(call, {.x = 0, .y = 1, .weight = 4, .sets = 2, .schema = 3, .sets_required = true}));
  return fit_with(**r, std::move(*in));
}

// Only the input conversion differs from the row versions; training and installing the model are
// shared through fit_with.
Outcome fit_arrays(PyObject* self, const Call& call) {
  auto r = extract_mut<Regressor>(self);
  if (!r) return fail(r);
  VL_PY(in, array_fit_inputs(call));
  return fit_with(**r, std::move(*in));
}

// Callers test the model before dereferencing it and return this error when it is empty.
std::unexpected<PendingException> not_fitted() { return runtime_error("VenloraRegressor is not fitted"); }

// The caller must already have checked that a model is present, since it is dereferenced at once.
// The dataset is held by value, so it stays alive for the whole detached call, and the list is
// built only after the interpreter is back.
Outcome predict_rows(const Regressor& r, core::Dataset dataset) {
  const core::Model& m = *r.model;
  auto values = detached([&] {
    return run_in_cached_thread_pool(r.settings.common.n_threads, [&] { return core::predict_model(m, dataset); });
  });
  if (!values) return std::unexpected(map_core_error(std::move(values.error())));
  return list_of(std::span<const double>(*values));
}

// Arguments are converted before the fitted test, so a malformed x raises its conversion error
// even on an unfitted regressor. The dataset is built only after that test.
Outcome predict(PyObject* self, const Call& call) {
  auto r = extract_ref<Regressor>(self);
  if (!r) return fail(r);
  VL_PY(x, call.required(0, to_rows));
  VL_PY(sets, call.optional(1, to_sparse_sets));
  if (!(*r)->model) return not_fitted();
  VL_PY(dataset, extract_dataset(std::move(*x), std::move(*sets), std::nullopt));
  return predict_rows(**r, std::move(*dataset));
}

// Differs from predict only in that the sparse sets are a required argument.
Outcome predict_mixed(PyObject* self, const Call& call) {
  auto r = extract_ref<Regressor>(self);
  if (!r) return fail(r);
  VL_PY(x, call.required(0, to_rows));
  VL_PY(sets, call.required(1, to_sparse_sets));
  if (!(*r)->model) return not_fitted();
  VL_PY(dataset, extract_dataset(std::move(*x), std::move(*sets), std::nullopt));
  return predict_rows(**r, std::move(*dataset));
}

// Predicts from arrays without building a dataset, and returns a new float array instead of a
// list.
Outcome predict_arrays(PyObject* self, const Call& call) {
  auto r = extract_ref<Regressor>(self);
  if (!r) return fail(r);
  VL_PY(x, call.required(0, to_f64_matrix));
  VL_PY(offsets, call.optional(1, to_u64_columns));
  VL_PY(ids, call.optional(2, to_u64_columns));
  if (!(*r)->model) return not_fitted();
  // The code below handles just two layouts, row-major and column-major, so strided views have to
  // be turned away first.
  if (auto ok = require_contiguous(*x); !ok) return std::unexpected(std::move(ok.error()));
  const Regressor& reg = **r;
  const core::Model& m = *reg.model;
  // A 3 by 2 array gives n = 3 and cols = 2, and the span below then covers 6 doubles.
  std::uint64_t n = static_cast<std::uint64_t>(x->shape[0]), cols = static_cast<std::uint64_t>(x->shape[1]);
  // A column-major array is copied to row order; a row-major one is read in place.
  std::vector<double> copy;
  // This span points either into the caller's array or into copy. Both are declared at function
  // scope so that they outlive the prediction that reads it.
  std::span<const double> values;
  if (x->c_contiguous) {
    values = std::span<const double>(reinterpret_cast<const double*>(x->data), n * cols);
  } else {
    copy = copy_row_major(*x);
    values = copy;
  }
  // Missing offsets or ids become empty column arguments, so the matrix view can be formed either
  // way.
  ColumnsArg off = *offsets ? std::move(**offsets) : ColumnsArg{};
  ColumnsArg id = *ids ? std::move(**ids) : ColumnsArg{};
  auto result = detached([&]() -> core::CoreResult<std::vector<double>> {
    return run_in_cached_thread_pool(reg.settings.common.n_threads, [&]() -> core::CoreResult<std::vector<double>> {
      core::EnsembleView view = view_of(m);
      // The flat form is used only when it exists and no tree needs sparse sets; offsets and ids
      // play no part on that route. The matrix is validated first, and a failure leaves the lambda
      // before the flat form reads any values.
      if (reg.flat && !core::requires_sparse_sets(m.trees)) {
        VL_CHECK(core::validate_matrix(view, n, cols, values));
        return reg.flat->predict(n, cols, values);
      }
      return core::predict_matrix(view, core::MatrixView{n, cols, values, off, id});
    });
  });
  if (!result) return std::unexpected(map_core_error(std::move(result.error())));
  return new_f64_array(std::move(*result));
}

// ---- model files ----

// The settings of a loaded model, rebuilt from what the model records.
Regressor from_model(core::Model model) {
  // The thread count is left unset and the backend starts as "cpu"; the backend is replaced below
  // when the model recorded one. The estimator count starts as the number of trees, so a model
  // with 80 trees starts at 80.
  RegressorSettings s;
  s.common.n_threads = std::nullopt;
  s.common.backend = "cpu";
  s.common.n_estimators = model.trees.size();
  s.common.learning_rate = model.learning_rate;
  // With no recorded training configuration, the loss and its parameters keep the defaults of
  // RegressorSettings.
  if (!model.training_config) {
    fallback_common_settings(s.common);
  } else {
    const core::BoosterConfig& c = model.training_config->config;
    if (model.training_config->backend) s.common.backend = model.training_config->backend->selected;
    s.loss = c.loss.python_name();
    // A loss holds one alternative at a time, so at most one of these three tests succeeds. A
    // quantile loss with alpha 0.9 sets quantile_alpha to 0.9 and leaves huber_delta and
    // log_offset at their defaults.
    if (auto* q = std::get_if<core::QuantileLossConfig>(&c.loss.value)) s.quantile_alpha = q->alpha;
    if (auto* h = std::get_if<core::HuberLossConfig>(&c.loss.value)) s.huber_delta = h->delta;
    if (auto* l = std::get_if<core::LogL2LossConfig>(&c.loss.value)) s.log_offset = l->offset;
    restore_common_settings(c, s.common);
    s.common.monotonic_constraints = c.monotonic_constraints;
  }
  Regressor r{std::move(s), std::move(model), std::nullopt};
  // The view is taken from r.model because the local model has been moved from by this point.
  r.flat = core::build_flat_ensemble(view_of(*r.model));
  return r;
}

// One body serves both kinds of file, with the core writer as a template argument. An unfitted
// regressor raises before any file is touched.
template <core::CoreResult<void> (*Save)(const core::Model&, const std::string&)>
Outcome save_with(PyObject* self, const Call& call) {
  auto r = extract_ref<Regressor>(self);
  if (!r) return fail(r);
  VL_PY(path, call.required(0, to_path));
  if (!(*r)->model) return not_fitted();
  auto saved = detached([&] { return Save(*(*r)->model, *path); });
  if (!saved) return std::unexpected(map_core_error_with_io(std::move(saved.error())));
  return none();
}

// The receiver is ignored because loading creates a new object. The model is read while detached,
// and its settings are rebuilt once the interpreter is held again.
template <core::CoreResult<core::Model> (*Load)(const std::string&)>
Outcome load_with(PyObject*, const Call& call) {
  VL_PY(path, call.required(0, to_path));
  auto model = detached([&] { return Load(*path); });
  if (!model) return std::unexpected(map_core_error_with_io(std::move(model.error())));
  return into_py_object(from_model(std::move(*model)));
}

// ---- properties ----

template <class F>
Outcome with_settings(PyObject* self, F&& f) {
  // The receiver is checked once here, so the getter expressions can use r directly.
  auto r = extract_ref<Regressor>(self);
  if (!r) return fail(r);
  return f(**r);
}

// The expression sees the regressor as r and must yield an Outcome. A comma in it has to sit
// inside parentheses, or the preprocessor takes it for a third macro argument.
#define SETTING_GETTER(name, expr)                                              \
  Outcome get_##name(PyObject* self) {                                          \
    return with_settings(self, [](const Regressor& r) -> Outcome { return expr; }); \
  }

// Getters that depend on a model also define an answer for an unfitted object: feature_count gives
// 0, requires_sparse_sets gives False, the schema, metadata and training configuration give None,
// and the history gives "[]". selected_backend falls back to the configured backend when the model
// records none.
SETTING_GETTER(loss, new_str(r.settings.loss))
SETTING_GETTER(quantile_alpha, new_float(r.settings.quantile_alpha))
SETTING_GETTER(huber_delta, new_float(r.settings.huber_delta))
SETTING_GETTER(log_offset, new_float(r.settings.log_offset))
SETTING_GETTER(leaf_predictor, new_str(r.settings.common.leaf_predictor))
SETTING_GETTER(linear_leaf_features, list_of(std::span<const std::uint64_t>(r.settings.common.linear_leaf_features)))
SETTING_GETTER(l2_regularization, new_float(r.settings.common.l2_regularization))
SETTING_GETTER(constant_l2_regularization, new_float(r.settings.common.constant_l2_regularization))
SETTING_GETTER(fuzzy, new_bool(r.settings.common.fuzzy))
SETTING_GETTER(fuzzy_bandwidth, new_float(r.settings.common.fuzzy_bandwidth))
SETTING_GETTER(fuzzy_kernel, new_str(r.settings.common.fuzzy_kernel))
SETTING_GETTER(n_threads, r.settings.common.n_threads ? new_uint(*r.settings.common.n_threads) : none())
SETTING_GETTER(monotonic_constraints, list_of(std::span<const std::int8_t>(r.settings.common.monotonic_constraints)))
SETTING_GETTER(is_fitted, new_bool(r.model.has_value()))
SETTING_GETTER(feature_count, new_uint(r.model ? r.model->feature_count : 0))
SETTING_GETTER(requires_sparse_sets, new_bool(r.model && core::requires_sparse_sets(r.model->trees)))
SETTING_GETTER(feature_schema_json,
               r.model ? new_str(core::feature_schema_compact_json(r.model->feature_schema)) : none())
SETTING_GETTER(metadata_json, r.model ? new_str(core::model_metadata_compact_json(r.model->metadata)) : none())
SETTING_GETTER(training_config_json, r.model && r.model->training_config
                                         ? new_str(core::training_config_compact_json(*r.model->training_config))
                                         : none())
SETTING_GETTER(training_history_json,
               new_str(r.model ? core::training_history_compact_json(r.model->training_history) : std::string("[]")))
SETTING_GETTER(selected_backend, new_str(r.model && r.model->training_config && r.model->training_config->backend
                                             ? r.model->training_config->backend->selected
                                             : r.settings.common.backend))

}  // namespace

// The name strings here are what Python callers use, so renaming a C++ function leaves the Python
// interface unchanged as long as its string stays.
void register_venlora_regressor(Registrar& reg) {
  reg.constructor(kClass, construct);
  reg.method(kClass, "fit", fit);
  reg.method(kClass, "fit_arrays", fit_arrays);
  reg.method(kClass, "fit_mixed", fit_mixed);
  reg.method(kClass, "predict", predict);
  reg.method(kClass, "predict_arrays", predict_arrays);
  reg.method(kClass, "predict_mixed", predict_mixed);
  reg.method(kClass, "save", save_with<core::save_model_file>);
  reg.method(kClass, "save_weights", save_with<core::save_weights_file>);
  reg.method(kClass, "load", load_with<core::load_model_file>);
  reg.method(kClass, "load_weights", load_with<core::load_weights_file>);
  register_common_setting_getters<Regressor>(reg, kClass);
// Builds the Python name and the function name from one token: GETTER(loss) registers "loss" with
// get_loss. Each name therefore needs a matching SETTING_GETTER above.
#define GETTER(name) reg.getter(kClass, #name, get_##name)
  GETTER(selected_backend);
  GETTER(loss);
  GETTER(quantile_alpha);
  GETTER(huber_delta);
  GETTER(log_offset);
  GETTER(leaf_predictor);
  GETTER(linear_leaf_features);
  GETTER(l2_regularization);
  GETTER(constant_l2_regularization);
  GETTER(fuzzy);
  GETTER(fuzzy_bandwidth);
  GETTER(fuzzy_kernel);
  GETTER(n_threads);
  GETTER(monotonic_constraints);
  GETTER(is_fitted);
  GETTER(feature_count);
  GETTER(requires_sparse_sets);
  GETTER(feature_schema_json);
  GETTER(metadata_json);
  GETTER(training_config_json);
  GETTER(training_history_json);
#undef GETTER
  reg.klass(kClass, class_entry_of<Regressor>());
}

}  // namespace venlora::py
