/*
 * Checks sweep_axis_thresholds under L1, quantile and Huber losses against offer_each, which
 * evaluates the same thresholds one at a time. A table of cases crosses losses with data shapes,
 * make_threshold_node turns each case and seed into a node, and the main test demands the same
 * threshold, gain bits and row lists on both columns. The remaining tests fix which configurations
 * and inputs the sweep accepts, that evaluate_axis_thresholds still answers when it declines, and
 * one split worked by hand.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/tree/axis_candidates.hpp"
#include "core/tree/leaf.hpp"
#include "core/tree/sweeps/threshold_sweep.hpp"
#include "support/random.hpp"
#include "sweep_reference.hpp"

namespace venlora::core {
namespace {

enum class ThresholdTargets { Normal, TwoValued, FewIntegers, Offset, OffsetFewIntegers, Constant, HeavyTail };

// One loss joined with one data shape. The name is more than a label: the main test hashes it to
// choose the node's random seed.
struct ThresholdCase {
  std::string name;
  LossConfig loss;
  double lambda;
  ThresholdTargets targets;
  Weights weights;
  Values values;
  std::uint64_t min_samples_leaf;
  std::int8_t monotone;
  bool shuffled_rows;
  bool bin_thresholds;
};

// Supplies the level for the TwoValued targets. Losses without an alpha use 0.5, which gives the
// targets 0.5 and -0.5.
double alpha_of(const LossConfig& l) {
  if (const auto* q = std::get_if<QuantileLossConfig>(&l.value)) return q->alpha;
  return 0.5;
}

// Builds a two-column node of 2 to 161 dataset rows, fully determined by the case and seed. Column
// 0 feeds the targets and column 1 does not, so the sweep meets one informative and one
// uninformative column.
SweepNode make_threshold_node(const ThresholdCase& k, std::uint64_t seed) {
  SplitMix64 rng(seed * 0x9E37 + 17);
  const std::size_t total = 2 + rng.next_u64() % 160;
  const std::size_t cols = 2;
  std::vector<double> x(total * cols);
  SweepNode n{*Dataset::from_row_major(1, 1, {0.0}), {}, {}, {}};
  n.y.resize(total);
  n.w.resize(total);
  const double a = alpha_of(k.loss);
  for (std::size_t r = 0; r < total; ++r) {
    for (std::size_t c = 0; c < cols; ++c) {
      double v = rng.next_f64() * 4.0 - 2.0;
      // Draws from -2 up to 2 fall on the integers -6 to 5, at most twelve values, so larger nodes
      // have many tied rows that no threshold can separate.
      if (k.values == Values::FewDistinct) v = std::floor(v * 3.0);
      if (k.values == Values::Extreme && rng.next_f64() < 0.15) v = (v < 0.0 ? -1.0e300 : 1.0e300) * (1.0 + v);
      x[r * cols + c] = v;
    }
    // Limits column 0 to the range -2 to 2 before it enters the target; otherwise a value near
    // 1e300 would swamp the noise added to it.
    const double u = rng.next_f64(), s = std::clamp(x[r * cols], -2.0, 2.0);
    double t = 0.0;
    switch (k.targets) {
      case ThresholdTargets::Normal: t = s + std::sqrt(-2.0 * std::log(1.0 - u)) * std::cos(6.283185307179586 * rng.next_f64()); break;
      // Takes the two values of a quantile loss's negative gradient, alpha and alpha - 1: for
      // alpha 0.9 these are 0.9 and -0.1. The chance of the upper one moves with column 0 between
      // about 0.21 and 0.79, so both values keep occurring at either end.
      case ThresholdTargets::TwoValued: t = (u < 0.5 + 0.3 * std::tanh(s)) ? a : a - 1.0; break;
      case ThresholdTargets::FewIntegers: t = std::floor(u * 4.0) + (s > 0.0 ? 1.0 : 0.0); break;
      case ThresholdTargets::Offset: t = 1.0e6 + s + u; break;
      // Multiples of 0.7 have no exact binary form, so at an offset of 1e7 sums over equal targets
      // pick up rounding that depends on the order of addition.
      case ThresholdTargets::OffsetFewIntegers: t = 1.0e7 + std::floor(u * 4.0) * 0.7; break;
      case ThresholdTargets::Constant: t = 0.25; break;
      case ThresholdTargets::HeavyTail: t = s + std::tan(3.0 * (u - 0.5)); break;
    }
    n.y[r] = t;
    const double v = rng.next_f64();
    n.w[r] = sweep_weight(k.weights, v);
  }
  auto dataset = Dataset::from_row_major(total, cols, std::move(x));
  // This has to be an EXPECT: the ASSERT macros return without a value, which does not compile in
  // a function that returns a node.
  EXPECT_TRUE(dataset.has_value());
  n.dataset = std::move(*dataset);
  // Rows are drawn last, so whether they are shuffled has no effect on the columns, targets or
  // weights above.
  n.rows = random_node_rows(total, k.shuffled_rows, rng);
  return n;
}

// Crosses 8 losses with 19 shapes into 152 cases. A new loss or shape is one table line and is
// then combined with all entries of the other table.
std::vector<ThresholdCase> cases() {
  std::vector<ThresholdCase> out;
  struct Loss {
    std::string name;
    LossConfig loss;
    double lambda;
  };
  const std::vector<Loss> losses = {
      {"l1", {L1Loss{}}, 0.0},
      {"q05", {QuantileLossConfig{0.05}}, 0.0},
      {"q50", {QuantileLossConfig{0.5}}, 0.0},
      {"q90", {QuantileLossConfig{0.9}}, 1.0},
      {"q95", {QuantileLossConfig{0.95}}, 0.0},
      {"huber", {HuberLossConfig{0.7}}, 0.0},
      {"huber_shrunk", {HuberLossConfig{1.5}}, 2.0},
      {"huber_wide", {HuberLossConfig{50.0}}, 0.0},
  };
  struct Shape {
    std::string name;
    ThresholdTargets t;
    Weights w;
    Values v;
    std::uint64_t msl;
    std::int8_t mono;
    bool shuffled, bins;
  };
  // Shapes with missing in their name use Values::Extreme, which produces huge finite values and
  // no NaN. In the msl20 shape a node of fewer than 40 rows cannot give both children 20 rows, so
  // it also tests agreement on finding no split.
  const std::vector<Shape> shapes = {
      {"normal_unit", ThresholdTargets::Normal, Weights::Unit, Values::Continuous, 1, 0, false, false},
      {"two_valued_unit", ThresholdTargets::TwoValued, Weights::Unit, Values::Continuous, 1, 0, false, false},
      {"two_valued_unit_msl20", ThresholdTargets::TwoValued, Weights::Unit, Values::Continuous, 20, 0, false, false},
      {"two_valued_int_weights", ThresholdTargets::TwoValued, Weights::SmallIntegers, Values::FewDistinct, 1, 0, false, false},
      {"two_valued_weighted", ThresholdTargets::TwoValued, Weights::Continuous, Values::Continuous, 5, 0, false, false},
      {"two_valued_zero_weights", ThresholdTargets::TwoValued, Weights::ContinuousWithZeros, Values::Extreme, 1, 0, true,
       false},
      {"ties_int_weights", ThresholdTargets::FewIntegers, Weights::SmallIntegers, Values::FewDistinct, 1, 0, false, false},
      {"ties_weighted_missing", ThresholdTargets::FewIntegers, Weights::Continuous, Values::Extreme, 3, 0, false, false},
      {"normal_weighted_shuffled", ThresholdTargets::Normal, Weights::Continuous, Values::Continuous, 1, 0, true, false},
      {"offset_targets", ThresholdTargets::Offset, Weights::Continuous, Values::Continuous, 1, 0, false, false},
      // Children with one quantile tie on every threshold that moves rows
      // above or below it; only the rounding of the evaluation tells them apart.
      {"offset_ties_unit", ThresholdTargets::OffsetFewIntegers, Weights::Unit, Values::Continuous, 1, 0, false, false},
      {"offset_ties_weighted", ThresholdTargets::OffsetFewIntegers, Weights::Continuous, Values::FewDistinct, 2, 0, true, false},
      {"constant_targets", ThresholdTargets::Constant, Weights::Unit, Values::FewDistinct, 1, 0, false, false},
      {"heavy_tail_tiny_weights", ThresholdTargets::HeavyTail, Weights::Tiny, Values::Continuous, 2, 0, false, false},
      {"increasing", ThresholdTargets::Normal, Weights::Continuous, Values::Continuous, 1, 1, false, false},
      {"decreasing_two_valued", ThresholdTargets::TwoValued, Weights::Unit, Values::FewDistinct, 1, -1, false, false},
      {"increasing_ties_weighted", ThresholdTargets::FewIntegers, Weights::ContinuousWithZeros, Values::Extreme, 2, 1,
       false, false},
      {"bins_two_valued", ThresholdTargets::TwoValued, Weights::Unit, Values::Continuous, 1, 0, false, true},
      {"bins_weighted_missing", ThresholdTargets::Normal, Weights::ContinuousWithZeros, Values::Extreme, 4, 0, true, true},
  };
  // The fields are filled by position, so this list has to follow the member order of
  // ThresholdCase. The two trailing bools would swap without a compile error.
  for (const auto& l : losses)
    for (const auto& s : shapes)
      out.push_back(ThresholdCase{l.name + "_" + s.name, l.loss, l.lambda, s.t, s.w, s.v, s.msl, s.mono, s.shuffled, s.bins});
  return out;
}

TEST(ThresholdSweep, KeepsTheCandidateThatOfferingEveryThresholdKeeps) {
  for (const ThresholdCase& k : cases()) {
    for (std::uint64_t seed = 0; seed < 24; ++seed) {
      // The hash term is reduced modulo 7919 before the seed is added. As the name contains the
      // loss, each loss gets nodes of its own, and renaming a case changes its data. The trace
      // prints the loop's seed, not this sum.
      SweepNode n = make_threshold_node(k, seed + 1000 * std::hash<std::string>{}(k.name) % 7919);
      TreeConfig c;
      c.loss = k.loss;
      c.tree.min_samples_leaf = k.min_samples_leaf;
      c.tree.constant_lambda_l2 = k.lambda;
      // Only column 0 is constrained; the explicit 0 leaves column 1 free, so one node covers the
      // search with and without a direction.
      if (k.monotone != 0) c.monotonic_constraints = {k.monotone, 0};
      const double parent = node_loss(c, n.y, n.w, n.rows);
      for (std::uint64_t f = 0; f < 2; ++f) {
        SCOPED_TRACE(k.name + " seed " + std::to_string(seed) + " feature " + std::to_string(f));
        std::vector<std::uint64_t> order = rows_in_feature_order(n.dataset, f, n.rows);
        std::vector<double> thresholds;
        if (k.bin_thresholds) {
          std::vector<double> values;
          for (std::uint64_t r : order) values.push_back(n.dataset.value(r, f));
          thresholds = compute_bin_thresholds(values, 8);
        } else {
          // One threshold per pair of unequal neighbours in sorted order. Values 1, 1, 2 give one
          // threshold, and a node with fewer than two rows gives none, leaving both searches
          // without a candidate.
          for (std::size_t i = 0; i + 1 < order.size(); ++i) {
            double u = n.dataset.value(order[i], f), v = n.dataset.value(order[i + 1], f);
            if (u != v) thresholds.push_back(split_midpoint(u, v));
          }
        }
        ASSERT_TRUE(threshold_sweep_applies(c, f));
        std::vector<double> order_values;
        for (std::uint64_t r : order) order_values.push_back(n.dataset.value(r, f));
        auto swept = sweep_axis_thresholds(c, n.dataset, n.y, n.w, n.rows, order, order_values, f, thresholds, parent);
        // An empty outer optional means the sweep declined the node, and these cases must not be
        // declined. The inner optional says whether a split was found and is compared with the
        // reference next.
        ASSERT_TRUE(swept.has_value());
        auto expected = offer_each(c, n.dataset, n.y, n.w, n.rows, f, thresholds, parent);
        ASSERT_EQ(swept->has_value(), expected.has_value());
        if (!expected) continue;
        const auto& got = **swept;
        const auto* ga = std::get_if<AxisSplit>(&got.split.value);
        const auto* ea = std::get_if<AxisSplit>(&expected->split.value);
        // Stops before either pointer is read if one of the splits is of another kind. The ASSERT
        // sits in the test body itself, so it ends the whole test.
        ASSERT_TRUE(ga && ea);
        // Compared as bit patterns, because cases such as the offset ties are decided by rounding
        // and a tolerance would hide a different choice.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(ga->threshold), std::bit_cast<std::uint64_t>(ea->threshold));
        EXPECT_EQ(std::bit_cast<std::uint64_t>(got.gain), std::bit_cast<std::uint64_t>(expected->gain));
        EXPECT_EQ(got.left_rows, expected->left_rows);
        EXPECT_EQ(got.right_rows, expected->right_rows);
      }
    }
  }
}

TEST(ThresholdSweep, LeavesSoftSplitsAndDegenerateLossesToFullEvaluation) {
  struct Row {
    const char* name;
    LossConfig loss;
    bool fuzzy;
    std::int8_t monotone;
    bool expected;
  };
  // A row expects false if it is fuzzy or if its loss parameter is degenerate: a Huber delta of 0,
  // or a quantile alpha of 1 or NaN. The monotone direction does not change the answer in this
  // table: l2, huber and l1 are accepted with it and without it.
  const Row table[] = {
      {"l2", {L2Loss{}}, false, 0, true},
      {"l2_monotone", {L2Loss{}}, false, 1, true},
      {"fuzzy_l2", {L2Loss{}}, true, 1, false},
      {"log_l2", {LogL2LossConfig{1.0}}, false, 0, true},
      {"huber", {HuberLossConfig{1.0}}, false, 0, true},
      {"huber_monotone", {HuberLossConfig{1.0}}, false, 1, true},
      {"huber_zero_delta", {HuberLossConfig{0.0}}, false, 0, false},
      {"l1", {L1Loss{}}, false, 0, true},
      {"l1_monotone", {L1Loss{}}, false, -1, true},
      {"quantile", {QuantileLossConfig{0.3}}, false, 0, true},
      {"quantile_alpha_one", {QuantileLossConfig{1.0}}, false, 0, false},
      {"quantile_nan_alpha", {QuantileLossConfig{std::nan("")}}, false, 0, false},
      {"fuzzy_quantile", {QuantileLossConfig{0.3}}, true, 0, false},
  };
  for (const auto& row : table) {
    TreeConfig c;
    c.loss = row.loss;
    c.tree.fuzzy = row.fuzzy;
    // Set on every row, so the bandwidth alone must not turn the sweep off: fuzzy_l2 differs from
    // l2_monotone only in the fuzzy flag, and the answer changes with it.
    c.tree.fuzzy_bandwidth = 0.5;
    if (row.monotone != 0) c.monotonic_constraints = {row.monotone};
    EXPECT_EQ(threshold_sweep_applies(c, 0), row.expected) << row.name;
  }
}

TEST(ThresholdSweep, RefusesNodesItCannotBound) {
  // Non-finite targets or weights and descending thresholds go back to one
  // evaluation per threshold.
  Dataset d = *Dataset::from_row_major(4, 1, {0.0, 1.0, 2.0, 3.0});
  TreeConfig c;
  c.loss = {QuantileLossConfig{0.5}};
  std::vector<std::uint64_t> rows = {0, 1, 2, 3};
  std::vector<double> y = {1.0, 2.0, 3.0, 4.0}, w = {1.0, 1.0, 1.0, 1.0};
  std::vector<double> ascending = {0.5, 1.5, 2.5}, descending = {2.5, 0.5};
  const std::vector<double> values = {0.0, 1.0, 2.0, 3.0};
  // The control for the refusals below, with a parent loss that fits the data: for targets 1 to 4
  // the median 2 gives 0.5 * (1 + 0 + 1 + 2) = 2.
  EXPECT_TRUE(sweep_axis_thresholds(c, d, y, w, rows, rows, values, 0, ascending, 2.0).has_value());
  EXPECT_FALSE(sweep_axis_thresholds(c, d, y, w, rows, rows, values, 0, descending, 2.0).has_value());
  // One bad entry among four is enough for a refusal. Targets and weights are spoiled in separate
  // vectors, so each check is tested alone.
  std::vector<double> bad_y = {1.0, INFINITY, 3.0, 4.0}, bad_w = {1.0, std::nan(""), 1.0, 1.0};
  EXPECT_FALSE(sweep_axis_thresholds(c, d, bad_y, w, rows, rows, values, 0, ascending, 2.0).has_value());
  EXPECT_FALSE(sweep_axis_thresholds(c, d, y, bad_w, rows, rows, values, 0, ascending, 2.0).has_value());
  // The public entry point still answers through the full evaluation.
  auto full = evaluate_axis_thresholds(c, d, bad_y, w, rows, rows, values, 2.0, 0, ascending);
  auto expected = offer_each(c, d, bad_y, w, rows, 0, ascending, 2.0);
  ASSERT_EQ(full.has_value(), expected.has_value());
}

TEST(ThresholdSweep, HandWorkedQuantileSplit) {
  // Targets 0, 0, 10, 10 at x = 0..3, alpha 0.5: the threshold 1.5 leaves both
  // children pure (loss 0); the parent's median is 0 and its loss 0.5·20 = 10.
  Dataset d = *Dataset::from_row_major(4, 1, {0.0, 1.0, 2.0, 3.0});
  TreeConfig c;
  c.loss = {QuantileLossConfig{0.5}};
  std::vector<std::uint64_t> rows = {0, 1, 2, 3};
  std::vector<double> y = {0.0, 0.0, 10.0, 10.0}, w = {1.0, 1.0, 1.0, 1.0};
  const double parent = node_loss(c, y, w, rows);
  EXPECT_DOUBLE_EQ(parent, 10.0);
  std::vector<double> thresholds = {0.5, 1.5, 2.5};
  const std::vector<double> values = {0.0, 1.0, 2.0, 3.0};
  auto got = sweep_axis_thresholds(c, d, y, w, rows, rows, values, 0, thresholds, parent);
  // Checks both levels before the double dereference below: the sweep accepted the node, and it
  // found a split.
  ASSERT_TRUE(got && *got);
  EXPECT_EQ(std::get<AxisSplit>((*got)->split.value).threshold, 1.5);
  // Exact equality is fair here, since the targets, unit weights and alpha 0.5 give losses that
  // doubles hold without rounding.
  EXPECT_EQ((*got)->gain, 10.0);
  EXPECT_EQ((*got)->left_rows, (std::vector<std::uint64_t>{0, 1}));
}

}  // namespace
}  // namespace venlora::core
