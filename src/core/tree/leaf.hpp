#pragma once
// Leaf values, node losses, the interaction test and the explicit evaluation
// of one candidate split.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/data/matrix.hpp"
#include "core/tree/config.hpp"
#include "core/tree/histogram/histogram.hpp"

namespace venlora::core {

double leaf_value(const TreeConfig& config, std::span<const double> targets, std::span<const double> weights,
                  std::span<const std::uint64_t> rows, const NodeStatistics& statistics = std::nullopt);
double leaf_loss(const TreeConfig& config, std::span<const double> targets, std::span<const double> weights,
                 std::span<const std::uint64_t> rows, double value);
double node_loss(const TreeConfig& config, std::span<const double> targets, std::span<const double> weights,
                 std::span<const std::uint64_t> rows);

// Feature ids of a split; sparse lists count after the dense columns.
std::vector<std::uint64_t> split_features(const Split& split, std::uint64_t n_cols);
bool split_features_allowed(const TreeConfig& config, std::span<const std::uint64_t> path_features,
                            std::span<const std::uint64_t> candidate_features);

std::optional<SplitCandidate> evaluate_split(const TreeConfig& config, Split split, const Dataset& dataset,
                                             std::span<const double> targets, std::span<const double> weights,
                                             std::span<const std::uint64_t> rows, double parent_loss);

struct LeafContext {
  const NodeStatistics& statistics;
  const Histogram* histogram;
  const SplitSearchContext* search;
  std::span<const std::uint64_t> rows;
  std::span<const double> targets;
  std::span<const double> weights;
  const TreeConfig& config;
  double lower;
  double upper;
  const Dataset& dataset;
};

// The statistics a node's leaf uses: handed down, from its histogram, or one pass.
BinStats node_statistics(const LeafContext& context);

Node build_leaf(const LeafContext& context, std::span<double> row_predictions);

}  // namespace venlora::core
