/*
 * Defines the JSON layout of the boosted models as compile-time field lists and the checks that
 * surround saving and loading. The RecordTraits build on one another: tree growth is flattened
 * into the configurations, these sit inside the models, and the DeclaredCodec instantiations turn
 * the lists into codecs. Thin functions then convert whole documents to and from text. The
 * writable checks look for values that JSON could not carry back and pass the nesting depth on to
 * the tree check, while the validate functions test a decoded model against its own feature and
 * output counts.
 */
#include "core/booster/model_json.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>

#include "accelerator/routing/backend_json.hpp"
#include "core/booster/config_json.hpp"
#include "core/data/feature_schema_json.hpp"
#include "core/tree/graph/regularization_json.hpp"
#include "core/loss/loss_json.hpp"
#include "core/tree/config_json.hpp"
#include "core/tree/node_json.hpp"
#include "support/json/parallel_write.hpp"
#include "support/json/record.hpp"

namespace venlora::json {

// An objective choice is written by its alternative's tag.
template <class... O>
struct UnitEnumTraits<core::ObjectiveChoice<O...>> {
  // The pack expansion makes one pair of tag and value per alternative, in template argument
  // order, so an objective added to the choice enters the table by itself through its kJsonTag.
  static constexpr std::array<std::pair<std::string_view, core::ObjectiveChoice<O...>>, sizeof...(O)> variants{
      {{O::kJsonTag, core::ObjectiveChoice<O...>::template of<O>()}...}};
};

// The tree-growth settings as the training configurations list them,
// flattened among their own members after `learning_rate`.
template <>
struct RecordTraits<core::TreeGrowth> {
  using G = core::TreeGrowth;
  static constexpr std::string_view name = "TreeGrowth";
  // List order is the order of the written members, so moving an entry changes the text of saved
  // files. The entries marked `defaulted` are still written, but reading does not insist on them.
  static constexpr auto fields = std::tuple{required("max_depth", &G::max_depth),
                                            required("min_samples_leaf", &G::min_samples_leaf),
                                            required("min_gain", &G::min_gain),
                                            required("splitters", &G::splitters),
                                            required("leaf_predictor", &G::leaf_predictor),
                                            required("linear_leaf_features", &G::linear_leaf_features),
                                            required("linear_lambda_l2", &G::linear_lambda_l2),
                                            defaulted("constant_lambda_l2", &G::constant_lambda_l2),
                                            required("fuzzy", &G::fuzzy),
                                            required("fuzzy_bandwidth", &G::fuzzy_bandwidth),
                                            defaulted("fuzzy_kernel", &G::fuzzy_kernel)};
};

template <>
struct RecordTraits<core::BoosterConfig> {
  using C = core::BoosterConfig;
  static constexpr std::string_view name = "BoosterConfig";
  // The tree settings appear beside the configuration's own members, as in {"n_estimators": 100,
  // "learning_rate": 0.1, "max_depth": 6, ...}, with no nested `tree` object. A name used in
  // TreeGrowth must therefore not be used again here.
  static constexpr auto fields = std::tuple_cat(
      std::tuple{required("n_estimators", &C::n_estimators), required("learning_rate", &C::learning_rate)},
      flatten(&C::tree, RecordTraits<core::TreeGrowth>::fields),
      std::tuple{required("loss", &C::loss), required("monotonic_constraints", &C::monotonic_constraints),
                 required("interaction_constraints", &C::interaction_constraints),
                 optional("graph_split_regularization", &C::graph_split_regularization),
                 optional("graph_leaf_smoothing", &C::graph_leaf_smoothing)});
};

namespace {

// The members the regressor's and the classifier's configurations share,
// between `backend` and their own members.
template <class Settings>
constexpr auto shared_config_fields() {
  using S = Settings;
  // Used for BoosterConfig, ClassifierSettings and RankerSettings, so a member added here enters
  // three training configuration formats at once. BoosterConfig's own record does not call this
  // and lists the same two members itself.
  return std::tuple_cat(std::tuple{required("n_estimators", &S::n_estimators), required("learning_rate", &S::learning_rate)},
                        flatten(&S::tree, RecordTraits<core::TreeGrowth>::fields));
}

}  // namespace

template <>
struct RecordTraits<core::TrainingConfigMetadata> {
  using T = core::TrainingConfigMetadata;
  using C = core::BoosterConfig;
  static constexpr std::string_view name = "TrainingConfigMetadata";
  // Flattens twice: the tree settings into the configuration, and the configuration into the
  // metadata object next to `backend`. The same BoosterConfig members follow looser rules here
  // than in its own record: `loss` may be absent when read, and empty constraints and absent graph
  // records are left out.
  static constexpr auto fields =
      std::tuple_cat(std::tuple{defaulted_omitted("backend", &T::backend)},
                     flatten(&T::config, std::tuple_cat(shared_config_fields<C>(),
                                                        std::tuple{defaulted("loss", &C::loss),
                                                                   defaulted_omitted("monotonic_constraints", &C::monotonic_constraints),
                                                                   defaulted_omitted("interaction_constraints", &C::interaction_constraints),
                                                                   defaulted_omitted("graph_split_regularization", &C::graph_split_regularization),
                                                                   defaulted_omitted("graph_leaf_smoothing", &C::graph_leaf_smoothing)})));
};

template <>
struct RecordTraits<core::ModelMetadata> {
  using M = core::ModelMetadata;
  static constexpr std::string_view name = "ModelMetadata";
  static constexpr auto fields = std::tuple{required("library_name", &M::library_name),
                                            required("library_version", &M::library_version),
                                            defaulted_omitted("description", &M::description)};
};

template <>
struct RecordTraits<core::TrainingMetric> {
  using M = core::TrainingMetric;
  static constexpr std::string_view name = "TrainingMetric";
  // The nullable codec lets a history with a NaN or infinite metric be saved. An infinite value is
  // written as null and comes back as NaN, so its sign is lost. This is why check_model_writable
  // does not look at the history.
  static constexpr auto fields = std::tuple{required("iteration", &M::iteration), required("name", &M::name),
                                            required<NullableF64Codec>("value", &M::value)};
};

template <>
struct RecordTraits<core::Model> {
  using M = core::Model;
  static constexpr std::string_view name = "Model";
  // weights_from_value recognizes a plain model file by the top-level names `artifact_version` and
  // `trees`. Both are required here and so are always written; renaming either one would send
  // plain files down the envelope path.
  static constexpr auto fields = std::tuple{
      required("artifact_version", &M::artifact_version),
      defaulted_omitted("metadata", &M::metadata),
      required("init_prediction", &M::init_prediction),
      required("learning_rate", &M::learning_rate),
      required("feature_count", &M::feature_count),
      defaulted_omitted("feature_schema", &M::feature_schema),
      defaulted("target_name", &M::target_name),
      defaulted_omitted("training_config", &M::training_config),
      defaulted_omitted("training_history", &M::training_history),
      defaulted("prediction_transform", &M::prediction_transform),
      required<ParallelVecCodec<core::Tree>>("trees", &M::trees)};
};

template <>
struct RecordTraits<core::ClassifierTrainingConfigMetadata> {
  using T = core::ClassifierTrainingConfigMetadata;
  using C = core::ClassifierSettings;
  static constexpr std::string_view name = "ClassifierTrainingConfigMetadata";
  // The objective and class count take the place of the regressor's loss, and both must be
  // present. There are no constraint members and no split regularization.
  static constexpr auto fields = std::tuple_cat(
      std::tuple{defaulted_omitted("backend", &T::backend)},
      flatten(&T::settings,
              std::tuple_cat(shared_config_fields<C>(),
                             std::tuple{required("objective", &C::objective), required("class_count", &C::class_count),
                                        defaulted_omitted("class_weights", &C::class_weights),
                                        defaulted_omitted("graph_leaf_smoothing", &C::graph_leaf_smoothing)})));
};

template <>
struct RecordTraits<core::ClassifierModel> {
  using M = core::ClassifierModel;
  static constexpr std::string_view name = "ClassifierModel";
  // `trees` is an array of rounds, each an array with one tree per output: two rounds of three
  // outputs give [[a, b, c], [d, e, f]]. The element type handed to ParallelVecCodec is thus a
  // whole round, and a tree lies one level deeper than in the other two models.
  static constexpr auto fields = std::tuple{
      required("artifact_version", &M::artifact_version),
      defaulted_omitted("metadata", &M::metadata),
      required("objective", &M::objective),
      required("init_margins", &M::init_margins),
      required("learning_rate", &M::learning_rate),
      required("feature_count", &M::feature_count),
      defaulted_omitted("feature_schema", &M::feature_schema),
      required("class_values", &M::class_values),
      defaulted_omitted("training_config", &M::training_config),
      defaulted_omitted("training_history", &M::training_history),
      required<ParallelVecCodec<std::vector<core::Tree>>>("trees", &M::trees)};
};

template <>
struct RecordTraits<core::RankerTrainingConfigMetadata> {
  using T = core::RankerTrainingConfigMetadata;
  using C = core::RankerSettings;
  static constexpr std::string_view name = "RankerTrainingConfigMetadata";
  // Like the classifier's configuration, but without class count and weights.
  static constexpr auto fields = std::tuple_cat(
      std::tuple{defaulted_omitted("backend", &T::backend)},
      flatten(&T::settings, std::tuple_cat(shared_config_fields<C>(),
                                           std::tuple{required("objective", &C::objective),
                                                      defaulted_omitted("graph_leaf_smoothing", &C::graph_leaf_smoothing)})));
};

template <>
struct RecordTraits<core::RankerModel> {
  using M = core::RankerModel;
  static constexpr std::string_view name = "RankerModel";
  // One starting score and a flat list of trees, unlike the classifier's margins and rounds. There
  // is no `target_name` member as in the regressor.
  static constexpr auto fields = std::tuple{
      required("artifact_version", &M::artifact_version),
      defaulted_omitted("metadata", &M::metadata),
      required("objective", &M::objective),
      required("init_score", &M::init_score),
      required("learning_rate", &M::learning_rate),
      required("feature_count", &M::feature_count),
      defaulted_omitted("feature_schema", &M::feature_schema),
      defaulted_omitted("training_config", &M::training_config),
      defaulted_omitted("training_history", &M::training_history),
      required<ParallelVecCodec<core::Tree>>("trees", &M::trees)};
};

// These instantiations must follow the RecordTraits they use. For the types that the header
// declares as `extern template`, they supply the one definition other translation units link
// against; removing such a line leads to undefined references there.
template struct DeclaredCodec<core::RankerTrainingConfigMetadata>;
template struct DeclaredCodec<core::RankerModel>;
template struct DeclaredCodec<core::BoosterConfig>;
template struct DeclaredCodec<core::TrainingConfigMetadata>;
template struct DeclaredCodec<core::ModelMetadata>;
template struct DeclaredCodec<core::TrainingMetric>;
template struct DeclaredCodec<core::Model>;
template struct DeclaredCodec<core::ClassifierTrainingConfigMetadata>;
template struct DeclaredCodec<core::ClassifierModel>;

}  // namespace venlora::json

