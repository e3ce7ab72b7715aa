#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "core/diagnostics/profile.hpp"
#include "core/tree/build.hpp"
#include "core/tree/axis_candidates.hpp"
#include "core/tree/candidates/node_orders.hpp"
#include "core/tree/leaf.hpp"
#include "support/parallel.hpp"
#include "support/random.hpp"

using namespace venlora::core;

namespace {

SplitterKind axis_splitter() { return {AxisSplitter{}}; }
SplitterKind histogram_splitter(std::uint64_t bins = 512) { return {AxisHistogramSplitter{bins}}; }

TreeConfig config_with(std::vector<SplitterKind> splitters, std::uint64_t depth, std::uint64_t min_leaf = 1) {
  TreeConfig c;
  c.tree.splitters = std::move(splitters);
  c.tree.max_depth = depth;
  c.tree.min_samples_leaf = min_leaf;
  c.loss = LossConfig{L2Loss{}};
  return c;
}

// Structure, thresholds and leaf values in exact hexadecimal form.
// With `exact` false only the shape, features and thresholds are kept.
std::string describe_tree(const Node& n, bool exact = true) {
  if (const auto* l = std::get_if<Leaf>(&n.value))
    return exact ? fmt::format("L({:a},{:a})", l->value, l->sample_weight_sum) : "L";
  if (std::holds_alternative<LinearLeaf>(n.value)) return "LIN";
  const auto& b = std::get<Branch>(n.value);
  const auto& a = std::get<AxisSplit>(b.split.value);
  if (!exact) return fmt::format("B(f{} t{:a} {} {})", a.feature, a.threshold, describe_tree(*b.left, false), describe_tree(*b.right, false));
  return fmt::format("B(f{} t{:a} g{:a} w{:a} {} {})", a.feature, a.threshold, b.gain, b.sample_weight_sum,
                     describe_tree(*b.left), describe_tree(*b.right));
}

struct GrowthData {
  Dataset dataset;
  std::vector<double> y, w;
};

GrowthData make(std::vector<std::vector<double>> rows, std::vector<double> y) {
  std::vector<double> w(y.size(), 1.0);
  return {*Dataset::from_row_vectors(std::move(rows)), std::move(y), std::move(w)};
}

GrowthData random_fixture(std::uint64_t n, std::uint64_t cols, std::uint64_t seed) {
  venlora::SplitMix64 rng(seed);
  std::vector<double> v(n * cols), y(n), w(n);
  for (auto& x : v) x = std::floor(rng.next_f64() * 200.0) / 8.0;
  for (std::uint64_t r = 0; r < n; ++r) {
    double x0 = v[r * cols], x1 = v[r * cols + 1 % cols];
    y[r] = (x0 > 12.0 ? 3.0 : -1.0) + 0.1 * x1 + rng.next_f64();
    w[r] = 0.5 + rng.next_f64();
  }
  return {*Dataset::from_row_major(n, cols, std::move(v)), std::move(y), std::move(w)};
}

Tree grow(const TreeConfig& c, const GrowthData& f) {
  auto ctx = prepare_split_search(f.dataset, c.tree.splitters);
  return build_tree(c, f.dataset, f.y, f.w, ctx);
}

}  // namespace

TEST(TreeBuild, StumpOnHandCheckedFixture) {
  // x = 1..4, y = 0, 0, 1, 1: the only perfect cut is at 2.5, with gain SSE(parent) = 1.
  auto f = make({{1}, {2}, {3}, {4}}, {0, 0, 1, 1});
  for (auto splitter : {axis_splitter(), histogram_splitter()}) {
    Tree t = grow(config_with({splitter}, 1), f);
    const auto& b = std::get<Branch>(t.root.value);
    EXPECT_EQ(std::get<AxisSplit>(b.split.value).threshold, 2.5);
    EXPECT_EQ(b.gain, 1.0);
    EXPECT_EQ(b.sample_weight_sum, 4.0);
    EXPECT_EQ(std::get<Leaf>(b.left->value).value, 0.0);
    EXPECT_EQ(std::get<Leaf>(b.right->value).value, 1.0);
    EXPECT_EQ(std::get<Leaf>(b.right->value).training_loss, 0.0);
  }
  // Depth 0: one leaf of the weighted mean.
  Tree leaf = grow(config_with({axis_splitter()}, 0), f);
  EXPECT_EQ(std::get<Leaf>(leaf.root.value).value, 0.5);
  EXPECT_EQ(std::get<Leaf>(leaf.root.value).training_loss, 1.0);
}

