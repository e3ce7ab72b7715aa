#include "core/tree/build.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <type_traits>

#include "core/tree/candidates/node_orders.hpp"
#include "core/tree/leaf.hpp"
#include "core/tree/search.hpp"
#include "support/parallel.hpp"

namespace venlora::core {

namespace {

struct BuildInputs {
  const TreeConfig& config;
  const Dataset& dataset;
  std::span<const double> targets;
  const SplitSearchContext& context;
  std::span<double> row_predictions;
};

struct NodeState {
  std::span<const double> weights;
  std::vector<std::uint64_t> rows;
  std::uint64_t depth = 0;
  NodeStatistics statistics;
  std::optional<Histogram> histogram;
  double lower = -std::numeric_limits<double>::infinity();
  double upper = std::numeric_limits<double>::infinity();
  std::vector<std::uint64_t> path_features;
  bool unit_weights = false;  // every weight of the node's rows is exactly 1
  std::shared_ptr<const ObliqueCarry> oblique;  // the parent's oblique lists
  std::optional<NodeOrder> order;  // the node's rows in every feature's order
};

// Features on the path below a split; only interaction constraints read them.
std::vector<std::uint64_t> child_path_features(const BuildInputs& in, const std::vector<std::uint64_t>& path,
                                               const Split& split) {
  std::vector<std::uint64_t> out;
  if (in.config.interaction_constraints.empty()) return out;
  out = path;
  auto f = split_features(split, in.dataset.n_cols());
  out.insert(out.end(), f.begin(), f.end());
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// A candidate that arrives with both children built becomes the branch as is.
std::optional<Node> prebuilt_branch(Branch& branch, SplitCandidate& cand) {
  if (!(cand.left_child && cand.right_child)) return std::nullopt;
  branch.left = Box<Node>(std::move(*cand.left_child));
  branch.right = Box<Node>(std::move(*cand.right_child));
  branch.split = std::move(cand.split);
  return Node{std::move(branch)};
}

Node make_leaf(const BuildInputs& in, const NodeState& s) {
  LeafContext leaf{s.statistics, s.histogram ? &*s.histogram : nullptr, &in.context, s.rows, in.targets, s.weights,
                   in.config, s.lower, s.upper, in.dataset};
  return build_leaf(leaf, in.row_predictions);
}

// A node's histogram goes back to the fit's pool once the node is done with it.
void release_histogram(const BuildInputs& in, std::optional<Histogram>& histogram) {
  if (histogram) give_histogram(in.context, std::move(*histogram));
  histogram.reset();
}

// The node's total weight: from its statistics, else its histogram, else its rows.
template <class Id>
double node_weight(const BuildInputs& in, const NodeStatistics& statistics, const std::optional<Histogram>& histogram,
                   std::span<const Id> rows, std::span<const double> weights) {
  if (statistics) return statistics->sum_w;
  const auto& ctx = in.context;
  if (histogram && ctx.histogram_enabled && !ctx.histogram_feature_indices.empty()) {
    std::uint64_t c0 = ctx.histogram_feature_indices.front();
    if (histogram->size() >= (c0 + 1) * ctx.bins) {
      double w = 0.0;
      for (std::uint64_t k = 0; k < ctx.used_bins(c0); ++k) w += (*histogram)[c0 * ctx.bins + k].sum_w;
      return w;
    }
  }
  double w = 0.0;
  for (const Id r : rows) {
    VL_ASSERT(r < weights.size(), "node row outside the weights");
    w += weights[r];
  }
  return w;
}

Node build_node(const BuildInputs& in, NodeState s) {
  const TreeConfig& c = in.config;
  if (s.depth >= c.tree.max_depth || s.rows.size() < 2 * c.tree.min_samples_leaf) return make_leaf(in, s);
  const bool children_may_split = s.depth + 1 < c.tree.max_depth;
  // A node's search is on the path of its whole subtree: its thread must not
  // wander into a sibling's subtree while it waits for its own loops.
  std::optional<SplitCandidate> found;
  std::shared_ptr<const ObliqueCarry> oblique;
  parallel::isolated([&] {
    found = find_best_split(c, in.dataset, in.targets, s.weights, s.rows, in.context,
                            s.histogram ? &*s.histogram : nullptr, children_may_split, in.row_predictions,
                            s.path_features, s.unit_weights,
                            ObliqueHandOff{s.oblique.get(), children_may_split ? &oblique : nullptr},
                            s.order ? &*s.order : nullptr);
  });
  s.oblique.reset();  // the node's own lists take the place of its parent's
  if (!found || found->gain < c.tree.min_gain) return make_leaf(in, s);
  SplitCandidate cand = std::move(*found);
  const double weight_sum = node_weight<std::uint64_t>(in, s.statistics, s.histogram, s.rows, s.weights);

  // Child weight vectors: the candidate's re-weighted ones, else the node's.
  std::span<const double> left_weights = cand.left_weights ? std::span<const double>(*cand.left_weights) : s.weights;
  std::span<const double> right_weights =
      cand.right_weights ? std::span<const double>(*cand.right_weights) : s.weights;

  double left_lower = s.lower, left_upper = s.upper, right_lower = s.lower, right_upper = s.upper;
  if (const auto* axis = std::get_if<AxisSplit>(&cand.split.value)) {
    std::int8_t d = c.monotone_direction(axis->feature);
    if (d != 0) {
      double vl = leaf_value(c, in.targets, left_weights, cand.left_rows, cand.left_statistics);
      double vr = leaf_value(c, in.targets, right_weights, cand.right_rows, cand.right_statistics);
      VL_ASSERT(s.lower <= s.upper, "inverted monotone bounds");
      double mid = std::min(std::max((vl + vr) * 0.5, s.lower), s.upper);
      if (d > 0) {
        left_upper = mid;
        right_lower = mid;
      } else {
        left_lower = mid;
        right_upper = mid;
      }
    }
  }
  std::vector<std::uint64_t> child_path = child_path_features(in, s.path_features, cand.split);

  Branch branch;
  branch.gain = cand.gain;
  branch.sample_weight_sum = weight_sum;
  if (auto built = prebuilt_branch(branch, cand)) return std::move(*built);
  // The parent's histogram is no longer needed once the children own theirs.
  release_histogram(in, s.histogram);
  NodeState left{left_weights,  std::move(cand.left_rows),      s.depth + 1, cand.left_statistics,
                 std::move(cand.left_histogram), left_lower, left_upper, child_path,
                 s.unit_weights && !cand.left_weights, {}, {}};
  NodeState right{right_weights, std::move(cand.right_rows),      s.depth + 1, cand.right_statistics,
                  std::move(cand.right_histogram), right_lower, right_upper, std::move(child_path),
                  s.unit_weights && !cand.right_weights, {}, {}};
  // A hard split hands its children their parts of the node's orders, when
  // a child may search.
  if (s.order && children_may_split && !cand.left_weights && !cand.right_weights &&
      std::max(left.rows.size(), right.rows.size()) >= 2 * c.tree.min_samples_leaf) {
    if (auto parts = s.order->split(s.rows, left.rows, right.rows)) {
      left.order = parts->first;
      right.order = parts->second;
    }
  }
  // Re-weighted children would read the node's weights in its lists' terms.
  if (!cand.left_weights) left.oblique = oblique;
  if (!cand.right_weights) right.oblique = std::move(oblique);
  // The children own disjoint rows, so while training predictions are
  // collected they write disjoint slots and may be built side by side too.
  Node left_node, right_node;
  parallel::join([&] { left_node = build_node(in, std::move(left)); },
                 [&] { right_node = build_node(in, std::move(right)); });
  branch.left = Box<Node>(std::move(left_node));
  branch.right = Box<Node>(std::move(right_node));
  branch.split = std::move(cand.split);
  return Node{std::move(branch)};
}

// True when the tree's axis search runs the exact presorted scan.
bool uses_sorted_scan(const TreeConfig& c) {
  const bool exact = c.tree.splitters.empty() || std::any_of(c.tree.splitters.begin(), c.tree.splitters.end(),
                                                             [](const SplitterKind& s) { return s.is_exact_axis(); });
  return exact && c.interaction_constraints.empty() && c.loss.is_squared() && c.monotonic_constraints.empty() &&
         !c.graph_split_regularization && !(c.tree.fuzzy && c.tree.fuzzy_bandwidth > 0.0);
}

// Nodes of a tree whose every split comes from the shared histogram pass:
// rows live in the tree's row buffer, each node a range of it. Such splits are
// hard and unconstrained, so every node uses the tree's weights and unbounded
// leaf values.
template <class Id>
struct RangeState {
  RowRange<Id> rows;
  std::uint64_t depth = 0;
  NodeStatistics statistics;
  std::optional<Histogram> histogram;
  std::vector<std::uint64_t> path_features;
};

template <class Id>
Node make_range_leaf(const BuildInputs& in, const RangeState<Id>& s, std::span<const double> weights) {
  // Leaves take 64-bit row lists; narrow ids are widened at this boundary.
  std::vector<std::uint64_t> wide;
  std::span<const std::uint64_t> rows;
  if constexpr (std::is_same_v<Id, std::uint64_t>) {
    rows = s.rows.rows;
  } else {
    wide.assign(s.rows.rows.begin(), s.rows.rows.end());
    rows = wide;
  }
  LeafContext leaf{s.statistics,
                   s.histogram ? &*s.histogram : nullptr,
                   &in.context,
                   rows,
                   in.targets,
                   weights,
                   in.config,
                   -std::numeric_limits<double>::infinity(),
                   std::numeric_limits<double>::infinity(),
                   in.dataset};
  return build_leaf(leaf, in.row_predictions);
}

// build_node on a node's range: the same stops, search and children, with
// the children's rows partitioned into ranges instead of lists.
template <class Id>
Node build_range_node(const BuildInputs& in, std::span<const double> weights, RangeState<Id> s) {
  const TreeConfig& c = in.config;
  if (s.depth >= c.tree.max_depth || s.rows.size() < 2 * c.tree.min_samples_leaf) return make_range_leaf(in, s, weights);
  const bool children_may_split = s.depth + 1 < c.tree.max_depth;
  auto found = find_best_split_in_place(c, in.targets, weights, s.rows, in.context,
                                        s.histogram ? &*s.histogram : nullptr, children_may_split,
                                        in.row_predictions, s.path_features);
  if (!found || found->gain < c.tree.min_gain) return make_range_leaf(in, s, weights);
  SplitCandidate cand = std::move(*found);
  const double weight_sum = node_weight<Id>(in, s.statistics, s.histogram, s.rows.rows, weights);
  std::vector<std::uint64_t> child_path = child_path_features(in, s.path_features, cand.split);
  Branch branch;
  branch.gain = cand.gain;
  branch.sample_weight_sum = weight_sum;
  if (auto built = prebuilt_branch(branch, cand)) return std::move(*built);
  VL_ASSERT(cand.left_size.has_value(), "histogram split without its partition");
  const std::size_t left_size = *cand.left_size;
  release_histogram(in, s.histogram);
  RangeState<Id> left{s.rows.left_child(left_size), s.depth + 1, cand.left_statistics,
                      std::move(cand.left_histogram), child_path};
  RangeState<Id> right{s.rows.right_child(left_size), s.depth + 1, cand.right_statistics,
                       std::move(cand.right_histogram), std::move(child_path)};
  // The children own disjoint ranges of both buffers (and disjoint slots of
  // the training predictions), so they are built side by side.
  Node left_node, right_node;
  parallel::join([&] { left_node = build_range_node(in, weights, std::move(left)); },
                 [&] { right_node = build_range_node(in, weights, std::move(right)); });
  branch.left = Box<Node>(std::move(left_node));
  branch.right = Box<Node>(std::move(right_node));
  branch.split = std::move(cand.split);
  return Node{std::move(branch)};
}

template <class Id>
Node build_range_root(const BuildInputs& in, std::span<const double> weights) {
  const std::size_t n = in.dataset.n_rows();
  TreeRowBuffer<Id> buffer(in.context.row_buffers.get(), n);
  RangeState<Id> root;
  root.rows = buffer.range();
  Id* rows = root.rows.rows.data();
  parallel::parallel_chunks(0, n, 65536, [&](std::size_t lo, std::size_t hi) {
    for (std::size_t i = lo; i < hi; ++i) rows[i] = static_cast<Id>(i);
  });
  return build_range_node(in, weights, std::move(root));
}

Node build_root(const TreeConfig& config, const Dataset& dataset, std::span<const double> targets,
                std::span<const double> weights, const SplitSearchContext& context, std::span<double> predictions,
                RowStorage storage) {
  BuildInputs in{config, dataset, targets, context, predictions};
  if (storage == RowStorage::Automatic)
    storage = histogram_splits_in_place(config, context)
                  ? (dataset.n_rows() < kNarrowRowLimit ? RowStorage::NarrowRange : RowStorage::WideRange)
                  : RowStorage::NodeLists;
  VL_ASSERT(storage == RowStorage::NodeLists || histogram_splits_in_place(config, context),
            "row ranges asked for a configuration that builds row lists");
  if (storage == RowStorage::NarrowRange) {
    VL_ASSERT(dataset.n_rows() < kNarrowRowLimit, "narrow row ids asked for too many rows");
    return build_range_root<std::uint32_t>(in, weights);
  }
  if (storage == RowStorage::WideRange) return build_range_root<std::uint64_t>(in, weights);
  // The exact axis scan of squared losses walks each node's rows in every
  // feature's order, split from the tree's orders node by node.
  std::optional<TreeOrders> orders;
  const bool sorted_scan = uses_sorted_scan(config) && TreeOrders::applies(dataset, context);
  if (sorted_scan && config.tree.max_depth > 1) orders.emplace(dataset, context);
  NodeState root;
  root.weights = weights;
  root.unit_weights = std::all_of(weights.begin(), weights.end(), [](double w) { return w == 1.0; });
  root.rows.resize(dataset.n_rows());
  parallel::parallel_chunks(0, root.rows.size(), 65536, [&](std::size_t lo, std::size_t hi) {
    std::iota(root.rows.begin() + lo, root.rows.begin() + hi, std::uint64_t{lo});
  });
  if (orders) root.order = NodeOrder{&*orders, 0, dataset.n_rows(), false};
  return build_node(in, std::move(root));
}

}  // namespace

bool training_predictions_match_walks(const TreeConfig& config, const Dataset& dataset) {
  return config.only_histogram_splitters() && config.tree.leaf_predictor == LeafPredictorKind::Constant &&
         !config.tree.fuzzy && dataset.n_sparse_sets() == 0;
}

bool axis_splits_match_walks(const TreeConfig& config, const Dataset& dataset) {
  const auto& splitters = config.tree.splitters;
  const bool axis = !splitters.empty() && std::all_of(splitters.begin(), splitters.end(), [](const SplitterKind& s) {
    return s.is_histogram() || s.is_exact_axis();
  });
  return axis && config.tree.leaf_predictor == LeafPredictorKind::Constant && !config.tree.fuzzy &&
         config.monotonic_constraints.empty() && dataset.n_sparse_sets() == 0;
}

Tree build_tree(const TreeConfig& config, const Dataset& dataset, std::span<const double> targets,
                std::span<const double> weights, const SplitSearchContext& context, RowStorage storage) {
  return Tree{build_root(config, dataset, targets, weights, context, {}, storage)};
}

std::pair<Tree, std::vector<double>> build_tree_with_predictions(const TreeConfig& config, const Dataset& dataset,
                                                                 std::span<const double> targets,
                                                                 std::span<const double> weights,
                                                                 const SplitSearchContext& context,
                                                                 RowStorage storage) {
  std::vector<double> predictions(dataset.n_rows(), 0.0);
  Tree tree{build_root(config, dataset, targets, weights, context, predictions, storage)};
  return {std::move(tree), std::move(predictions)};
}

}  // namespace venlora::core
