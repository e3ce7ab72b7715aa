#pragma once
// Records shared by the fitted boosted models: metadata, training history and
// the per-row sample weights of a fit.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/data/sample_weights.hpp"
#include "core/error.hpp"
#include "core/tree/node.hpp"
#include "support/json/value.hpp"

namespace venlora::core {

struct ModelMetadata {
  std::string library_name;
  std::string library_version;
  std::optional<std::string> description;

  // No names and no description: left out of a saved model.
  bool empty() const { return library_name.empty() && library_version.empty() && !description; }
};

// The metadata of every newly fitted model.
ModelMetadata default_model_metadata();

// The in-memory JSON value; an absent description leaves its member out.
json::Value model_metadata_json_value(const ModelMetadata& metadata);

struct TrainingMetric {
  std::uint64_t iteration = 0;
  std::string name;
  double value = 0.0;
};

inline void push_tree(std::vector<Tree>& trees, Tree tree) { trees.push_back(std::move(tree)); }
inline void push_iteration_trees(std::vector<std::vector<Tree>>& rounds, std::vector<Tree> trees) {
  rounds.push_back(std::move(trees));
}
inline void push_training_metric(std::vector<TrainingMetric>& history, TrainingMetric metric) {
  history.push_back(std::move(metric));
}

// Room reserved up front for one entry per round, bounded so that an absurd
// round count grows as needed instead of failing the reservation.
inline constexpr std::uint64_t kMaxReservedRounds = 1u << 16;

}  // namespace venlora::core