TEST(TreeBuild, EqualGainsPickTheLowerColumn) {
  // Columns 0 and 1 order the rows identically, so they give the same gains.
  auto f = make({{1, 10}, {2, 20}, {3, 30}, {4, 40}}, {0, 0, 5, 5});
  for (auto splitter : {axis_splitter(), histogram_splitter()}) {
    for (std::size_t threads : {1u, 8u}) {
      Tree t = venlora::parallel::Pool(threads).run([&] { return grow(config_with({splitter}, 1), f); });
      EXPECT_EQ(std::get<AxisSplit>(std::get<Branch>(t.root.value).split.value).feature, 0u);
    }
  }
  // Within one column equal gains keep the lower threshold: y symmetric around the middle row.
  auto g = make({{1}, {2}, {3}}, {0, 1, 0});
  Tree t = grow(config_with({axis_splitter()}, 1), g);
  EXPECT_EQ(std::get<AxisSplit>(std::get<Branch>(t.root.value).split.value).threshold, 1.5);
}

TEST(TreeBuild, SizeAndGainStops) {
  auto f = make({{1}, {2}, {3}, {4}}, {0, 0, 1, 1});
  // 4 rows with min_samples_leaf 2 is still searched; 3 rows are not.
  EXPECT_TRUE(std::holds_alternative<Branch>(grow(config_with({axis_splitter()}, 3, 2), f).root.value));
  auto g = make({{1}, {2}, {3}}, {0, 0, 1});
  EXPECT_TRUE(std::holds_alternative<Leaf>(grow(config_with({axis_splitter()}, 3, 2), g).root.value));
  // Gain exactly min_gain splits; above it does not.
  auto c = config_with({axis_splitter()}, 1);
  c.tree.min_gain = 1.0;
  EXPECT_TRUE(std::holds_alternative<Branch>(grow(c, f).root.value));
  c.tree.min_gain = std::nextafter(1.0, 2.0);
  EXPECT_TRUE(std::holds_alternative<Leaf>(grow(c, f).root.value));
}

TEST(TreeBuild, EarlyStopSkipsLaterSplitters) {
  auto f = make({{1}, {2}, {3}, {4}}, {0, 0, 1, 1});
  setenv("VENLORA_PROFILE_FIT", "", 1);
  profile_reset();
  // The exact scan removes the whole parent loss, so the histogram splitter never runs.
  grow(config_with({axis_splitter(), histogram_splitter()}, 1), f);
  EXPECT_GT(profile_counter(ProfilePhase::Axis), 0u);
  EXPECT_EQ(profile_counter(ProfilePhase::Histogram), 0u);
  // An imperfect split leaves loss behind, so both run.
  profile_reset();
  auto g = make({{1}, {2}, {3}, {4}}, {0, 1, 1, 3});
  grow(config_with({axis_splitter(), histogram_splitter()}, 1), g);
  EXPECT_GT(profile_counter(ProfilePhase::Histogram), 0u);
  unsetenv("VENLORA_PROFILE_FIT");
  profile_reset();
  grow(config_with({axis_splitter()}, 1), f);
  EXPECT_EQ(profile_counter(ProfilePhase::Axis), 0u);
}

TEST(TreeBuild, DirectLeavesMatchRecursiveLeaves) {
  auto f = random_fixture(3000, 4, 5);
  auto c = config_with({histogram_splitter(64)}, 3, 20);
  auto ctx = prepare_split_search(f.dataset, c.tree.splitters);
  Tree plain = build_tree(c, f.dataset, f.y, f.w, ctx);
  auto [with_predictions, predictions] = build_tree_with_predictions(c, f.dataset, f.y, f.w, ctx);
  EXPECT_EQ(describe_tree(plain.root), describe_tree(with_predictions.root));
  for (std::uint64_t r = 0; r < f.dataset.n_rows(); ++r)
    ASSERT_EQ(predictions[r], plain.root.predict_dataset_row(f.dataset, r)) << r;
}

