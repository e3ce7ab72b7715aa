#pragma once
// The training configuration of a boosted regressor, its checks against a data
// set and its resolution to a compute backend.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "accelerator/routing/backend.hpp"
#include "core/error.hpp"
#include "core/tree/graph/regularization.hpp"
#include "core/loss/loss.hpp"
#include "core/tree/growth.hpp"
#include "support/json/value.hpp"

namespace venlora::core {

struct ResolvedBoosterConfig;

struct BoosterConfig {
  std::uint64_t n_estimators = 100;
  double learning_rate = 0.05;
  TreeGrowth tree;
  LossConfig loss{L2Loss{}};
  std::vector<std::int8_t> monotonic_constraints;
  std::vector<std::vector<std::uint64_t>> interaction_constraints;
  std::optional<GraphSplitRegularization> graph_split_regularization;
  std::optional<GraphLeafSmoothing> graph_leaf_smoothing;

  static BoosterConfig defaults() { return {}; }

  // Pairs a copy of the configuration with a backend that implements every
  // accelerator operation the fit may use.
  CoreResult<ResolvedBoosterConfig> resolve_backend(std::optional<std::string_view> name) const;

  // The in-memory JSON value kept in forecaster metadata.
  json::Value to_json_value() const;
};

struct ResolvedBoosterConfig {
  BoosterConfig config;
  accelerator::BackendSelection backend;
};

// Whether the trees fit a linear model in each leaf.
inline bool has_linear_leaves(const BoosterConfig& config) {
  return config.tree.leaf_predictor == LeafPredictorKind::Linear;
}

// The accelerator operations a boosted regression fit may use.
std::vector<accelerator::AcceleratorOperation> booster_operations(const BoosterConfig& config);

// C1: the learning rate must be finite (zero and negatives pass here).
CoreResult<void> check_learning_rate(const BoosterConfig& config);

// C2 to C20, in order, against a data set of `rows` rows, `dense_columns`
// dense and `sparse_columns` sparse-set columns.
CoreResult<void> check_booster_config(const BoosterConfig& config, std::uint64_t rows, std::uint64_t dense_columns,
                                      std::uint64_t sparse_columns);

// JSON values of the configuration's enumerations and of the per-series
// standard scaler of the forecasting target transform.
json::Value splitter_json_value(const SplitterKind& splitter);
json::Value fuzzy_kernel_json_value(FuzzyKernel kernel);
json::Value loss_json_value(const LossConfig& loss);
json::Value scaler_json_value(double mean, double scale);

}  // namespace venlora::core
