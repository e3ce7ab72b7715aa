/*
 * Recomputes the leaf values of an already grown tree from the residuals of the training rows,
 * leaving its splits as they are. The public function forms the residuals once and hands all rows
 * to a recursion, which divides them at each branch by the split's routing weights and sets each
 * constant leaf to a clamped weighted quantile. Bounds travel down with the rows and tighten at
 * monotone splits, so a parent must be handled before its children. Large subtrees may be refitted
 * in parallel, because each side owns its rows and writes only its own leaves.
 */
#include "core/booster/residual_leaves.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <numeric>
#include <utility>
#include <vector>

#include "core/loss/loss.hpp"
#include "support/parallel.hpp"
#include "support/result.hpp"

namespace venlora::core {

namespace {

// The rows that reach a node, in row order, with their residuals and the
// weights growth gave them there.
struct ResidualRows {
  // The three vectors run in parallel: entry i of each belongs to the same row, so they must grow
  // together.
  std::vector<std::uint64_t> rows;
  std::vector<double> residuals;
  std::vector<double> weights;
};

struct RefitInputs {
  const TreeConfig& config;
  const Dataset& dataset;
  double level;
};

// Parts below this many rows are refitted on the calling thread.
constexpr std::size_t kRefitJoinRows = 4096;

// A row may go to both sides with a share of its weight: weight 2 routed 0.25 / 0.75 arrives as
// 0.5 on the left and 1.5 on the right. A side with zero share doesn't get the row at all.
std::pair<ResidualRows, ResidualRows> route_residual_rows(const Dataset& dataset, const Split& split,
                                                          const ResidualRows& node) {
  ResidualRows left, right;
  for (std::size_t i = 0; i < node.rows.size(); ++i) {
    const auto [l, r] = split.routing_weights(dataset, node.rows[i]);
    if (l > 0.0) {
      left.rows.push_back(node.rows[i]);
      left.residuals.push_back(node.residuals[i]);
      left.weights.push_back(l * node.weights[i]);
    }
    if (r > 0.0) {
      right.rows.push_back(node.rows[i]);
      right.residuals.push_back(node.residuals[i]);
      right.weights.push_back(r * node.weights[i]);
    }
  }
  return {std::move(left), std::move(right)};
}

void refit_node(const RefitInputs& in, Node& node, ResidualRows rows, double lower, double upper) {
  if (auto* leaf = std::get_if<Leaf>(&node.value)) {
    // The upper bound is applied last. A quantile of 3 under the bounds (-infinity, 2] becomes 2.
    const double v = std::min(std::max(weighted_quantile(rows.residuals, rows.weights, in.level), lower), upper);
    leaf->value = v;
    leaf->training_loss = std::visit(
        [&](const auto& loss) {
          double sum = 0.0;
          for (std::size_t i = 0; i < rows.residuals.size(); ++i) sum += rows.weights[i] * loss.row_loss(rows.residuals[i] - v);
          return sum;
        },
        in.config.loss.value);
    return;
  }
  auto* branch = std::get_if<Branch>(&node.value);
  if (!branch) return;  // linear leaves are refused with these losses
  auto [left, right] = route_residual_rows(in.dataset, branch->split, rows);
  // Releases the parent's rows before descending, so a deep tree doesn't keep one copy per level.
  rows = {};
  // Both sides inherit the parent's bounds; only a monotone axis split narrows them.
  double left_lower = lower, left_upper = upper, right_lower = lower, right_upper = upper;
  if (const auto* axis = std::get_if<AxisSplit>(&branch->split.value)) {
    if (const std::int8_t d = in.config.monotone_direction(axis->feature); d != 0) {
      const double vl = weighted_quantile(left.residuals, left.weights, in.level);
      const double vr = weighted_quantile(right.residuals, right.weights, in.level);
      // The midpoint separates the sides. For an increasing feature with side quantiles 1 and 3 it
      // is 2: every leaf on the left stays at or below 2 and every leaf on the right at or above
      // it. A decreasing feature swaps the roles. Clamping to the inherited bounds keeps the
      // constraints of the ancestors in force.
      const double mid = std::min(std::max((vl + vr) * 0.5, lower), upper);
      (d > 0 ? left_upper : left_lower) = mid;
      (d > 0 ? right_lower : right_upper) = mid;
    }
  }
  // The rows are moved only when these lambdas run, so the size test below still sees both vectors
  // filled.
  auto refit_left = [&] { refit_node(in, *branch->left, std::move(left), left_lower, left_upper); };
  auto refit_right = [&] { refit_node(in, *branch->right, std::move(right), right_lower, right_upper); };
  // The two sides write disjoint leaves.
  if (left.rows.size() + right.rows.size() >= kRefitJoinRows) {
    parallel::join(refit_left, refit_right);
  } else {
    refit_left();
    refit_right();
  }
}

}  // namespace

void refit_leaves_to_residual_quantile(Node& tree, const TreeConfig& config, const Dataset& dataset,
                                       std::span<const double> targets, std::span<const double> predictions,
                                       std::span<const double> weights, double level) {
  const std::size_t n = dataset.n_rows();
  VL_ASSERT(targets.size() == n && predictions.size() == n && weights.size() == n,
            "residual refit inputs differ in length from the rows");
  ResidualRows root;
  root.rows.resize(n);
  std::iota(root.rows.begin(), root.rows.end(), std::uint64_t{0});
  root.residuals.resize(n);
  for (std::size_t i = 0; i < n; ++i) root.residuals[i] = targets[i] - predictions[i];
  root.weights.assign(weights.begin(), weights.end());
  RefitInputs in{config, dataset, level};
  refit_node(in, tree, std::move(root), -std::numeric_limits<double>::infinity(),
             std::numeric_limits<double>::infinity());
}

}  // namespace venlora::core
