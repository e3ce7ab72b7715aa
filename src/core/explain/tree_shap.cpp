/*
 * Computes exact path-dependent TreeSHAP values: how much each feature moves a row's prediction
 * away from the cover-weighted mean. tree_expected_value first checks every tree and yields its
 * mean, and only then does flatten copy the trees into arrays, since it relies on those checks.
 * For each row and tree, RowExplainer walks both sides of every split, keeps the features met so
 * far in a path, and credits them at the leaves. Rows run in parallel chunks, each with its own
 * scratch.
 */
#include "core/explain/tree_shap.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "support/parallel.hpp"

namespace venlora::core {

namespace {

// Rows per parallel chunk: 130 rows make chunks of 64, 64 and 2, and no rows make no chunk.
constexpr std::size_t kRowGrain = 64;

std::unexpected<CoreError> cover_error() { return invalid_input("feature contributions require finite non-negative node cover"); }

bool valid_cover(double c) { return std::isfinite(c) && c >= 0.0; }

double cover_of(const Node& node) {
  return std::visit([](const auto& n) { return n.sample_weight_sum; }, node.value);
}

// Mean leaf value weighted by cover, checking the subtree on the way. Leaves of value 1 and 5 with
// covers 30 and 10 give (10 * 5 + 30 * 1) / 40 = 2.
CoreResult<double> tree_expected_value(const Node& node) {
  if (const auto* leaf = std::get_if<Leaf>(&node.value)) {
    if (!valid_cover(leaf->sample_weight_sum)) return cover_error();
    if (!std::isfinite(leaf->value)) return invalid_input("feature contributions require finite constant leaf values");
    return leaf->value;
  }
  if (std::holds_alternative<LinearLeaf>(node.value))
    return invalid_input("feature contributions support constant leaves only; linear leaves need background-based SHAP");
  const auto& branch = std::get<Branch>(node.value);
  if (!std::holds_alternative<AxisSplit>(branch.split.value))
    return invalid_input(
        "feature contributions support hard axis-aligned splits only; structured, periodic, sparse, and fuzzy routing "
        "need background-based SHAP");
  const double p = branch.sample_weight_sum, l = cover_of(*branch.left), r = cover_of(*branch.right);
  if (!valid_cover(p) || !valid_cover(l) || !valid_cover(r)) return cover_error();
  const double s = l + r;
  // One child may have cover 0, but not both, as the mean divides by their sum.
  if (s <= 0.0) return invalid_input("feature contributions require positive child node cover");
  // The tolerance is relative with a floor: covers near 40 may differ by 4e-8, and those below 1
  // by 1e-9.
  if (std::abs(s - p) > std::max({std::abs(p), s, 1.0}) * 1e-9)
    return invalid_input("feature contributions require child node covers to sum to the parent cover");
  const double e_left = VL_TRY(tree_expected_value(*branch.left));
  const double e_right = VL_TRY(tree_expected_value(*branch.right));
  return (r * e_right + l * e_left) / s;
}

// A checked tree in pre-order arrays: the row pass walks indices, not boxes.
struct ShapNode {
  // feature, threshold, the child indices and missing_goes_left have meaning for branches only,
  // and value for leaves only.
  std::uint64_t feature = 0;
  double threshold = 0.0;
  double cover = 0.0;
  double value = 0.0;
  std::uint32_t left = 0;
  std::uint32_t right = 0;
  bool missing_goes_left = true;
  bool is_leaf = true;
};

struct ShapTree {
  std::vector<ShapNode> nodes;
  // Deepest level, counting the root as 0; it sizes the path scratch. Depth 2 needs up to 1 + 2 +
  // 3 = 6 entries along one descent.
  std::uint64_t depth = 0;
};

// Appends the subtree in pre-order and returns its index, so a left child directly follows its
// parent. Nodes are reached as out[at] and not through a kept reference, because the recursion can
// reallocate the vector.
std::uint32_t flatten(const Node& node, std::vector<ShapNode>& out, std::uint64_t level, std::uint64_t& depth) {
  const auto at = static_cast<std::uint32_t>(out.size());
  out.emplace_back();
  depth = std::max(depth, level);
  if (const auto* leaf = std::get_if<Leaf>(&node.value)) {
    out[at].value = leaf->value;
    out[at].cover = leaf->sample_weight_sum;
    return at;
  }
  // Only reached after tree_expected_value accepted the tree.
  const auto& branch = std::get<Branch>(node.value);
  const auto& axis = std::get<AxisSplit>(branch.split.value);
  out[at].is_leaf = false;
  out[at].feature = axis.feature;
  out[at].threshold = axis.threshold;
  out[at].missing_goes_left = axis.missing_goes_left;
  out[at].cover = branch.sample_weight_sum;
  const std::uint32_t l = flatten(*branch.left, out, level + 1, depth);
  const std::uint32_t r = flatten(*branch.right, out, level + 1, depth);
  out[at].left = l;
  out[at].right = r;
  return at;
}

// One feature on the path. absent_fraction is the share of cover that comes this way when the
// feature is unknown; present_fraction is 1 if the row itself goes this way, else 0. subset_weight
// belongs to the position and not to the feature: entry i holds the weight of the subsets with i
// present features.
struct PathEntry {
  std::int64_t feature = -1;
  double absent_fraction = 0.0;
  double present_fraction = 0.0;
  double subset_weight = 0.0;
};

// Adds entry u and updates the weights of all subset sizes. After a root weight of 1, extending
// with z = 0.25 and o = 1 gives weights 0.125 and 0.5.
void extend_path(PathEntry* path, std::uint64_t u, double z, double o, std::int64_t d) {
  path[u] = PathEntry{d, z, o, u == 0 ? 1.0 : 0.0};
  const double denom = static_cast<double>(u + 1);
  // Runs downwards because path[k + 1] needs the old weight of path[k], which the next statement
  // overwrites.
  for (std::uint64_t k = u; k-- > 0;) {
    path[k + 1].subset_weight += static_cast<double>(k + 1) * (o * path[k].subset_weight) / denom;
    path[k].subset_weight = static_cast<double>(u - k) * (z * path[k].subset_weight) / denom;
  }
}

// Undoes extend_path for entry j, where u is the last index, and leaves u valid entries. The order
// in which features were added does not affect the weights, so any entry can be taken out.
void remove_path_entry(PathEntry* path, std::uint64_t u, std::uint64_t j) {
  const double z = path[j].absent_fraction, o = path[j].present_fraction;
  double n = path[u].subset_weight;
  const double up = static_cast<double>(u + 1);
  // With o nonzero the old weights are recovered from the top down. With o = 0 each weight came
  // from the z term alone and is divided by z, which is nonzero because visit_child skips entries
  // with both fractions 0.
  if (o != 0.0) {
    for (std::uint64_t i = u; i-- > 0;) {
      const double t = path[i].subset_weight;
      path[i].subset_weight = n * up / (static_cast<double>(i + 1) * o);
      n = t - path[i].subset_weight * z * static_cast<double>(u - i) / up;
    }
  } else {
    for (std::uint64_t i = u; i-- > 0;)
      path[i].subset_weight = path[i].subset_weight * up / (z * static_cast<double>(u - i));
  }
  // Closes the gap for the feature and its fractions only; the weights are by position and have
  // just been recomputed.
  for (std::uint64_t i = j; i < u; ++i) {
    path[i].feature = path[i + 1].feature;
    path[i].absent_fraction = path[i + 1].absent_fraction;
    path[i].present_fraction = path[i + 1].present_fraction;
  }
}

// The sum of the weights that would remain after removing entry i, found without changing the
// path, so that a leaf can ask it for each entry in turn.
double unwound_sum(const PathEntry* path, std::uint64_t u, std::uint64_t i) {
  const double z = path[i].absent_fraction, o = path[i].present_fraction;
  double n = path[u].subset_weight, total = 0.0;
  if (o != 0.0) {
    for (std::uint64_t j = u; j-- > 0;) {
      const double t = n / (static_cast<double>(j + 1) * o);
      total += t;
      n = path[j].subset_weight - t * z * static_cast<double>(u - j);
    }
  } else {
    for (std::uint64_t j = u; j-- > 0;) total += path[j].subset_weight / (z * static_cast<double>(u - j));
  }
  return total * static_cast<double>(u + 1);
}

// Explains one row for one tree. With the leaves 1 and 5 of covers 30 and 10, a row that goes to 5
// gets (1 - 0.25) * 5 = 3.75 from that leaf and (0 - 0.75) * 1 = -0.75 from the other; the sum of
// 3 is the step from the mean 2 to 5.
struct RowExplainer {
  const ShapTree& tree;
  std::span<const double> row;
  std::span<double> contributions;

