/*
 * Holds the different ways of predicting with the same trees to one answer: the node-by-node walk,
 * the matrix engine and the flattened ensemble. An EnsembleView bundles the trees with the
 * starting value, learning rate, feature count and output transform, and the prediction calls take
 * that view together with a Dataset or a MatrixView. Data is random but seeded, so failures
 * repeat. Later tests cover ensembles without splits, the exact validation messages, and the step
 * from class margins to probabilities.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "tree_builders.hpp"
#include "core/tree/build.hpp"
#include "core/tree/predict.hpp"
#include "support/parallel.hpp"
#include "support/random.hpp"

using namespace venlora::core;

namespace {
using venlora::testing::branch;
using venlora::testing::fuzzy_split;
using venlora::testing::leaf;

// One tree per split kind (plus fuzzy wrappers), each with distinct leaf values.
std::vector<Tree> every_kind() {
  std::vector<Split> splits = {
      Split{AxisSplit{0, 0.3, true}},
      Split{Diagonal2DSplit{0, 1, 0.6, -0.8, 0.1, false}},
      Split{Gaussian2DSplit{0, 1, 0.2, -0.1, 0.5, true}},
      Split{PeriodicIntervalSplit{2, 7.0, 5.5, 1.5, false}},
      Split{SparseSetContainsAnySplit{3, {1, 4}, false}},
      Split{SparseListContainsAnySplit{0, {2, 5, 8}, true}},
      fuzzy_split(Split{AxisSplit{1, 0.0, true}}, 0.4, FuzzyKernel::Tricube),
      fuzzy_split(Split{Gaussian2DSplit{0, 1, 0.0, 0.0, 0.6, false}}, 0.3, FuzzyKernel::Gaussian),
      fuzzy_split(Split{PeriodicIntervalSplit{2, 7.0, 1.0, 3.0, true}}, 0.5, FuzzyKernel::Epanechnikov),
  };
  std::vector<Tree> trees;
  double v = 1.0;
  for (auto& s : splits) {
    // The first tree has leaves 1, 1.5 and -1, the next 2, 2.5 and -2. A wrong turn at the root
    // flips the sign and one at the inner split shifts the result by 0.5, so either shows in the
    // prediction.
    Node inner = branch(Split{AxisSplit{1, -0.2, false}}, leaf(v), leaf(v + 0.5));
    trees.push_back(Tree{branch(std::move(s), std::move(inner), leaf(-v))});
    v += 1.0;
  }
  return trees;
}
}  // namespace

TEST(TreePredict, RoutingAgreesAcrossInputForms) {
  const std::uint64_t n = 300, cols = 4;
  venlora::SplitMix64 rng(17);
  std::vector<double> values(n * cols);
  SparseSetColumn lists(n);
  std::vector<std::uint64_t> offsets{0}, ids;
  for (std::uint64_t r = 0; r < n; ++r) {
    values[r * cols + 0] = rng.next_f64() * 2 - 1;
    values[r * cols + 1] = rng.next_f64() * 2 - 1;
    // Column 2 runs from -5 to 15, so the periodic splits see negative values and more than one
    // period of 7. Column 3 below holds whole numbers from 0 to 5, so that the id set {1, 4} can
    // match.
    values[r * cols + 2] = rng.next_f64() * 20 - 5;
    values[r * cols + 3] = static_cast<double>(rng.next_u64() % 6);
    for (std::uint64_t k = rng.next_u64() % 3; k > 0; --k) lists[r].push_back(rng.next_u64() % 10);
    // The two draws can give the same id, and std::unique drops only neighbouring repeats, hence
    // the sort first. A count of 0 leaves the list empty, which covers that case too.
    std::sort(lists[r].begin(), lists[r].end());
    lists[r].erase(std::unique(lists[r].begin(), lists[r].end()), lists[r].end());
    ids.insert(ids.end(), lists[r].begin(), lists[r].end());
    // With the leading 0 this makes n + 1 offsets, one more than the rows, as the matrix form
    // requires.
    offsets.push_back(ids.size());
  }
  auto d = *Dataset::with_sparse_sets(*Dataset::from_row_major(n, cols, values), {lists});
  std::vector<std::vector<std::uint64_t>> off_cols{offsets}, id_cols{ids};
  MatrixView m{n, cols, values, off_cols, id_cols};
  auto trees = every_kind();
  for (std::size_t t = 0; t < trees.size(); ++t) {
    std::size_t left_rows = 0;
    for (std::uint64_t r = 0; r < n; ++r) {
      double a = trees[t].root.predict_dataset_row(d, r);
      EXPECT_EQ(a, trees[t].root.predict_row(m, r)) << t << " " << r;
      const auto& split = std::get<Branch>(trees[t].root.value).split;
      left_rows += split.goes_left(d, r);
      EXPECT_EQ(split.goes_left(d, r), split.goes_left(m, r));
      // A plain slice carries no id lists, so a list split would take its missing side there and
      // could differ from the dataset walk.
      if (!std::holds_alternative<SparseListContainsAnySplit>(split.value)) {
        EXPECT_EQ(a, trees[t].root.predict_slice(d.row(r))) << t << " " << r;
      }
    }
    // Both sides must be used, or the agreement checked above would say little about the split.
    EXPECT_GT(left_rows, 0u) << t;
    EXPECT_LT(left_rows, n) << t;
  }
  // The whole ensemble through the dataset walk and the general matrix engine.
  EnsembleView view{0.25, 0.1, cols, PredictionTransform::Identity, trees};
  auto by_rows = *predict_dataset(view, d);
  auto by_matrix = *predict_matrix(view, m);
  for (std::uint64_t r = 0; r < n; ++r) EXPECT_NEAR(by_rows[r], by_matrix[r], 1e-12);
  EXPECT_TRUE(requires_sparse_sets(trees));
  // The list split on list column 0 is what counts here; the set split on feature 3 reads an
  // ordinary value column.
  EXPECT_EQ(sparse_columns_read(trees), 1u);
  // No flat form exists for this mix of splits, so callers must test the result before using it.
  EXPECT_FALSE(build_flat_ensemble(view));
  auto dense_only = *Dataset::from_row_major(n, cols, values);
  // The dataset call refuses to run without the lists instead of quietly treating each row's list
  // as empty or missing.
  EXPECT_EQ(predict_dataset(view, dense_only).error().message(),
            "invalid input: prediction requires sparse_sets for a model with list-valued sparse splits");
}

TEST(TreePredict, FlatEnsembleMatchesWalks) {
  // Trees grown by the builder (axis splits and constant leaves).
  const std::uint64_t n = 12000, cols = 5;
  venlora::SplitMix64 rng(23);
  std::vector<double> values(n * cols), y(n), w(n, 1.0);
  // Values fall on quarter steps from 0 to 15.75, which doubles hold exactly. With 12,000 rows
  // this gives many ties, so rows often sit together at a split.
  for (auto& v : values) v = std::floor(rng.next_f64() * 64) / 4;
  for (std::uint64_t r = 0; r < n; ++r) y[r] = values[r * cols] * 0.5 - values[r * cols + 3] + rng.next_f64();
  auto d = *Dataset::from_row_major(n, cols, values);
  TreeConfig c;
  c.tree.max_depth = 4;
  c.tree.min_samples_leaf = 10;
  c.tree.splitters = {SplitterKind{AxisHistogramSplitter{32}}};
  // The features stay the same over all rounds, so one prepared context serves the 40 builds; only
  // the targets change.
  auto ctx = prepare_split_search(d, c.tree.splitters);
  std::vector<Tree> trees;
  for (int i = 0; i < 40; ++i) {
    auto [t, fitted] = build_tree_with_predictions(c, d, y, w, ctx);
    // Each round fits what the earlier trees left over. The step of 0.3 equals the learning rate
    // given to the view below, so the ensemble's sum follows the fitted targets.
    for (std::uint64_t r = 0; r < n; ++r) y[r] -= 0.3 * fitted[r];
    trees.push_back(std::move(t));
  }
  EnsembleView view{1.5, 0.3, cols, PredictionTransform::Expm1, trees};
  auto flat = build_flat_ensemble(view);
  ASSERT_TRUE(flat);
  // 12,000 rows and 40 trees take the chunked engine; 100 rows the per-row one.
  auto chunked = flat->predict(n, cols, values);
  auto walked = *predict_dataset(view, d);
  MatrixView m{n, cols, values, {}, {}};
  auto general = *predict_matrix(view, m);
  for (std::uint64_t r = 0; r < n; ++r) {
    // Expm1 can make predictions large, so the tolerance grows with the value; the fixed part
    // covers results near zero. The flat and matrix engines, by contrast, must agree bit for bit.
    ASSERT_NEAR(chunked[r], walked[r], 1e-12 * std::fabs(walked[r]) + 1e-12);
    ASSERT_EQ(chunked[r], general[r]);
  }
  auto small = flat->predict(100, cols, std::span<const double>(values).subspan(0, 100 * cols));
  for (std::uint64_t r = 0; r < 100; ++r) ASSERT_EQ(small[r], chunked[r]);
  // One and eight threads give the same numbers.
  auto one = venlora::parallel::Pool(1).run([&] { return flat->predict(n, cols, values); });
  EXPECT_EQ(one, chunked);
  // Contributions sum to the untransformed prediction.
  auto contributions = *predict_contributions(view, d);
  double sum = 0.0;
  for (double v : contributions[7]) sum += v;
  // Contributions are on the scale before the transform, so their sum goes through expm1 before
  // the comparison. There is one entry per tree and one more for the starting value, 41 here.
  EXPECT_NEAR(std::expm1(sum), walked[7], 1e-9 * std::fabs(walked[7]));
  EXPECT_EQ(contributions[7].size(), trees.size() + 1);
}

// Trees of every shape in one flat ensemble: a single leaf, a stump, a
// lopsided chain and a full tree, with values placed exactly on thresholds
// and on either side, and chains as deep as the level walk goes and deeper.
// Every row must equal init plus each tree's leaf times
// the learning rate, added in model order, from the trees' own routing.
TEST(TreePredict, FlatEnsembleEqualsTreeByTreeSums) {
  auto axis = [](std::uint64_t f, double t) { return Split{AxisSplit{f, t, true}}; };
  std::vector<Tree> trees;
  trees.push_back(Tree{leaf(0.25)});
  trees.push_back(Tree{branch(axis(1, 0.0), leaf(-1.0), leaf(2.0))});
  // For the row (0.9, 0.4, 0) each test fails in turn, 0.9 > 0.5, 0 > -0.25, 0.9 > 0.75 and 0.4 >
  // 0.3, which leads to the deepest leaf, -7.
  trees.push_back(Tree{branch(axis(0, 0.5), leaf(3.0),
                              branch(axis(2, -0.25), leaf(-3.5),
                                     branch(axis(0, 0.75), leaf(0.125), branch(axis(1, 0.3), leaf(7.0), leaf(-7.0)))))});
  trees.push_back(Tree{branch(axis(2, 0.1), branch(axis(0, -0.5), leaf(1.5), leaf(-2.5)),
                              branch(axis(1, 0.6), leaf(4.25), leaf(-0.75)))});
  // These are all the thresholds used by the trees in this test, so the data below can be placed
  // right on them.
  const double on_thresholds[] = {0.5, 0.0, -0.25, 0.75, 0.3, 0.1, -0.5, 0.6};
  // Zigzag chains at the deepest level-walked depth and one past it, so that
  // both walks run in one ensemble and padding sits on either side of a split.
  auto chain = [&](auto&& self, int depth, double v) -> Node {
    // The lambda gets itself as an argument because it cannot name itself inside its own
    // initializer.
    if (depth == 0) return leaf(v);
    Split s = axis(static_cast<std::uint64_t>(depth % 3), on_thresholds[depth % 8]);
    // Even depths continue to the right and odd ones to the left. The leaf value changes at each
    // step, 0.5, -0.5, 1, -1.25 and so on, so stopping at the wrong level changes the sum.
    if (depth % 2 == 0) return branch(std::move(s), leaf(v), self(self, depth - 1, v * -1.5 + 0.25));
    return branch(std::move(s), self(self, depth - 1, v * -1.5 + 0.25), leaf(v));
  };
  trees.push_back(Tree{chain(chain, 8, 0.5)});
  trees.push_back(Tree{chain(chain, 9, -0.75)});
  // A shallow tree after the deepest chain makes the order of addition matter: summing the two
  // kinds of walk separately could change the last bits and fail the exact comparison.
  trees.push_back(Tree{branch(axis(1, 0.3), leaf(0.5), leaf(1.0))});
  const std::uint64_t cols = 3;
  venlora::SplitMix64 rng(8);
  // The sizes sit just below, at and just above 8 and 64, so that leftover rows after full groups
  // are covered, along with a single row and larger inputs.
  for (std::uint64_t n : {1u, 7u, 8u, 9u, 63u, 64u, 65u, 300u, 5000u}) {
    std::vector<double> values(n * cols);
    for (std::size_t i = 0; i < values.size(); ++i) {
      const double u = rng.next_f64();
      // About 30% of values equal a threshold and go left on it, 10% are the next double above and
      // go right. As 3 columns and 8 thresholds share no factor, the larger inputs bring each
      // threshold to each column.
      values[i] = u < 0.3 ? on_thresholds[i % 8] : u < 0.4 ? std::nextafter(on_thresholds[i % 8], 9.0) : u * 2 - 1;
    }
    auto d = *Dataset::from_row_major(n, cols, values);
    EnsembleView view{0.375, 0.3, cols, PredictionTransform::Identity, trees};
    auto flat = build_flat_ensemble(view);
    ASSERT_TRUE(flat);
    for (std::size_t threads : {1u, 5u}) {
      auto p = venlora::parallel::Pool(threads).run([&] { return flat->predict(n, cols, values); });
      ASSERT_EQ(p.size(), n);
      for (std::uint64_t r = 0; r < n; ++r) {
        double expected = view.init_prediction;
        // Each product is rounded before it is added. Multiplying the total by the learning rate
        // once would be equal on paper but not in the last bits.
        for (const Tree& t : trees) expected += t.root.predict_dataset_row(d, r) * view.learning_rate;
        ASSERT_EQ(p[r], expected) << "n=" << n << " row " << r;
      }
    }
  }
}

TEST(TreePredict, ConstantAndStumpEngines) {
  std::vector<Tree> leaves{Tree{leaf(2.0)}, Tree{leaf(-1.0)}};
  EnsembleView constant{0.5, 0.1, 1, PredictionTransform::Identity, leaves};
  std::vector<double> values{0.0, 1.0, 2.0};
  auto p = *predict_matrix(constant, MatrixView{3, 1, values, {}, {}});
  // The expected value is built in the engine's order, 0.5 + 0.2 - 0.1, since the comparison is
  // exact.
  EXPECT_EQ(p, (std::vector<double>(3, 0.5 + 2.0 * 0.1 + -1.0 * 0.1)));
  std::vector<Tree> none;
  EnsembleView empty{0.7, 0.1, 1, PredictionTransform::Expm1, none};
  // Without trees the starting value still passes through the transform, so the result is
  // expm1(0.7) and not 0.7.
  EXPECT_EQ((*predict_matrix(empty, MatrixView{3, 1, values, {}, {}}))[2], std::expm1(0.7));
  EXPECT_EQ((*predict_dataset(empty, *Dataset::from_row_major(3, 1, values)))[0], std::expm1(0.7));

  std::vector<Tree> stumps{Tree{branch(Split{AxisSplit{0, 1.0, true}}, leaf(1.0), leaf(3.0))}};
  EnsembleView stump{0.0, 0.5, 1, PredictionTransform::Identity, stumps};
  // The value 1 sits on the threshold and goes left, so the rows give 0.5 * 1, 0.5 * 1 and 0.5 *
  // 3.
  EXPECT_EQ(*predict_matrix(stump, MatrixView{3, 1, values, {}, {}}), (std::vector<double>{0.5, 0.5, 1.5}));
}

TEST(TreePredict, MatrixValidationMessages) {
  std::vector<Tree> trees{Tree{leaf(1.0)}};
  EnsembleView m{0.0, 1.0, 4, PredictionTransform::Identity, trees};
  auto msg = [&](const MatrixView& x) {
    auto r = predict_matrix(m, x);
    return r ? std::string("ok") : r.error().message();
  };
  std::vector<double> v11(11, 0.0), v15(15, 0.0), v12(12, 0.0);
  EXPECT_EQ(msg(MatrixView{3, 4, v11, {}, {}}), "invalid input: matrix shape 3x4 does not match 11 values");
  // 15 values do fit 3x5, so the shape check passes and the width check is the one that answers.
  EXPECT_EQ(msg(MatrixView{3, 5, v15, {}, {}}), "invalid input: X has 5 features, but model expects 4");
  std::vector<double> bad = v12;
  bad[5] = NAN;
  // A single node routes NaN to its missing side, but the matrix entry point rejects it before any
  // tree is walked.
  EXPECT_EQ(msg(MatrixView{3, 4, bad, {}, {}}), "invalid input: dataset values must be finite");
  std::vector<std::vector<std::uint64_t>> two{{0, 0, 0, 0}, {0, 0, 0, 0}}, one{{}};
  EXPECT_EQ(msg(MatrixView{3, 4, v12, two, one}),
            "invalid input: sparse_offsets and sparse_ids must contain the same number of columns");
  std::vector<std::vector<std::uint64_t>> ids3{{1, 2, 3}};
  // The first list steps back from 2 to 1 although its ends are right; the second has 2 entries
  // where 3 rows need 4.
  std::vector<std::vector<std::uint64_t>> dec{{0, 2, 1, 3}}, short_off{{0, 3}};
  EXPECT_EQ(msg(MatrixView{3, 4, v12, dec, ids3}), "invalid input: sparse_offsets column 0 must be non-decreasing");
  EXPECT_EQ(msg(MatrixView{3, 4, v12, short_off, ids3}), "invalid input: sparse_offsets column 0 must have rows + 1 entries");
  std::vector<double> v8(8, 0.0);
  // The offsets end at 3 as they should but start at 1, which would leave the first id without a
  // row.
  std::vector<std::vector<std::uint64_t>> span_off{{1, 2, 3}};
  EXPECT_EQ(msg(MatrixView{2, 4, v8, span_off, ids3}), "invalid input: sparse_offsets column 0 must span sparse_ids exactly");
  auto d = *Dataset::from_row_major(1, 3, {0, 0, 0});
  EXPECT_EQ(predict_dataset(m, d).error().message(), "invalid input: X has 3 features, but model expects 4");
}

TEST(TreePredict, ClassProbabilities) {
  EXPECT_EQ(class_probabilities_of_row(1, std::vector<double>{0.0}), (std::vector<double>{0.5, 0.5}));
  // Computing exp(800) would overflow a double, yet the result must be exactly 1 and 0, with no
  // NaN.
  EXPECT_EQ(class_probabilities_of_row(1, std::vector<double>{-800.0}), (std::vector<double>{1.0, 0.0}));
  // Both scores are too large for exp on its own, so only their difference may count: log 3 means
  // odds of 1 to 3, hence 0.25 and 0.75.
  auto soft = class_probabilities_of_row(2, std::vector<double>{1000.0, 1000.0 + std::log(3.0)});
  EXPECT_NEAR(soft[0], 0.25, 1e-12);
  EXPECT_NEAR(soft[1], 0.75, 1e-12);
  // With 0 as the first argument the scores come back unchanged.
  EXPECT_EQ(class_probabilities_of_row(0, std::vector<double>{3.0, 4.0}), (std::vector<double>{3.0, 4.0}));

  // The outer vector holds rounds and the inner one a tree per class, in the same order as the
  // starting values. Class 0 ends at 0.1 + 0.5 * 1 and class 1 at 0.2 - 0.5 * 1.
  std::vector<std::vector<Tree>> rounds{{Tree{leaf(1.0)}, Tree{leaf(-1.0)}}};
  std::vector<double> init{0.1, 0.2};
  ClassifierView cls{init, 0.5, 1, rounds};
  auto margins = *decision_margins(cls, *Dataset::from_row_major(2, 1, {0, 1}));
  EXPECT_EQ(margins[1], (std::vector<double>{0.1 + 0.5, 0.2 - 0.5}));
  EXPECT_EQ(decision_margins(cls, *Dataset::from_row_major(1, 2, {0, 1})).error().message(),
            "invalid input: X has 2 features, but model expects 1");
}
