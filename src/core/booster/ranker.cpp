/*
 * Fits a boosted ranking model and scores datasets with it. ranker_fit validates its input, finds
 * the starting score and hands over to fit_iterations, where each round turns pair gradients into
 * Newton targets, grows a tree on them, adds its scaled outputs to the running scores and records
 * ranking metrics. The backend chosen by resolve_ranker_backend is stored in the model, where
 * predict later picks it up; predict_with_backend then sums on the CPU or in a dense layer. Leaves
 * hold unscaled values, and the learning rate is applied wherever scores are formed.
 */
#include "core/booster/ranker.hpp"

#include <cmath>
#include <new>
#include <type_traits>
#include <variant>

#include <fmt/format.h>

#include "accelerator/cpu/operations.hpp"
#include "core/booster/leaf_smoothing.hpp"
#include "core/data/sample_weights.hpp"
#include "core/objectives/ranking.hpp"
#include "core/tree/build.hpp"
#include "core/tree/growth_checks.hpp"
#include "core/tree/histogram/histogram.hpp"
#include "core/tree/predict.hpp"
#include "support/cancel.hpp"
#include "support/parallel.hpp"

namespace venlora::core {

namespace {

// The list follows the settings, and resolve_ranker_backend asks for a backend that covers all of
// it. CsrDiffusion is requested only with graph smoothing, so fits without smoothing do not depend
// on it.
std::vector<accelerator::AcceleratorOperation> ranker_operations(const RankerSettings& s) {
  using Op = accelerator::AcceleratorOperation;
  std::vector<Op> ops{Op::Dense, Op::PairScoring};
  if (s.graph_leaf_smoothing) ops.push_back(Op::CsrDiffusion);
  return ops;
}

CoreResult<void> validate_ranker_settings(const RankerSettings& s, const Dataset& dataset) {
  if (auto e = boosting_growth_error(s.n_estimators, s.learning_rate, s.tree, GrowthNames::Record))
    return invalid_input(std::move(*e));
  for (auto f : s.tree.linear_leaf_features)
    if (f >= dataset.n_cols()) return invalid_input("linear_leaf_features contains an out-of-range feature index");
  if (s.graph_leaf_smoothing) {
    VL_CHECK(GraphLeafSmoothing::validate(*s.graph_leaf_smoothing, dataset.n_rows()));
    if (s.tree.leaf_predictor == LeafPredictorKind::Linear)
      return invalid_input("graph_leaf_smoothing requires constant leaves");
    if (s.tree.fuzzy) return invalid_input("graph_leaf_smoothing requires hard routing");
  }
  return {};
}

// The running scores in `predictions` tie the rounds together: the gradients read them, and the
// new tree changes them. A failure or cancellation in a round discards the model built so far.
CoreResult<RankerModel> fit_iterations(const RankerConfig& config, const Dataset& dataset, std::span<const double> y,
                                       std::span<const std::uint64_t> groups, const std::vector<double>& weights,
                                       double init_score) {
  const RankerSettings& s = config.settings;
  const std::uint64_t n = dataset.n_rows();
  const Objective objective = make_ranker_objective(s.objective);

  RankerModel model;
  model.artifact_version = 1;
  model.metadata = default_model_metadata();
  model.objective = s.objective;
  model.init_score = init_score;
  model.learning_rate = s.learning_rate;
  model.feature_count = dataset.n_cols();
  model.feature_schema = FeatureSchema::for_dataset(dataset);
  // The cap keeps a large n_estimators from claiming memory before a single tree exists; beyond it
  // the vector grows as usual.
  const std::uint64_t reserve = std::min(s.n_estimators, kMaxReservedRounds);
  model.trees.reserve(reserve);

  TreeConfig tree_config;
  tree_config.tree = s.tree;
  // With squared loss, target -g/h and weight h, a leaf's weighted mean is -sum(g) / sum(h), the
  // Newton step. Rows with g = 0.5, h = 0.25 and g = -0.1, h = 0.05 have targets -2 and 2, and
  // their weighted mean is -0.4 / 0.3, about -1.33.
  tree_config.loss = LossConfig{L2Loss{}};
  const SplitSearchContext context = prepare_split_search(dataset, tree_config.tree.splitters);
  std::vector<double> predictions(n, init_score);
  std::vector<double> targets(n), newton_weights(n), outputs(n);
  const std::span<const double> w(weights);
  // Each row's output is its leaf's value, known from the partition.
  const bool leaf_outputs = training_predictions_match_walks(tree_config, dataset) && !s.graph_leaf_smoothing;

  for (std::uint64_t round = 0; round < s.n_estimators; ++round) {
    if (cancel::requested()) return invalid_input(cancel::kCancelledMessage);
    // An empty optional means that the CPU objective computes the gradients; an error ends the fit
    // without falling back.
    auto accelerated = VL_TRY(accelerated_pair_gradients(s.objective, y, predictions, w, groups, config.backend));
    std::vector<GradientPair> pairs;
    if (accelerated) {
      pairs = std::move(*accelerated);
    } else {
      auto cpu = objective.gradients(y, predictions, w, groups);
      if (!cpu) return invalid_input(cpu.error());
      pairs = std::move(*cpu);
    }
    newton_targets_and_weights(pairs, targets, newton_weights);
    Tree tree;
    if (leaf_outputs) {
      auto grown = build_tree_with_predictions(tree_config, dataset, targets, newton_weights, context);
      tree = std::move(grown.first);
      outputs = std::move(grown.second);
      parallel::parallel_for(
          0, n, [&](std::size_t i) { predictions[i] = predictions[i] + outputs[i] * s.learning_rate; }, 4096);
    } else {
      tree = build_tree(tree_config, dataset, targets, newton_weights, context);
      // Smoothing changes leaf values after the tree is grown, so it has to precede the score
      // update: the metrics and the next round's gradients must reflect the leaves the model
      // keeps. This is also why the outputs known from the partition are not used with smoothing.
      if (s.graph_leaf_smoothing)
        VL_CHECK(
            smooth_tree_leaves_over_graph(tree.root, dataset, *s.graph_leaf_smoothing, config.backend, tree_config));
      parallel::parallel_for(
          0, n,
          [&](std::size_t i) {
            outputs[i] = tree.root.predict_dataset_row(dataset, i);
            predictions[i] = predictions[i] + outputs[i] * s.learning_rate;
          },
          1024);
    }
    model.trees.push_back(std::move(tree));
    // Measured after the update, so iteration 1 already includes the first tree.
    const auto m = VL_TRY(metrics::compute_ranking_metrics(y, predictions, groups));
    const std::uint64_t iteration = round + 1;
    push_training_metric(model.training_history, TrainingMetric{iteration, "train/ndcg", m.ndcg});
    push_training_metric(model.training_history, TrainingMetric{iteration, "train/map", m.map});
    push_training_metric(model.training_history, TrainingMetric{iteration, "train/mrr", m.mrr});
  }
  model.training_config = RankerTrainingConfigMetadata{config.backend, s};
  // Weights whose products overflow leave non-finite leaves or scores: refused
  // here as the regressor and the classifier refuse them, rather than a model
  // that scores wrongly and cannot be saved.
  bool scores_finite = std::isfinite(init_score);
  for (std::size_t i = 0; scores_finite && i < predictions.size(); ++i) scores_finite = std::isfinite(predictions[i]);
  VL_CHECK(check_fitted_values_finite(scores_finite, model.trees));
  return model;
}

}  // namespace

// The selection fits these settings alone: turning on graph smoothing afterwards needs a new call,
// as CsrDiffusion was not asked for.
CoreResult<RankerConfig> resolve_ranker_backend(const RankerSettings& settings, std::optional<std::string_view> name) {
  auto selection = accelerator::select_backend_for_operations(name, ranker_operations(settings));
  if (!selection) return invalid_input(selection.error().display());
  return RankerConfig{settings, std::move(*selection)};
}

Objective make_ranker_objective(RankerObjective objective) {
  // Each alternative of `kind` is a std::type_identity, so the visitor receives a type and not a
  // value, and builds the objective from a default O. A new alternative needs no change here as
  // long as Objective can be made from it.
  return std::visit([]<class O>(std::type_identity<O>) { return Objective{O{}}; }, objective.kind);
}

void newton_targets_and_weights(std::span<const GradientPair> pairs, std::span<double> targets,
                                std::span<double> weights) {
  VL_ASSERT(targets.size() == pairs.size() && weights.size() == pairs.size(), "one Newton step per row");
  parallel::parallel_for(
      0, pairs.size(),
      [&](std::size_t i) {
        // The floor avoids a division by zero and keeps weights positive, while target x weight
        // stays -gradient. Gradient 0.3 with hessian 0 gives target -3e11 and weight 1e-12, whose
        // product is -0.3.
        const double h = pairs[i].hessian > 1e-12 ? pairs[i].hessian : 1e-12;  // NaN takes the floor too
        targets[i] = -pairs[i].gradient / h;
        weights[i] = h;
      },
      4096);
}

CoreResult<RankerModel> ranker_fit(const RankerConfig& config, const Dataset& dataset, std::span<const double> y,
                                   std::span<const std::uint64_t> groups,
                                   std::optional<std::span<const double>> sample_weight) {
  VL_CHECK(validate_ranker_settings(config.settings, dataset));
  if (y.size() != dataset.n_rows()) return invalid_input("X row count must match y length");
  VL_CHECK(metrics::validate_ranking_targets(y));
  VL_CHECK(metrics::validate_ranking_groups(groups, y.size()));
  auto weights = VL_TRY(resolve_sample_weights(sample_weight, dataset.n_rows()));
  VL_CHECK(check_sample_weight_sum(weights));
  const Objective objective = make_ranker_objective(config.settings.objective);
  auto init = objective.initial_raw_predictions(y, std::span<const double>(weights));
  if (!init) return invalid_input(init.error());
  try {
    return fit_iterations(config, dataset, y, groups, weights, init->front());
  } catch (const std::bad_alloc&) {
    return invalid_input(
        fmt::format("ranker fit could not allocate its working memory for {} rows", dataset.n_rows()));
  }
}

// ---- prediction ------------------------------------------------------------

CoreResult<void> RankerModel::check_prediction_input(const Dataset& dataset) const {
  // The core:: prefix is needed: inside the class, the unqualified name finds the member itself,
  // which hides the free function.
  return core::check_prediction_input(feature_count, trees, dataset.n_cols(), dataset.n_sparse_sets());
}

bool RankerModel::requires_sparse_sets() const { return core::requires_sparse_sets(trees); }

CoreResult<std::vector<double>> RankerModel::predict(const Dataset& dataset) const {
  if (training_config && training_config->backend) return predict_with_backend(dataset, *training_config->backend);
  EnsembleView view{init_score, learning_rate, feature_count, PredictionTransform::Identity, trees};
  return ranker_scores(view, dataset);
}

std::vector<double> first_outputs_to_scores(const std::vector<std::vector<float>>& rows) {
  std::vector<double> out(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    VL_ASSERT(!rows[i].empty(), "a dense layer output row has one element");
    out[i] = static_cast<double>(rows[i].front());
  }
  return out;
}

CoreResult<std::vector<double>> RankerModel::predict_with_backend(const Dataset& dataset,
                                                                  const accelerator::BackendSelection& selection) const {
  const std::uint64_t n = dataset.n_rows();
  const std::uint64_t width = trees.size() + 1;
  // Compares width with the minimum divided by n, rounded up, which equals testing width x n
  // without a product that could overflow. If the minimum were 1000, 300 rows would give 1299 /
  // 300 = 4: width 4 makes 1200 cells and passes, width 3 makes 900 and does not. Zero rows are
  // split off to avoid dividing by zero.
  const bool offload = selection.selected != "cpu" && !trees.empty() &&
                       (n == 0 ? false : width >= (kPairOffloadMinimum + n - 1) / n);
  if (!offload) {
    EnsembleView view{init_score, learning_rate, feature_count, PredictionTransform::Identity, trees};
    return ranker_scores(view, dataset);
  }
  // The offload makes the same column and sparse-set checks as the CPU path.
  VL_CHECK(check_prediction_input(dataset));
  std::vector<std::vector<float>> rows(n);
  parallel::parallel_for(
      0, n,
      [&](std::size_t r) {
        std::vector<float>& row = rows[r];
        row.reserve(width);
        // Column 0 carries the initial score and each later column the scaled output of one tree,
        // so a row's sum is its full score. With initial score 0.5, learning rate 0.1 and outputs
        // 2 and -1, the row 0.5, 0.2, -0.1 sums to 0.6.
        row.push_back(static_cast<float>(init_score));
        for (const Tree& t : trees) row.push_back(static_cast<float>(learning_rate * t.root.predict_dataset_row(dataset, r)));
      },
      256);
  std::vector<float> ones(width, 1.0f);
  std::vector<float> bias(1, 0.0f);
  auto result = accelerator::run_dense_layer(selection, rows, ones, bias);
  if (!result) return invalid_input(result.error().display());
  return first_outputs_to_scores(*result);
}

CoreResult<metrics::RankingMetrics> RankerModel::ranking_metrics(const Dataset& dataset, std::span<const double> targets,
                                                                 std::span<const std::uint64_t> groups) const {
  // Scoring through predict means that the backend recorded in the model is used here too.
  const auto scores = VL_TRY(predict(dataset));
  return metrics::compute_ranking_metrics(targets, scores, groups);
}

}  // namespace venlora::core