TEST(TreeBuild, ParallelChildrenGiveTheSameTree) {
  for (auto splitter : {axis_splitter(), histogram_splitter(128)}) {
    auto f = random_fixture(30000, 6, 9);
    auto c = config_with({splitter}, 6, 5);
    auto ctx = prepare_split_search(f.dataset, c.tree.splitters);
    // Below the parallel-accumulation size the result is independent of the thread count.
    std::string one = venlora::parallel::Pool(1).run([&] { return describe_tree(build_tree(c, f.dataset, f.y, f.w, ctx).root); });
    std::string eight = venlora::parallel::Pool(8).run([&] { return describe_tree(build_tree(c, f.dataset, f.y, f.w, ctx).root); });
    std::string sequential = describe_tree(build_tree_with_predictions(c, f.dataset, f.y, f.w, ctx).first.root);
    EXPECT_EQ(one, eight);
    EXPECT_EQ(eight, sequential);
  }
}

TEST(TreeBuild, HistogramAndExactAgreeOnCoarseData) {
  // With fewer distinct values than bins, bin thresholds are the exact midpoints; the
  // sums differ only in their order of addition.
  auto f = random_fixture(5000, 3, 21);
  std::string exact = describe_tree(grow(config_with({axis_splitter()}, 4, 10), f).root, false);
  std::string hist = describe_tree(grow(config_with({histogram_splitter(512)}, 4, 10), f).root, false);
  EXPECT_EQ(exact, hist);
}

TEST(TreeBuild, ThresholdsBetweenNeighbouringDoubles) {
  double a = 1.0, b = std::nextafter(1.0, 2.0);
  auto f = make({{a}, {a}, {b}, {b}}, {0, 0, 1, 1});
  for (auto splitter : {axis_splitter(), histogram_splitter()}) {
    Tree t = grow(config_with({splitter}, 1), f);
    const auto& s = std::get<Branch>(t.root.value).split;
    EXPECT_EQ(std::get<AxisSplit>(s.value).threshold, a);
    for (std::uint64_t r = 0; r < 4; ++r) EXPECT_EQ(t.root.predict_dataset_row(f.dataset, r), f.y[r]);
  }
  auto big = make({{1e308}, {1e308}, {1.7e308}, {1.7e308}}, {0, 0, 1, 1});
  Tree t = grow(config_with({axis_splitter()}, 1), big);
  double th = std::get<AxisSplit>(std::get<Branch>(t.root.value).split.value).threshold;
  EXPECT_TRUE(std::isfinite(th));
  for (std::uint64_t r = 0; r < 4; ++r) EXPECT_EQ(t.root.predict_dataset_row(big.dataset, r), big.y[r]);
}

TEST(TreeBuild, MonotoneBoundsAndConstraints) {
  // y falls with x: an increasing constraint forbids the split, a decreasing one allows it.
  auto f = make({{1}, {2}, {3}, {4}}, {3, 3, 1, 1});
  auto c = config_with({axis_splitter()}, 2);
  c.monotonic_constraints = {1};
  EXPECT_TRUE(std::holds_alternative<Leaf>(grow(c, f).root.value));
  c.monotonic_constraints = {-1};
  Tree t = grow(c, f);
  ASSERT_TRUE(std::holds_alternative<Branch>(t.root.value));
  // Same with only histogram splitters (the full-evaluation path needs the real parent loss).
  c.tree.splitters = {histogram_splitter()};
  EXPECT_TRUE(std::holds_alternative<Branch>(grow(c, f).root.value));
  c.monotonic_constraints = {1};
  EXPECT_TRUE(std::holds_alternative<Leaf>(grow(c, f).root.value));
}