namespace venlora::core {

namespace {

// The first non-finite float of a training configuration that would not read back.
std::optional<std::string> config_fault(const TrainingConfigMetadata& t) {
  // The tests run in a fixed order and stop at the first hit, so with both `learning_rate` and
  // `min_gain` infinite the message names `learning_rate`.
  const BoosterConfig& c = t.config;
  // True for NaN and both infinities, none of which has a JSON number form.
  auto bad = [](double v) { return !std::isfinite(v); };
  auto name = [](std::string_view member) {
    return fmt::format("training configuration holds a non-finite `{}`, which cannot be saved", member);
  };
  if (bad(c.learning_rate)) return name("learning_rate");
  if (bad(c.tree.min_gain)) return name("min_gain");
  if (bad(c.tree.linear_lambda_l2)) return name("linear_lambda_l2");
  if (bad(c.tree.constant_lambda_l2)) return name("constant_lambda_l2");
  if (bad(c.tree.fuzzy_bandwidth)) return name("fuzzy_bandwidth");
  // get_if yields null for other kinds of splitter, so just the periodic ones have their period
  // tested.
  for (const auto& s : c.tree.splitters)
    if (const auto* p = std::get_if<PeriodicSplitter>(&s.value); p && bad(p->period)) return name("splitters");
  // The loss judges its own parameters through saves(), so its kinds need not be known here.
  if (!c.loss.saves()) return name("loss");
  // An empty weight list counts as good, since any_of is false on an empty range.
  auto graph_bad = [&](const CsrGraph& g) { return std::any_of(g.weights.begin(), g.weights.end(), bad); };
  // Testing `g` first lets an absent record pass and keeps the dereference valid. The strength and
  // each edge weight must be finite.
  if (const auto& g = c.graph_split_regularization; g && (bad(g->lambda) || graph_bad(g->graph)))
    return name("graph_split_regularization");
  if (const auto& g = c.graph_leaf_smoothing; g && (bad(g->lambda) || graph_bad(g->graph)))
    return name("graph_leaf_smoothing");
  return std::nullopt;
}

}  // namespace

// ---------------------------------------------------------------- whole documents

std::string training_config_compact_json(const TrainingConfigMetadata& config) { return json::to_json(config); }
std::string model_metadata_compact_json(const ModelMetadata& metadata) { return json::to_json(metadata); }
// A span has no record of its own, so the array is opened and closed by hand around the metric
// codec. An empty history gives [].
std::string training_history_compact_json(std::span<const TrainingMetric> history) {
  std::string out;
  json::Writer w(out);
  w.begin_array();
  for (const auto& m : history) json::Codec<TrainingMetric>::write(w, m);
  w.end_array();
  return out;
}
std::string model_compact_json(const Model& model) { return json::to_json(model); }
std::string model_pretty_json(const Model& model) { return json::to_json(model, json::Layout::pretty); }
// Decodes and nothing more: the version and the tree invariants are not looked at, so a caller
// that will predict runs check_model_artifact_version and validate_model_for_prediction
// afterwards, as load_model_file does.
json::JsonResult<Model> parse_model_text(std::string_view text) { return json::parse_json_text<Model>(text); }
json::JsonResult<TrainingConfigMetadata> parse_training_config_text(std::string_view text) {
  return json::parse_json_text<TrainingConfigMetadata>(text);
}
std::string classifier_training_config_compact_json(const ClassifierTrainingConfigMetadata& config) {
  return json::to_json(config);
}
std::string classifier_model_pretty_json(const ClassifierModel& model) {
  return json::to_json(model, json::Layout::pretty);
}
// As with the regressor's text, version, margin count and trees are left for the caller to check.
json::JsonResult<ClassifierModel> parse_classifier_model_text(std::string_view text) {
  return json::parse_json_text<ClassifierModel>(text);
}

// ---------------------------------------------------------------- checks

CoreResult<void> check_model_writable(const Model& model, std::size_t enclosing_levels) {
  if (!std::isfinite(model.init_prediction))
    return invalid_input("model holds a non-finite `init_prediction`, which cannot be saved");
  if (!std::isfinite(model.learning_rate))
    return invalid_input("model holds a non-finite `learning_rate`, which cannot be saved");
  // A model without a training configuration skips this step. The message from config_fault is
  // already complete and is passed on unchanged.
  if (model.training_config)
    if (auto fault = config_fault(*model.training_config)) return invalid_input(*fault);
  // The model object and its trees array enclose every tree.
  for (std::size_t i = 0; i < model.trees.size(); ++i) {
    // For a model file this passes 0 + 2 = 2, and for a weights file 1 + 2 = 3. The same tree can
    // therefore fit in one and be too deep for the other.
    auto status = check_tree_writable(model.trees[i], enclosing_levels + 2);
    // Puts the zero-based tree index before the tree's own message. This relies on the tree check
    // failing with InvalidInput, as std::get would throw for another alternative.
    if (!status) return invalid_input(fmt::format("tree {} of the model: {}", i, std::get<InvalidInput>(status.error().value).message));
  }
  return {};
}

// Each tree is held against the model's own `feature_count`. The first bad tree ends the loop, and
// a model with no trees passes.
CoreResult<void> validate_model_for_prediction(const Model& model) {
  for (std::size_t i = 0; i < model.trees.size(); ++i) {
    auto status = validate_tree_for_features(model.trees[i], model.feature_count);
    if (!status) return invalid_input(fmt::format("tree {} of the model: {}", i, std::get<InvalidInput>(status.error().value).message));
  }
  return {};
}

}  // namespace venlora::core

