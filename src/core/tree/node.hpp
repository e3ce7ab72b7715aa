#pragma once
// Fitted regression trees: nodes, the seven split kinds and the routing of a
// row through them, for dense slices, matrix rows and dataset rows.
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "core/data/matrix.hpp"
#include "core/tree/box.hpp"
#include "core/tree/fuzzy_kernel.hpp"
#include "core/tree/linear_leaf.hpp"

namespace venlora::core {

// A row-major matrix with list-valued sparse columns (offsets and ids per column).
struct MatrixView {
  std::uint64_t rows = 0;
  std::uint64_t cols = 0;
  std::span<const double> values;
  std::span<const std::vector<std::uint64_t>> sparse_offsets;
  std::span<const std::vector<std::uint64_t>> sparse_ids;
};

struct Split;

struct AxisSplit {
  std::uint64_t feature = 0;
  double threshold = 0.0;
  bool missing_goes_left = true;
};
struct Diagonal2DSplit {
  std::uint64_t x_feature = 0;
  std::uint64_t y_feature = 0;
  double normal_x = 0.0;
  double normal_y = 0.0;
  double threshold = 0.0;
  bool missing_goes_left = true;
};
struct Gaussian2DSplit {
  std::uint64_t x_feature = 0;
  std::uint64_t y_feature = 0;
  double center_x = 0.0;
  double center_y = 0.0;
  double radius = 0.0;
  bool missing_goes_left = true;
};
// A row's distance from a disc's centre: sqrt(dx^2 + dy^2) as written where
// the squares stay finite, so every stored disc routes as it did, else in
// units of a power of two (past about 1e154, where the plain sum overflowed
// and every such row went right whatever the radius).
double disc_centre_distance(double dx, double dy);

struct PeriodicIntervalSplit {
  std::uint64_t feature = 0;
  double period = 0.0;
  double start = 0.0;
  double end = 0.0;
  bool missing_goes_left = true;
};
// Whether a phase value lies on the arc from start to end, which wraps past
// the period when start > end.
inline bool in_periodic_interval(double start, double end, double value) {
  return start <= end ? (start <= value && value <= end) : (value >= start || value <= end);
}
struct SparseSetContainsAnySplit {
  std::uint64_t feature = 0;
  std::vector<std::uint64_t> ids;
  bool missing_goes_left = true;
};
struct SparseListContainsAnySplit {
  std::uint64_t sparse_feature = 0;
  std::vector<std::uint64_t> ids;
  bool missing_goes_left = true;
};
struct FuzzySplit {
  Box<Split> base;
  double bandwidth = 0.0;
  FuzzyKernel kernel = FuzzyKernel::Linear;
};

struct Split {
  std::variant<AxisSplit, Diagonal2DSplit, Gaussian2DSplit, PeriodicIntervalSplit, SparseSetContainsAnySplit,
               SparseListContainsAnySplit, FuzzySplit>
      value;

  // Signed distance from the boundary (<= 0 on the left side), when defined.
  std::optional<double> margin(std::span<const double> row) const;
  std::optional<double> margin(const MatrixView& m, std::uint64_t r) const;
  std::optional<double> margin(const Dataset& d, std::uint64_t r) const;

  bool goes_left(std::span<const double> row) const;
  bool goes_left(const MatrixView& m, std::uint64_t r) const;
  bool goes_left(const Dataset& d, std::uint64_t r) const;

  // (left weight, right weight); (1, 0) or (0, 1) unless the split is fuzzy.
  std::pair<double, double> routing_weights(std::span<const double> row) const;
  std::pair<double, double> routing_weights(const MatrixView& m, std::uint64_t r) const;
  std::pair<double, double> routing_weights(const Dataset& d, std::uint64_t r) const;

  // The innermost split below any fuzzy wrappers.
  const Split& innermost() const;
};

struct Node;

struct Leaf {
  double value = 0.0;
  double sample_weight_sum = 0.0;
  double training_loss = 0.0;
};
struct LinearLeaf {
  LinearLeafModel model;
  double sample_weight_sum = 0.0;
  double training_loss = 0.0;
};
struct Branch {
  Split split;
  Box<Node> left;
  Box<Node> right;
  double gain = 0.0;
  double sample_weight_sum = 0.0;
};

struct Node {
  std::variant<Leaf, LinearLeaf, Branch> value;

  double predict_slice(std::span<const double> row) const;
  double predict_row(const MatrixView& m, std::uint64_t r) const;
  double predict_dataset_row(const Dataset& d, std::uint64_t r) const;
};

struct Tree {
  Node root;
};

bool tree_has_sparse_list_split(const Node& node);
// One more than the largest sparse column a list-valued split below `node`
// reads, 0 without such a split.
std::uint64_t sparse_list_columns_read(const Node& node);
bool sparse_id_matches(double value, std::span<const std::uint64_t> ids);

// The kernel weight of the fuzzy routing at |u| in [0, 1].
double fuzzy_kernel_weight(FuzzyKernel kernel, double t);

}  // namespace venlora::core
