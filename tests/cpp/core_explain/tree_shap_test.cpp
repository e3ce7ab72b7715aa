/*
 * Tests feature_contributions and feature_contribution_base_value against independent answers:
 * Shapley values by full enumeration on random trees, small trees worked out by hand, and the
 * predictions of a fitted model. The result has one row per input row, with a slot for each
 * feature and the base value last, and each row must add up to the model's prediction. The refusal
 * tests also fix the order in which faults are found. The base value needs only the model, so most
 * model checks are tested through it.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <string>

#include "explain_trees.hpp"
#include "core/booster/fit.hpp"
#include "core/explain/tree_shap.hpp"
#include "support/parallel.hpp"
#include "support/random.hpp"

using namespace venlora::core;
using venlora::SplitMix64;

namespace {

using explain_test::axis_node;
using venlora::testing::leaf;

// Reads the sample weight from whichever node type is held. The generic lambda compiles only while
// each of them has a sample_weight_sum.
double cover(const Node& n) {
  return std::visit([](const auto& v) { return v.sample_weight_sum; }, n.value);
}

// The default initial prediction and rate are neither 0 nor 1, so a result that left out either
// would not match.
Model model_of(std::vector<Tree> trees, std::uint64_t features, double init = 0.7, double rate = 0.3) {
  Model m;
  m.init_prediction = init;
  m.learning_rate = rate;
  m.feature_count = features;
  m.trees = std::move(trees);
  return m;
}

std::string message_of(const CoreError& e) { return std::get<InvalidInput>(e.value).message; }

// A random axis tree of depth <= `depth` over `features` columns (repeats
// along a path happen often), with covers that sum exactly and some empty leaves.
Node random_tree(SplitMix64& rng, std::uint64_t depth, std::uint64_t features) {
  // Besides the depth limit, about one node in five stops early, which gives uneven trees.
  if (depth == 0 || rng.next_u64() % 5 == 0) {
    // About a quarter of the leaves get no cover and the others 1 to 5. Whole numbers this small
    // add without rounding.
    const double c = rng.next_u64() % 4 == 0 ? 0.0 : static_cast<double>(1 + rng.next_u64() % 5);
    return leaf(rng.next_f64() * 4.0 - 2.0, c);
  }
  Node l = random_tree(rng, depth - 1, features);
  Node r = random_tree(rng, depth - 1, features);
  // If both children were empty, the parent's cover would be zero, which the code under test
  // refuses and which conditional would divide by. The right child is replaced by a leaf of cover
  // 1.
  if (cover(l) + cover(r) == 0.0) r = leaf(rng.next_f64(), 1.0);
  // Taken after the possible replacement and before both children are moved away.
  const double c = cover(l) + cover(r);
  return axis_node(rng.next_u64() % features, rng.next_f64() * 2.0 - 1.0, std::move(l), std::move(r), c,
                   rng.next_u64() % 2 == 0);
}

// The path-dependent expectation of a tree given the features in `known`:
// known features follow the row, unknown ones average the children by cover.
double conditional(const Node& n, std::span<const double> x, unsigned known) {
  // Gives the raw leaf value; callers apply the learning rate.
  if (const auto* l = std::get_if<Leaf>(&n.value)) return l->value;
  const auto& b = std::get<Branch>(n.value);
  const auto& s = std::get<AxisSplit>(b.split.value);
  // Bit i of known stands for feature i, and a value equal to the threshold goes left. The row is
  // read only for known features, so an empty row will do when known is 0.
  if (known & (1u << s.feature)) return conditional(x[s.feature] <= s.threshold ? *b.left : *b.right, x, known);
  const double cl = cover(*b.left), cr = cover(*b.right);
  // Children of cover 1 and 3 with values 2 and 6 average to (1 * 2 + 3 * 6) / 4 = 5. The two
  // covers must not both be zero.
  return (cl * conditional(*b.left, x, known) + cr * conditional(*b.right, x, known)) / (cl + cr);
}

// Shapley values by enumerating every subset of the features.
std::vector<double> brute_force_shapley(const Node& tree, std::span<const double> x, unsigned m) {
  // Factorials of 0 to m, used in the subset weights below.
  std::vector<double> fact(m + 1, 1.0);
  for (unsigned i = 1; i <= m; ++i) fact[i] = fact[i - 1] * i;
  std::vector<double> phi(m, 0.0);
  for (unsigned i = 0; i < m; ++i)
    for (unsigned s = 0; s < (1u << m); ++s) {
      // Only subsets without feature i count; each is compared with itself plus i.
      if (s & (1u << i)) continue;
      const unsigned size = static_cast<unsigned>(std::popcount(s));
      // The share of feature orderings in which exactly this subset comes before i. With m = 4 and
      // one feature in the subset it is 1! * 2! / 4! = 1/12.
      const double w = fact[size] * fact[m - size - 1] / fact[m];
      phi[i] += w * (conditional(tree, x, s | (1u << i)) - conditional(tree, x, s));
    }
  return phi;
}

}  // namespace

TEST(TreeShap, MatchesBruteForceShapleyOnRandomTrees) {
  constexpr unsigned kFeatures = 4;
  // The fixed seed gives the same trees and rows on each run.
  SplitMix64 rng(17);
  for (int trial = 0; trial < 40; ++trial) {
    std::vector<Tree> trees;
    // The depth limit cycles through 1 to 4.
    for (int t = 0; t < 3; ++t) trees.push_back(Tree{random_tree(rng, 1 + trial % 4, kFeatures)});
    Model m = model_of(trees, kFeatures);
    constexpr std::uint64_t kRows = 6;
    std::vector<double> x(kRows * kFeatures);
    for (double& v : x) v = rng.next_f64() * 2.4 - 1.2;
    auto got = feature_contributions(m, kRows, kFeatures, x);
    ASSERT_TRUE(got) << message_of(got.error());
    double base = m.init_prediction;
    // With no feature known, the expectation never reads the row, so an empty one is passed.
    for (const Tree& t : m.trees) base += m.learning_rate * conditional(t.root, {}, 0);
    for (std::uint64_t r = 0; r < kRows; ++r) {
      std::span<const double> row(x.data() + r * kFeatures, kFeatures);
      std::vector<double> expected(kFeatures, 0.0);
      double prediction = m.init_prediction;
      for (const Tree& t : m.trees) {
        auto phi = brute_force_shapley(t.root, row, kFeatures);
        // Contributions of separate trees add up, each scaled by the learning rate.
        for (unsigned j = 0; j < kFeatures; ++j) expected[j] += m.learning_rate * phi[j];
        prediction += m.learning_rate * t.root.predict_slice(row);
      }
      // An output row is one wider than an input row, hence the stride of kFeatures + 1.
      const double* out = got->data() + r * (kFeatures + 1);
      double sum = out[kFeatures];
      for (unsigned j = 0; j < kFeatures; ++j) {
        EXPECT_NEAR(out[j], expected[j], 1e-12) << "trial " << trial << " row " << r << " feature " << j;
        ASSERT_TRUE(std::isfinite(out[j]));
        sum += out[j];
      }
      // The base value depends on the model alone, so it must be the same for each row.
      EXPECT_NEAR(out[kFeatures], base, 1e-12);
      // Base plus contributions must give the prediction, here computed by ordinary routing
      // through the trees.
      EXPECT_NEAR(sum, prediction, 1e-12);
    }
  }
}

TEST(TreeShap, ZeroCoverColdChildContributesNothing) {
  // The right leaf saw no training weight: a row going left must not turn the
  // feature's contribution into 0/0.
  Node t = axis_node(0, 0.0, axis_node(1, 0.0, leaf(1.0, 2.0), leaf(3.0, 2.0), 4.0), leaf(10.0, 0.0), 4.0);
  // An initial prediction of 0 and a rate of 1 leave the tree's own numbers unscaled in the
  // result.
  Model m = model_of({Tree{std::move(t)}}, 2, 0.0, 1.0);
  std::vector<double> x{-1.0, -1.0, 1.0, 1.0};
  auto got = feature_contributions(m, 2, 2, x);
  ASSERT_TRUE(got);
  // Row 0 reaches the leaf 1.0; E = 2; feature 0 never changes the expectation
  // given the empty right side, feature 1 moves 2 to 1.
  EXPECT_EQ((*got)[0], 0.0);
  EXPECT_DOUBLE_EQ((*got)[1], -1.0);
  // Slot 2 is the base value: (2 * 1 + 2 * 3) / 4 = 2 on the left, and the right leaf adds nothing
  // with its cover of 0. Row 1 starts at slot 3.
  EXPECT_DOUBLE_EQ((*got)[2], 2.0);
  // Row 1 reaches the empty leaf 10: Shapley by hand, v({})=2, v({0})=10,
  // v({1})=3, v({0,1})=10: phi0 = (8 + 7) / 2, phi1 = (1 + 0) / 2.
  EXPECT_DOUBLE_EQ((*got)[3], 7.5);
  EXPECT_DOUBLE_EQ((*got)[4], 0.5);
}

TEST(TreeShap, RefusalsInTheirOrder) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  const std::string cover_msg = "feature contributions require finite non-negative node cover";
  const std::string sum_msg = "feature contributions require child node covers to sum to the parent cover";
  const std::string positive_msg = "feature contributions require positive child node cover";
  struct Case {
    const char* name;
    double parent, left, right;
    std::string message;  // empty: accepted
  };
  // At a parent cover of 1 a gap of 5e-10 passes and one of 1e-6 does not. In the last case the
  // children sum to 6e-10 against 1e-12, hundreds of times the parent, but the gap itself is tiny.
  // Two zero children do sum to a zero parent, yet are refused because their average would be 0 /
  // 0.
  const Case cases[] = {
      {"within tolerance", 1.0000000005, 0.5, 0.5, ""},
      {"beyond tolerance", 1.000001, 0.5, 0.5, sum_msg},
      {"zero children under zero parent", 0.0, 0.0, 0.0, positive_msg},
      {"negative zero is zero", 1.0, -0.0, 1.0, ""},
      {"NaN parent", nan, 0.5, 0.5, cover_msg},
      {"infinite child", 1.0, inf, 0.5, cover_msg},
      {"negative child", 1.0, -0.5, 1.5, cover_msg},
      {"small covers use the absolute floor", 1e-12, 3e-10, 3e-10, ""},
  };
  for (const Case& c : cases) {
    Model m = model_of({Tree{axis_node(0, 0.0, leaf(1.0, c.left), leaf(2.0, c.right), c.parent)}}, 1);
    auto base = feature_contribution_base_value(m);
    if (c.message.empty()) {
      EXPECT_TRUE(base) << c.name;
    } else {
      ASSERT_FALSE(base) << c.name;
      EXPECT_EQ(message_of(base.error()), c.message) << c.name;
    }
  }

  // Meant only for models that must be refused, as it reads the error without checking for one.
  auto refused = [](const Model& m) { return message_of(feature_contribution_base_value(m).error()); };
  Model linear = model_of({Tree{axis_node(0, 0.0, leaf(1.0, 1.0), Node{LinearLeaf{{}, 1.0, 0.0}}, 2.0)}}, 1);
  EXPECT_EQ(refused(linear), "feature contributions support constant leaves only; linear leaves need background-based SHAP");
  Node fuzzy{Branch{Split{FuzzySplit{venlora::core::Box<Split>(Split{AxisSplit{0, 0.0, true}}), 0.5, FuzzyKernel::Linear}},
                    venlora::core::Box<Node>(leaf(1.0, 1.0)), venlora::core::Box<Node>(leaf(2.0, 1.0)), 0.0, 2.0}};
  // The first tree is valid, so the check must go on to the second.
  Model fuzzy_model = model_of({Tree{leaf(0.0, 1.0)}, Tree{std::move(fuzzy)}}, 1);
  EXPECT_EQ(refused(fuzzy_model),
            "feature contributions support hard axis-aligned splits only; structured, periodic, sparse, and fuzzy "
            "routing need background-based SHAP");
  Model bad_leaf = model_of({Tree{axis_node(0, 0.0, leaf(nan, 1.0), leaf(2.0, 1.0), 2.0)}}, 1);
  EXPECT_EQ(refused(bad_leaf), "feature contributions require finite constant leaf values");
  // Depth first, left before right: the left subtree's cover fault wins over
  // the right leaf's value.
  Model order = model_of({Tree{axis_node(0, 0.0, axis_node(0, -1.0, leaf(1.0, -1.0), leaf(1.0, 2.0), 1.0), leaf(nan, 1.0), 2.0)}}, 1);
  // The inner covers -1 + 2 = 1 and the root's 1 + 1 = 2 both agree, so the negative cover is the
  // first fault met on the way down.
  EXPECT_EQ(refused(order), cover_msg);

  // The tree itself is acceptable, so only the transform can cause the refusal.
  Model expm1 = model_of({Tree{leaf(1.0, 1.0)}}, 1);
  expm1.prediction_transform = PredictionTransform::Expm1;
  const std::string transform_msg =
      "feature contributions require an identity prediction transform; transformed-output models need "
      "background-based SHAP";
  EXPECT_EQ(refused(expm1), transform_msg);
  std::vector<double> one{0.5};
  EXPECT_EQ(message_of(feature_contributions(expm1, 1, 1, one).error()), transform_msg);
  // The matrix checks come before the transform.
  std::vector<double> with_nan{nan};
  // Both the row and the transform are unacceptable here, and the message shows which is looked at
  // first.
  EXPECT_EQ(message_of(feature_contributions(expm1, 1, 1, with_nan).error()), "dataset values must be finite");
  std::vector<double> two{0.5, 0.5};
  EXPECT_EQ(message_of(feature_contributions(expm1, 1, 2, two).error()), "X has 2 features, but model expects 1");

  // Only the split column is left to the row pass.
  Model wide = model_of({Tree{axis_node(5, 0.0, leaf(1.0, 1.0), leaf(2.0, 1.0), 2.0)}}, 2);
  std::vector<double> row{0.0, 0.0};
  // The base value uses covers and leaf values but no feature index, so a split on column 5 of a
  // two-column model passes here and fails only once rows are routed.
  EXPECT_TRUE(feature_contribution_base_value(wide));
  EXPECT_EQ(message_of(feature_contributions(wide, 1, 2, row).error()), "tree split feature 5 exceeds the prediction width");
}

TEST(TreeShap, EdgeRowsAndTrivialEnsembles) {
  // No trees: zero contributions, base = init.
  Model empty = model_of({}, 2, 1.25);
  std::vector<double> x{0.0, 1.0};
  auto e = feature_contributions(empty, 1, 2, x);
  ASSERT_TRUE(e);
  EXPECT_EQ(*e, (std::vector<double>{0.0, 0.0, 1.25}));
  // A single leaf enters the base value only.
  Model stump = model_of({Tree{leaf(2.0, 3.0)}}, 2, 1.0, 0.5);
  // The base is 1.0 + 0.5 * 2.0 = 2.0; without a split there is nothing to credit to a feature.
  EXPECT_EQ(*feature_contributions(stump, 1, 2, x), (std::vector<double>{0.0, 0.0, 2.0}));
  // A value equal to the threshold goes left; the same feature twice on a
  // path appears once. By hand: E(left subtree) = 1, E = (2 x 1 + 2 x 4) / 4
  // = 2.5; x0 = 0.5 reaches the leaf 2.0 and x0 = -1 the leaf 0.0, and only
  // feature 0 matters.
  Node twice = axis_node(0, 0.5, axis_node(0, 0.0, leaf(0.0, 1.0), leaf(2.0, 1.0), 2.0), leaf(4.0, 2.0), 4.0);
  Model m = model_of({Tree{std::move(twice)}}, 2, 0.0, 1.0);
  // 0.5 equals the root's threshold and goes left, then exceeds 0.0 and goes right to the leaf
  // 2.0, so feature 0 gets 2.0 - 2.5 = -0.5.
  std::vector<double> at{0.5, 9.0};
  auto got = feature_contributions(m, 1, 2, at);
  ASSERT_TRUE(got);
  EXPECT_DOUBLE_EQ((*got)[0], -0.5);
  // No split uses feature 1, so its share is exactly zero whatever its value.
  EXPECT_EQ((*got)[1], 0.0);
  EXPECT_DOUBLE_EQ((*got)[2], 2.5);
  std::vector<double> left{-1.0, 9.0};
  // -1 goes left twice to the leaf 0.0, which gives 0.0 - 2.5 = -2.5.
  EXPECT_DOUBLE_EQ((*feature_contributions(m, 1, 2, left))[0], -2.5);
}

TEST(TreeShap, FittedModelSumsAndThreadsAgree) {
  SplitMix64 rng(5);
  const std::uint64_t rows = 800, cols = 5;
  std::vector<double> values(rows * cols), y(rows);
  for (std::uint64_t r = 0; r < rows; ++r) {
    for (std::uint64_t c = 0; c < cols; ++c) values[r * cols + c] = rng.next_f64() * 4.0 - 2.0;
    // The target mixes a curve in column 0, a product of columns 1 and 2 and a little noise.
    // Columns 3 and 4 have no part in it.
    y[r] = 3.0 * std::sin(values[r * cols]) + values[r * cols + 1] * values[r * cols + 2] + 0.1 * rng.next_f64();
  }
  auto dataset = *Dataset::from_row_major(rows, cols, values);
  BoosterConfig config;
  config.n_estimators = 30;
  config.tree.max_depth = 5;
  config.tree.min_samples_leaf = 5;
  auto model = booster_fit(*config.resolve_backend("cpu"), dataset, y, std::nullopt);
  ASSERT_TRUE(model);
  // The same model and rows are explained once with one thread and once with eight.
  auto one = venlora::parallel::cached_pool(1).run([&] { return feature_contributions(*model, rows, cols, values); });
  auto eight = venlora::parallel::cached_pool(8).run([&] { return feature_contributions(*model, rows, cols, values); });
  ASSERT_TRUE(one && eight);
  ASSERT_EQ(one->size(), eight->size());
  // Compares bit patterns, so even a last-digit change from adding in another order, or 0.0
  // against -0.0, fails the test.
  for (std::size_t i = 0; i < one->size(); ++i)
    ASSERT_EQ(std::bit_cast<std::uint64_t>((*one)[i]), std::bit_cast<std::uint64_t>((*eight)[i])) << i;
  auto predictions = *predict_dataset(model->ensemble_view(), dataset);
  for (std::uint64_t r = 0; r < rows; ++r) {
    double sum = 0.0;
    // Runs up to and including cols, because the last slot holds the base value and belongs to the
    // sum.
    for (std::uint64_t j = 0; j <= cols; ++j) sum += (*one)[r * (cols + 1) + j];
    EXPECT_NEAR(sum, predictions[r], 1e-9) << r;
  }
}
