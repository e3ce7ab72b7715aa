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
#include "py/runtime/pool.hpp"
#include "py/booster/model_getters.hpp"
#include "py/booster/native.hpp"
#include "py/runtime/artifacts.hpp"
#include "py/runtime/errors.hpp"
#include "py/runtime/getters.hpp"
#include "py/runtime/interruptible.hpp"
#include "py/interface/booster.hpp"
#include "py/runtime/registry.hpp"

namespace venlora::py {

namespace venlora_classifier {
namespace {

using Classifier = NativeClassifier;
using Ids = ids::VenloraClassifier;


// An empty vector means that no weights were given and passes for any class count. Otherwise there
// must be one weight per class, so two weights for three classes are refused. Zero is allowed,
// even for every class.
PyResult<void> check_class_weights(const std::vector<double>& weights, std::uint64_t class_count) {
  if (!weights.empty() && weights.size() != class_count)
    return value_error(fmt::format("class_weights has length {}, but class_count is {}", weights.size(), class_count));
  // The isfinite test is needed beside the sign test, because NaN < 0.0 is false and NaN would
  // slip through.
  for (double w : weights)
    if (!std::isfinite(w) || w < 0.0) return value_error("class_weights must be finite and non-negative");
  return {};
}

// All arguments are converted before any value is checked, so a wrong type anywhere is reported
// ahead of a bad value. Both passes follow the same order: leading shared arguments, the
// classifier's own, trailing shared ones.
Outcome construct(PyTypeObject* type, const Call& call) {
  using A = args::VenloraClassifier_new;
  CommonBoosterArgs common;
  ClassifierSettingsArgs s;
  VL_CHECK(convert_leading_args<A>(call, common));
  VL_PY(objective, call.with_default(A::objective, to_text));
  VL_PY(class_count, call.with_default(A::class_count, to_u64));
  VL_PY(class_weights, call.optional(A::class_weights, to_f64_list));
  VL_CHECK(convert_trailing_args<A>(call, common));

  VL_CHECK(check_leading_args(common));
  // This comes before the objective is parsed, since that parse takes the class count as an input.
  if (*class_count < 2) return value_error("class_count must be at least 2");
  // Only the error matters here. The text is what gets stored, and training_config parses it again
  // for each fit.
  VL_CHECK(parse_classification_objective(*objective, *class_count));
  // None and an explicit empty list both become an empty vector, so they cannot be told apart
  // later.
  std::vector<double> weights = *class_weights ? std::move(**class_weights) : std::vector<double>{};
  VL_CHECK(check_class_weights(weights, *class_count));
  // Must run before common is moved, as it also writes the parsed tree options into common.
  VL_CHECK(check_trailing_args(common));

  s.objective = std::move(*objective);
  s.class_count = *class_count;
  s.class_weights = std::move(weights);
  s.common = std::move(common);
  // The instance starts without a model, which is what the prediction methods test for.
  return into_py_object_of_type(Classifier{std::move(s), std::nullopt}, type);
}

// The classifier's training options, assembled in the documented order.
PyResult<core::ClassifierSettings> training_config(const ClassifierSettingsArgs& s) {
  // The texts are parsed again although the constructor has checked them, because settings rebuilt
  // by from_model have not been through the constructor.
  VL_PY(splitters, parse_splitters(s.common.splitters));
  VL_PY(leaf, parse_leaf_predictor(s.common.leaf_predictor));
  VL_PY(kernel, parse_fuzzy_kernel(s.common.fuzzy_kernel));
  VL_PY(objective, parse_classification_objective(s.objective, s.class_count));
  VL_PY(smoothing, graph_leaf_smoothing({s.common.graph_indptr, s.common.graph_indices, s.common.graph_weights,
                                          s.common.graph_smoothing, s.common.graph_smoothing_iterations}));
  core::ClassifierSettings c;
  c.graph_leaf_smoothing = std::move(*smoothing);
  c.n_estimators = s.common.n_estimators;
  c.learning_rate = s.common.learning_rate;
  // This copies the whole tree struct, so it must come before the three assignments below or it
  // would overwrite them.
  c.tree = s.common.tree;
  // The named options come from the texts kept, which the getters return.
  c.tree.splitters = std::move(*splitters);
  c.tree.leaf_predictor = *leaf;
  c.tree.fuzzy_kernel = *kernel;
  c.objective = *objective;
  c.class_count = s.class_count;
  c.class_weights = s.class_weights;
  return c;
}

// Both fit methods end here. The settings are built before the long run starts, so a bad option
// fails at once.
Outcome fit_with(Classifier& c, FitInputs in) {
  VL_PY(settings, training_config(c.settings));
  std::string backend = c.settings.common.backend;
  // Ctrl-C stops the fit at the next round and leaves the instance as it was.
  VL_PY(model, interruptible_pooled_run(c.settings.common.n_threads, [&]() -> core::CoreResult<core::ClassifierModel> {
    auto config = VL_TRY(core::resolve_classifier_backend(*settings, backend));
    // The span borrows from in, which is held by value and outlives the run. An absent weight list
    // stays distinct from an empty one.
    std::optional<std::span<const double>> w;
    if (in.sample_weight) w = std::span<const double>(*in.sample_weight);
    return core::classifier_fit(config, in.dataset, in.y, w);
  }));
  // There are two layers of failure: VL_PY above handles the run itself, such as an interrupt, and
  // this handles an error returned by the fit.
  if (!*model) return fail(*model);
  // The old model is replaced only after full success, so a failed refit leaves the earlier one
  // usable.
  c.model = std::move(**model);
  return none();
}

Outcome fit(PyObject* self, const Call& call) {
  // The mutable handle is taken before the arguments are read and stays in scope until the fit
  // ends.
  VL_PY(c, extract_mut<Classifier>(self));
  VL_PY(in, row_fit_inputs(call, row_fit_positions<args::VenloraClassifier_fit>()));
  return fit_with(**c, std::move(*in));
}

// Differs from fit only in how the inputs are read; both forms yield the same FitInputs.
Outcome fit_arrays(PyObject* self, const Call& call) {
  VL_PY(c, extract_mut<Classifier>(self));
  VL_PY(in, array_fit_inputs(call, array_fit_args<args::VenloraClassifier_fit_arrays>()));
  return fit_with(**c, std::move(*in));
}

enum class Output { Labels, Probabilities, Margins };

// Expects a fitted classifier: c.model is dereferenced unchecked, so callers must test it first.
Outcome run_prediction(const Classifier& c, const core::Dataset& dataset, Output output) {
  const core::ClassifierModel& m = *c.model;
  if (output == Output::Labels) {
    // The interpreter is released first and the pool entered second, so waiting for the workers
    // does not block other Python threads.
    VL_PY(labels, detached([&] { return run_in_cached_thread_pool(c.settings.common.n_threads, [&] { return m.predict(dataset); }); }));
    return to_py(*labels);
  }
  VL_PY(rows, detached([&] {
    return run_in_cached_thread_pool(c.settings.common.n_threads, [&] {
      // One lambda can serve both because the two methods return the same type, as the conditional
      // expression requires.
      return output == Output::Probabilities ? m.predict_proba(dataset) : m.decision_function(dataset);
    });
  }));
  return to_py(*rows);
}

// The output is a template argument so that each instantiation has the plain signature the
// registrar takes. All of them use the argument positions of predict, so the predict_proba and
// decision_function signatures must match it.
template <Output O>
Outcome predict_rows(PyObject* self, const Call& call) {
  using A = args::VenloraClassifier_predict;
  VL_PY(c, extract_ref<Classifier>(self));
  VL_PY(x, call.required(A::x, to_rows));
  VL_PY(sets, call.optional(A::sparse_sets, to_sparse_sets));
  // Tested after the arguments convert but before the dataset is built, so a malformed x is
  // reported even on an unfitted instance, and no dataset is built in vain.
  if (!(*c)->model) return not_fitted<Classifier>();
  VL_PY(dataset, extract_dataset(std::move(*x), std::move(*sets), std::nullopt));
  return run_prediction(**c, *dataset, O);
}

template <Output O>
Outcome predict_arrays(PyObject* self, const Call& call) {
  using A = args::VenloraClassifier_predict_arrays;
  VL_PY(c, extract_ref<Classifier>(self));
  VL_PY(x, call.required(A::x, to_f64_matrix));
  VL_PY(offsets, call.optional(A::sparse_offsets, to_u64_columns));
  VL_PY(ids, call.optional(A::sparse_ids, to_u64_columns));
  if (!(*c)->model) return not_fitted<Classifier>();
  // The matrix is only lent, while the offsets and ids are handed over.
  VL_PY(dataset, extract_sparse_dataset(*x, std::move(*offsets), std::move(*ids), std::nullopt));
  return run_prediction(**c, *dataset, O);
}

// ---- model files ----

// The parameters of a loaded classifier, rebuilt from what the model records.
Classifier from_model(core::ClassifierModel model) {
  ClassifierSettingsArgs s;
  // The thread count is left unset, so a loaded model does not carry over the one it was trained
  // with.
  s.common.n_threads = std::nullopt;
  s.objective = model.objective.name();
  s.class_count = model.class_values.size();
  // trees has one entry per boosting round, so a model with 50 entries reports n_estimators as 50.
  s.common.n_estimators = model.trees.size();
  s.common.learning_rate = model.learning_rate;
  // Stands unless the training configuration records which backend was selected.
  s.common.backend = "cpu";
  if (model.training_config) {
    // tc refers into model, so model may be moved only after its last use, in the return below.
    const auto& tc = *model.training_config;
    if (tc.backend) s.common.backend = tc.backend->selected;
    restore_common_settings(tc.settings, s.common);
    s.class_weights = tc.settings.class_weights;
  } else {
    fallback_common_settings(s.common);
  }
  return Classifier{std::move(s), std::move(model)};
}

// ---- properties computed from the fitted model ----

std::string selected_backend(const Classifier& c) {
  // The backend recorded by training wins over the one requested; the setting is the answer before
  // a fit or when nothing was recorded.
  if (c.model && c.model->training_config && c.model->training_config->backend)
    return c.model->training_config->backend->selected;
  return c.settings.common.backend;
}
std::uint64_t feature_count(const Classifier& c) { return c.model ? c.model->feature_count : 0; }
bool requires_sparse(const Classifier& c) {
  if (!c.model) return false;
  // One round that needs sparse sets is enough, and the search stops there.
  for (const auto& round : c.model->trees)
    if (core::requires_sparse_sets(round)) return true;
  return false;
}
std::vector<double> class_values(const Classifier& c) { return c.model ? c.model->class_values : std::vector<double>{}; }
std::optional<std::string> training_config_json(const Classifier& c) {
  // An unfitted classifier and a model without a recorded configuration give the same empty
  // result.
  if (!c.model || !c.model->training_config) return std::nullopt;
  return core::classifier_training_config_compact_json(*c.model->training_config);
}

}  // namespace
}  // namespace venlora_classifier

void register_venlora_classifier(Registrar& reg) {
  using namespace venlora_classifier;
  reg.constructor(Ids::constructor, construct);
  reg.method(Ids::fit, fit);
  reg.method(Ids::fit_arrays, fit_arrays);
  reg.method(Ids::predict, predict_rows<Output::Labels>);
  reg.method(Ids::predict_arrays, predict_arrays<Output::Labels>);
  reg.method(Ids::predict_proba, predict_rows<Output::Probabilities>);
  reg.method(Ids::predict_proba_arrays, predict_arrays<Output::Probabilities>);
  reg.method(Ids::decision_function, predict_rows<Output::Margins>);
  using S = ClassifierSettingsArgs;
  // These member pointers are used as template arguments below, so they have to be constant
  // expressions.
  constexpr auto settings = &Classifier::settings;
  constexpr auto model = &Classifier::model;
  reg.method(Ids::save, save_method<Classifier, model, core::save_classifier_model_file, args::VenloraClassifier_save::path>);
  // save and save_weights use the same writer, so both store the whole model; only the position of
  // the path argument is looked up separately. The two load methods are paired likewise.
  reg.method(Ids::save_weights,
             save_method<Classifier, model, core::save_classifier_model_file, args::VenloraClassifier_save_weights::path>);
  reg.method(Ids::load, load_method<core::load_classifier_model_file, from_model, args::VenloraClassifier_load::path>);
  reg.method(Ids::load_weights,
             load_method<core::load_classifier_model_file, from_model, args::VenloraClassifier_load_weights::path>);
  register_common_setting_getters<Classifier, Ids>(reg);
  reg.getter(Ids::selected_backend, computed_getter<Classifier, selected_backend>);
  // Returns the text kept at construction or load, not the parsed objective.
  reg.getter(Ids::objective, member_getter<Classifier, settings, &S::objective>);
  reg.getter(Ids::class_count, member_getter<Classifier, settings, &S::class_count>);
  reg.getter(Ids::class_weights, member_getter<Classifier, settings, &S::class_weights>);
  reg.getter(Ids::feature_count, computed_getter<Classifier, feature_count>);
  reg.getter(Ids::requires_sparse_sets, computed_getter<Classifier, requires_sparse>);
  reg.getter(Ids::class_values, computed_getter<Classifier, class_values>);
  reg.getter(Ids::feature_schema_json, computed_getter<Classifier, model_feature_schema_json<Classifier>>);
  reg.getter(Ids::metadata_json, computed_getter<Classifier, model_metadata_json<Classifier>>);
  reg.getter(Ids::training_config_json, computed_getter<Classifier, training_config_json>);
  reg.getter(Ids::training_history_json, computed_getter<Classifier, model_training_history_json<Classifier>>);
  reg.klass(Ids::klass, class_entry_of<Classifier>());
}

}  // namespace venlora::py
