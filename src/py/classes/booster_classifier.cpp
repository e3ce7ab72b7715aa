// VenloraClassifier: construction, fitting, prediction and properties.
#include <cmath>

#include <fmt/format.h>

#include "core/booster/model_files.hpp"
#include "core/booster/model_json.hpp"
#include "core/data/feature_schema_json.hpp"
#include "py/booster/constructor_args.hpp"
#include "py/booster/dataset_args.hpp"
#include "py/booster/fit_inputs.hpp"
#include "py/booster/options.hpp"
#include "py/booster/pool.hpp"
#include "py/classes/booster_classes.hpp"
#include "py/errors.hpp"
#include "py/registry.hpp"

namespace venlora::py {

namespace {

using Classifier = NativeClassifier;
constexpr const char* kClass = "VenloraClassifier";


// An empty list is accepted for any class count and stands for no weights. Otherwise there must be
// exactly one weight per class: three weights with a class_count of 2 are refused.
PyResult<void> check_class_weights(const std::vector<double>& weights, std::uint64_t class_count) {
  if (!weights.empty() && weights.size() != class_count)
    return value_error(fmt::format("class_weights has length {}, but class_count is {}", weights.size(), class_count));
  // The finiteness test is what catches NaN, since NaN < 0.0 is false. Zero is allowed, so a class
  // can be given no weight.
  for (double w : weights)
    if (!std::isfinite(w) || w < 0.0) return value_error("class_weights must be finite and non-negative");
  return {};
}

// Converts every argument before checking values, so conversion failures are reported first.
// Checks then run in a fixed order, which decides the error shown when several values are bad.
Outcome construct(PyTypeObject* type, const Call& call) {
  CommonBoosterArgs common;
  ClassifierSettingsArgs s;
  if (auto ok = convert_leading_args(call, common); !ok) return fail(ok);
  // The numbers are positions in the signature. The leading arguments come before 5, the
  // classifier's own take 5 to 7, and the trailing ones start at 8, so adding an argument means
  // shifting those after it.
  VL_PY(objective, call.with_default(5, to_text, std::string("auto")));
  VL_PY(class_count, call.with_default(6, to_u64, std::uint64_t{2}));
  VL_PY(class_weights, call.optional(7, to_f64_list));
  if (auto ok = convert_trailing_args(call, 8, false, common); !ok) return fail(ok);

  if (auto ok = check_leading_args(common); !ok) return fail(ok);
  // Precedes the objective and weight checks because both are given the class count.
  if (*class_count < 2) return value_error("class_count must be at least 2");
  // Only the success of the parse matters here. The text is stored, and training_config parses it
  // again for each fit.
  if (auto ok = parse_classification_objective(*objective, *class_count); !ok) return fail(ok);
  // An omitted argument and an empty list end up the same: an empty vector, which the check below
  // accepts.
  std::vector<double> weights = *class_weights ? std::move(**class_weights) : std::vector<double>{};
  if (auto ok = check_class_weights(weights, *class_count); !ok) return fail(ok);
  if (auto ok = check_trailing_args(common); !ok) return fail(ok);

  s.objective = std::move(*objective);
  s.class_count = *class_count;
  s.class_weights = std::move(weights);
  s.common = std::move(common);
  return into_py_object_of_type(Classifier{std::move(s), std::nullopt}, type);
}

// The classifier's training options, assembled in the documented order.
PyResult<core::ClassifierSettings> training_config(const ClassifierSettingsArgs& s) {
  // The texts are parsed again because settings rebuilt by from_model have not been through
  // construct. Each failure is returned at once, so the first bad option in this order is the one
  // reported.
  auto splitters = parse_splitters(s.common.splitters);
  if (!splitters) return fail(splitters);
  auto leaf = parse_leaf_predictor(s.common.leaf_predictor);
  if (!leaf) return fail(leaf);
  auto kernel = parse_fuzzy_kernel(s.common.fuzzy_kernel);
  if (!kernel) return fail(kernel);
  auto objective = parse_classification_objective(s.objective, s.class_count);
  if (!objective) return fail(objective);
  GraphArguments graph{s.common.graph_indptr, s.common.graph_indices, s.common.graph_weights, s.common.graph_smoothing,
                       s.common.graph_smoothing_iterations};
  // The result is not kept; the call is made for its error. It has to stay ahead of the block
  // below, which tests only the row pointers before it also dereferences the indices and weights.
  if (auto ok = build_graph_regularization(graph); !ok) return std::unexpected(std::move(ok.error()));
  core::ClassifierSettings c;
  // Without row pointers there is no graph, and the leaf smoothing keeps the default of a fresh
  // ClassifierSettings.
  if (s.common.graph_indptr) {
    // A compressed row graph has one more row pointer than nodes: pointers 0, 2, 3, 4 describe 3
    // nodes, and node 0 owns entries 0 and 1.
    auto g = core::CsrGraph::try_new(s.common.graph_indptr->size() - 1, *s.common.graph_indptr, *s.common.graph_indices, *s.common.graph_weights);
    if (!g) return std::unexpected(map_core_error(std::move(g.error())));
    // The graph is moved into the smoothing and must not be used after this line.
    auto smoothing = core::GraphLeafSmoothing::create(std::move(*g), s.common.graph_smoothing, s.common.graph_smoothing_iterations);
    if (!smoothing) return std::unexpected(map_core_error(std::move(smoothing.error())));
    c.graph_leaf_smoothing = std::move(*smoothing);
  }
  c.n_estimators = s.common.n_estimators;
  c.learning_rate = s.common.learning_rate;
  c.tree.max_depth = s.common.max_depth;
  c.tree.min_samples_leaf = s.common.min_samples_leaf;
  c.tree.min_gain = s.common.min_gain;
  c.tree.splitters = std::move(*splitters);
  c.tree.leaf_predictor = *leaf;
  c.tree.linear_leaf_features = s.common.linear_leaf_features;
  // The general l2 setting applies to linear leaves, and constant leaves have a separate penalty
  // on the next line.
  c.tree.linear_lambda_l2 = s.common.l2_regularization;
  c.tree.constant_lambda_l2 = s.common.constant_l2_regularization;
  c.tree.fuzzy = s.common.fuzzy;
  c.tree.fuzzy_bandwidth = s.common.fuzzy_bandwidth;
  c.tree.fuzzy_kernel = *kernel;
  c.objective = *objective;
  c.class_count = s.class_count;
  c.class_weights = s.class_weights;
  return c;
}

// Trains on a configuration built fresh from the settings and replaces the model only at the end.
// An error on the way returns early and leaves the earlier model in place.
Outcome fit_with(Classifier& c, FitInputs in) {
  auto settings = training_config(c.settings);
  if (!settings) return fail(settings);
  std::string backend = c.settings.common.backend;
  auto model = detached([&]() -> core::CoreResult<core::ClassifierModel> {
    return run_in_cached_thread_pool(c.settings.common.n_threads, [&]() -> core::CoreResult<core::ClassifierModel> {
      // Resolving the backend inside the run lets its error travel back as a core error, just like
      // one from the fit.
      auto config = VL_TRY(core::resolve_classifier_backend(*settings, backend));
      std::optional<std::span<const double>> w;
      // A weight vector that is present but empty is still passed as a span; only a missing one
      // leaves the optional empty.
      if (in.sample_weight) w = std::span<const double>(*in.sample_weight);
      return core::classifier_fit(config, in.dataset, in.y, w);
    });
  });
  if (!model) return std::unexpected(map_core_error(std::move(model.error())));
  // Only the model changes. The settings keep what the caller wrote, so the getters return the
  // same values before and after a fit.
  c.model = std::move(*model);
  return none();
}

Outcome fit(PyObject* self, const Call& call) {
  auto c = extract_mut<Classifier>(self);
  if (!c) return fail(c);
  // The list gives the signature positions from which row_fit_inputs takes its five arguments, so
  // it has to follow the order of the Python signature.
  VL_PY(in, row_fit_inputs(call, {0, 1, 2, 3, 4}));
  return fit_with(**c, std::move(*in));
}

// Shares everything after conversion with fit, since both produce a FitInputs for fit_with.
Outcome fit_arrays(PyObject* self, const Call& call) {
  auto c = extract_mut<Classifier>(self);
  if (!c) return fail(c);
  VL_PY(in, array_fit_inputs(call));
  return fit_with(**c, std::move(*in));
}

// Chooses which core method run_prediction calls and the form of the result: labels make one flat
// list, the other two a list per row.
enum class Output { Labels, Probabilities, Margins };

// Common end of the row and array methods. The model must be present, as it is dereferenced
// without a test; both callers check it first.
Outcome run_prediction(const Classifier& c, const core::Dataset& dataset, Output output) {
  const core::ClassifierModel& m = *c.model;
  // Handled apart from the others because it yields one value per row and so needs a different
  // list builder.
  if (output == Output::Labels) {
    auto labels = detached([&] { return run_in_cached_thread_pool(c.settings.common.n_threads, [&] { return m.predict(dataset); }); });
    if (!labels) return std::unexpected(map_core_error(std::move(labels.error())));
    return list_of(std::span<const double>(*labels));
  }
  auto rows = detached([&] {
    return run_in_cached_thread_pool(c.settings.common.n_threads, [&] {
      // Labels have already returned, so anything other than Probabilities means Margins. A new
      // Output value would land in decision_function unless it gets its own branch.
      return output == Output::Probabilities ? m.predict_proba(dataset) : m.decision_function(dataset);
    });
  });
  if (!rows) return std::unexpected(map_core_error(std::move(rows.error())));
  return list_of_lists(*rows);
}

// The output kind is a template argument, so each registered method is its own instantiation and
// needs no runtime argument to tell them apart.
template <Output O>
Outcome predict_rows(PyObject* self, const Call& call) {
  auto c = extract_ref<Classifier>(self);
  if (!c) return fail(c);
  VL_PY(x, call.required(0, to_rows));
  VL_PY(sets, call.optional(1, to_sparse_sets));
  // Placed after conversion, so argument errors come first, and before the dataset is built, so an
  // unfitted instance does no needless work.
  if (!(*c)->model) return runtime_error("VenloraClassifier is not fitted");
  VL_PY(dataset, extract_dataset(std::move(*x), std::move(*sets), std::nullopt));
  return run_prediction(**c, *dataset, O);
}

// Unlike the regressor's array path, this one turns the matrix and its optional sparse columns
// into a Dataset. From there it shares run_prediction with the row methods.
template <Output O>
Outcome predict_arrays(PyObject* self, const Call& call) {
  auto c = extract_ref<Classifier>(self);
  if (!c) return fail(c);
  VL_PY(x, call.required(0, to_f64_matrix));
  VL_PY(offsets, call.optional(1, to_u64_columns));
  VL_PY(ids, call.optional(2, to_u64_columns));
  if (!(*c)->model) return runtime_error("VenloraClassifier is not fitted");
  VL_PY(dataset, extract_sparse_dataset(*x, std::move(*offsets), std::move(*ids), std::nullopt));
  return run_prediction(**c, *dataset, O);
}

// ---- model files ----

// The parameters of a loaded classifier, rebuilt from what the model records.
Classifier from_model(core::ClassifierModel model) {
  // Fields that the model does not record keep the defaults of the settings struct unless one of
  // the two helpers below fills them.
  ClassifierSettingsArgs s;
  s.common.n_threads = std::nullopt;
  // Only the multiclass objective is tested; any other value is reported as binary.
  s.objective = model.objective == core::ClassifierObjective::MulticlassLogLoss ? "multiclass_logloss" : "binary_logloss";
  // Counted from the class values stored with the model, so three values give a class_count of 3
  // whatever the default was.
  s.class_count = model.class_values.size();
  // Each entry of trees is one boosting round with its own group of trees, so 50 rounds of 3 trees
  // count as 50 estimators and not 150.
  s.common.n_estimators = model.trees.size();
  s.common.learning_rate = model.learning_rate;
  s.common.backend = "cpu";
  if (model.training_config) {
    const auto& tc = *model.training_config;
    // Overrides the "cpu" set above only if the model recorded a selected backend.
    if (tc.backend) s.common.backend = tc.backend->selected;
    restore_common_settings(tc.settings, s.common);
    // Weights come only from a recorded configuration. Without one they stay empty, which means no
    // weights.
    s.class_weights = tc.settings.class_weights;
  } else {
    fallback_common_settings(s.common);
  }
  return Classifier{std::move(s), std::move(model)};
}

// The path is converted before the fitted check, so a bad path is reported first. The file error
// goes through the mapping that also covers input and output failures.
Outcome save(PyObject* self, const Call& call) {
  auto c = extract_ref<Classifier>(self);
  if (!c) return fail(c);
  VL_PY(path, call.required(0, to_path));
  if (!(*c)->model) return runtime_error("VenloraClassifier is not fitted");
  auto saved = detached([&] { return core::save_classifier_model_file(*(*c)->model, *path); });
  if (!saved) return std::unexpected(map_core_error_with_io(std::move(saved.error())));
  return none();
}

// Ignores its first parameter and returns a new object, so no existing instance is changed. A file
// that cannot be read or decoded returns before any object is created.
Outcome load(PyObject*, const Call& call) {
  VL_PY(path, call.required(0, to_path));
  auto model = detached([&] { return core::load_classifier_model_file(*path); });
  if (!model) return std::unexpected(map_core_error_with_io(std::move(model.error())));
  return into_py_object(from_model(std::move(*model)));
}

// Holds the instance for reading while the function runs, so getters need no extraction code of
// their own.
template <class F>
Outcome with_classifier(PyObject* self, F&& f) {
  auto c = extract_ref<Classifier>(self);
  if (!c) return fail(c);
  return f(**c);
}

// The expression becomes the body of a lambda without captures, so it can refer to the instance
// only as c. A comma outside parentheses would be taken as a further macro argument.
#define CLASSIFIER_GETTER(name, expr)                                                    \
  Outcome get_##name(PyObject* self) {                                                   \
    return with_classifier(self, [](const Classifier& c) -> Outcome { return expr; }); \
  }

// All three parts must be present before the recorded backend is read. Otherwise the name from the
// settings is returned, as for an instance that is not yet fitted.
CLASSIFIER_GETTER(selected_backend, new_str(c.model && c.model->training_config && c.model->training_config->backend
                                                ? c.model->training_config->backend->selected
                                                : c.settings.common.backend))
CLASSIFIER_GETTER(objective, new_str(c.settings.objective))
CLASSIFIER_GETTER(class_count, new_uint(c.settings.class_count))
CLASSIFIER_GETTER(class_weights, list_of(std::span<const double>(c.settings.class_weights)))
CLASSIFIER_GETTER(feature_count, new_uint(c.model ? c.model->feature_count : 0))
CLASSIFIER_GETTER(requires_sparse_sets, new_bool(c.model && [&] {
                    // The trees are grouped by round, so each group is asked in turn, and the
                    // first that needs sparse sets settles the answer.
                    for (const auto& round : c.model->trees)
                      if (core::requires_sparse_sets(round)) return true;
                    return false;
                  }()))
CLASSIFIER_GETTER(class_values, c.model ? list_of(std::span<const double>(c.model->class_values))
                                        : list_of(std::span<const double>()))
CLASSIFIER_GETTER(feature_schema_json, c.model && c.model->feature_schema
                                           ? new_str(core::feature_schema_compact_json(*c.model->feature_schema))
                                           : none())
CLASSIFIER_GETTER(metadata_json, c.model && c.model->metadata
                                     ? new_str(core::model_metadata_compact_json(*c.model->metadata))
                                     : none())
CLASSIFIER_GETTER(training_config_json, c.model && c.model->training_config
                                            ? new_str(core::classifier_training_config_compact_json(*c.model->training_config))
                                            : none())
CLASSIFIER_GETTER(training_history_json,
                  new_str(c.model ? core::training_history_compact_json(c.model->training_history) : std::string("[]")))

}  // namespace

