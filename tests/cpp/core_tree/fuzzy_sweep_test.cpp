/*
 * Holds the fast sweep over fuzzy axis thresholds to the plain method of evaluating each threshold
 * on its own. A test builds a node, sorts its rows by feature, derives thresholds, and passes the
 * same inputs to sweep_fuzzy_axis_thresholds and to offer_each; the two candidates must then agree
 * bit for bit, weights included. Random shapes, mirrored nodes and large Gaussian bands cover
 * ties, rounding and block sums. The remaining tests fix the kernel formulas, one split worked by
 * hand, and the cases in which the sweep must decline.
 */
#include "core/tree/sweeps/fuzzy_sweep.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/tree/axis_candidates.hpp"
#include "core/tree/sweeps/fuzzy_sweep_state.hpp"
#include "core/tree/leaf.hpp"
#include "support/random.hpp"
#include "sweep_reference.hpp"

namespace venlora::core {
namespace {

// Turns doubles into bit patterns so that 0.0 and -0.0 differ and equal NaNs match. An absent
// vector and an empty one both give an empty result, so a comparison does not tell them apart.
std::vector<std::uint64_t> bits_of(const std::optional<std::vector<double>>& v) {
  std::vector<std::uint64_t> out;
  if (v)
    for (double x : *v) out.push_back(std::bit_cast<std::uint64_t>(x));
  return out;
}

// Compares two candidates field by field, with doubles as bits. The ASSERT leaves only this
// function, so a caller carries on after a failure here. Both splits must wrap an axis split;
// std::get throws otherwise.
void expect_same_fuzzy_candidate(const SplitCandidate& got, const SplitCandidate& expected) {
  const auto* gf = std::get_if<FuzzySplit>(&got.split.value);
  const auto* ef = std::get_if<FuzzySplit>(&expected.split.value);
  ASSERT_TRUE(gf && ef);
  const auto& ga = std::get<AxisSplit>(gf->base->value);
  const auto& ea = std::get<AxisSplit>(ef->base->value);
  EXPECT_EQ(ga.feature, ea.feature);
  EXPECT_EQ(std::bit_cast<std::uint64_t>(ga.threshold), std::bit_cast<std::uint64_t>(ea.threshold));
  EXPECT_EQ(std::bit_cast<std::uint64_t>(gf->bandwidth), std::bit_cast<std::uint64_t>(ef->bandwidth));
  EXPECT_EQ(gf->kernel, ef->kernel);
  EXPECT_EQ(std::bit_cast<std::uint64_t>(got.gain), std::bit_cast<std::uint64_t>(expected.gain));
  EXPECT_EQ(got.left_rows, expected.left_rows);
  EXPECT_EQ(got.right_rows, expected.right_rows);
  EXPECT_EQ(bits_of(got.left_weights), bits_of(expected.left_weights));
  EXPECT_EQ(bits_of(got.right_weights), bits_of(expected.right_weights));
}

// Kinds of target, each hard in its own way: FewIntegers makes equal gains likely, Offset adds 1e6
// so that a gain is a small difference of large sums, and Constant leaves nothing for a split to
// gain.
enum class FuzzyTargets { Normal, FewIntegers, Offset, Constant };

// One recipe for random nodes. max_rows bounds the draw rather than fixing the size, and
// min_samples_leaf does not affect the node: the tests copy it into the tree configuration.
struct Shape {
  std::string name;
  FuzzyTargets targets;
  Weights weights;
  Values values;
  std::uint64_t min_samples_leaf;
  bool shuffled_rows;
  bool bin_thresholds;
  std::size_t max_rows;
};

// Builds a node that depends only on the shape and the seed. All draws come from one generator in
// a fixed sequence, so adding, dropping or moving a draw changes everything generated after it.
SweepNode make_fuzzy_node(const Shape& k, std::uint64_t seed) {
  SplitMix64 rng(seed * 0x9E37 + 29);
  // Between 2 and max_rows + 1 rows, so the dataset can hold at least one threshold.
  const std::size_t total = 2 + rng.next_u64() % k.max_rows;
  const std::size_t cols = 2;
  std::vector<double> x(total * cols);
  // The 1 by 1 dataset is a placeholder, replaced once the values have been drawn.
  SweepNode n{*Dataset::from_row_major(1, 1, {0.0}), {}, {}, {}};
  n.y.resize(total);
  n.w.resize(total);
  for (std::size_t r = 0; r < total; ++r) {
    for (std::size_t c = 0; c < cols; ++c) {
      double v = rng.next_f64() * 4.0 - 2.0;
      // Rounds down to thirds: 0.5 gives floor(1.5) / 3 = 1/3. Values in [-2, 2) then fall on 12
      // levels, which makes ties common in all but tiny nodes.
      if (k.values == Values::FewDistinct) v = std::floor(v * 3.0) / 3.0;
      // About 15 percent of the values become huge but stay finite. One in five of these is the
      // largest double with the sign of v, where a difference of two values can overflow to
      // infinity; the others have a size of up to 3e300.
      if (k.values == Values::Extreme && rng.next_f64() < 0.15)
        v = rng.next_f64() < 0.2 ? std::copysign(std::numeric_limits<double>::max(), v)
                                 : (v < 0.0 ? -1.0e300 : 1.0e300) * (1.0 + v);
      x[r * cols + c] = v;
    }
    // Targets follow the first feature, clamped so that extreme values do not leak into them.
    const double u = rng.next_f64(), s = std::clamp(x[r * cols], -2.0, 2.0);
    double t = 0.0;
    switch (k.targets) {
      case FuzzyTargets::Normal:
        // A Box-Muller normal draw around a sine curve. Taking the logarithm of 1 - u instead of u
        // avoids log(0) when u is 0.
        t = std::sin(2.0 * s) + std::sqrt(-2.0 * std::log(1.0 - u)) * std::cos(6.283185307179586 * rng.next_f64());
        break;
      case FuzzyTargets::FewIntegers: t = std::floor(u * 4.0) + (s > 0.0 ? 1.0 : 0.0); break;
      case FuzzyTargets::Offset: t = 1.0e6 + s + u; break;
      case FuzzyTargets::Constant: t = 0.25; break;
    }
    n.y[r] = t;
    const double v = rng.next_f64();
    n.w[r] = sweep_weight(k.weights, v);
  }
  auto dataset = Dataset::from_row_major(total, cols, std::move(x));
  EXPECT_TRUE(dataset.has_value());
  n.dataset = std::move(*dataset);
  // The node's rows are chosen after the dataset is complete; the order they come in matters,
  // because the reference evaluation sums in that order.
  n.rows = random_node_rows(total, k.shuffled_rows, rng);
  return n;
}

// Lists the thresholds to try, reading the values in sorted order. Without bins there is one
// midpoint between each pair of neighbours that differ; ties give none, and neither do -0.0 and
// 0.0, which compare equal.
std::vector<double> thresholds_of(const SweepNode& n, const std::vector<std::uint64_t>& order, std::uint64_t f,
                                  bool bins) {
  std::vector<double> values;
  for (std::uint64_t r : order) values.push_back(n.dataset.value(r, f));
  if (bins) return compute_bin_thresholds(values, 8);
  std::vector<double> out;
  // Written as i + 1 < size because size - 1 would wrap around for an empty node.
  for (std::size_t i = 0; i + 1 < values.size(); ++i)
    if (values[i] != values[i + 1]) out.push_back(split_midpoint(values[i], values[i + 1]));
  return out;
}

TEST(FuzzySweep, KeepsTheCandidateThatOfferingEveryThresholdKeeps) {
  const FuzzyKernel kernels[] = {FuzzyKernel::Linear,   FuzzyKernel::Gaussian,     FuzzyKernel::Exponential,
                                 FuzzyKernel::Bisquare, FuzzyKernel::Epanechnikov, FuzzyKernel::Tricube};
  // Narrow, a few rows wide, a good part of the range, wider than the value
  // range [-2, 2], unbounded.
  const double bandwidths[] = {0.02, 0.4, 1.5, 10.0, std::numeric_limits<double>::infinity()};
  const std::vector<Shape> shapes = {
      {"normal_unit", FuzzyTargets::Normal, Weights::Unit, Values::Continuous, 1, false, false, 120},
      {"normal_weighted_shuffled", FuzzyTargets::Normal, Weights::Continuous, Values::Continuous, 3, true, false, 120},
      {"ties_int_weights", FuzzyTargets::FewIntegers, Weights::SmallIntegers, Values::FewDistinct, 1, false, false, 120},
      {"ties_zero_weights_extreme", FuzzyTargets::FewIntegers, Weights::ContinuousWithZeros, Values::Extreme, 2, true,
       false, 120},
      {"offset_targets", FuzzyTargets::Offset, Weights::Continuous, Values::Continuous, 1, false, false, 120},
      {"constant_targets", FuzzyTargets::Constant, Weights::Unit, Values::FewDistinct, 1, false, false, 60},
      {"msl20_extreme", FuzzyTargets::Normal, Weights::Unit, Values::Extreme, 20, false, false, 160},
      {"bins_weighted_extreme", FuzzyTargets::Normal, Weights::ContinuousWithZeros, Values::Extreme, 4, true, true,
       160},
      // Bands of a few hundred rows: the linear kernel sums whole blocks by their moments.
      {"large_node", FuzzyTargets::Normal, Weights::Continuous, Values::Continuous, 5, true, false, 700},
      {"large_ties_zero_weights", FuzzyTargets::FewIntegers, Weights::ContinuousWithZeros, Values::FewDistinct, 1, false,
       false, 700},
      {"large_offset_extreme", FuzzyTargets::Offset, Weights::Unit, Values::Extreme, 30, true, false, 700},
  };
  const std::pair<const char*, LossConfig> losses[] = {{"l2", {L2Loss{}}}, {"log_l2", {LogL2LossConfig{1.0}}}};
  std::uint64_t swept_count = 0;
  for (const auto& [loss_name, loss] : losses) {
    for (const Shape& shape : shapes) {
      for (FuzzyKernel kernel : kernels) {
        for (double h : bandwidths) {
          // Large shapes get two seeds instead of five to limit the time, since the reference
          // evaluates each threshold over the whole node.
          for (std::uint64_t seed = 0; seed < (shape.max_rows > 200 ? 2u : 5u); ++seed) {
            // Gives each shape its own nodes. The value of std::hash is left to the standard
            // library, so another library may test other nodes under the same seed.
            const std::uint64_t salt = 7 * std::hash<std::string>{}(shape.name) % 4099;
            // Steps of 31 keep the kernels' seeds apart, as the seed itself stays below 5. Loss
            // and bandwidth are left out, so they are compared on the same node.
            SweepNode n = make_fuzzy_node(shape, seed + 31 * static_cast<std::uint64_t>(kernel) + salt);
            TreeConfig c;
            c.loss = loss;
            c.tree.min_samples_leaf = shape.min_samples_leaf;
            c.tree.fuzzy = true;
            c.tree.fuzzy_bandwidth = h;
            c.tree.fuzzy_kernel = kernel;
            // Never applied to a soft split; must not change the answer.
            c.monotonic_constraints = {1, -1};
            ASSERT_TRUE(fuzzy_sweep_applies(c));
            const double parent = node_loss(c, n.y, n.w, n.rows);
            for (std::uint64_t f = 0; f < 2; ++f) {
              SCOPED_TRACE(std::string(loss_name) + " " + shape.name + " kernel " +
                           std::to_string(static_cast<int>(kernel)) + " h " + std::to_string(h) + " seed " +
                           std::to_string(seed) + " feature " + std::to_string(f));
              // The sweep needs both orders: rows as the node holds them, for sums that round like
              // the reference, and this sorted order to move through the thresholds.
              const std::vector<std::uint64_t> order = rows_in_feature_order(n.dataset, f, n.rows);
              std::vector<double> order_values;
              for (std::uint64_t r : order) order_values.push_back(n.dataset.value(r, f));
              const std::vector<double> thresholds = thresholds_of(n, order, f, shape.bin_thresholds);
              auto swept = sweep_fuzzy_axis_thresholds(c, n.dataset, n.y, n.w, n.rows, order, order_values, f,
                                                       thresholds, parent);
              // Two levels of optional: the outer one tells whether the sweep took the node at
              // all, the inner one whether any threshold gave a candidate. Only the outer one must
              // be set here.
              ASSERT_TRUE(swept.has_value());
              ++swept_count;
              auto expected = offer_each(c, n.dataset, n.y, n.w, n.rows, f, thresholds, parent);
              // Finding no split is a valid answer, but both methods have to reach it together.
              ASSERT_EQ(swept->has_value(), expected.has_value());
              if (expected) expect_same_fuzzy_candidate(**swept, *expected);
            }
          }
        }
      }
    }
  }
  // Fails if an emptied table or loop leaves the test without a single comparison.
  EXPECT_GT(swept_count, 0u);
}

TEST(FuzzySweep, MirroredNodesDecideTiesAsTheEvaluationRoundsThem) {
  // Values 0..n-1 with targets and weights symmetric about the middle: the
  // thresholds t and n-1-t give gains equal in exact arithmetic, so which one
  // the keep-better rule keeps is decided by the evaluation's rounding alone.
  const FuzzyKernel kernels[] = {FuzzyKernel::Linear,   FuzzyKernel::Gaussian,     FuzzyKernel::Exponential,
                                 FuzzyKernel::Bisquare, FuzzyKernel::Epanechnikov, FuzzyKernel::Tricube};
  const double bandwidths[] = {0.02, 0.6, 3.0, 40.0, 1000.0};
  std::uint64_t later_kept = 0;
  // Runs one mirrored node through both methods. An ASSERT inside the lambda returns from the
  // lambda only, so later combinations still run.
  auto check = [&](std::size_t n, bool weighted, FuzzyKernel kernel, double h, std::uint64_t seed) {
    SplitMix64 rng(seed * 7919 + n + 13 * static_cast<std::uint64_t>(kernel));
    std::vector<double> x(n), y(n), w(n);
    // Fills both ends at once; (n + 1) / 2 also reaches the middle row when n is odd.
    for (std::size_t i = 0; i < (n + 1) / 2; ++i) {
      // Only two target values, so large gains arise and many thresholds compete closely.
      const double target = rng.next_f64() < 0.5 ? 0.0 : 10.0;
      // Weights are 0.5, 1.5 or 2.5. The extra draw also shifts the generator, so weighted nodes
      // get other targets than unweighted ones.
      const double weight = weighted ? 0.5 + std::floor(rng.next_f64() * 3.0) : 1.0;
      y[i] = y[n - 1 - i] = target;
      w[i] = w[n - 1 - i] = weight;
    }
    for (std::size_t i = 0; i < n; ++i) x[i] = static_cast<double>(i);
    Dataset d = *Dataset::from_row_major(n, 1, x);
    // The node's rows shuffled: the evaluation sums in this order.
    std::vector<std::uint64_t> order(n), rows(n);
    for (std::size_t i = 0; i < n; ++i) order[i] = rows[i] = i;
    // A Fisher-Yates shuffle of rows only; order stays ascending, which is why x can be passed
    // below as the sorted values.
    for (std::size_t i = n; i > 1; --i) std::swap(rows[i - 1], rows[rng.next_u64() % i]);
    std::vector<double> thresholds;
    // Thresholds lie halfway between neighbours. With n = 60, 10.5 mirrors 48.5, and 29.5 in the
    // middle mirrors itself.
    for (std::size_t i = 0; i + 1 < n; ++i) thresholds.push_back(static_cast<double>(i) + 0.5);
    TreeConfig c;
    c.loss = {L2Loss{}};
    c.tree.fuzzy = true;
    c.tree.fuzzy_bandwidth = h;
    c.tree.fuzzy_kernel = kernel;
    const double parent = node_loss(c, y, w, rows);
    SCOPED_TRACE("n " + std::to_string(n) + " kernel " + std::to_string(static_cast<int>(kernel)) + " h " +
                 std::to_string(h) + " seed " + std::to_string(seed) + (weighted ? " weighted" : ""));
    auto swept = sweep_fuzzy_axis_thresholds(c, d, y, w, rows, order, x, 0, thresholds, parent);
    ASSERT_TRUE(swept.has_value());
    auto expected = offer_each(c, d, y, w, rows, 0, thresholds, parent);
    ASSERT_EQ(swept->has_value(), expected.has_value());
    if (!expected) return;
    expect_same_fuzzy_candidate(**swept, *expected);
    const double t = std::get<AxisSplit>(std::get<FuzzySplit>(expected->split.value).base->value).threshold;
    // Counts the kept thresholds strictly past the middle, adding the comparison as 0 or 1. If the
    // first of two equal gains is kept, a later one can win only by being larger after rounding.
    later_kept += t > static_cast<double>(n - 1) / 2.0;
  };
  // All three sizes are even, so a threshold sits exactly on the axis of symmetry.
  for (std::size_t n : {60u, 200u, 600u})
    for (bool weighted : {false, true})
      for (FuzzyKernel kernel : kernels)
        for (double h : bandwidths)
          for (std::uint64_t seed = 0; seed < 3; ++seed) check(n, weighted, kernel, h, seed);
  // Bands of thousands of rows: the linear and Gaussian kernels add whole
  // super-blocks.
  for (bool weighted : {false, true})
    for (FuzzyKernel kernel : {FuzzyKernel::Linear, FuzzyKernel::Gaussian})
      for (double h : {700.0, 1e4}) check(2600, weighted, kernel, h, 1);
  // Super-blocks on both sides of the threshold where the Gaussian still
  // bends across them: a mirror image meets them at other anchors.
  for (bool weighted : {false, true})
    for (double h : {2500.0, 6000.0}) check(4000, weighted, FuzzyKernel::Gaussian, h, 2);
  // Some mirror image past the middle wins on rounding: the case is live.
  EXPECT_GT(later_kept, 0u);
}

TEST(FuzzySweep, GaussianSeriesBlocksKeepTheSameCandidate) {
  // Nodes of thousands of rows: the Gaussian band goes through its series per
  // block and per super-block, and row by row where a run is too wide for it
  // (narrow bands, sparse tails); offering every threshold is the reference.
  struct Case {
    const char* name;
    Shape shape;
    double h;
  };
  // Common settings for the big nodes: shuffled rows, midpoint thresholds and up to 3001 rows. The
  // name stays empty because the trace below uses the name of the case.
  auto shape = [](FuzzyTargets t, Weights w, Values v, std::uint64_t msl) {
    return Shape{"", t, w, v, msl, true, false, 3000};
  };
  const Case cases[] = {
      {"narrow", shape(FuzzyTargets::Normal, Weights::Unit, Values::Continuous, 1), 0.05},
      {"medium_weighted", shape(FuzzyTargets::Normal, Weights::Continuous, Values::Continuous, 5), 0.3},
      {"wide_zero_weights", shape(FuzzyTargets::FewIntegers, Weights::ContinuousWithZeros, Values::Continuous, 1), 1.5},
      {"wider_than_range", shape(FuzzyTargets::Normal, Weights::SmallIntegers, Values::Continuous, 20), 10.0},
      {"offset_ties", shape(FuzzyTargets::Offset, Weights::Unit, Values::FewDistinct, 1), 0.7},
      {"extreme", shape(FuzzyTargets::Normal, Weights::Continuous, Values::Extreme, 3), 2.0},
  };
  for (const Case& k : cases) {
    // Two nodes of at least 2000 rows per case.
    for (std::uint64_t seed = 0, found = 0; found < 2; ++seed) {
      SweepNode n = make_fuzzy_node(k.shape, 4001 + seed);
      if (n.rows.size() < 2000) continue;
      ++found;
      TreeConfig c;
      c.loss = {L2Loss{}};
      c.tree.min_samples_leaf = k.shape.min_samples_leaf;
      c.tree.fuzzy = true;
      c.tree.fuzzy_bandwidth = k.h;
      c.tree.fuzzy_kernel = FuzzyKernel::Gaussian;
      const double parent = node_loss(c, n.y, n.w, n.rows);
      SCOPED_TRACE(std::string(k.name) + " rows " + std::to_string(n.rows.size()) + " seed " + std::to_string(seed));
      // Only feature 0 is tried, the one the targets depend on; this also halves the cost of the
      // slow reference.
      const std::vector<std::uint64_t> order = rows_in_feature_order(n.dataset, 0, n.rows);
      std::vector<double> order_values;
      for (std::uint64_t r : order) order_values.push_back(n.dataset.value(r, 0));
      const std::vector<double> thresholds = thresholds_of(n, order, 0, false);
      auto swept =
          sweep_fuzzy_axis_thresholds(c, n.dataset, n.y, n.w, n.rows, order, order_values, 0, thresholds, parent);
      ASSERT_TRUE(swept.has_value());
      // The reference receives the unsorted rows and no presorted data, so an error in the order
      // or the values given to the sweep shows up as a difference.
      auto expected = offer_each(c, n.dataset, n.y, n.w, n.rows, 0, thresholds, parent);
      ASSERT_EQ(swept->has_value(), expected.has_value());
      if (expected) expect_same_fuzzy_candidate(**swept, *expected);
    }
  }
}

TEST(FuzzySweep, KernelsMatchTheRoutingBitForBit) {
  // The sweep inlines each kernel; a drift from the routing's own formula
  // would change weight vectors by an ulp.
  using namespace fuzzy_sweep_detail;
  SplitMix64 rng(5);
  // Edge points first: both ends, the smallest positive double (0x1p-1074) and the largest double
  // below 1 (1 - 0x1p-53), where rounding in a formula is most likely to show.
  std::vector<double> ts = {0.0, 1.0, 0.5, 0x1p-1074, 1.0 - 0x1p-53, 0.1, 0.9999999};
  for (int i = 0; i < 2000; ++i) ts.push_back(rng.next_f64());
  for (double t : ts) {
    // Comparing bits instead of values also catches a result of -0.0 where the routing gives 0.0.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(kernel_at<FuzzyKernel::Linear>(t)),
              std::bit_cast<std::uint64_t>(fuzzy_kernel_weight(FuzzyKernel::Linear, t)));
    EXPECT_EQ(std::bit_cast<std::uint64_t>(kernel_at<FuzzyKernel::Gaussian>(t)),
              std::bit_cast<std::uint64_t>(fuzzy_kernel_weight(FuzzyKernel::Gaussian, t)));
    EXPECT_EQ(std::bit_cast<std::uint64_t>(kernel_at<FuzzyKernel::Exponential>(t)),
              std::bit_cast<std::uint64_t>(fuzzy_kernel_weight(FuzzyKernel::Exponential, t)));
    EXPECT_EQ(std::bit_cast<std::uint64_t>(kernel_at<FuzzyKernel::Bisquare>(t)),
              std::bit_cast<std::uint64_t>(fuzzy_kernel_weight(FuzzyKernel::Bisquare, t)));
    EXPECT_EQ(std::bit_cast<std::uint64_t>(kernel_at<FuzzyKernel::Epanechnikov>(t)),
              std::bit_cast<std::uint64_t>(fuzzy_kernel_weight(FuzzyKernel::Epanechnikov, t)));
    EXPECT_EQ(std::bit_cast<std::uint64_t>(kernel_at<FuzzyKernel::Tricube>(t)),
              std::bit_cast<std::uint64_t>(fuzzy_kernel_weight(FuzzyKernel::Tricube, t)));
  }
  // The block moments expand these polynomials.
  for (double t : ts) {
    // Evaluates a polynomial whose coefficients start with the constant term, working down from
    // the highest power. The loop tests q before lowering it, so the unsigned index reaches 0 and
    // stops there.
    auto horner = [&](const auto& k) {
      double acc = 0.0;
      for (std::size_t q = k.size(); q-- > 0;) acc = acc * t + k[q];
      return acc;
    };
    // A tolerance is enough here, unlike above: Horner's scheme rounds differently from the closed
    // form. At t = 0.5 both give 0.75.
    EXPECT_NEAR(horner(kernel_polynomial<FuzzyKernel::Epanechnikov>()), 1.0 - t * t, 1e-15);
    EXPECT_NEAR(horner(kernel_polynomial<FuzzyKernel::Bisquare>()), std::pow(1.0 - t * t, 2), 1e-14);
    EXPECT_NEAR(horner(kernel_polynomial<FuzzyKernel::Tricube>()), std::pow(1.0 - t * t * t, 3), 1e-14);
  }
}

TEST(FuzzySweep, HandWorkedLinearSplit) {
  // x = -2, -0.5, 0.5, 2 with targets 0, 0, 4, 4, bandwidth 1, linear kernel.
  // At threshold 0 the left weights are 1, 0.75, 0.25, 0: the left child's
  // mean is 1/2 / 2 = 0.5 and its loss 0.25 + 0.1875 + 3.0625 = 3.5, the right
  // one mirrors it, and the parent's loss is 16: gain 9. At -1.25 (and 1.25)
  // the left child holds only zeros and the right one weighs 3 with mean 8/3:
  // gain 16 - 96/9.
  Dataset d = *Dataset::from_row_major(4, 1, {-2.0, -0.5, 0.5, 2.0});
  TreeConfig c;
  c.loss = {L2Loss{}};
  c.tree.fuzzy = true;
  c.tree.fuzzy_bandwidth = 1.0;
  c.tree.fuzzy_kernel = FuzzyKernel::Linear;
  // The values ascend with the row number, so this one vector serves as both the node's rows and
  // the sorted order.
  std::vector<std::uint64_t> rows = {0, 1, 2, 3};
  std::vector<double> y = {0.0, 0.0, 4.0, 4.0}, w = {1.0, 1.0, 1.0, 1.0};
  const double parent = node_loss(c, y, w, rows);
  // The mean is 2 and each of the four targets is 2 away from it: 4 * 4 = 16, exact in doubles.
  EXPECT_EQ(parent, 16.0);
  std::vector<double> values = {-2.0, -0.5, 0.5, 2.0}, thresholds = {-1.25, 0.0, 1.25};
  auto got = sweep_fuzzy_axis_thresholds(c, d, y, w, rows, rows, values, 0, thresholds, parent);
  ASSERT_TRUE(got && *got);
  const SplitCandidate& cand = **got;
  EXPECT_EQ(std::get<AxisSplit>(std::get<FuzzySplit>(cand.split.value).base->value).threshold, 0.0);
  EXPECT_DOUBLE_EQ(cand.gain, 9.0);
  // A row is listed on each side where its weight is above zero. Rows 1 and 2 lie inside the band
  // and appear twice; row 3 has left weight 0 and is missing here.
  EXPECT_EQ(cand.left_rows, (std::vector<std::uint64_t>{0, 1, 2}));
  EXPECT_EQ(cand.right_rows, (std::vector<std::uint64_t>{1, 2, 3}));
  // The weights keep one entry per node row, zeros included, so they do not line up with left_rows
  // by position. Each left and right pair adds up to 1.
  EXPECT_EQ(*cand.left_weights, (std::vector<double>{1.0, 0.75, 0.25, 0.0}));
  EXPECT_EQ(*cand.right_weights, (std::vector<double>{0.0, 0.25, 0.75, 1.0}));
  // Only the outer thresholds: the first is kept, the mirror image ties it.
  std::vector<double> outer = {-1.25, 1.25};
  auto side = sweep_fuzzy_axis_thresholds(c, d, y, w, rows, rows, values, 0, outer, parent);
  ASSERT_TRUE(side && *side);
  // Thresholds are offered in the given order and only a strictly better gain replaces the current
  // one, so -1.25 stays.
  EXPECT_EQ(std::get<AxisSplit>(std::get<FuzzySplit>((*side)->split.value).base->value).threshold, -1.25);
  EXPECT_NEAR((*side)->gain, 16.0 - 96.0 / 9.0, 1e-12);
}

TEST(FuzzySweep, AppliesOnlyToSoftSquaredSplits) {
  struct Row {
    const char* name;
    LossConfig loss;
    bool fuzzy;
    double bandwidth;
    bool graph;
    bool expected;
  };
  // The sweep needs a squared loss, the fuzzy flag, a bandwidth above zero and no graph penalty.
  // An infinite bandwidth passes while NaN does not, so a test for finiteness would not do.
  const Row table[] = {
      {"l2", {L2Loss{}}, true, 0.5, false, true},
      {"log_l2", {LogL2LossConfig{1.0}}, true, 0.5, false, true},
      {"infinite_bandwidth", {L2Loss{}}, true, INFINITY, false, true},
      {"hard", {L2Loss{}}, false, 0.5, false, false},
      {"zero_bandwidth", {L2Loss{}}, true, 0.0, false, false},
      {"nan_bandwidth", {L2Loss{}}, true, std::nan(""), false, false},
      {"graph_penalty", {L2Loss{}}, true, 0.5, true, false},
      {"l1", {L1Loss{}}, true, 0.5, false, false},
      {"huber", {HuberLossConfig{1.0}}, true, 0.5, false, false},
      {"quantile", {QuantileLossConfig{0.3}}, true, 0.5, false, false},
  };
  for (const auto& row : table) {
    TreeConfig c;
    c.loss = row.loss;
    c.tree.fuzzy = row.fuzzy;
    c.tree.fuzzy_bandwidth = row.bandwidth;
    // Setting the regularisation is enough to rule the sweep out, even though its first member is
    // left empty.
    if (row.graph) c.graph_split_regularization = GraphSplitRegularization{{}, 0.5};
    EXPECT_EQ(fuzzy_sweep_applies(c), row.expected) << row.name;
  }
}

// Covers inputs on which the sweep returns no answer of its own, and checks that
// evaluate_axis_thresholds still gives what offering each threshold gives.
TEST(FuzzySweep, RefusesNodesItCannotBound) {
  // Non-finite targets, weights outside the bounded range and NaN thresholds
  // go back to one evaluation per threshold, which the public entry point
  // still answers with.
  Dataset d = *Dataset::from_row_major(4, 1, {0.0, 1.0, 2.0, 3.0});
  TreeConfig c;
  c.loss = {L2Loss{}};
  c.tree.fuzzy = true;
  c.tree.fuzzy_bandwidth = 0.8;
  std::vector<std::uint64_t> rows = {0, 1, 2, 3};
  const std::vector<double> values = {0.0, 1.0, 2.0, 3.0};
  const std::vector<double> y = {1.0, 2.0, 3.0, 5.0}, w = {1.0, 1.0, 1.0, 1.0};
  const std::vector<double> ok = {0.5, 1.5, 2.5}, with_nan = {0.5, std::nan(""), 2.5};
  struct Row {
    const char* name;
    std::vector<double> y, w, thresholds;
    bool swept;
  };
  // 1e300 is finite, but its square overflows a double. The weight 1e-300 is positive and still
  // refused. Thresholds need not be sorted: descending_thresholds has to be swept like any other
  // list.
  const Row table[] = {
      {"plain", y, w, ok, true},
      {"descending_thresholds", y, w, {2.5, 0.5, 1.5}, true},
      {"infinite_target", {1.0, INFINITY, 3.0, 4.0}, w, ok, false},
      {"huge_target", {1.0, 1e300, 3.0, 4.0}, w, ok, false},
      {"nan_weight", y, {1.0, std::nan(""), 1.0, 1.0}, ok, false},
      {"negative_weight", y, {1.0, -1.0, 1.0, 1.0}, ok, false},
      {"tiny_weight", y, {1.0, 1e-300, 1.0, 1.0}, ok, false},
      {"nan_threshold", y, w, with_nan, false},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.name);
    const double parent = node_loss(c, row.y, row.w, rows);
    // The outer optional is empty when the node is refused, which differs from a sweep that ran
    // and found no split.
    auto swept = sweep_fuzzy_axis_thresholds(c, d, row.y, row.w, rows, rows, values, 0, row.thresholds, parent);
    EXPECT_EQ(swept.has_value(), row.swept);
    // This entry point takes the same inputs in another argument order and must answer in both
    // cases, whether or not the sweep accepts the node.
    auto full = evaluate_axis_thresholds(c, d, row.y, row.w, rows, rows, values, parent, 0, row.thresholds);
    auto expected = offer_each(c, d, row.y, row.w, rows, 0, row.thresholds, parent);
    ASSERT_EQ(full.has_value(), expected.has_value());
    if (!expected) continue;
    // The first member is the feature index, 0 as passed in.
    EXPECT_EQ(full->first, 0u);
    // With infinite targets the gain may not be finite, and then only the presence of a candidate
    // and its feature are compared.
    if (std::isfinite(expected->gain)) expect_same_fuzzy_candidate(full->second, *expected);
  }
}

}  // namespace
}  // namespace venlora::core