namespace venlora::core {

CoreResult<void> check_classifier_model_writable(const ClassifierModel& model) {
  auto bad = [](double v) { return !std::isfinite(v); };
  // These values and `class_values` below are lists, so one bad entry refuses the whole model; the
  // message gives the member but not the position.
  if (std::any_of(model.init_margins.begin(), model.init_margins.end(), bad))
    return invalid_input("classifier model holds a non-finite `init_margins` value, which cannot be saved");
  if (bad(model.learning_rate))
    return invalid_input("classifier model holds a non-finite `learning_rate`, which cannot be saved");
  if (std::any_of(model.class_values.begin(), model.class_values.end(), bad))
    return invalid_input("classifier model holds a non-finite `class_values` value, which cannot be saved");
  if (const auto& t = model.training_config) {
    const ClassifierSettings& c = t->settings;
    // The five scalars share one message that does not say which of them is at fault, unlike
    // config_fault, which names the member.
    for (double v : {c.learning_rate, c.tree.min_gain, c.tree.linear_lambda_l2, c.tree.constant_lambda_l2, c.tree.fuzzy_bandwidth})
      if (bad(v)) return invalid_input("training configuration holds a non-finite value, which cannot be saved");
    // Class weights exist just in the classifier's settings, so this test has no counterpart in
    // the other two writable checks.
    if (std::any_of(c.class_weights.begin(), c.class_weights.end(), bad))
      return invalid_input("training configuration holds a non-finite `class_weights` value, which cannot be saved");
    for (const auto& s : c.tree.splitters)
      if (const auto* p = std::get_if<PeriodicSplitter>(&s.value); p && bad(p->period))
        return invalid_input("training configuration holds a non-finite `splitters` period, which cannot be saved");
    // Leaf smoothing is the one graph record these settings hold. An absent record passes because
    // `g` is tested first.
    if (const auto& g = c.graph_leaf_smoothing;
        g && (bad(g->lambda) || std::any_of(g->graph.weights.begin(), g->graph.weights.end(), bad)))
      return invalid_input("training configuration holds a non-finite `graph_leaf_smoothing`, which cannot be saved");
  }
  // The record object, the rounds array and a round's array enclose every tree.
  for (std::size_t r = 0; r < model.trees.size(); ++r)
    for (std::size_t k = 0; k < model.trees[r].size(); ++k) {
      // The depth is a constant, not a parameter, because a classifier model is always the
      // outermost object of its file. It must grow if the record is ever wrapped in another
      // container.
      auto status = check_tree_writable(model.trees[r][k], 3);
      if (!status)
        return invalid_input(fmt::format("tree {} of round {} of the model: {}", k, r,
                                         std::get<InvalidInput>(status.error().value).message));
    }
  return {};
}

CoreResult<void> validate_classifier_model_for_prediction(const ClassifierModel& model) {
  // The expected count comes from the model itself, and both the margins and each round are
  // measured against it.
  const std::uint64_t outputs = model.output_count();
  // The margins are compared before the rounds, so a model wrong in both is reported for its
  // margins. This also applies to a model with no rounds at all.
  if (model.init_margins.size() != outputs)
    return invalid_input(fmt::format("classifier model has {} initial margins for {} outputs", model.init_margins.size(),
                                     outputs));
  for (std::size_t r = 0; r < model.trees.size(); ++r) {
    // The size of a round is tested before its trees are visited. With 3 outputs, a round 4
    // holding 2 trees stops with "round 4 of the classifier model has 2 trees for 3 outputs", even
    // if one of those trees is bad too.
    if (model.trees[r].size() != outputs)
      return invalid_input(
          fmt::format("round {} of the classifier model has {} trees for {} outputs", r, model.trees[r].size(), outputs));
    for (std::size_t k = 0; k < model.trees[r].size(); ++k) {
      // All outputs share one feature space, so trees in every position are tested against the
      // same `feature_count`.
      auto status = validate_tree_for_features(model.trees[r][k], model.feature_count);
      if (!status)
        return invalid_input(fmt::format("tree {} of round {} of the model: {}", k, r,
                                         std::get<InvalidInput>(status.error().value).message));
    }
  }
  return {};
}

}  // namespace venlora::core