  // `parent` holds the parent's path (u entries are read); this visit's path
  // starts right after the parent's, so siblings start from the same path.
  CoreResult<void> visit(std::uint32_t index, std::uint64_t u, PathEntry* parent, std::uint64_t parent_len, double z,
                         double o, std::int64_t d) {
    PathEntry* path = parent + parent_len;
    std::copy(parent, parent + std::min(parent_len, u), path);
    extend_path(path, u, z, o, d);
    const ShapNode& node = tree.nodes[index];
    if (node.is_leaf) {
      // Starts at 1 because entry 0 is the root's placeholder. A tree that is a single leaf
      // therefore contributes nothing.
      for (std::uint64_t i = 1; i <= u; ++i) {
        const double w = unwound_sum(path, u, i);
        if (path[i].feature < 0) return invalid_input("feature contributions encountered an invalid path feature");
        contributions[static_cast<std::size_t>(path[i].feature)] +=
            (path[i].present_fraction - path[i].absent_fraction) * w * node.value;
      }
      return {};
    }
    const std::uint64_t k = node.feature;
    if (k >= row.size()) return invalid_input(fmt::format("tree split feature {} exceeds the prediction width", k));
    const double x = row[k];
    // A value equal to the threshold goes left; NaN follows the side stored in the split.
    const bool left = std::isnan(x) ? node.missing_goes_left : x <= node.threshold;
    const std::uint32_t hot = left ? node.left : node.right, cold = left ? node.right : node.left;
    const double c_hot = tree.nodes[hot].cover, c_cold = tree.nodes[cold].cover;
    if (!valid_cover(c_hot) || !valid_cover(c_cold)) return cover_error();
    const double p = node.cover;
    double iz = 1.0, io = 1.0;
    std::uint64_t child_u = u + 1;
    const auto feature = static_cast<std::int64_t>(k);
    // A feature already on the path must stay there once: its old entry is removed and its
    // fractions are multiplied into the new one. Shares of 0.5 and then 0.4 become 0.2, and the
    // path does not grow.
    for (std::uint64_t j = 0; j <= u; ++j)
      if (path[j].feature == feature) {
        iz = path[j].absent_fraction;
        io = path[j].present_fraction;
        remove_path_entry(path, u, j);
        child_u = u;
        break;
      }
    // hot is the side the row takes and keeps io, which is 0 if an earlier split on this feature
    // already sent the row elsewhere. The cold side gets 0.
    VL_CHECK(visit_child(hot, child_u, path, u + 1, (c_hot / p) * iz, io, feature));
    return visit_child(cold, child_u, path, u + 1, (c_cold / p) * iz, 0.0, feature);
  }

