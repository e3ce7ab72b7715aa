// VenloraRanker: construction, fitting, scoring, ranking metrics, model files
// and properties.
#include <array>

#include <fmt/format.h>

#include "core/booster/model_files.hpp"
#include "core/booster/model_json.hpp"
#include "core/data/feature_schema_json.hpp"
#include "py/booster/constructor_args.hpp"
#include "py/booster/dataset_args.hpp"
#include "py/booster/fit_inputs.hpp"
#include "py/booster/model_getters.hpp"
#include "py/booster/native.hpp"
#include "py/booster/options.hpp"
#include "py/interface/booster.hpp"
#include "py/runtime/artifacts.hpp"
#include "py/runtime/errors.hpp"
#include "py/runtime/getters.hpp"
#include "py/runtime/interruptible.hpp"
#include "py/runtime/pool.hpp"
#include "py/runtime/registry.hpp"

namespace venlora::py {

namespace venlora_ranker {
namespace {

using Ranker = NativeRanker;
using Ids = ids::VenloraRanker;

// Nothing is stored until all conversions and checks have passed, so a failed construction leaves
// no object. The objective is converted between the leading and trailing arguments and checked in
// that same place.
Outcome construct(PyTypeObject* type, const Call& call) {
  using A = args::VenloraRanker_new;
  CommonBoosterArgs common;
  RankerSettingsArgs s;
  VL_CHECK(convert_leading_args<A>(call, common));
  VL_PY(objective, call.with_default(A::objective, to_text));
  VL_CHECK(convert_trailing_args<A>(call, common));

  VL_CHECK(check_leading_args(common));
  // Parsed only to reject an unknown name early; the parsed value is dropped. The text is what
  // gets stored, and training_config parses it again at fit.
  VL_CHECK(parse_ranking_objective(*objective));
  VL_CHECK(check_trailing_args(common));

  s.objective = std::move(*objective);
  s.common = std::move(common);
  return into_py_object_of_type(Ranker{std::move(s), std::nullopt}, type);
}

// The ranker's training options, assembled in the documented order.
PyResult<core::RankerSettings> training_config(const RankerSettingsArgs& s) {
  // The settings hold names rather than core values, so each fit parses them anew. The first name
  // that does not parse ends the call, before any training starts.
  VL_PY(splitters, parse_splitters(s.common.splitters));
  VL_PY(leaf, parse_leaf_predictor(s.common.leaf_predictor));
  VL_PY(kernel, parse_fuzzy_kernel(s.common.fuzzy_kernel));
  VL_PY(objective, parse_ranking_objective(s.objective));
  // The braces fill GraphArguments by position: indptr, indices, weights, smoothing, iterations.
  // Reordering that struct's fields would need the same change here.
  VL_PY(smoothing, graph_leaf_smoothing({s.common.graph_indptr, s.common.graph_indices, s.common.graph_weights,
                                          s.common.graph_smoothing, s.common.graph_smoothing_iterations}));
  core::RankerSettings c;
  c.graph_leaf_smoothing = std::move(*smoothing);
  c.n_estimators = s.common.n_estimators;
  c.learning_rate = s.common.learning_rate;
  c.tree = s.common.tree;
  // These three assignments must follow the copy of the whole tree above, which would otherwise
  // overwrite them with the stored tree's own values.
  c.tree.splitters = std::move(*splitters);
  c.tree.leaf_predictor = *leaf;
  c.tree.fuzzy_kernel = *kernel;
  c.objective = *objective;
  return c;
}

// The common end of fit and fit_arrays. It takes the inputs by value, so the labels, groups and
// weights stay alive in this frame for the whole run.
Outcome fit_with(Ranker& r, FitInputs in) {
  VL_PY(settings, training_config(r.settings));
  std::string backend = r.settings.common.backend;
  // Ctrl-C stops the fit at the next round and leaves the instance as it was.
  VL_PY(model, interruptible_pooled_run(r.settings.common.n_threads, [&]() -> core::CoreResult<core::RankerModel> {
    // The backend name is resolved inside the run, so a failure there comes back the same way as a
    // failed fit and is handled below.
    auto config = VL_TRY(core::resolve_ranker_backend(*settings, backend));
    std::optional<std::span<const double>> w;
    if (in.sample_weight) w = std::span<const double>(*in.sample_weight);
    return core::ranker_fit(config, in.dataset, in.y, in.groups, w);
  }));
  // VL_PY has dealt with a failure or interruption of the run; this inner result carries the
  // core's own error.
  if (!*model) return fail(*model);
  // The old model is replaced only after a complete fit, so a failed refit leaves the earlier
  // model usable.
  r.model = std::move(**model);
  return none();
}

// Takes the row form of the inputs, while fit_arrays takes the array form. Both are turned into
// the same FitInputs, so training does not depend on which was called.
Outcome fit(PyObject* self, const Call& call) {
  VL_PY(r, extract_mut<Ranker>(self));
  VL_PY(in, row_fit_inputs(call, row_fit_positions<args::VenloraRanker_fit>()));
  return fit_with(**r, std::move(*in));
}

Outcome fit_arrays(PyObject* self, const Call& call) {
  VL_PY(r, extract_mut<Ranker>(self));
  VL_PY(in, array_fit_inputs(call, array_fit_args<args::VenloraRanker_fit_arrays>()));
  return fit_with(**r, std::move(*in));
}

// Expects a fitted ranker: r.model is dereferenced without a check, so the callers must return
// not_fitted first. The work detaches before it enters the pool for the configured thread count.
Outcome scores_of(const Ranker& r, const core::Dataset& dataset) {
  VL_PY(scores, detached(
      [&] { return run_in_cached_thread_pool(r.settings.common.n_threads, [&] { return r.model->predict(dataset); }); }));
  return to_py(*scores);
}

Outcome predict(PyObject* self, const Call& call) {
  using A = args::VenloraRanker_predict;
  VL_PY(r, extract_ref<Ranker>(self));
  VL_PY(x, call.required(A::x, to_rows));
  VL_PY(sets, call.optional(A::sparse_sets, to_sparse_sets));
  // Tested after the arguments are converted but before the dataset is built, so a wrong argument
  // type is reported even on an unfitted ranker, and no dataset is built in vain.
  if (!(*r)->model) return not_fitted<Ranker>();
  VL_PY(dataset, extract_dataset(std::move(*x), std::move(*sets), std::nullopt));
  return scores_of(**r, *dataset);
}

// The array form of predict: sparse sets come as offset and id columns instead of nested lists,
// and the scoring is shared through scores_of.
Outcome predict_arrays(PyObject* self, const Call& call) {
  using A = args::VenloraRanker_predict_arrays;
  VL_PY(r, extract_ref<Ranker>(self));
  VL_PY(x, call.required(A::x, to_f64_matrix));
  VL_PY(offsets, call.optional(A::sparse_offsets, to_u64_columns));
  VL_PY(ids, call.optional(A::sparse_ids, to_u64_columns));
  if (!(*r)->model) return not_fitted<Ranker>();
  VL_PY(dataset, extract_sparse_dataset(*x, std::move(*offsets), std::move(*ids), std::nullopt));
  return scores_of(**r, *dataset);
}

// ---- metrics ----

Outcome metrics_of(const Ranker& r, const core::Dataset& dataset, const std::vector<double>& y,
                   const std::vector<std::uint64_t>& groups) {
  // As in scores_of, the callers must have checked that a model exists.
  VL_PY(m, detached([&] {
    return run_in_cached_thread_pool(r.settings.common.n_threads,
                                     [&] { return r.model->ranking_metrics(dataset, y, groups); });
  }));
  VL_PY(dict, checked(PyDict_New()));
  // The keys are listed in ascending order, and the dict keeps that order when iterated.
  const std::array<std::pair<const char*, double>, 3> members{{{"map", m->map}, {"mrr", m->mrr}, {"ndcg", m->ndcg}}};
  for (const auto& [key, value] : members) {
    // A fresh key, not an interned one: the free-threaded interpreter's
    // first interning of a text races with threads looking the same text up.
    Ref k = new_str(key);
    Ref v = new_float(value);
    if (PyDict_SetItem(dict->get(), k.get(), v.get()) < 0) return std::unexpected(fetch_error());
  }
  return std::move(*dict);
}

// All arguments, labels and groups included, are converted before the fitted check, so their type
// errors come first.
Outcome metrics(PyObject* self, const Call& call) {
  using A = args::VenloraRanker_metrics;
  VL_PY(r, extract_ref<Ranker>(self));
  VL_PY(x, call.required(A::x, to_rows));
  VL_PY(y, call.required(A::y, to_f64_list));
  VL_PY(groups, call.required(A::groups, to_u64_list));
  VL_PY(sets, call.optional(A::sparse_sets, to_sparse_sets));
  if (!(*r)->model) return not_fitted<Ranker>();
  VL_PY(dataset, extract_dataset(std::move(*x), std::move(*sets), std::nullopt));
  return metrics_of(**r, *dataset, *y, *groups);
}

Outcome metrics_arrays(PyObject* self, const Call& call) {
  using A = args::VenloraRanker_metrics_arrays;
  VL_PY(r, extract_ref<Ranker>(self));
  VL_PY(x, call.required(A::x, to_f64_matrix));
  VL_PY(y, call.required(A::y, to_f64_vector_array));
  // The groups are read as a list of integers even in this array form.
  VL_PY(groups, call.required(A::groups, to_u64_list));
  VL_PY(offsets, call.optional(A::sparse_offsets, to_u64_columns));
  VL_PY(ids, call.optional(A::sparse_ids, to_u64_columns));
  if (!(*r)->model) return not_fitted<Ranker>();
  VL_PY(dataset, extract_sparse_dataset(*x, std::move(*offsets), std::move(*ids), std::nullopt));
  // Copied only once the model is known to exist and the dataset is built, because metrics_of
  // takes the labels as a vector.
  VL_PY(yv, copy_vector(*y));
  return metrics_of(**r, *dataset, *yv, *groups);
}

// ---- model files ----

// The settings of a loaded ranker, rebuilt from what the model records.
Ranker from_model(core::RankerModel model) {
  RankerSettingsArgs s;
  s.common.n_threads = std::nullopt;
  // Starting values come from the model itself, so a model of 37 trees starts with 37 here. One of
  // the two calls below then works on the same settings.
  s.common.n_estimators = model.trees.size();
  s.common.learning_rate = model.learning_rate;
  // Stays "cpu" unless the model's training configuration names a backend.
  s.common.backend = "cpu";
  core::RankerObjective objective = model.objective;
  if (model.training_config) {
    const auto& tc = *model.training_config;
    if (tc.backend) s.common.backend = tc.backend->selected;
    restore_common_settings(tc.settings, s.common);
    // When a training configuration was recorded, its objective takes the place of the one stored
    // on the model.
    objective = tc.settings.objective;
  } else {
    fallback_common_settings(s.common);
  }
  // Stored as text, like a constructor argument, because a later fit parses it again through
  // parse_ranking_objective.
  s.objective = objective.name();
  // The model is moved last: everything above reads from it, and tc is a reference into it.
  return Ranker{std::move(s), std::move(model)};
}

// ---- properties computed from the fitted model ----

std::string selected_backend(const Ranker& r) {
  // The backend is recorded two optional levels below the model, so each level is tested before
  // the next is read. If one is empty, the requested backend is returned.
  if (r.model && r.model->training_config && r.model->training_config->backend)
    return r.model->training_config->backend->selected;
  return r.settings.common.backend;
}
// An unfitted ranker reports 0 features and, in the next getter, no need for sparse sets, instead
// of raising an error.
std::uint64_t feature_count(const Ranker& r) { return r.model ? r.model->feature_count : 0; }
bool requires_sparse(const Ranker& r) { return r.model && r.model->requires_sparse_sets(); }
// Gives no value both for an unfitted ranker and for a model that carries no training
// configuration.
std::optional<std::string> training_config_json(const Ranker& r) {
  if (!r.model || !r.model->training_config) return std::nullopt;
  return core::ranker_training_config_compact_json(*r.model->training_config);
}

}  // namespace
}  // namespace venlora_ranker

void register_venlora_ranker(Registrar& reg) {
  using namespace venlora_ranker;
  reg.constructor(Ids::constructor, construct);
  reg.method(Ids::fit, fit);
  reg.method(Ids::fit_arrays, fit_arrays);
  reg.method(Ids::predict, predict);
  reg.method(Ids::predict_arrays, predict_arrays);
  reg.method(Ids::metrics, metrics);
  reg.method(Ids::metrics_arrays, metrics_arrays);
  // Held as a constexpr so that the member pointer can be used as a template argument below.
  constexpr auto model = &Ranker::model;
  // save and save_weights use the same writer and differ only in the constant for their path
  // argument, so both write the same content. The two load methods likewise share one reader and
  // from_model.
  reg.method(Ids::save, save_method<Ranker, model, core::save_ranker_model_file, args::VenloraRanker_save::path>);
  reg.method(Ids::save_weights,
             save_method<Ranker, model, core::save_ranker_model_file, args::VenloraRanker_save_weights::path>);
  reg.method(Ids::load, load_method<core::load_ranker_model_file, from_model, args::VenloraRanker_load::path>);
  reg.method(Ids::load_weights,
             load_method<core::load_ranker_model_file, from_model, args::VenloraRanker_load_weights::path>);
  register_common_setting_getters<Ranker, Ids>(reg);
  reg.getter(Ids::selected_backend, computed_getter<Ranker, selected_backend>);
  reg.getter(Ids::objective, member_getter<Ranker, &Ranker::settings, &RankerSettingsArgs::objective>);
  reg.getter(Ids::feature_count, computed_getter<Ranker, feature_count>);
  reg.getter(Ids::requires_sparse_sets, computed_getter<Ranker, requires_sparse>);
  reg.getter(Ids::feature_schema_json, computed_getter<Ranker, model_feature_schema_json<Ranker>>);
  reg.getter(Ids::metadata_json, computed_getter<Ranker, model_metadata_json<Ranker>>);
  reg.getter(Ids::training_config_json, computed_getter<Ranker, training_config_json>);
  reg.getter(Ids::training_history_json, computed_getter<Ranker, model_training_history_json<Ranker>>);
  reg.klass(Ids::klass, class_entry_of<Ranker>());
}

}  // namespace venlora::py
