#pragma once
// The boosting fit driver of the regressor: round-by-round gradient boosting
// on the pseudo-residuals of a regression loss.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "accelerator/routing/backend.hpp"
#include "core/booster/config.hpp"
#include "core/booster/model.hpp"
#include "core/data/feature_schema.hpp"
#include "core/data/matrix.hpp"
#include "core/tree/config.hpp"
#include "core/error.hpp"
#include "core/tree/predict.hpp"
#include "core/tree/prediction_transform.hpp"

namespace venlora::core {

// The configuration that produced a model; `config.splitters` is the resolved
// list, so it never holds Auto.
struct TrainingConfigMetadata {
  std::optional<accelerator::BackendSelection> backend;
  BoosterConfig config;
};

struct Model {
  std::uint32_t artifact_version = 1;
  // Absent for a model read from a file where the member is null or missing.
  std::optional<ModelMetadata> metadata;
  double init_prediction = 0.0;
  double learning_rate = 0.0;
  std::uint64_t feature_count = 0;
  std::optional<FeatureSchema> feature_schema;
  std::optional<std::string> target_name;
  // Absent for a model read from a file that did not record it.
  std::optional<TrainingConfigMetadata> training_config;
  std::vector<TrainingMetric> training_history;
  PredictionTransform prediction_transform = PredictionTransform::Identity;
  std::vector<Tree> trees;

  // The fields the prediction engines read; valid while the model lives.
  EnsembleView ensemble_view() const {
    return {init_prediction, learning_rate, feature_count, prediction_transform, trees};
  }
};

// Rows below which Auto stays an exact axis search.
inline constexpr std::uint64_t kAutoHistogramMinRows = 2048;
inline constexpr std::uint64_t kAutoHistogramBins = 512;

// The splitter list with every Auto replaced for this fit.
std::vector<SplitterKind> resolve_auto_splitters(const BoosterConfig& config, std::uint64_t rows);

// The tree-growth settings a regression fit hands to every tree build.
TreeConfig tree_config_for(const BoosterConfig& config, std::vector<SplitterKind> splitters);

CoreResult<Model> booster_fit(const ResolvedBoosterConfig& resolved, const Dataset& dataset,
                              std::span<const double> y, std::optional<std::span<const double>> sample_weight);

}  // namespace venlora::core
