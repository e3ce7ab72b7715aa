#pragma once
// The boosted-tree head of the five standalone regressors: its settings and
// their checks, the feature rows built from embeddings (dense columns first),
// and fit and prediction through the boosting core. The regressors decide
// where each step sits in their own fit and predict.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "accelerator/routing/backend.hpp"
#include "core/booster/config.hpp"
#include "core/booster/fit.hpp"
#include "core/error.hpp"
#include "neural/artifact/table.hpp"
#include "neural/error.hpp"

namespace venlora::neural::standalone {

// The splitter the head always uses: an axis histogram of this many bins.
inline constexpr std::uint64_t kHeadHistogramBins = 256;

struct StandaloneBoosterConfig {
  std::uint64_t n_estimators = 80;
  double learning_rate = 0.07;
  std::uint64_t max_depth = 4;
  std::uint64_t min_samples_leaf = 2;
  double min_gain = 0.0;
  // Resolved only when the head is fitted.
  std::string backend = accelerator::default_backend_name();

  // The positivity checks every regressor constructor runs, first failure
  // reported; min_gain and backend are not examined.
  NeuralStatus validate() const;
  // The default booster configuration with the five settings and a single
  // 256-bin axis-histogram splitter.
  core::BoosterConfig to_booster_config() const;

  bool operator==(const StandaloneBoosterConfig&) const = default;
};

inline NeuralStatus validate_standalone_booster_config(const StandaloneBoosterConfig& c) { return c.validate(); }
inline core::BoosterConfig booster_config_from_standalone(const StandaloneBoosterConfig& c) {
  return c.to_booster_config();
}

// A core error as the caller sees it: an invalid argument carrying the core's
// display text ("invalid input: ...").
NeuralError neural_error_from_core(const core::CoreError& error);

using FeatureRows = std::vector<std::vector<double>>;
using DenseRows = std::optional<std::vector<std::vector<double>>>;
using EmbeddingRows = std::vector<std::vector<float>>;

// Not empty, then every value finite.
NeuralStatus check_regression_target(std::span<const double> target);

// Row i: dense[i], then the embedding of row_nodes[i]; with row targets also
// the embedding of row_targets[i], their absolute difference and their
// product (both in 32-bit, then widened). Built in parallel over the rows on
// the current pool; the smallest failing row's error is reported.
NeuralResult<FeatureRows> build_graph_feature_rows(const EmbeddingRows& embeddings,
                                                   std::span<const std::uint64_t> row_nodes,
                                                   const std::optional<std::vector<std::uint64_t>>& row_targets,
                                                   const DenseRows& dense);
inline NeuralResult<FeatureRows> build_standalone_feature_rows(
    const EmbeddingRows& embeddings, std::span<const std::uint64_t> row_nodes,
    const std::optional<std::vector<std::uint64_t>>& row_targets, const DenseRows& dense) {
  return build_graph_feature_rows(embeddings, row_nodes, row_targets, dense);
}

// Row i: dense[i], then the table's vector for ids[i] (its fallback for an id
// it does not hold).
NeuralResult<FeatureRows> build_embedding_feature_rows(const EmbeddingTable& table, std::span<const std::uint64_t> ids,
                                                       const DenseRows& dense);

// The width of the first dense row (0 without rows); every row must share it.
NeuralResult<std::uint64_t> dense_feature_width(const DenseRows& dense);
inline NeuralResult<std::uint64_t> dense_width_of(const DenseRows& dense) { return dense_feature_width(dense); }

// The dense checks of a prediction: consistent rows, then the fitted width.
NeuralStatus check_prediction_dense(const DenseRows& dense, std::uint64_t fitted_width);

// The row checks of the core, the backend text resolved, then the fit.
NeuralResult<core::Model> fit_booster_head(const StandaloneBoosterConfig& settings, FeatureRows rows,
                                           std::span<const double> target);
NeuralResult<std::vector<double>> predict_booster_head(const core::Model& model, FeatureRows rows);

}  // namespace venlora::neural::standalone