  // A subtree entered with both fractions 0 (no cover on the side the row does
  // not take) carries zero weight for every subset: visiting it would divide
  // 0 by 0 at its leaves, so it is skipped.
  CoreResult<void> visit_child(std::uint32_t index, std::uint64_t u, PathEntry* parent, std::uint64_t parent_len,
                               double z, double o, std::int64_t d) {
    if (z == 0.0 && o == 0.0) return {};
    return visit(index, u, parent, parent_len, z, o, d);
  }
};

}  // namespace

// The prediction expected with no feature known: the initial value plus each tree's mean times the
// learning rate.
CoreResult<double> feature_contribution_base_value(const Model& model) {
  if (model.prediction_transform != PredictionTransform::Identity)
    return invalid_input(
        "feature contributions require an identity prediction transform; transformed-output models need "
        "background-based SHAP");
  double base = model.init_prediction;
  for (const Tree& tree : model.trees) base = base + VL_TRY(tree_expected_value(tree.root)) * model.learning_rate;
  return base;
}

// Returns one block per row: a contribution for each feature, then the base value in the last
// column.
CoreResult<std::vector<double>> feature_contributions(const Model& model, std::uint64_t rows, std::uint64_t cols,
                                                      std::span<const double> values) {
  VL_CHECK(validate_matrix(model.ensemble_view(), rows, cols, values));
  // Must precede flatten, whose std::get calls throw on the leaf and split kinds refused here.
  const double base = VL_TRY(feature_contribution_base_value(model));
  std::vector<ShapTree> trees(model.trees.size());
  std::uint64_t max_depth = 0;
  for (std::size_t t = 0; t < trees.size(); ++t) {
    flatten(model.trees[t].root, trees[t].nodes, 0, trees[t].depth);
    max_depth = std::max(max_depth, trees[t].depth);
  }
  const std::size_t width = static_cast<std::size_t>(model.feature_count) + 1;
  std::vector<double> out(static_cast<std::size_t>(rows) * width, 0.0);
  // A visit at tree level L holds at most L + 1 entries after its parent's.
  const std::size_t path_block = static_cast<std::size_t>((max_depth + 2) * (max_depth + 3) / 2 + 1);
  // Fixed chunks of rows sharing their scratch; a chunk stops at its first
  // failing row, so the error reported is the lowest failing row's.
  const std::size_t chunks = (static_cast<std::size_t>(rows) + kRowGrain - 1) / kRowGrain;
  // Each chunk writes only its own rows of out, so no locking is needed.
  VL_CHECK(parallel::try_for_each(chunks, [&](std::size_t c) -> CoreResult<void> {
    const std::size_t lo = c * kRowGrain;
    const std::size_t hi = std::min<std::size_t>(static_cast<std::size_t>(rows), lo + kRowGrain);
    std::vector<PathEntry> paths(path_block);
    std::vector<double> tree_contributions(static_cast<std::size_t>(model.feature_count));
    for (std::size_t r = lo; r < hi; ++r) {
      std::span<double> acc(out.data() + r * width, width);
      std::span<const double> row(values.data() + r * cols, cols);
      for (const ShapTree& tree : trees) {
        std::fill(tree_contributions.begin(), tree_contributions.end(), 0.0);
        RowExplainer ex{tree, row, tree_contributions};
        // The root enters with feature -1, which matches no real feature, and both fractions 1, so
        // it leaves the weights neutral.
        VL_CHECK(ex.visit(0, 0, paths.data(), 0, 1.0, 1.0, -1));
        // Leaf values are unscaled in the flattened trees, so the learning rate is applied here,
        // as it is in the base value.
        for (std::size_t j = 0; j + 1 < width; ++j) acc[j] = acc[j] + tree_contributions[j] * model.learning_rate;
      }
      acc[width - 1] = base;
    }
    return {};
  }));
  return out;
}

}  // namespace venlora::core