namespace venlora::core {

std::string ranker_training_config_compact_json(const RankerTrainingConfigMetadata& config) {
  return json::to_json(config);
}
std::string ranker_model_pretty_json(const RankerModel& model) { return json::to_json(model, json::Layout::pretty); }
// Reads the record alone; load_ranker_model_file shows the version and tree checks that belong
// after it.
json::JsonResult<RankerModel> parse_ranker_model_text(std::string_view text) {
  return json::parse_json_text<RankerModel>(text);
}

// Follows the order of the other writable checks: the model's own floats, then the optional
// training configuration, then the trees, which take the longest to walk. The first fault found is
// returned.
CoreResult<void> check_ranker_model_writable(const RankerModel& model) {
  auto bad = [](double v) { return !std::isfinite(v); };
  if (bad(model.init_score)) return invalid_input("ranker model holds a non-finite `init_score`, which cannot be saved");
  if (bad(model.learning_rate))
    return invalid_input("ranker model holds a non-finite `learning_rate`, which cannot be saved");
  if (const auto& t = model.training_config) {
    const RankerSettings& c = t->settings;
    // The braced list copies the five settings into a temporary array, so a new float setting is
    // covered only once it is added here as well as in the classifier's list and config_fault.
    for (double v : {c.learning_rate, c.tree.min_gain, c.tree.linear_lambda_l2, c.tree.constant_lambda_l2, c.tree.fuzzy_bandwidth})
      if (bad(v)) return invalid_input("training configuration holds a non-finite value, which cannot be saved");
    for (const auto& s : c.tree.splitters)
      if (const auto* p = std::get_if<PeriodicSplitter>(&s.value); p && bad(p->period))
        return invalid_input("training configuration holds a non-finite `splitters` period, which cannot be saved");
    if (const auto& g = c.graph_leaf_smoothing;
        g && (bad(g->lambda) || std::any_of(g->graph.weights.begin(), g->graph.weights.end(), bad)))
      return invalid_input("training configuration holds a non-finite `graph_leaf_smoothing`, which cannot be saved");
  }
  // The record object and the trees array enclose every tree.
  for (std::size_t i = 0; i < model.trees.size(); ++i) {
    // Rankers have a flat tree list and no envelope, so the depth is fixed at 2, the same as a
    // regressor saved with no enclosing levels.
    auto status = check_tree_writable(model.trees[i], 2);
    if (!status)
      return invalid_input(
          fmt::format("tree {} of the model: {}", i, std::get<InvalidInput>(status.error().value).message));
  }
  return {};
}

// Only the trees need testing: `init_score` is a single value, so there is no count to compare as
// with the classifier's margins.
CoreResult<void> validate_ranker_model_for_prediction(const RankerModel& model) {
  for (std::size_t i = 0; i < model.trees.size(); ++i) {
    auto status = validate_tree_for_features(model.trees[i], model.feature_count);
    if (!status)
      return invalid_input(
          fmt::format("tree {} of the model: {}", i, std::get<InvalidInput>(status.error().value).message));
  }
  return {};
}

}  // namespace venlora::core
