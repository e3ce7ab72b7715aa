/*
 * Pins down how one tree node sends a row left or right, how a fuzzy wrapper turns that choice
 * into two weights, and how leaves turn the outcome into a number. The same row may arrive as a
 * plain slice, a Dataset row or a MatrixView, and several tests put one split through more than
 * one of these forms. The last test fits linear leaves by weighted ridge regression and checks the
 * exact error text for bad input.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "numbers.hpp"
#include "tree_builders.hpp"
#include "core/tree/linear_leaf.hpp"
#include "core/tree/node.hpp"

using namespace venlora::core;

namespace {
using venlora::testing::kInf;
using venlora::testing::kNaN;

using venlora::testing::axis_split;
using venlora::testing::branch;
using venlora::testing::fuzzy_split;
using venlora::testing::leaf;

// The row is taken by value so that tests can pass a braced list; the span points into that copy,
// which lives until the call returns.
bool left_of(const Split& s, std::vector<double> row) { return s.goes_left(std::span<const double>(row)); }
}  // namespace

TEST(TreeNode, SparseIdMatches) {
  // The ids need not be sorted for a hit: 3 is found behind 5.
  EXPECT_TRUE(sparse_id_matches(3.0, std::vector<std::uint64_t>{5, 3}));
  EXPECT_TRUE(sparse_id_matches(3.0, std::vector<std::uint64_t>{1, 3, 9}));
  for (double v : {3.5, -1.0, kInf, kNaN}) EXPECT_FALSE(sparse_id_matches(v, std::vector<std::uint64_t>{1, 3, 9}));
  EXPECT_TRUE(sparse_id_matches(-0.0, std::vector<std::uint64_t>{0}));
  // 1e30 is beyond the range of a 64-bit id, and converting it would be undefined behaviour, so
  // the range has to be tested before any cast.
  EXPECT_FALSE(sparse_id_matches(1e30, std::vector<std::uint64_t>{0}));
}

TEST(TreeNode, AxisAndPlanarRouting) {
  Split s = axis_split(0, 1.5, false);
  EXPECT_TRUE(left_of(s, {1.5}));
  EXPECT_FALSE(left_of(s, {1.6}));
  EXPECT_FALSE(left_of(s, {kNaN}));
  // Negative infinity is below 1.5 yet goes right, because a value that is not finite counts as
  // missing and takes the missing side.
  EXPECT_FALSE(left_of(s, {-kInf}));
  EXPECT_FALSE(left_of(s, {}));
  EXPECT_TRUE(left_of(axis_split(1, 0.0, true), {5.0}));  // slice shorter than feature + 1
  // With both weights 1 and threshold 0, the row (1, 1) projects to 2 and goes right.
  Split diag{Diagonal2DSplit{0, 1, 1.0, 1.0, 0.0, true}};
  EXPECT_FALSE(left_of(diag, {1.0, 1.0}));
  EXPECT_TRUE(left_of(diag, {-5.0, kNaN}));  // one value missing: missing side, not the other value
  Split disc{Gaussian2DSplit{0, 1, 0.0, 0.0, 1.0, false}};
  // 0.36 + 0.64 lands exactly on the limit of 1, and the boundary belongs to the left side.
  EXPECT_TRUE(left_of(disc, {0.6, 0.8}));
  EXPECT_FALSE(left_of(disc, {0.0, kNaN}));
  // A squared distance that overflows still sends the row to exactly one side.
  EXPECT_FALSE(left_of(disc, {1e300, 1e300}));
}

TEST(TreeNode, PeriodicRouting) {
  // The interval starts at 22 and ends at 2, wrapping past the period of 24. Values are first
  // reduced to one period, so 26 becomes 2 and -1 becomes 23, both inside; both ends count as
  // inside.
  Split p{PeriodicIntervalSplit{0, 24.0, 22.0, 2.0, false}};
  for (double v : {23.0, 0.0, 2.0, 26.0, -1.0, 22.0}) EXPECT_TRUE(left_of(p, {v})) << v;
  for (double v : {3.0, 21.0}) EXPECT_FALSE(left_of(p, {v})) << v;
  // A zero or negative period cannot be used for wrapping. Finite values then go right even with
  // the missing side set to left, while NaN still goes left.
  for (double period : {0.0, -24.0}) {
    Split bad{PeriodicIntervalSplit{0, period, 22.0, 2.0, true}};
    EXPECT_FALSE(left_of(bad, {23.0}));
    EXPECT_TRUE(left_of(bad, {kNaN}));
  }
  // The margin is the distance to the nearest end of the interval, negative inside: 23 is 1 past
  // the start, giving -1, and 5 is 3 past the end, giving 3.
  auto m = p.margin(std::vector<double>{23.0});
  ASSERT_TRUE(m);
  EXPECT_DOUBLE_EQ(*m, -1.0);
  EXPECT_DOUBLE_EQ(*p.margin(std::vector<double>{5.0}), 3.0);
}

TEST(TreeNode, SparseRoutingAllForms) {
  Split ids{SparseSetContainsAnySplit{0, {3, 7}, false}};
  EXPECT_TRUE(left_of(ids, {7.0}));
  EXPECT_FALSE(left_of(ids, {7.5}));
  EXPECT_FALSE(left_of(ids, {-7.0}));
  EXPECT_FALSE(left_of(ids, {-0.0}));

  auto d = *Dataset::from_row_major(3, 1, {0, 0, 0});
  d = *Dataset::with_sparse_sets(d, {{{1, 4}, {}, {2}}});
  Split list{SparseListContainsAnySplit{0, {4, 9}, true}};
  EXPECT_TRUE(list.goes_left(d, 0));
  EXPECT_FALSE(list.goes_left(d, 1));  // empty list goes right whatever missing_goes_left says
  EXPECT_FALSE(list.goes_left(d, 2));
  EXPECT_TRUE(list.goes_left(std::vector<double>{0.0}));  // dense slices carry no lists
  // A split without ids matches nothing, so even row 0, which has a list, goes right.
  Split empty_ids{SparseListContainsAnySplit{0, {}, false}};
  EXPECT_FALSE(empty_ids.goes_left(d, 0));

  std::vector<double> values{0, 0, 0};
  // Row r owns the ids from offsets[r] up to but not including offsets[r + 1]: row 0 gets {1, 4},
  // row 1 nothing, row 2 gets {2}. These are the same lists as in the dataset above.
  std::vector<std::vector<std::uint64_t>> offsets{{0, 2, 2, 3}}, idv{{1, 4, 2}};
  MatrixView m{3, 1, values, offsets, idv};
  EXPECT_TRUE(list.goes_left(m, 0));
  EXPECT_FALSE(list.goes_left(m, 1));
  EXPECT_FALSE(list.goes_left(m, 2));
  MatrixView no_lists{3, 1, values, {}, {}};
  // A matrix without list columns acts like an empty list and goes right, unlike the plain slice
  // above, which takes the missing side.
  EXPECT_FALSE(list.goes_left(no_lists, 0));
  // The search has to look through the fuzzy wrapper to find the list split inside it.
  EXPECT_TRUE(tree_has_sparse_list_split(branch(fuzzy_split(list, 1.0), leaf(0), leaf(1), 1.0, 2.0)));
  EXPECT_FALSE(tree_has_sparse_list_split(branch(axis_split(0, 0), leaf(0), leaf(1), 1.0, 2.0)));
}

TEST(TreeNode, FuzzyWeights) {
  Split f = fuzzy_split(axis_split(0, 0.0), 1.0);
  struct Case {
    double v, l, r;
  };
  // The default kernel is linear: the left weight is 0.5 - v / 2 at bandwidth 1, so -0.5 gives
  // 0.75. From a full bandwidth away the row goes wholly to one side.
  for (const Case& c : std::vector<Case>{{0.0, 0.5, 0.5}, {-0.5, 0.75, 0.25}, {0.5, 0.25, 0.75}, {-1.0, 1, 0}, {1.0, 0, 1}}) {
    auto [l, r] = f.routing_weights(std::vector<double>{c.v});
    EXPECT_DOUBLE_EQ(l, c.l) << c.v;
    EXPECT_DOUBLE_EQ(r, c.r) << c.v;
  }
  // A bandwidth that is zero or not finite falls back to hard routing, so -0.1 goes fully left.
  for (double h : {0.0, kNaN, kInf}) {
    auto w = fuzzy_split(axis_split(0, 0.0), h).routing_weights(std::vector<double>{-0.1});
    EXPECT_EQ(w, (std::pair{1.0, 0.0}));
  }
  // Kernel weights at |u| = 0.5.
  struct K {
    FuzzyKernel k;
    double expected;
  };
  for (const K& k : std::vector<K>{{FuzzyKernel::Gaussian, std::exp(-3.125 * 0.25)},
                                   {FuzzyKernel::Exponential, std::exp(-1.5)},
                                   {FuzzyKernel::Bisquare, 0.5625},
                                   {FuzzyKernel::Epanechnikov, 0.75},
                                   {FuzzyKernel::Tricube, 0.669921875}}) {
    auto [l, r] = fuzzy_split(axis_split(0, 0.0), 1.0, k.k).routing_weights(std::vector<double>{0.5});
    // The far side gets half the kernel weight and the near side the rest. For Tricube, (1 -
    // 0.125)^3 = 0.669921875, so the left weight is about 0.335.
    EXPECT_NEAR(l, 0.5 * k.expected, 1e-15);
    EXPECT_NEAR(l + r, 1.0, 1e-15);
  }
  // A fuzzy split around another fuzzy split routes hard; a single wrapper would give 0.45 and
  // 0.55 here.
  auto nested = fuzzy_split(fuzzy_split(axis_split(0, 0.0), 1.0), 1.0).routing_weights(std::vector<double>{0.1});
  EXPECT_EQ(nested, (std::pair{0.0, 1.0}));
  Split ids{SparseSetContainsAnySplit{0, {3}, false}};
  EXPECT_EQ(fuzzy_split(ids, 1.0).routing_weights(std::vector<double>{3.0}), (std::pair{1.0, 0.0}));
  // A periodic base without a usable period routes hard by the base.
  Split bad{PeriodicIntervalSplit{0, 0.0, 1.0, 2.0, true}};
  EXPECT_EQ(fuzzy_split(bad, 1.0).routing_weights(std::vector<double>{1.5}), (std::pair{0.0, 1.0}));
}

TEST(TreeNode, PredictionBlendsAndLinearLeaves) {
  Node tree = branch(fuzzy_split(axis_split(0, 0.0), 1.0), leaf(10.0), leaf(20.0), 1.0, 2.0);
  EXPECT_DOUBLE_EQ(tree.predict_slice(std::vector<double>{-0.5}), 0.75 * 10 + 0.25 * 20);
  // The third coefficient has no matching feature index and is ignored, so (1, 2) gives 1 + 2 * 1
  // + 3 * 2 = 9.
  LinearLeafModel model{1.0, {2.0, 3.0, 100.0}, {0, 1}};
  Node lin{LinearLeaf{model, 1.0, 0.0}};
  EXPECT_DOUBLE_EQ(lin.predict_slice(std::vector<double>{1.0, 2.0}), 1 + 2 + 6);
  // The partial sum is dropped as well: feature 0 is present and would add 2, but the result is
  // the bare intercept.
  EXPECT_DOUBLE_EQ(lin.predict_slice(std::vector<double>{1.0}), 1.0);  // feature beyond the row: intercept
  auto d = *Dataset::from_row_major(1, 2, {1.0, 2.0});
  EXPECT_DOUBLE_EQ(lin.predict_dataset_row(d, 0), 9.0);
  std::vector<double> values{1.0, 2.0};
  EXPECT_DOUBLE_EQ(lin.predict_row(MatrixView{1, 2, values, {}, {}}, 0), 9.0);
  EXPECT_TRUE(std::isnan(lin.predict_slice(std::vector<double>{kNaN, 2.0})));
}

TEST(TreeLinearLeaf, FitsAndFailures) {
  using Rows = std::vector<std::vector<double>>;
  // Both rows share one feature value, so the slope cannot be determined. The fit must still
  // succeed with lambda 0, returning the mean target 3 and a slope of 0.
  for (double lambda : {1.0, 0.0}) {
    auto m = fit_linear_leaf(Rows{{0.0}, {0.0}}, std::vector<double>{2, 4}, std::vector<double>{1, 1}, {0}, lambda);
    ASSERT_TRUE(m);
    EXPECT_NEAR(m->intercept, 3.0, 1e-9);
    EXPECT_NEAR(m->coefficients[0], 0.0, 1e-9);
  }
  auto exact = fit_linear_leaf(Rows{{0}, {1}, {2}}, std::vector<double>{1, 3, 5}, std::vector<double>{1, 1, 1}, {0}, 0.0);
  EXPECT_NEAR(exact->intercept, 1.0, 1e-12);
  EXPECT_NEAR(exact->coefficients[0], 2.0, 1e-12);
  // The penalty applies to the slope but not the intercept. Around the means the slope is 1 / (0.5
  // + 1) = 2/3, and the intercept is 1 - 0.5 * 2/3 = 2/3.
  auto ridge = fit_linear_leaf(Rows{{0}, {1}}, std::vector<double>{0, 2}, std::vector<double>{1, 1}, {0}, 1.0);
  EXPECT_NEAR(ridge->coefficients[0], 2.0 / 3.0, 1e-12);
  EXPECT_NEAR(ridge->intercept, 2.0 / 3.0, 1e-12);
  auto msg = [](const CoreResult<LinearLeafModel>& r) { return r ? std::string("ok") : r.error().message(); };
  EXPECT_EQ(msg(fit_linear_leaf(Rows{{0, 1, 2}}, std::vector<double>{1}, std::vector<double>{1}, {3}, 1.0)),
            "invalid input: feature index 3 is out of bounds");
  // A positive lambda does not rescue all-zero weights, since the unpenalized intercept is left
  // with nothing to determine it.
  EXPECT_EQ(msg(fit_linear_leaf(Rows{{0}, {1}}, std::vector<double>{1, 2}, std::vector<double>{0, 0}, {0}, 1.0)),
            "invalid input: linear system is singular");
  EXPECT_EQ(msg(fit_linear_leaf(Rows{{0}, {1}}, std::vector<double>{1, kNaN}, std::vector<double>{1, 1}, {0}, 1.0)),
            "invalid input: targets and weights must be finite, with non-negative weights");
  EXPECT_EQ(msg(fit_linear_leaf(Rows{{0}, {1}}, std::vector<double>{1, 1}, std::vector<double>{1, -1}, {0}, 1.0)),
            "invalid input: targets and weights must be finite, with non-negative weights");
  EXPECT_EQ(msg(fit_linear_leaf(Rows{{0}}, std::vector<double>{1, 1}, std::vector<double>{1}, {0}, 1.0)),
            "invalid input: X, y, and weights must have the same row count");
  EXPECT_EQ(msg(fit_linear_leaf(Rows{}, {}, {}, {0}, 1.0)), "invalid input: linear leaf fit requires at least one row");
  EXPECT_EQ(msg(fit_linear_leaf(Rows{{0}}, std::vector<double>{1}, std::vector<double>{1}, {0}, -1.0)),
            "invalid input: lambda_l2 must be finite and non-negative");
  EXPECT_EQ(msg(fit_linear_leaf(Rows{{kNaN}}, std::vector<double>{1}, std::vector<double>{1}, {0}, 1.0)),
            "invalid input: linear leaf features must be finite");
}
