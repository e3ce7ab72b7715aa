/*
 * Builds small random and hand-made nodes and checks that sweep_axis_thresholds keeps the same
 * split as offer_each, which evaluates the same thresholds one by one. A node generator or a test
 * body fills a SweepNode, a TreeConfig adds loss, shrinkage and monotone direction, and
 * expect_same_as_every_threshold runs both searches on each column and compares the results bit
 * for bit. The inputs are chosen where rounding decides: large offsets, means within the monotone
 * tolerance, mirrored gains. The last two tests use fixed numbers instead, one worked by hand and
 * one for inputs the sweep has to turn down.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "core/tree/axis_candidates.hpp"
#include "core/tree/leaf.hpp"
#include "core/tree/sweeps/threshold_sweep.hpp"
#include "support/random.hpp"
#include "sweep_reference.hpp"

// The sweep under the squared losses and the Huber loss on monotone columns,
// against offering every threshold's explicit evaluation in turn.
namespace venlora::core {
namespace {

// Takes the node's rows sorted by column f and gives one threshold per pair of unequal neighbours.
// Equal values give none, since no threshold can separate them: values 0, 0, 1 give a single
// threshold between 0 and 1. Writing the bound as i + 1 < size keeps an empty order from wrapping
// the unsigned subtraction size - 1.
std::vector<double> midpoints(const SweepNode& n, std::uint64_t f, const std::vector<std::uint64_t>& order) {
  std::vector<double> out;
  for (std::size_t i = 0; i + 1 < order.size(); ++i) {
    const double u = n.dataset.value(order[i], f), v = n.dataset.value(order[i + 1], f);
    if (u != v) out.push_back(split_midpoint(u, v));
  }
  return out;
}

// Runs the sweep on every column of the node and checks it keeps what the
// evaluations keep: same threshold, gain bits and row lists.
void expect_same_as_every_threshold(const TreeConfig& c, const SweepNode& n, bool bins, const std::string& trace) {
  // The parent's loss is computed once and handed to both searches, so a difference in gain can
  // come only from the children.
  const double parent = node_loss(c, n.y, n.w, n.rows);
  for (std::uint64_t f = 0; f < n.dataset.n_cols(); ++f) {
    SCOPED_TRACE(trace + " feature " + std::to_string(f));
    const std::vector<std::uint64_t> order = rows_in_feature_order(n.dataset, f, n.rows);
    std::vector<double> order_values;
    for (std::uint64_t r : order) order_values.push_back(n.dataset.value(r, f));
    const std::vector<double> thresholds = bins ? compute_bin_thresholds(order_values, 8) : midpoints(n, f, order);
    // A failed ASSERT leaves only this helper, not the test that called it, which is why the
    // callers look at HasFatalFailure after each call.
    ASSERT_TRUE(threshold_sweep_applies(c, f));
    auto swept = sweep_axis_thresholds(c, n.dataset, n.y, n.w, n.rows, order, order_values, f, thresholds, parent);
    // The result is an optional inside an optional. The outer one is empty when the sweep declines
    // the node, the inner one when no threshold gives an acceptable split. Here the outer one must
    // be set, and the inner one must agree with the reference.
    ASSERT_TRUE(swept.has_value());
    auto expected = offer_each(c, n.dataset, n.y, n.w, n.rows, f, thresholds, parent);
    ASSERT_EQ(swept->has_value(), expected.has_value());
    if (!expected) continue;
    const SplitCandidate& got = **swept;
    // Comparing the bit patterns is stricter than comparing doubles: 0.0 and -0.0 are equal as
    // doubles but not here, and a difference in the last bit fails.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(std::get<AxisSplit>(got.split.value).threshold),
              std::bit_cast<std::uint64_t>(std::get<AxisSplit>(expected->split.value).threshold));
    EXPECT_EQ(std::bit_cast<std::uint64_t>(got.gain), std::bit_cast<std::uint64_t>(expected->gain))
        << got.gain << " vs " << expected->gain;
    // Vector equality covers order as well as content, so the sweep has to list each child's rows
    // in the same sequence as the evaluation.
    EXPECT_EQ(got.left_rows, expected->left_rows);
    EXPECT_EQ(got.right_rows, expected->right_rows);
    EXPECT_FALSE(got.left_weights || got.right_weights || got.left_statistics || got.right_statistics);
  }
}

enum class SquaredTargets { Normal, Offset, FewIntegers, Constant, HeavyTail, Trend };

// Draws a two-column node of 2 to 221 dataset rows from one random stream. The draws depend on
// their sequence, so adding or removing one changes the values that follow it. Columns come first
// within a row because the target is built from column 0; column 1 has no influence on the
// targets.
SweepNode random_node(SquaredTargets t, Weights wk, Values vk, bool shuffled, std::uint64_t seed) {
  SplitMix64 rng(seed * 0x9E3779B97F4A7C15ULL + 5);
  const std::size_t total = 2 + rng.next_u64() % 220, cols = 2;
  std::vector<double> x(total * cols);
  // SweepNode needs a Dataset when it is built, so a 1 by 1 one holds the place until x is filled
  // and the real one is assigned below.
  SweepNode n{*Dataset::from_row_major(1, 1, {0.0}), std::vector<double>(total), std::vector<double>(total), {}};
  for (std::size_t r = 0; r < total; ++r) {
    for (std::size_t c = 0; c < cols; ++c) {
      double v = rng.next_f64() * 4.0 - 2.0;
      if (vk == Values::FewDistinct) v = std::floor(v * 2.0);
      // About 15% of the values move to a magnitude of at most 3e300, still finite. For example
      // 0.5 becomes 1.5e300 and -0.5 becomes -5e299, while -1.5 becomes +5e299 because 1 + v is
      // negative there.
      if (vk == Values::Extreme && rng.next_f64() < 0.15) v = (v < 0.0 ? -1.0e300 : 1.0e300) * (1.0 + v);
      x[r * cols + c] = v;
    }
    // The clamp keeps a column value such as 1.5e300 from reaching the targets, where its square
    // would overflow; it enters them as 2.
    const double u = rng.next_f64(), s = std::clamp(x[r * cols], -2.0, 2.0);
    switch (t) {
      // Normal noise by the Box-Muller transform. Taking the logarithm of 1 - u instead of u
      // avoids log(0) when the draw is exactly 0.
      case SquaredTargets::Normal: n.y[r] = s + std::sqrt(-2.0 * std::log(1.0 - u)) * std::cos(6.283185307179586 * rng.next_f64()); break;
      // The targets vary by about one around 1e7, so their squares are near 1e14, where
      // neighbouring doubles are 1/64 apart. Errors computed from differences of such sums lose
      // most of their digits, which makes this a hard case for bitwise equality.
      case SquaredTargets::Offset: n.y[r] = 1.0e7 + 0.3 * s + u; break;
      case SquaredTargets::FewIntegers: n.y[r] = std::floor(u * 3.0) + (s > 0.0 ? 1.0 : 0.0); break;
      case SquaredTargets::Constant: n.y[r] = -0.75; break;
      // The tangent's argument stays within 1.5 of zero, just short of the pole at pi/2, so the
      // outliers reach about 14 and remain finite.
      case SquaredTargets::HeavyTail: n.y[r] = s + std::tan(3.0 * (u - 0.5)); break;
      case SquaredTargets::Trend: n.y[r] = 2.0 * s + 0.1 * u; break;
    }
    // Drawn for every weight kind, even if the kind has no use for it, so that the choice of
    // weights leaves the columns and targets unchanged.
    const double v = rng.next_f64();
    n.w[r] = sweep_weight(wk, v);
  }
  n.dataset = *Dataset::from_row_major(total, cols, std::move(x));
  // From 8 rows up, about a fifth of the dataset rows stay out of the node. Row ids then differ
  // from positions in n.rows, which exposes code that mixes up the two when it reads y or w.
  for (std::size_t r = 0; r < total; ++r)
    if (total < 8 || rng.next_f64() < 0.8) n.rows.push_back(r);
  // A Fisher-Yates shuffle. Stopping at i > 1 leaves empty and one-row lists alone and keeps the
  // modulus from being 0.
  if (shuffled)
    for (std::size_t i = n.rows.size(); i > 1; --i) std::swap(n.rows[i - 1], n.rows[rng.next_u64() % i]);
  return n;
}

struct LossCase {
  std::string name;
  LossConfig loss;
  double lambda;
};

// Each loss appears once without shrinkage and once with a positive lambda, which the tests copy
// into constant_lambda_l2.
const std::vector<LossCase>& losses() {
  static const std::vector<LossCase> table = {
      {"l2", {L2Loss{}}, 0.0},
      {"l2_shrunk", {L2Loss{}}, 3.0},
      {"log_l2", {LogL2LossConfig{1.0}}, 0.0},
      {"log_l2_shrunk", {LogL2LossConfig{1.0}}, 0.5},
      {"huber", {HuberLossConfig{0.7}}, 0.0},
      {"huber_shrunk", {HuberLossConfig{1.5}}, 2.0},
  };
  return table;
}

// Crosses 6 losses, 12 shapes, 3 directions and 16 seeds, which makes 3456 calls on two columns
// each. The node depends only on shape and seed, so losses and directions are tried on the same
// data.
TEST(SquaredSweep, KeepsTheCandidateThatOfferingEveryThresholdKeeps) {
  struct Shape {
    std::string name;
    SquaredTargets t;
    Weights w;
    Values v;
    std::uint64_t msl;
    bool shuffled, bins;
  };
  const std::vector<Shape> shapes = {
      {"normal_unit", SquaredTargets::Normal, Weights::Unit, Values::Continuous, 1, false, false},
      {"normal_weighted_shuffled", SquaredTargets::Normal, Weights::Continuous, Values::Continuous, 1, true, false},
      {"trend_int_weights_msl5", SquaredTargets::Trend, Weights::SmallIntegers, Values::Continuous, 5, false, false},
      {"ties_int_weights", SquaredTargets::FewIntegers, Weights::SmallIntegers, Values::FewDistinct, 1, false, false},
      {"ties_zero_weights_extreme", SquaredTargets::FewIntegers, Weights::ContinuousWithZeros, Values::Extreme, 3, true,
       false},
      {"offset_weighted", SquaredTargets::Offset, Weights::Continuous, Values::Continuous, 1, false, false},
      {"offset_unit_ties", SquaredTargets::Offset, Weights::Unit, Values::FewDistinct, 2, false, false},
      {"constant_targets", SquaredTargets::Constant, Weights::Continuous, Values::FewDistinct, 1, false, false},
      {"heavy_tail_tiny_weights", SquaredTargets::HeavyTail, Weights::Tiny, Values::Continuous, 2, false, false},
      {"trend_huge_weights", SquaredTargets::Trend, Weights::Huge, Values::Continuous, 1, true, false},
      {"no_min_leaf", SquaredTargets::Normal, Weights::ContinuousWithZeros, Values::Continuous, 0, false, false},
      {"bins_weighted", SquaredTargets::Trend, Weights::ContinuousWithZeros, Values::Extreme, 4, true, true},
  };
  for (const LossCase& l : losses()) {
    for (const Shape& s : shapes) {
      for (std::int8_t direction : {std::int8_t{0}, std::int8_t{1}, std::int8_t{-1}}) {
        TreeConfig c;
        c.loss = l.loss;
        c.tree.min_samples_leaf = s.msl;
        c.tree.constant_lambda_l2 = l.lambda;
        // Column 0 constrained, column 1 free.
        if (direction != 0) c.monotonic_constraints = {direction};
        for (std::uint64_t seed = 0; seed < 16; ++seed) {
          // The product is reduced modulo 977 before the seed is added, so the generator sees 0 to
          // 991. The offset comes from the shape's name: renaming a shape changes its nodes, and
          // std::hash may differ between standard libraries, so a failing seed is tied to the
          // library it ran with.
          const SweepNode n = random_node(s.t, s.w, s.v, s.shuffled, seed + 131 * std::hash<std::string>{}(s.name) % 977);
          expect_same_as_every_threshold(
              c, n, s.bins, l.name + "_" + s.name + " direction " + std::to_string(direction) + " seed " +
                                std::to_string(seed));
          if (HasFatalFailure()) return;
        }
      }
    }
  }
}

// Targets whose child means differ by about the monotone tolerance: on
// thresholds near the middle the test l <= r + 1e-12 is decided by rounding.
TEST(SquaredSweep, MonotoneTestAtTheToleranceMatchesTheEvaluation) {
  for (const LossCase& l : losses()) {
    // The steps run from a fifth of the 1e-12 tolerance to twice it. Doubles just above 0.5 are
    // about 1.1e-16 apart, so even the smallest step survives being added to 0.5.
    for (double step : {2e-13, 5e-13, 1e-12, 2e-12}) {
      for (std::uint64_t seed = 0; seed < 8; ++seed) {
        SplitMix64 rng(seed + 77);
        const std::size_t total = 40 + rng.next_u64() % 60;
        std::vector<double> x(total), y(total), w(total);
        for (std::size_t r = 0; r < total; ++r) {
          x[r] = static_cast<double>(r);
          // A staircase in steps of about the tolerance, slightly perturbed so
          // that some means cross it upwards and some downwards.
          y[r] = 0.5 + step * (static_cast<double>(r % 7) - 3.0 + 0.01 * static_cast<double>(rng.next_u64() % 5));
          w[r] = seed % 2 ? 1.0 : 0.5 + rng.next_f64();
        }
        SweepNode n{*Dataset::from_row_major(total, 1, x), y, w, {}};
        for (std::size_t r = 0; r < total; ++r) n.rows.push_back(r);
        // Both directions run on the same node, so a pair of means just past the tolerance is
        // refused under one and allowed under the other.
        for (std::int8_t direction : {std::int8_t{1}, std::int8_t{-1}}) {
          TreeConfig c;
          c.loss = l.loss;
          c.tree.min_samples_leaf = 1;
          c.tree.constant_lambda_l2 = l.lambda;
          c.monotonic_constraints = {direction};
          expect_same_as_every_threshold(c, n, false,
                                         l.name + " step " + std::to_string(step) + " seed " + std::to_string(seed));
          if (HasFatalFailure()) return;
        }
      }
    }
  }
}

// Mirror-symmetric targets give pairs of thresholds with the same gain in
// exact arithmetic; their computed gains differ in the last bits, on either
// side of the 1e-12 margin once the targets sit on a large offset.
TEST(SquaredSweep, NearTiesOfGainAreDecidedOnTheEvaluationsOwnNumbers) {
  for (const LossCase& l : losses()) {
    for (double offset : {0.0, 1.0e3, 1.0e5, 1.0e7}) {
      for (std::uint64_t seed = 0; seed < 8; ++seed) {
        SplitMix64 rng(seed * 31 + 3);
        // The total is twice half, so row i and row total - 1 - i can share target and weight.
        // With 20 rows, threshold 2.5 puts rows 0 to 2 on the left and 16.5 puts their mirror
        // images 17 to 19 on the right: the same two children, swapped.
        const std::size_t half = 10 + rng.next_u64() % 40, total = 2 * half;
        std::vector<double> x(total), y(total), w(total);
        std::vector<double> pattern(half), weight(half);
        for (std::size_t i = 0; i < half; ++i) {
          // Quarters are exact in binary and stay exact when added to the offsets used here, so
          // mirrored rows hold identical targets and the gains differ only through the arithmetic
          // of the search.
          pattern[i] = std::floor(rng.next_f64() * 4.0) * 0.25;
          weight[i] = seed % 2 ? 1.0 : 0.5 + std::floor(rng.next_f64() * 4.0) * 0.25;
        }
        for (std::size_t i = 0; i < half; ++i) {
          y[i] = offset + pattern[i];
          y[total - 1 - i] = offset + pattern[i];
          w[i] = w[total - 1 - i] = weight[i];
        }
        for (std::size_t r = 0; r < total; ++r) x[r] = static_cast<double>(r);
        SweepNode n{*Dataset::from_row_major(total, 1, x), y, w, {}};
        // Rows in a scrambled order, so the evaluation's row-order sums differ
        // from the value-order ones.
        for (std::size_t r = 0; r < total; ++r) n.rows.push_back((r * 7 + 3) % total);
        // Multiplying by 7 modulo total visits each row once only if 7 does not divide total. With
        // 28 rows, r = 0 and r = 4 would both give row 3, so such sizes fall back to plain order.
        if (std::gcd(std::size_t{7}, total) != 1) std::iota(n.rows.begin(), n.rows.end(), std::uint64_t{0});
        for (std::int8_t direction : {std::int8_t{0}, std::int8_t{1}}) {
          TreeConfig c;
          c.loss = l.loss;
          c.tree.min_samples_leaf = 1;
          c.tree.constant_lambda_l2 = l.lambda;
          if (direction != 0) c.monotonic_constraints = {direction};
          expect_same_as_every_threshold(c, n, false,
                                         l.name + " offset " + std::to_string(offset) + " seed " + std::to_string(seed));
          if (HasFatalFailure()) return;
        }
      }
    }
  }
}

TEST(SquaredSweep, HandWorkedMonotoneSplit) {
  // x = 0..5, y = 1, 1, 5, 0, 0, 0. Under an increasing constraint only the
  // thresholds whose left mean is at most the right one remain: 0.5 gives
  // 1 vs 6/5 and 1.5 gives 1 vs 5/4 (2.5 gives 7/3 vs 0, refused). The
  // parent's squared error is 27 - 49/6; split at 1.5 the children's are 0 and
  // 25 - 25/4, so the gain is 18.833... - 18.75 = 0.0833...; at 0.5 it is
  // 18.833... - (0 + 26 - 36/5) = 0.0333..., so 1.5 wins.
  Dataset d = *Dataset::from_row_major(6, 1, {0.0, 1.0, 2.0, 3.0, 4.0, 5.0});
  std::vector<double> y = {1.0, 1.0, 5.0, 0.0, 0.0, 0.0}, w(6, 1.0);
  std::vector<std::uint64_t> rows = {0, 1, 2, 3, 4, 5};
  TreeConfig c;
  c.loss = {L2Loss{}};
  c.tree.min_samples_leaf = 1;
  c.monotonic_constraints = {1};
  const double parent = node_loss(c, y, w, rows);
  EXPECT_NEAR(parent, 27.0 - 49.0 / 6.0, 1e-12);
  const std::vector<double> thresholds = {0.5, 1.5, 2.5, 3.5, 4.5}, values = {0.0, 1.0, 2.0, 3.0, 4.0, 5.0};
  // The row list is passed twice, as the node's rows and as the feature order, which works because
  // x ascends with the row id. Parent and feature come in the opposite order from
  // sweep_axis_thresholds.
  auto got = evaluate_axis_thresholds(c, d, y, w, rows, rows, values, parent, 0, thresholds);
  ASSERT_TRUE(got);
  EXPECT_EQ(std::get<AxisSplit>(got->second.split.value).threshold, 1.5);
  EXPECT_NEAR(got->second.gain, (27.0 - 49.0 / 6.0) - (25.0 - 25.0 / 4.0), 1e-12);
  EXPECT_EQ(got->second.left_rows, (std::vector<std::uint64_t>{0, 1}));
  // Decreasing: 2.5 (7/3 vs 0) has the largest gain, 18.833... - (27 - 49/3).
  c.monotonic_constraints = {-1};
  // The rivals 3.5 and 4.5 also have falling means, but gain only 49/4 - 49/6 = 4.08 and 49/5 -
  // 49/6 = 1.63, against 49/3 - 49/6 = 8.17 for 2.5.
  got = evaluate_axis_thresholds(c, d, y, w, rows, rows, values, parent, 0, thresholds);
  ASSERT_TRUE(got);
  EXPECT_EQ(std::get<AxisSplit>(got->second.split.value).threshold, 2.5);
  EXPECT_NEAR(got->second.gain, (27.0 - 49.0 / 6.0) - (27.0 - 49.0 / 3.0), 1e-12);
}

TEST(SquaredSweep, RefusesNodesBeyondItsBounds) {
  // Targets too large for the squared sums' headroom, and descending
  // thresholds, go back to one evaluation per threshold.
  Dataset d = *Dataset::from_row_major(4, 1, {0.0, 1.0, 2.0, 3.0});
  TreeConfig c;
  c.loss = {L2Loss{}};
  c.monotonic_constraints = {1};
  std::vector<std::uint64_t> rows = {0, 1, 2, 3};
  const std::vector<double> values = {0.0, 1.0, 2.0, 3.0};
  // The square of 1e250 would be 1e500, beyond the largest double of about 1.8e308.
  std::vector<double> y = {1.0, 2.0, 3.0, 4.0}, w(4, 1.0), big = {1e250, 2e250, 3e250, 4e250};
  std::vector<double> ascending = {0.5, 1.5, 2.5}, descending = {2.5, 0.5};
  // The accepted call comes first as a control: the refusals below change one argument each, so
  // that argument is what causes them. Only the outer optional matters here, not whether a split
  // was found.
  EXPECT_TRUE(sweep_axis_thresholds(c, d, y, w, rows, rows, values, 0, ascending, 5.0).has_value());
  EXPECT_FALSE(sweep_axis_thresholds(c, d, y, w, rows, rows, values, 0, descending, 5.0).has_value());
  EXPECT_FALSE(sweep_axis_thresholds(c, d, big, w, rows, rows, values, 0, ascending, 5.0).has_value());
  // This changes the shared config, so it has to follow the sweeps above. The refusal shows in
  // threshold_sweep_applies, which looks at the config and feature without any rows.
  c.graph_split_regularization = GraphSplitRegularization{};
  c.graph_split_regularization->lambda = 0.5;
  EXPECT_FALSE(threshold_sweep_applies(c, 0));
}

}  // namespace
}  // namespace venlora::core