TEST(TreeBuild, GraphRegularisedHistogramTreesSplit) {
  // Default splitters on a large fit with a row graph: the trees must not stay constant.
  auto f = random_fixture(3000, 3, 33);
  std::vector<std::tuple<std::uint64_t, std::uint64_t, double>> edges;
  for (std::uint64_t r = 0; r + 1 < 3000; ++r) {
    edges.emplace_back(r, r + 1, 1.0);
    edges.emplace_back(r + 1, r, 1.0);
  }
  auto graph = *CsrGraph::from_edges(3000, edges);
  auto c = config_with({histogram_splitter()}, 3, 20);
  c.graph_split_regularization = GraphSplitRegularization{graph, 1e-3};
  Tree t = grow(c, f);
  ASSERT_TRUE(std::holds_alternative<Branch>(t.root.value));
  EXPECT_EQ(std::get<AxisSplit>(std::get<Branch>(t.root.value).split.value).feature, 0u);
  EXPECT_GT(std::get<Branch>(t.root.value).gain, 0.0);
}

TEST(TreeBuild, LeafRules) {
  TreeConfig c = config_with({axis_splitter()}, 0);
  std::vector<double> y{1, 3}, w{1, 1};
  std::vector<std::uint64_t> rows{0, 1};
  auto d = *Dataset::from_row_major(2, 1, {0, 0});
  c.tree.constant_lambda_l2 = 1.0;
  NodeStatistics none;
  LeafContext ctx{none, nullptr, nullptr, rows, y, w, c, -INFINITY, INFINITY, d};
  auto leaf = std::get<Leaf>(build_leaf(ctx, {}).value);
  EXPECT_DOUBLE_EQ(leaf.value, 4.0 / 3.0);
  EXPECT_DOUBLE_EQ(leaf.training_loss, 2.0);
  c.tree.constant_lambda_l2 = 0.0;
  LeafContext clamped{none, nullptr, nullptr, rows, y, w, c, 0.0, 0.5, d};
  auto cl = std::get<Leaf>(build_leaf(clamped, {}).value);
  EXPECT_EQ(cl.value, 0.5);
  EXPECT_DOUBLE_EQ(cl.training_loss, 0.25 + 6.25);
  std::vector<double> y3{1, 2, 10}, w3{1, 1, 1};
  std::vector<std::uint64_t> r3{0, 1, 2};
  c.loss = LossConfig{L1Loss{}};
  EXPECT_EQ(leaf_value(c, y3, w3, r3), 2.0);
  c.loss = LossConfig{QuantileLossConfig{0.9}};
  EXPECT_EQ(leaf_value(c, y3, w3, r3), 10.0);
  // A linear leaf that cannot be fitted falls back to the constant leaf.
  c.loss = LossConfig{L2Loss{}};
  c.tree.leaf_predictor = LeafPredictorKind::Linear;
  c.tree.linear_leaf_features = {0};
  std::vector<double> zero_w{0, 0};
  LeafContext singular{none, nullptr, nullptr, rows, y, zero_w, c, -INFINITY, INFINITY, d};
  auto fallback = build_leaf(singular, {});
  ASSERT_TRUE(std::holds_alternative<Leaf>(fallback.value));
  EXPECT_EQ(std::get<Leaf>(fallback.value).value, 0.0);
}

TEST(TreeBuild, InteractionConstraints) {
  TreeConfig c;
  c.interaction_constraints = {{0, 1}, {2}};
  std::vector<std::uint64_t> path{0};
  EXPECT_TRUE(split_features_allowed(c, path, std::vector<std::uint64_t>{1}));
  EXPECT_FALSE(split_features_allowed(c, path, std::vector<std::uint64_t>{2}));
  c.interaction_constraints.clear();
  EXPECT_TRUE(split_features_allowed(c, path, std::vector<std::uint64_t>{2}));
  EXPECT_EQ(split_features(Split{SparseListContainsAnySplit{2, {1}, true}}, 10), (std::vector<std::uint64_t>{12}));
  // Feature 1 may only appear with feature 0: the tree never uses column 2 below a split on 0.
  auto f = random_fixture(2000, 3, 41);
  auto cfg = config_with({axis_splitter()}, 3, 5);
  cfg.interaction_constraints = {{0, 1}, {2}};
  Tree t = grow(cfg, f);
  std::function<void(const Node&, bool)> walk = [&](const Node& n, bool used01) {
    const auto* b = std::get_if<Branch>(&n.value);
    if (!b) return;
    std::uint64_t feat = std::get<AxisSplit>(b->split.value).feature;
    if (used01) {
      EXPECT_NE(feat, 2u);
    }
    walk(*b->left, used01 || feat != 2);
    walk(*b->right, used01 || feat != 2);
  };
  walk(t.root, false);
}

