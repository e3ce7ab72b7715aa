#pragma once
// The boosted ranker: Newton-step trees on a pairwise-logistic or LambdaRank
// objective over query groups, its scores and its ranking metrics.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "accelerator/routing/backend.hpp"
#include "core/booster/model.hpp"
#include "core/booster/ranker_objective.hpp"
#include "core/data/feature_schema.hpp"
#include "core/data/matrix.hpp"
#include "core/error.hpp"
#include "core/tree/graph/regularization.hpp"
#include "core/metrics/ranking.hpp"
#include "core/objectives/objective.hpp"
#include "core/tree/growth.hpp"

namespace venlora::core {

// The ranker's settings as its owner keeps them; a fit completes them with a
// backend selection.
struct RankerSettings {
  std::uint64_t n_estimators = 100;
  double learning_rate = 0.05;
  TreeGrowth tree;
  RankerObjective objective = RankerObjective::of<LambdaRankObjective>();
  std::optional<GraphLeafSmoothing> graph_leaf_smoothing;
};

struct RankerConfig {
  RankerSettings settings;
  accelerator::BackendSelection backend;
};

struct RankerTrainingConfigMetadata {
  std::optional<accelerator::BackendSelection> backend;
  RankerSettings settings;
};

struct RankerModel {
  std::uint32_t artifact_version = 1;
  std::optional<ModelMetadata> metadata;
  RankerObjective objective = RankerObjective::of<LambdaRankObjective>();
  double init_score = 0.0;
  double learning_rate = 0.0;
  std::uint64_t feature_count = 0;
  std::optional<FeatureSchema> feature_schema;
  std::optional<RankerTrainingConfigMetadata> training_config;
  std::vector<TrainingMetric> training_history;
  std::vector<Tree> trees;

  CoreResult<void> check_prediction_input(const Dataset& dataset) const;
  bool requires_sparse_sets() const;
  // The stored selection when the model has one, else the CPU.
  CoreResult<std::vector<double>> predict(const Dataset& dataset) const;
  CoreResult<std::vector<double>> predict_with_backend(const Dataset& dataset,
                                                       const accelerator::BackendSelection& selection) const;
  CoreResult<metrics::RankingMetrics> ranking_metrics(const Dataset& dataset, std::span<const double> targets,
                                                      std::span<const std::uint64_t> groups) const;
};

CoreResult<RankerConfig> resolve_ranker_backend(const RankerSettings& settings, std::optional<std::string_view> name);
Objective make_ranker_objective(RankerObjective objective);
CoreResult<RankerModel> ranker_fit(const RankerConfig& config, const Dataset& dataset, std::span<const double> targets,
                                   std::span<const std::uint64_t> groups,
                                   std::optional<std::span<const double>> sample_weight);

// Fills the Newton targets -g / h' and weights h' (h' = h floored at 1e-12).
void newton_targets_and_weights(std::span<const GradientPair> pairs, std::span<double> targets,
                                std::span<double> weights);

// Ordered pairs (rows of one group, the second strictly less relevant) at
// which the pair probabilities go to the accelerator, and how many go in one
// dispatch.
inline constexpr std::uint64_t kPairOffloadMinimum = 16384;
inline constexpr std::uint64_t kPairOffloadChunk = 1u << 18;

// The ordered pairs of the groups, saturating at the largest u64.
std::uint64_t count_ranking_pairs(std::span<const double> targets, std::span<const std::uint64_t> groups);
// Nothing when the work stays on the CPU; otherwise the gradients formed from
// probabilities computed by the selected back end, dispatched in chunks of
// `chunk` pairs.
CoreResult<std::optional<std::vector<GradientPair>>> accelerated_pair_gradients(
    RankerObjective objective, std::span<const double> targets, std::span<const double> scores,
    std::span<const double> weights, std::span<const std::uint64_t> groups,
    const accelerator::BackendSelection& selection, std::uint64_t chunk = kPairOffloadChunk);

// The first element of each output row, widened.
std::vector<double> first_outputs_to_scores(const std::vector<std::vector<float>>& rows);

}  // namespace venlora::core
