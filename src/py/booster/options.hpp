#pragma once
// The boosting options of the model constructors: names into the core's
// option values, and the numeric and graph arguments checked in fixed order.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/booster/classifier_objective.hpp"
#include "core/booster/ranker_objective.hpp"
#include "core/tree/graph/regularization.hpp"
#include "core/loss/loss.hpp"
#include "core/tree/growth.hpp"
#include "py/runtime/runtime.hpp"

namespace venlora::py {

PyResult<core::LossConfig> parse_loss(const std::string& name, double quantile_alpha, double huber_delta,
                                      double log_offset);
PyResult<std::vector<core::SplitterKind>> parse_splitters(const std::vector<std::string>& names);
std::vector<std::string> default_splitters();
PyResult<core::LeafPredictorKind> parse_leaf_predictor(const std::string& name);
PyResult<core::FuzzyKernel> parse_fuzzy_kernel(const std::string& name);
PyResult<core::RankerObjective> parse_ranking_objective(const std::string& name);
PyResult<core::ClassifierObjective> parse_classification_objective(const std::string& name, std::uint64_t class_count);

struct BoosterParams {
  std::uint64_t n_estimators;
  double learning_rate;
  std::uint64_t min_samples_leaf;
  double min_gain;
  double l2_regularization;
  double constant_l2_regularization;
  double fuzzy_bandwidth;
  double quantile_alpha = 0.5;
  double huber_delta = 1.0;
  double log_offset = 1.0;
};
PyResult<void> validate_booster_params(const BoosterParams& p);

struct GraphArguments {
  std::optional<std::vector<std::uint64_t>> indptr;
  std::optional<std::vector<std::uint64_t>> indices;
  std::optional<std::vector<double>> weights;
  double smoothing = 0.0;
  std::uint64_t iterations = 4;
};
// The graph leaf smoothing the graph options describe, checked in order; none
// when no graph is given.
PyResult<std::optional<core::GraphLeafSmoothing>> graph_leaf_smoothing(const GraphArguments& g);

// The canonical names written back for loaded models.
std::string format_splitter(const core::SplitterKind& kind);

}  // namespace venlora::py