TEST(TreeBuild, EvaluateSplitRules) {
  auto d = *Dataset::from_row_major(4, 1, {1, 2, 3, 4});
  std::vector<double> y{0, 0, 1, 1}, w{1, 1, 1, 1};
  std::vector<std::uint64_t> rows{0, 1, 2, 3};
  TreeConfig c = config_with({axis_splitter()}, 1, 1);
  c.monotonic_constraints = {-1};
  // Left mean exceeds right by 1e-13 under a decreasing constraint... use the increasing case below.
  c.monotonic_constraints = {1};
  std::vector<double> y2{1e-13, 1e-13, 0, 0};
  EXPECT_TRUE(evaluate_split(c, Split{AxisSplit{0, 2.5, true}}, d, y2, w, rows, 0.0));
  std::vector<double> y3{1e-11, 1e-11, 0, 0};
  EXPECT_FALSE(evaluate_split(c, Split{AxisSplit{0, 2.5, true}}, d, y3, w, rows, 0.0));
  // Fuzzy splits carry their own child weights and are never checked for monotonicity.
  c.tree.fuzzy = true;
  c.tree.fuzzy_bandwidth = 1.0;
  auto soft = evaluate_split(c, Split{AxisSplit{0, 2.5, true}}, d, y3, w, rows, 1.0);
  ASSERT_TRUE(soft);
  EXPECT_TRUE(std::holds_alternative<FuzzySplit>(soft->split.value));
  EXPECT_EQ(soft->left_rows, (std::vector<std::uint64_t>{0, 1, 2}));
  EXPECT_DOUBLE_EQ((*soft->left_weights)[1], 0.75);
  EXPECT_DOUBLE_EQ((*soft->right_weights)[2], 0.75);
  // Too few rows on one side: no candidate.
  c.tree.fuzzy = false;
  c.tree.min_samples_leaf = 2;
  c.monotonic_constraints.clear();
  EXPECT_FALSE(evaluate_split(c, Split{AxisSplit{0, 1.5, true}}, d, y, w, rows, 1.0));
}

TEST(TreeBoosting, L2ResidualsShrinkGeometrically) {
  // A step target over four regions is fitted exactly by a depth-2 tree, so each
  // round multiplies every residual by (1 - eta) and the training MSE by (1 - eta)^2.
  const std::uint64_t n = 400;
  std::vector<std::vector<double>> rows;
  std::vector<double> y;
  for (std::uint64_t i = 0; i < n; ++i) {
    double x = static_cast<double>(i);
    rows.push_back({x});
    y.push_back(x < 100 ? 1.0 : x < 200 ? 5.0 : x < 300 ? -2.0 : 3.0);
  }
  auto d = *Dataset::from_row_vectors(rows);
  std::vector<double> w(n, 1.0);
  for (auto splitter : {axis_splitter(), histogram_splitter()}) {
    auto c = config_with({splitter}, 2, 1);
    auto ctx = prepare_split_search(d, c.tree.splitters);
    const double eta = 0.3;
    double mean = 0.0;
    for (double v : y) mean += v;
    mean /= n;
    std::vector<double> pred(n, mean), residual(n);
    auto mse = [&] {
      double s = 0.0;
      for (std::uint64_t i = 0; i < n; ++i) s += (y[i] - pred[i]) * (y[i] - pred[i]);
      return s / n;
    };
    const double mse0 = mse();
    for (int round = 1; round <= 10; ++round) {
      for (std::uint64_t i = 0; i < n; ++i) residual[i] = y[i] - pred[i];
      auto [tree, fitted] = build_tree_with_predictions(c, d, residual, w, ctx);
      for (std::uint64_t i = 0; i < n; ++i) pred[i] += eta * fitted[i];
      EXPECT_NEAR(mse(), mse0 * std::pow(1.0 - eta, 2 * round), 1e-9 * mse0) << round;
    }
  }
}

