#pragma once
// Prediction engines of boosted tree ensembles: the per-row walk, the
// tree-major matrix walk, stumps, the flat pre-order form, contribution rows
// and class margins. The fitted model records hand their fields in as views.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/data/matrix.hpp"
#include "core/error.hpp"
#include "core/tree/node.hpp"
#include "core/tree/prediction_transform.hpp"

namespace venlora::core {

// The summed quantity of a regressor or ranker: init + learning_rate * trees.
struct EnsembleView {
  double init_prediction = 0.0;
  double learning_rate = 1.0;
  std::uint64_t feature_count = 0;
  PredictionTransform prediction_transform = PredictionTransform::Identity;
  std::span<const Tree> trees;
};

struct FlatNode {
  std::uint64_t feature = 0;
  double threshold = 0.0;
  std::uint64_t left = 0;
  std::uint64_t right = 0;
  double value = 0.0;
  bool is_leaf = false;
};

// The walking form of a flat tree: 16 bytes a node, the left child right
// after its parent (pre-order), the right child by index. A leaf sends every
// row to itself (its threshold is NaN, so no value is at most it), which lets
// a walk take the same number of steps for every row, without branches.
struct CompactNode {
  double threshold = 0.0;
  std::uint32_t feature = 0;
  std::uint32_t right = 0;
};

// The level form of a shallow tree: padded to a complete binary tree of its
// depth, nodes in breadth-first order, so node i's children are 2i + 1 and
// 2i + 2 and a walk needs no child indices. A padding node below a leaf sends
// every finite value left (its threshold is +inf), so the leaf's value sits at
// the leftmost leaf slot below it.
struct LevelNode {
  double threshold = 0.0;
  std::uint32_t feature = 0;
};

struct FlatEnsemble {
  std::vector<std::vector<FlatNode>> trees;
  double init_prediction = 0.0;
  double learning_rate = 1.0;
  PredictionTransform prediction_transform = PredictionTransform::Identity;

  // Derived from `trees` by build_flat_ensemble: every tree's compact nodes
  // one after another, each node's leaf value times the learning rate, where
  // each tree starts, how many steps reach its deepest leaf, and the largest
  // feature index read.
  std::vector<CompactNode> nodes;
  std::vector<double> scaled_values;
  std::vector<std::uint64_t> tree_start;
  std::vector<std::uint32_t> tree_depth;
  std::uint64_t max_feature = 0;
  // Trees of at most kMaxLevelDepth levels also get their level form: where
  // its nodes start in level_nodes and its 2^depth leaf values (times the
  // learning rate) in level_values; kNoLevelForm for deeper trees.
  static constexpr std::uint32_t kMaxLevelDepth = 8;
  static constexpr std::uint64_t kNoLevelForm = ~std::uint64_t{0};
  std::vector<LevelNode> level_nodes;
  std::vector<double> level_values;
  std::vector<std::uint64_t> level_node_start;
  std::vector<std::uint64_t> level_value_start;

  // Inputs must be validated (finite values, matching shape) by the caller.
  std::vector<double> predict(std::uint64_t rows, std::uint64_t cols, std::span<const double> values) const;
};

struct Stump {
  std::uint64_t feature = 0;
  double threshold = 0.0;
  double left_value = 0.0;
  double right_value = 0.0;
  bool missing_goes_left = true;
};

double apply_transform(PredictionTransform transform, double raw);
bool requires_sparse_sets(std::span<const Tree> trees);
// The sparse-set columns a prediction must be given: one more than the
// largest column a list-valued split reads, 0 without such a split.
std::uint64_t sparse_columns_read(std::span<const Tree> trees);

CoreResult<std::vector<double>> predict_dataset(const EnsembleView& model, const Dataset& dataset);
CoreResult<double> predict_dataset_row(const EnsembleView& model, const Dataset& dataset, std::uint64_t row);
CoreResult<std::vector<std::vector<double>>> predict_contributions(const EnsembleView& model, const Dataset& dataset);
CoreResult<std::vector<double>> row_contributions(const EnsembleView& model, const Dataset& dataset, std::uint64_t row);

CoreResult<void> validate_matrix(const EnsembleView& model, std::uint64_t rows, std::uint64_t cols,
                                 std::span<const double> values);
CoreResult<std::vector<double>> predict_matrix(const EnsembleView& model, const MatrixView& matrix);
CoreResult<std::vector<std::vector<double>>> predict_contributions_matrix(const EnsembleView& model,
                                                                          const MatrixView& matrix);

std::optional<FlatEnsemble> build_flat_ensemble(const EnsembleView& model);
std::optional<Stump> as_stump(const Tree& tree);

// Classifier margins: one tree per class in every round.
struct ClassifierView {
  std::span<const double> init_margins;
  double learning_rate = 1.0;
  std::uint64_t feature_count = 0;
  std::span<const std::vector<Tree>> rounds;
};

// The column count, then at least the sparse-set columns the trees read.
CoreResult<void> check_prediction_input(std::uint64_t feature_count, std::span<const Tree> trees, std::uint64_t n_cols,
                                        std::uint64_t sparse_columns);
CoreResult<void> check_prediction_input(const ClassifierView& model, std::uint64_t n_cols,
                                        std::uint64_t sparse_columns);
CoreResult<std::vector<std::vector<double>>> decision_margins(const ClassifierView& model, const Dataset& dataset);
// Mode 0: margins unchanged; 1: binary logistic; 2: softmax.
std::vector<double> class_probabilities_of_row(int mode, std::span<const double> margins);

// Ranker scores: init + learning_rate * trees, without a transform.
CoreResult<std::vector<double>> ranker_scores(const EnsembleView& model, const Dataset& dataset);

}  // namespace venlora::core