// The same few functions serve several Python names: prediction methods differ by their Output
// argument, and the save and load pairs share one function each.
void register_venlora_classifier(Registrar& reg) {
  reg.constructor(kClass, construct);
  reg.method(kClass, "fit", fit);
  reg.method(kClass, "fit_arrays", fit_arrays);
  reg.method(kClass, "predict", predict_rows<Output::Labels>);
  reg.method(kClass, "predict_arrays", predict_arrays<Output::Labels>);
  reg.method(kClass, "predict_proba", predict_rows<Output::Probabilities>);
  reg.method(kClass, "predict_proba_arrays", predict_arrays<Output::Probabilities>);
  reg.method(kClass, "decision_function", predict_rows<Output::Margins>);
  reg.method(kClass, "save", save);
  // Registered with the same function as save, so both names write the same file contents.
  reg.method(kClass, "save_weights", save);
  reg.method(kClass, "load", load);
  // Likewise the same function as load, and both names accept the same files.
  reg.method(kClass, "load_weights", load);
  register_common_setting_getters<Classifier>(reg, kClass);
// Builds the Python name and the function name from one word: GETTER(objective) registers
// "objective" with get_objective. A new property therefore needs a CLASSIFIER_GETTER above and a
// line here under the same name.
#define GETTER(name) reg.getter(kClass, #name, get_##name)
  GETTER(selected_backend);
  GETTER(objective);
  GETTER(class_count);
  GETTER(class_weights);
  GETTER(feature_count);
  GETTER(requires_sparse_sets);
  GETTER(class_values);
  GETTER(feature_schema_json);
  GETTER(metadata_json);
  GETTER(training_config_json);
  GETTER(training_history_json);
#undef GETTER
  reg.klass(kClass, class_entry_of<Classifier>());
}

}  // namespace venlora::py
