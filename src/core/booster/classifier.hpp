#pragma once
// The boosted classifier: gradient boosting on binary or multiclass log-loss
// with one tree per output per round, class weights and optional graph leaf
// smoothing; and its margins, probabilities and labels.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "accelerator/routing/backend.hpp"
#include "core/booster/classifier_objective.hpp"
#include "core/booster/config.hpp"
#include "core/booster/model.hpp"
#include "core/data/feature_schema.hpp"
#include "core/data/matrix.hpp"
#include "core/error.hpp"
#include "core/tree/graph/regularization.hpp"
#include "core/objectives/objective.hpp"

namespace venlora::core {

// The classifier's settings as its owner keeps them; a fit completes them
// with a backend selection.
struct ClassifierSettings {
  std::uint64_t n_estimators = 100;
  double learning_rate = 0.05;
  TreeGrowth tree;
  ClassifierObjective objective = ClassifierObjective::of<BinaryLogLossObjective>();
  std::uint64_t class_count = 2;
  std::vector<double> class_weights;
  std::optional<GraphLeafSmoothing> graph_leaf_smoothing;
};

struct ClassifierConfig {
  ClassifierSettings settings;
  accelerator::BackendSelection backend;
};

// A copy of the settings with the resolved class count, and the selection.
struct ClassifierTrainingConfigMetadata {
  std::optional<accelerator::BackendSelection> backend;
  ClassifierSettings settings;
};

struct ClassifierModel {
  std::uint32_t artifact_version = 1;
  std::optional<ModelMetadata> metadata;
  ClassifierObjective objective = ClassifierObjective::of<BinaryLogLossObjective>();
  std::vector<double> init_margins;
  double learning_rate = 0.0;
  std::uint64_t feature_count = 0;
  std::optional<FeatureSchema> feature_schema;
  std::vector<double> class_values;
  std::optional<ClassifierTrainingConfigMetadata> training_config;
  std::vector<TrainingMetric> training_history;
  std::vector<std::vector<Tree>> trees;  // rounds of one tree per output

  // Margins per row: 1 for binary log-loss, one per class otherwise.
  std::uint64_t output_count() const;
  CoreResult<void> check_prediction_input(const Dataset& dataset) const;
  std::vector<double> cpu_margin_row(const Dataset& dataset, std::uint64_t row) const;
  CoreResult<std::vector<std::vector<double>>> predict_margins_with_selection(
      const Dataset& dataset, const accelerator::BackendSelection& selection) const;
  CoreResult<std::vector<std::vector<double>>> predict_proba_with_selection(
      const Dataset& dataset, const accelerator::BackendSelection& selection) const;
  CoreResult<std::vector<std::vector<double>>> predict_proba_on_backend(const Dataset& dataset,
                                                                       std::optional<std::string_view> name) const;
  // The stored selection when the model has one, else the CPU.
  CoreResult<std::vector<std::vector<double>>> predict_proba(const Dataset& dataset) const;
  CoreResult<std::vector<std::vector<double>>> decision_function(const Dataset& dataset) const;
  CoreResult<std::vector<double>> predict(const Dataset& dataset) const;
};

// Classes and margin cells beyond which a fit refuses to allocate its margin
// matrix: a stray label of 1e9 must not ask for a billion classes.
inline constexpr std::uint64_t kMaxClassifierClasses = 65536;
inline constexpr std::uint64_t kMaxClassifierMarginCells = std::uint64_t{1} << 28;

CoreResult<ClassifierConfig> resolve_classifier_backend(const ClassifierSettings& settings,
                                                        std::optional<std::string_view> name);
CoreResult<Objective> make_classifier_objective(ClassifierObjective objective, std::uint64_t class_count);
std::vector<double> effective_sample_weights(std::span<const double> sample_weights, std::span<const double> y,
                                             std::span<const double> class_weights);
CoreResult<ClassifierModel> classifier_fit(const ClassifierConfig& config, const Dataset& dataset,
                                           std::span<const double> y,
                                           std::optional<std::span<const double>> sample_weight);

// The (T + 1) x K single-precision contributions of one row: the initial
// margins, then learning_rate times each tree's output, round by round.
std::vector<float> classifier_row_contributions(const ClassifierModel& model, const Dataset& dataset,
                                                std::uint64_t row);
std::vector<double> classifier_probability_row(OutputTransform transform, std::span<const double> margins);

}  // namespace venlora::core