TEST(TreeBuild, LargeNodesAreDeterministicForOneThreadCount) {
  // Above 32,768 rows the histogram is accumulated in chunks whose size follows the
  // thread count; for a given count the tree repeats exactly.
  auto f = random_fixture(70000, 5, 13);
  auto c = config_with({histogram_splitter(256)}, 4, 20);
  auto ctx = prepare_split_search(f.dataset, c.tree.splitters);
  venlora::parallel::Pool pool(8);
  std::string a = pool.run([&] { return describe_tree(build_tree(c, f.dataset, f.y, f.w, ctx).root); });
  std::string b = pool.run([&] { return describe_tree(build_tree(c, f.dataset, f.y, f.w, ctx).root); });
  EXPECT_EQ(a, b);
  std::string one = venlora::parallel::Pool(1).run([&] { return describe_tree(build_tree(c, f.dataset, f.y, f.w, ctx).root, false); });
  EXPECT_EQ(describe_tree(build_tree(c, f.dataset, f.y, f.w, ctx).root, false), one);
}

TEST(TreeBuild, SmallNodesSortedDirectlyMatchPresortedWalk) {
  // Small nodes sort their own rows instead of walking the presorted orders through a
  // mask; both give the same sequence (ties by row, -0 before +0) and the same proposal.
  auto f = random_fixture(2000, 3, 77);
  std::vector<double> v(f.dataset.values().begin(), f.dataset.values().end());
  for (std::uint64_t r = 0; r < 2000; r += 7) v[r * 3] = (r % 2) ? 0.0 : -0.0;
  auto d = *Dataset::from_row_major(2000, 3, v);
  auto c = config_with({axis_splitter()}, 3, 2);
  auto ctx = prepare_split_search(d, c.tree.splitters);
  std::vector<std::uint64_t> rows;
  for (std::uint64_t r = 0; r < 2000; r += 37) rows.push_back((r * 13) % 2000);
  std::sort(rows.begin(), rows.end());
  ASSERT_TRUE(node_row_mask(d, rows).empty());
  std::vector<std::uint8_t> mask(2000, 0);
  for (auto r : rows) mask[r] = 1;
  for (std::uint64_t a = 0; a < 3; ++a) {
    std::vector<std::uint64_t> filtered, scratch, sorted;
    for (auto r : *ctx.presorted_rows[a])
      if (mask[r]) filtered.push_back(r);
    visit_in_feature_order(d, ctx, a, rows, {}, scratch, [&](std::uint64_t r) { sorted.push_back(r); });
    EXPECT_EQ(sorted, filtered) << a;
    auto with_mask = scan_sorted_axis_feature(c, d, f.y, f.w, a, 5.0, ctx, rows, mask);
    auto without = scan_sorted_axis_feature(c, d, f.y, f.w, a, 5.0, ctx, rows, {});
    ASSERT_TRUE(with_mask && without);
    EXPECT_EQ(with_mask->gain, without->gain);
    EXPECT_EQ(with_mask->split_position, without->split_position);
  }
}

TEST(TreeBuild, NodeOrdersMatchThePresortedWalk) {
  // The exact scan over each node's part of the tree's orders against the
  // scan that filters the fit's orders through a mask or sorts the node's
  // rows, which a context without the column copy falls back to: every
  // tree the same bit for bit, with ties, -0 beside +0, a constant column,
  // a column of three values and one of two (columns that become constant
  // within a subtree are left out of it), and on a larger table a column of
  // distinct values, whose lists have more boundaries than a walk keeps.
  struct Case {
    std::uint64_t rows, depth, min_leaf;
    bool unit_weights;
  };
  const Case cases[] = {{3000, 1, 1, false}, {3000, 3, 1, true}, {3000, 5, 3, false},
                        {3000, 6, 20, false}, {3000, 8, 2, true}, {20000, 4, 5, false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(fmt::format("rows {} depth {} min_leaf {} unit {}", k.rows, k.depth, k.min_leaf, k.unit_weights));
    auto f = random_fixture(k.rows, 6, 41);
    std::vector<double> v(f.dataset.values().begin(), f.dataset.values().end());
    venlora::SplitMix64 rng(5);
    for (std::uint64_t r = 0; r < k.rows; ++r) {
      if (r % 7 == 0) v[r * 6] = (r % 2) ? 0.0 : -0.0;
      v[r * 6 + 2] = k.rows > 3000 ? rng.next_f64() : v[r * 6 + 2];
      v[r * 6 + 3] = 2.5;
      v[r * 6 + 4] = static_cast<double>(r % 3);
      v[r * 6 + 5] = static_cast<double>((r / 5) % 2);
      f.y[r] += k.rows > 3000 ? 4.0 * v[r * 6 + 2] : 0.0;
    }
    auto d = *Dataset::from_row_major(k.rows, 6, v);
    auto c = config_with({axis_splitter()}, k.depth, k.min_leaf);
    std::vector<double> w = k.unit_weights ? std::vector<double>(k.rows, 1.0) : f.w;
    auto ordered = prepare_split_search(d, c.tree.splitters);
    auto walked = ordered;
    walked.columns.clear();
    ASSERT_TRUE(TreeOrders::applies(d, ordered));
    ASSERT_FALSE(TreeOrders::applies(d, walked));
    const std::string expected = describe_tree(build_tree(c, d, f.y, w, walked).root);
    for (std::size_t threads : {1, 4}) {
      std::string got =
          venlora::parallel::Pool(threads).run([&] { return describe_tree(build_tree(c, d, f.y, w, ordered).root); });
      EXPECT_EQ(got, expected) << threads;
    }
  }
}

TEST(TreeBuild, FuzzyTreesCarrySoftWeights) {
  // x = 0, 0.5, ..., 19.5 and y jumps from 0 to 4 after x = 10. With a linear kernel of
  // bandwidth 1 around 10.25, the rows at 9.5, 10, 10.5 and 11 go left with weights
  // 0.875, 0.625, 0.375 and 0.125 and right with the rest.
  std::vector<std::vector<double>> rows;
  std::vector<double> y;
  for (int i = 0; i < 40; ++i) {
    rows.push_back({static_cast<double>(i) * 0.5});
    y.push_back(i * 0.5 <= 10.0 ? 0.0 : 4.0);
  }
  auto f = make(rows, y);
  auto c = config_with({axis_splitter()}, 1, 3);
  c.tree.fuzzy = true;
  c.tree.fuzzy_bandwidth = 1.0;
  c.tree.fuzzy_kernel = FuzzyKernel::Linear;
  Tree t = venlora::parallel::Pool(1).run([&] { return grow(c, f); });
  Tree t8 = venlora::parallel::Pool(8).run([&] { return grow(c, f); });
  const auto& root = std::get<Branch>(t.root.value);
  const auto& fz = std::get<FuzzySplit>(root.split.value);
  EXPECT_EQ(std::get<AxisSplit>(fz.base->value).threshold, 10.25);
  const auto& left = std::get<Leaf>(root.left->value);
  const auto& right = std::get<Leaf>(root.right->value);
  EXPECT_DOUBLE_EQ(left.sample_weight_sum, 21.0);
  EXPECT_DOUBLE_EQ(right.sample_weight_sum, 19.0);
  EXPECT_DOUBLE_EQ(left.value, 2.0 / 21.0);
  EXPECT_DOUBLE_EQ(right.value, 74.0 / 19.0);
  EXPECT_EQ(root.sample_weight_sum, 40.0);
  EXPECT_DOUBLE_EQ(t.root.predict_slice(std::vector<double>{0.0}), 2.0 / 21.0);
  EXPECT_DOUBLE_EQ(t.root.predict_slice(std::vector<double>{10.25}), 0.5 * (2.0 / 21.0) + 0.5 * (74.0 / 19.0));
  for (std::uint64_t r = 0; r < 40; ++r)
    EXPECT_EQ(t.root.predict_dataset_row(f.dataset, r), t8.root.predict_dataset_row(f.dataset, r));
}

TEST(TreeBuild, LinearLeavesFitTheirRows) {
  // Two linear pieces far apart, so the constant-gain split falls between them:
  // y = 1 + 2x left of 5, y = 50 - x right of it.
  std::vector<std::vector<double>> rows;
  std::vector<double> y;
  for (int i = 0; i < 20; ++i) {
    double x = static_cast<double>(i) * 0.5;
    rows.push_back({x});
    y.push_back(x < 5.0 ? 1.0 + 2.0 * x : 50.0 - x);
  }
  auto f = make(rows, y);
  auto c = config_with({axis_splitter()}, 1, 2);
  c.tree.leaf_predictor = LeafPredictorKind::Linear;
  c.tree.linear_lambda_l2 = 0.0;
  Tree t = grow(c, f);
  const auto& b = std::get<Branch>(t.root.value);
  const auto& left = std::get<LinearLeaf>(b.left->value);
  const auto& right = std::get<LinearLeaf>(b.right->value);
  EXPECT_NEAR(left.model.intercept, 1.0, 1e-9);
  EXPECT_NEAR(left.model.coefficients[0], 2.0, 1e-9);
  EXPECT_NEAR(right.model.intercept, 50.0, 1e-9);
  EXPECT_EQ(std::get<AxisSplit>(b.split.value).threshold, 4.75);
  EXPECT_NEAR(right.model.coefficients[0], -1.0, 1e-9);
  EXPECT_EQ(left.model.features, (std::vector<std::uint64_t>{0}));
  EXPECT_GT(left.training_loss, 0.0);  // the loss of the constant value, kept beside the model
  for (std::uint64_t r = 0; r < 20; ++r) EXPECT_NEAR(t.root.predict_dataset_row(f.dataset, r), y[r], 1e-9);
}

TEST(TreeBuild, NonSquaredLossesUseExplicitEvaluation) {
  // y = 0, 0, 0, 100: under L1 only the cut at 3.5 removes the parent loss (100).
  auto f = make({{1}, {2}, {3}, {4}}, {0, 0, 0, 100});
  struct Case {
    LossConfig loss;
    double gain, left, right;
  };
  // Quantile 0.9: the parent's quantile is 100 (the running weight reaches 3.6 only at
  // the last row), so its loss is 0.1 * (100 + 100 + 100) = 30; both children lose nothing.
  std::vector<Case> cases = {
      {{L1Loss{}}, 100.0, 0.0, 100.0},
      {{QuantileLossConfig{0.9}}, 30.0, 0.0, 100.0},
  };
  for (auto splitter : {axis_splitter(), histogram_splitter()}) {
    for (const auto& k : cases) {
      auto c = config_with({splitter}, 1);
      c.loss = k.loss;
      Tree t = grow(c, f);
      const auto& b = std::get<Branch>(t.root.value);
      EXPECT_EQ(std::get<AxisSplit>(b.split.value).threshold, 3.5);
      EXPECT_DOUBLE_EQ(b.gain, k.gain);
      EXPECT_EQ(std::get<Leaf>(b.left->value).value, k.left);
      EXPECT_EQ(std::get<Leaf>(b.right->value).value, k.right);
    }
  }
  // Huber: constant leaves are shrunken means; the node loss uses the Huber penalty.
  auto c = config_with({axis_splitter()}, 1);
  c.loss = LossConfig{HuberLossConfig{1.0}};
  Tree t = grow(c, f);
  const auto& b = std::get<Branch>(t.root.value);
  EXPECT_EQ(std::get<AxisSplit>(b.split.value).threshold, 3.5);
  // Parent mean 25: three rows at |r| = 25 and one at 75, each delta * (|r| - 0.5).
  EXPECT_DOUBLE_EQ(b.gain, 3 * 24.5 + 74.5);
  EXPECT_EQ(std::get<Leaf>(b.right->value).value, 100.0);
}
