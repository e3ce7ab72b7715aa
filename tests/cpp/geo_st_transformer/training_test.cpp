// The export and the accelerated step on the fake device, the Adam paths,
// the numeric helpers and the graph division, and the forecaster's fit and
// forecasts.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

#include "fake_device.hpp"
#include "geo_st/transformer/forecaster.hpp"
#include "geo_st/transformer/training/division.hpp"
#include "geo_st/transformer/training/training.hpp"
#include "support/cancel.hpp"
#include "small_config.hpp"
#include "transformer_test_util.hpp"

namespace venlora::geo_st {
namespace {

using Profile = PaperGraphTransformerProfile;
using testing::FakeDevice;

using transformer_test::cpu;
using transformer_test::small_config;

TEST(ScalarGraphExport, ArraysPerNodeKind) {
  ActivationTape t(false);
  t.constant(1.25);
  t.parameter(7, 0.5);
  t.constant(2.0);
  t.constant(0.3);
  t.tanh(3);
  t.mul(0, 1);
  const ScalarGraphExport e = t.export_scalar_graph();
  // Opcodes are 0 for a constant, 1 for a parameter, 3 for mul and 5 for tanh. An operand a node
  // does not have is exported as 0, which is also a valid node index, so only the opcode tells
  // them apart: the left 0 of mul(0, 1) is node 0, while the left 0 of a constant is filler.
  EXPECT_EQ(e.opcodes, (std::vector<std::uint8_t>{0, 1, 0, 0, 5, 3}));
  EXPECT_EQ(e.left, (std::vector<std::uint32_t>{0, 0, 0, 0, 3, 0}));
  EXPECT_EQ(e.right, (std::vector<std::uint32_t>{0, 0, 0, 0, 0, 1}));
  // Nodes that are not parameters carry the all-ones slot, since 0 would read as a real slot.
  EXPECT_EQ(e.parameter_slots, (std::vector<std::uint32_t>{0xFFFFFFFFu, 7, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu,
                                                            0xFFFFFFFFu}));
  // Values are narrowed to single precision on export, so the double 0.3 comes out as exactly
  // 0.3f.
  EXPECT_EQ(e.values[3], 0.3f);
  // 2^32 nodes still pass because their highest index is 2^32 - 1. The second argument must itself
  // fit in 32 bits, so there 2^32 is refused and 2^32 - 1 is the largest value accepted.
  EXPECT_FALSE(check_scalar_graph_size(std::uint64_t{1} << 32, 1).has_value());
  EXPECT_EQ(check_scalar_graph_size(5, std::uint64_t{1} << 32).error().message(),
            "invalid compute backend: scalar graph exceeds u32 node indices");
  EXPECT_TRUE(check_scalar_graph_size(0xFFFFFFFFull, 0xFFFFFFFFull).has_value());
}

TEST(ScalarGraphTrainingStep, OneParameterOnTheFakeDevice) {
  FakeDevice device;
  ActivationTape t(true);
  t.parameter(0, 0.5);
  t.parameter(1, 0.1);
  std::vector<double> p{0.5, 0.1}, m{0.0, 0.0}, v{0.0, 0.0};
  // The root is node 0, the parameter itself, so the loss is 0.5 and the gradient is 1 for slot 0
  // and 0 for slot 1. On step 1 that gives m = 0.1 * 1 and v = 0.001 * 1; bias correction turns
  // both into 1, and the parameter moves by the full rate, 0.5 - 0.01 = 0.49.
  const auto loss = apply_scalar_graph_training_step(t, device.selection(), 0, p, m, v, 1, 0.01, 0.0);
  ASSERT_TRUE(loss.has_value()) << loss.error().message();
  EXPECT_DOUBLE_EQ(*loss, 0.5);
  EXPECT_NEAR(m[0], 0.1, 1e-7);
  EXPECT_NEAR(v[0], 0.001, 1e-9);
  EXPECT_NEAR(p[0], 0.49, 1e-6);
  EXPECT_EQ(p[1], 0.10000000149011612);  // passed through single precision
  EXPECT_EQ(device.state->scalar_graph_train_calls, 1);

  std::vector<double> keep = p;
  // Step numbers start at 1: at step 0 the bias correction 1 - 0.9^0 would be a division by zero.
  // The refusal has to leave the parameters untouched.
  const auto refused = apply_scalar_graph_training_step(t, device.selection(), 0, p, m, v, 0, 0.01, 0.0);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(),
            "invalid compute backend: scalar-graph training state or optimizer configuration is invalid");
  EXPECT_EQ(p, keep);
  // A selected backend that cannot train is an error; the step does not fall back to the cpu,
  // although cpu is in the same selection.
  const auto missing = apply_scalar_graph_training_step(t, {"cuda", "cuda", {"cpu", "cuda"}}, 0, p, m, v, 1, 0.01, 0.0);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(),
            "invalid compute backend: backend cuda does not provide complete scalar-graph training");
}

// Only the three vectors are sized, and the dimensions behind the segment layout stay at their
// defaults, so this state suits the updates that treat the parameters as one flat array.
TrainableGraphTransformerState flat_state(std::size_t count) {
  TrainableGraphTransformerState s;
  s.parameters.assign(count, 0.25);
  s.first_moment.assign(count, 0.0);
  s.second_moment.assign(count, 0.0);
  return s;
}

TEST(AdamUpdate, CpuStepMatchesTheFormula) {
  auto s = flat_state(3);
  const std::vector<double> g{0.5, 0.0, -2.0};
  // On the first step the corrected moments are g and g * g, so each nonzero gradient moves its
  // parameter by about the rate, whatever its size. For g = -2, m = -0.2 and v = 0.004 become -2
  // and 4, the ratio is -1, and the parameter rises by 0.1.
  ASSERT_TRUE(apply_adam_update(s, g, 0.1, 0.0, cpu()).has_value());
  EXPECT_EQ(s.steps, 1u);
  EXPECT_NEAR(s.parameters[0], 0.25 - 0.1, 1e-7);
  EXPECT_EQ(s.parameters[1], 0.25);  // zero gradient, zero decay
  EXPECT_NEAR(s.parameters[2], 0.25 + 0.1, 1e-7);
  auto decayed = flat_state(1);
  // Decay is added to the gradient before the moments are taken, so it moves a parameter even at
  // zero gradient: g' = 0 + 0.5 * 0.25 = 0.125, and a full first step of 0.1 leads to about 0.15.
  ASSERT_TRUE(apply_adam_update(decayed, std::vector<double>{0.0}, 0.1, 0.5, cpu()).has_value());
  EXPECT_LT(decayed.parameters[0], 0.25);
  // Second step by hand: m, v of g' = g + decay * p.
  double p = 0.25, m = 0.0, v = 0.0;
  auto two = flat_state(1);
  for (int k = 1; k <= 2; ++k) {
    ASSERT_TRUE(apply_adam_update(two, std::vector<double>{0.3}, 0.05, 0.01, cpu()).has_value());
    // The decayed gradient must use p from before this step, so it is computed ahead of the update
    // of p below.
    const double gd = 0.3 + 0.01 * p;
    m = 0.9 * m + 0.1 * gd;
    v = 0.999 * v + 0.001 * gd * gd;
    p -= 0.05 * (m / (1 - std::pow(0.9, k))) / (std::sqrt(v / (1 - std::pow(0.999, k))) + 1e-8);
  }
  EXPECT_DOUBLE_EQ(two.parameters[0], p);
}

TEST(AdamUpdate, OffloadStartsAtSixteenThousandThreeHundredEightyFourParameters) {
  FakeDevice device;
  // One parameter short of the threshold, the update runs on the cpu even though a device is
  // selected, so the device counts no call.
  auto below = flat_state(16383);
  ASSERT_TRUE(apply_adam_update(below, std::vector<double>(16383, 0.1), 0.01, 0.0, device.selection()).has_value());
  EXPECT_EQ(device.state->adamw_calls, 0);
  auto at = flat_state(16384);
  ASSERT_TRUE(apply_adam_update(at, std::vector<double>(16384, 0.1), 0.01, 0.0, device.selection()).has_value());
  EXPECT_EQ(device.state->adamw_calls, 1);
  EXPECT_EQ(at.steps, 1u);
  EXPECT_NEAR(at.parameters[5], 0.24, 1e-6);
  // A failing device makes the whole update fail, with no second attempt on the cpu. Neither the
  // parameters nor the step count may change, or the caller could not repeat the step from the
  // same state.
  device.state->fail = true;
  const auto keep = at.parameters;
  EXPECT_FALSE(apply_adam_update(at, std::vector<double>(16384, 0.1), 0.01, 0.0, device.selection()).has_value());
  EXPECT_EQ(at.parameters, keep);
  EXPECT_EQ(at.steps, 1u);
}

TEST(AdamUpdate, SegmentedPathSkipsZerosAndFrozenSegments) {
  auto s = TrainableGraphTransformerState::initialize(3, 2, 1, 24, 12, 4, 2, 2, 1);
  const auto layout = s.layout();
  const std::size_t P = s.parameters.size();
  // With the shard phase active the update works segment by segment, and the frozen flag takes the
  // shared segments out of it although their gradient here is 0.1.
  s.shard_phase_active = true;
  s.shared_segments_frozen = true;
  const auto before = s;
  std::vector<double> g(P, 0.1);
  g[layout.block(3)] = 0.0;  // a local entry with no gradient
  for (int k = 0; k < 3; ++k) ASSERT_TRUE(apply_adam_update(s, g, 0.01, 0.1, cpu()).has_value());
  // A segment covers the half-open range from its first layout entry to its end entry. Exact
  // equality is required, because even decay alone would have shifted these values.
  for (const SharedSegment& seg : kSharedSegments)
    for (std::uint64_t i = layout.entries[seg.from_entry]; i < layout.entries[seg.to_entry]; ++i)
      ASSERT_EQ(s.parameters[i], before.parameters[i]) << seg.name;
  // A zero gradient skips the entry altogether, decay included. This differs from the flat update,
  // where decay moves a parameter that has no gradient.
  EXPECT_EQ(s.parameters[layout.block(3)], before.parameters[layout.block(3)]);
  EXPECT_NE(s.parameters[layout.block(3) + 1], before.parameters[layout.block(3) + 1]);
  // Shared and local segments have separate step counters, as bias correction depends on how often
  // a segment was really updated. Three calls with the shared part frozen leave its counter at 0,
  // while the local and the overall counters reach 3.
  EXPECT_EQ(s.shared_steps, 0u);
  EXPECT_EQ(s.local_steps, 3u);
  EXPECT_EQ(s.steps, 3u);
}

TEST(NumericHelpers, RanksAndClipping) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Equal values keep their input order, so the first 2.0 comes before the second, and a positive
  // NaN sorts after every number.
  EXPECT_EQ(rank_positions(std::vector<double>{2.0, -1.0, 2.0, nan}), (std::vector<std::uint64_t>{1, 0, 2, 3}));
  // The order also looks at the sign bit: a negative NaN comes first, then -0.0, then 0.0.
  EXPECT_EQ(rank_positions(std::vector<double>{0.0, -0.0, -nan}), (std::vector<std::uint64_t>{2, 1, 0}));
  EXPECT_TRUE(rank_positions(std::vector<double>{}).empty());
  std::vector<double> a{3, 4}, b{0, 3}, c{nan, 10};
  // The norm is limited to 3. {3, 4} has norm 5 and is scaled by 3/5 to {1.8, 2.4}; {0, 3} sits
  // exactly on the limit and stays as it is; a NaN norm causes no scaling, so the 10 survives.
  clip_gradient_norm(a);
  clip_gradient_norm(b);
  clip_gradient_norm(c);
  EXPECT_NEAR(a[0], 1.8, 1e-12);
  EXPECT_NEAR(a[1], 2.4, 1e-12);
  EXPECT_EQ(b, (std::vector<double>{0, 3}));
  EXPECT_EQ(c[1], 10);
}

TEST(GraphDivision, EdgeCases) {
  Rows rows(24, std::vector<double>{1.0});
  // The observation count passed in decides, not the number of rows: 24 rows are present, but 23
  // observations do not fill a period of 24.
  EXPECT_EQ(spatial_shift_graph_division(rows, 23, 24, 4).error().message(),
            "invalid graph temporal frame: spatial-shift graph division requires at least one complete period (24 "
            "observations)");
  // Missing observations are reported before the period is looked at; a period of 0 with
  // observations present is no error and gives an empty division.
  EXPECT_EQ(spatial_shift_graph_division(rows, 0, 0, 4).error().message(),
            "invalid graph temporal frame: graph division requires observations");
  EXPECT_TRUE(spatial_shift_graph_division(rows, 5, 0, 4)->empty());
  // One node: every tie keeps the earliest boundaries.
  EXPECT_EQ(*spatial_shift_graph_division(rows, 6, 6, 3), (std::vector<std::uint64_t>{0, 1, 2, 2, 2, 2}));
  // A segment limit of 0 acts as 1, which puts every phase in segment 0. A limit above the period
  // is cut to the period, so 9 segments over 4 phases become one phase each.
  EXPECT_EQ(*spatial_shift_graph_division(rows, 6, 6, 0), std::vector<std::uint64_t>(6, 0));
  EXPECT_EQ(*spatial_shift_graph_division(rows, 4, 4, 9), (std::vector<std::uint64_t>{0, 1, 2, 3}));
  // Phases 0, 1 rank three nodes one way and phases 2, 3 the reverse way.
  Rows two{{1, 2, 3}, {1, 2, 4}, {3, 2, 1}, {4, 2, 1}};
  // Tau is 1 inside each half and -1 across them. Cutting after phase 1 scores 1 + 1 = 2, while
  // cutting after phase 0 scores 0 + (-1 - 1 + 1) / 3.
  EXPECT_EQ(*spatial_shift_graph_division(two, 4, 4, 2), (std::vector<std::uint64_t>{0, 0, 1, 1}));
  EXPECT_EQ(*kendall_tau(std::vector<std::uint64_t>{0, 1, 2}, std::vector<std::uint64_t>{0, 1, 2}), 1.0);
  EXPECT_EQ(*kendall_tau(std::vector<std::uint64_t>{0, 1, 2}, std::vector<std::uint64_t>{2, 1, 0}), -1.0);
}

// Kendall's tau straight from its definition, over every pair: concordant
// when the two differences have the same sign, two ties included.
double direct_kendall_tau(const std::vector<std::uint64_t>& u, const std::vector<std::uint64_t>& v) {
  const std::size_t e = u.size();
  // Unequal lengths and inputs without a single pair give 0, which also keeps the divisor below
  // from being zero.
  if (e != v.size() || e < 2) return 0.0;
  auto sign = [](std::uint64_t a, std::uint64_t b) { return (a > b) - (a < b); };
  std::int64_t concordant = 0, discordant = 0;
  for (std::size_t l = 0; l < e; ++l)
    for (std::size_t m = l + 1; m < e; ++m) {
      // A pair tied in one profile only counts as discordant, since sign 0 differs from 1 and -1.
      // For example {0, 0} against {0, 1} gives -1.
      if (sign(u[l], u[m]) == sign(v[l], v[m])) ++concordant;
      else ++discordant;
    }
  return static_cast<double>(concordant - discordant) / (static_cast<double>(e) * static_cast<double>(e - 1) / 2.0);
}

TEST(GraphDivision, KendallTauEqualsThePairwiseCount) {
  // The xorshift state must not be 0, because it would stay 0 forever. The fixed seed makes each
  // run draw the same inputs.
  std::uint64_t seed = 0x2545F4914F6CDD1DULL;
  auto next = [&] {
    seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17;
    return seed;
  };
  // Permutations, values with many ties, ties in one profile only, and
  // lengths around the merge passes' powers of two.
  for (std::size_t n : {0, 1, 2, 3, 5, 8, 9, 16, 17, 31, 64, 100, 257}) {
    // The last value, n + 1, selects the permutation for u below. For n of 0, 1 and 3 it coincides
    // with one of the smaller ranges, which then takes the permutation as well.
    for (std::uint64_t range : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{2}, std::uint64_t{4}, n + 1}) {
      std::vector<std::uint64_t> u(n), v(n), p(n);
      std::iota(p.begin(), p.end(), std::uint64_t{0});
      // A Fisher-Yates shuffle: position i - 1 trades places with a draw from 0 to i - 1, so p
      // stays a permutation without ties.
      for (std::size_t i = n; i > 1; --i) std::swap(p[i - 1], p[next() % i]);
      for (std::size_t i = 0; i < n; ++i) {
        u[i] = range == n + 1 ? p[i] : next() % (range + 1);
        // Every third entry is drawn from the narrow range and the others from a range wider by n,
        // which mixes frequent ties with mostly distinct values.
        v[i] = next() % (range + 1 + (i % 3 == 0 ? 0 : n));
      }
      // Exact equality is intended: both pair counts are integers, so the only rounding is in the
      // final division, and a count wrong by one would show.
      EXPECT_EQ(*kendall_tau(u, v), direct_kendall_tau(u, v)) << n << " " << range;
      EXPECT_EQ(*kendall_tau(v, u), direct_kendall_tau(v, u)) << n << " " << range;
      EXPECT_EQ(*kendall_tau(p, u), direct_kendall_tau(p, u)) << n << " " << range;
      std::vector<std::uint64_t> reversed(p.rbegin(), p.rend());
      EXPECT_EQ(*kendall_tau(p, reversed), direct_kendall_tau(p, reversed)) << n;
    }
  }
  // Profiles of different lengths give the value 0, not an error.
  EXPECT_EQ(*kendall_tau(std::vector<std::uint64_t>{1, 2}, std::vector<std::uint64_t>{1}), 0.0);
  cancel::Token token;
  token.request();
  // The scope stays open until the test ends and would stop later calls too, so this check has to
  // come last. The token is declared first and therefore outlives the scope.
  cancel::Scope scope(token);
  const auto stopped = kendall_tau(std::vector<std::uint64_t>{2, 0, 1}, std::vector<std::uint64_t>{0, 1, 2});
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error().message(), std::string("invalid graph temporal frame: ") + cancel::kCancelledMessage);
}

// The division straight from its definition: every run's cohesion summed
// over its pairs, a ascending then b ascending, and the same programme.
std::vector<std::uint64_t> direct_division(const Rows& rows, std::uint64_t period, std::uint64_t max_segments) {
  std::vector<std::vector<std::uint64_t>> profiles;
  for (std::uint64_t i = 0; i < period; ++i) {
    // The sums start at -0.0 because adding -0.0 to 0.0 gives 0.0. A node whose values are all
    // -0.0 must keep its sign, as rank_positions places -0.0 before 0.0.
    std::vector<double> means(rows[0].size(), -0.0);
    double selected = 0;
    // Phase i owns the rows i, i + period, i + 2 * period and so on. Phases can own different
    // numbers of rows when the last period is incomplete, so the rows are counted while they are
    // added.
    for (std::uint64_t t = i; t < rows.size(); t += period, ++selected)
      for (std::size_t n = 0; n < means.size(); ++n) means[n] += rows[t][n];
    for (double& m : means) m /= selected;
    profiles.push_back(rank_positions(means));
  }
  // coh[i][j] is the mean tau over the pairs of phases in [i, j). A run of one phase has no pair
  // and keeps cohesion 0, which is why j starts at i + 2 below.
  std::vector<std::vector<double>> coh(period, std::vector<double>(period + 1, 0.0));
  for (std::uint64_t i = 0; i < period; ++i)
    for (std::uint64_t j = i + 2; j <= period; ++j) {
      double sum = 0.0;
      for (std::uint64_t a = i; a < j; ++a)
        for (std::uint64_t b = a + 1; b < j; ++b) sum += direct_kendall_tau(profiles[a], profiles[b]);
      const double len = static_cast<double>(j - i);
      coh[i][j] = sum / (len * (len - 1.0) / 2.0);
    }
  const std::uint64_t K = std::max<std::uint64_t>(1, std::min(period, max_segments));
  // best[k][j] is the highest total cohesion of the first j phases cut into exactly k non-empty
  // runs, and back[k][j] is where the last run starts. Minus infinity marks cuts that cannot
  // exist, so they never win a comparison.
  std::vector<std::vector<double>> best(K + 1, std::vector<double>(period + 1, -INFINITY));
  std::vector<std::vector<std::uint64_t>> back(K + 1, std::vector<std::uint64_t>(period + 1, 0));
  best[0][0] = 0.0;
  // Starting j at k and i at k - 1 leaves at least one phase for every run. The strict comparison
  // keeps the smallest i among equal totals: with all cohesions 0, 6 phases and K = 3, the last
  // run starts at 2 and the ones before it at 1 and 0.
  for (std::uint64_t k = 1; k <= K; ++k)
    for (std::uint64_t j = k; j <= period; ++j)
      for (std::uint64_t i = k - 1; i < j; ++i)
        if (best[k - 1][i] + coh[i][j] > best[k][j]) best[k][j] = best[k - 1][i] + coh[i][j], back[k][j] = i;
  std::vector<std::uint64_t> segment(period);
  std::uint64_t j = period;
  // The runs are recovered from the last to the first: each start found in back becomes the end of
  // the run before it.
  for (std::uint64_t k = K; k >= 1; --k) {
    const std::uint64_t i = back[k][j];
    for (std::uint64_t t = i; t < j; ++t) segment[t] = k - 1;
    j = i;
  }
  return segment;
}

TEST(GraphDivision, MatchesTheRunSumsTakenOneByOne) {
  std::uint64_t seed = 0x9e3779b97f4a7c15ULL;
  for (const auto [period, nodes, segments] :
       {std::array<std::uint64_t, 3>{9, 5, 3}, {17, 6, 4}, {33, 7, 5}, {40, 3, 8}, {26, 9, 1}}) {
    // Three rows beyond two full periods give phases 0 to 2 three rows each and the other phases
    // two, so a mean with a fixed divisor would be noticed.
    Rows rows(2 * period + 3, std::vector<double>(nodes));
    for (auto& row : rows)
      for (double& v : row) {
        seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17;
        // Sevenths mostly have no exact binary form, so the rounding of the sums takes part in the
        // comparison.
        v = static_cast<double>(seed % 1000) / 7.0;
      }
    EXPECT_EQ(*spatial_shift_graph_division(rows, rows.size(), period, segments),
              direct_division(rows, period, segments))
        << period;
  }
}

TEST(GraphDivision, TablesBeyondTheMachinesMemoryAreRefused) {
  // One node over 2^20 steps, every step its own phase: tables of 2^41 cells.
  const std::uint64_t period = std::uint64_t{1} << 20;
  // The input is small, one value per row. It is the tables, quadratic in the period, that must be
  // refused with an error before they are allocated.
  Rows rows(period, std::vector<double>{1.0});
  const auto refused = spatial_shift_graph_division(rows, period, period, 4);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(),
            "invalid graph temporal frame: spatial-shift graph division of periodicity 1048576 needs more memory than "
            "is available");
}

TEST(GraphDivision, StopsWhenItsRunIsCancelled) {
  // Fifty rows make exactly one complete period of 50, so the length check passes and the
  // cancellation is what ends the call.
  Rows rows(50, std::vector<double>{1.0, 2.0});
  cancel::Token token;
  token.request();
  cancel::Scope scope(token);
  const auto stopped = spatial_shift_graph_division(rows, 50, 50, 4);
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error().message(),
            std::string("invalid graph temporal frame: ") + cancel::kCancelledMessage);
}

// Builds a frame whose graph is a directed ring: node i has a single edge to node i + 1, the last
// one back to node 0, with weights 1.0, 1.5, 2.0 and so on. Both results are dereferenced without
// a check, so the arguments must describe a valid frame.
GraphTemporalFrame ring_frame(std::size_t nodes, std::size_t steps, std::uint64_t horizon) {
  std::vector<std::uint64_t> indptr{0}, indices;
  std::vector<double> data;
  for (std::size_t i = 0; i < nodes; ++i) {
    indices.push_back((i + 1) % nodes);
    data.push_back(1.0 + 0.5 * i);
    indptr.push_back(indices.size());
  }
  Rows target(steps, std::vector<double>(nodes));
  // The phase and the amplitude depend on the node, so no two nodes share a series. With three
  // nodes the values stay between 7 and 13.
  for (std::size_t t = 0; t < steps; ++t)
    for (std::size_t n = 0; n < nodes; ++n) target[t][n] = 10.0 + std::sin(0.7 * t + n) * (1.0 + n);
  std::vector<std::string> ids;
  for (std::size_t n = 0; n < nodes; ++n) ids.push_back("n" + std::to_string(n));
  std::vector<std::int64_t> stamps(steps);
  std::iota(stamps.begin(), stamps.end(), 0);
  auto adjacency = CsrAdjacency::validate(indptr, indices, data, nodes);
  auto frame = GraphTemporalFrame::from_numpy(ids, stamps, target, std::nullopt, *adjacency, horizon, "hourly",
                                              std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
  return *frame;
}

TEST(GraphTransformerForecaster, FitsForecastsAndRefusesInOrder) {
  const GraphTemporalFrame frame = ring_frame(3, 12, 2);
  for (Profile p : {Profile::GatedGraphTemporal, Profile::EfficientHighOrder, Profile::HeterogeneousMoE,
                    Profile::SpatialShiftGraphonMoE}) {
    auto model = PaperGraphTransformerForecaster::create(small_config(p));
    ASSERT_TRUE(model.has_value());
    EXPECT_TRUE(model->predict(3).error().is_not_fit());
    // The horizon is checked before the fitted state: this model is not fitted yet, and the answer
    // is still about the horizon.
    EXPECT_EQ(model->predict(0).error().message(), "invalid graph temporal frame: prediction horizon must be positive");
    ASSERT_TRUE(model->fit(frame).has_value());
    // Twelve rows with a lookback of 3 and a horizon of 2 leave 12 - 3 - 2 + 1 = 8 training
    // origins, each visited twice. The spatial-shift profile takes double the steps.
    EXPECT_EQ(model->trainable_state->steps, p == Profile::SpatialShiftGraphonMoE ? 2u * 2 * 8 : 2u * 8);
    const Rows five = *model->predict(5);
    ASSERT_EQ(five.size(), 5u);
    const Rows two = *model->predict(2);
    // Five rows go beyond the frame's horizon of 2. The first two must not depend on how many rows
    // were asked for.
    EXPECT_EQ(std::vector<std::vector<double>>(five.begin(), five.begin() + 2), two);
    for (const auto& row : five)
      for (double v : row) EXPECT_TRUE(std::isfinite(v));
    EXPECT_EQ(*model->score(two), 0.0);
    const auto fits = *model->historical_fits();
    // Fitted rows begin after the lookback of 3, which leaves 12 - 3 = 9 of them.
    EXPECT_EQ(fits.first, 3u);
    EXPECT_EQ(fits.second.size(), 9u);
    auto again = PaperGraphTransformerForecaster::create(small_config(p));
    ASSERT_TRUE(again->fit(frame).has_value());
    // The same configuration and frame must give bit-identical parameters, so training may not
    // draw on any outside source of randomness.
    EXPECT_EQ(again->trainable_state->parameters, model->trainable_state->parameters);
  }
}

TEST(GraphTransformerForecaster, ConfigurationAndFrameChecks) {
  auto c = small_config(Profile::GatedGraphTemporal);
  c.hidden_size = std::uint64_t{1} << 33;
  // One head divides any width, so the refusal below comes from the size and not from an uneven
  // split over the heads.
  c.attention_heads = 1;
  EXPECT_FALSE(valid_graph_transformer_config(c));
  c = small_config(Profile::GatedGraphTemporal);
  EXPECT_TRUE(valid_graph_transformer_config(c));
  auto model = PaperGraphTransformerForecaster::create(c);
  // Five rows equal lookback plus horizon, 3 + 2, and the length has to exceed that sum. Six is
  // the shortest frame accepted.
  EXPECT_EQ(model->fit(ring_frame(3, 5, 2)).error().message(),
            "invalid graph temporal frame: target length must exceed lookback plus horizon");
  EXPECT_FALSE(model->is_fitted());
  ASSERT_TRUE(model->fit(ring_frame(3, 6, 2)).has_value());  // origins 0 and 1
  EXPECT_EQ(model->trainable_state->steps, 4u);
  // A fit whose parameters turn non-finite is refused and keeps the old record.
  auto wild = small_config(Profile::GatedGraphTemporal);
  // An Adam step is about as large as the rate, so the parameters leave the range of finite
  // doubles within a few steps.
  wild.learning_rate = 1e308;
  auto broken = PaperGraphTransformerForecaster::create(wild);
  ASSERT_TRUE(broken.has_value());
  EXPECT_EQ(broken->fit(ring_frame(3, 12, 2)).error().message(),
            "invalid graph temporal frame: graph transformer training produced non-finite parameters");
  EXPECT_FALSE(broken->is_fitted());
}

TEST(GraphTransformerForecaster, ZeroModelHorizonFailsInsteadOfLooping) {
  auto model = PaperGraphTransformerForecaster::create(small_config(Profile::GatedGraphTemporal));
  ASSERT_TRUE(model->fit(ring_frame(3, 12, 2)).has_value());
  // The horizon is overwritten after the fit, so predict has to check it again: blocks of zero
  // rows would never add up to the two requested.
  model->horizon = 0;
  EXPECT_EQ(model->predict(2).error().message(), "invalid graph temporal frame: model horizon must be positive");
}

TEST(GraphTransformerForecaster, AcceleratedTrainingOnTheFakeDevice) {
  FakeDevice device;
  auto c = small_config(Profile::GatedGraphTemporal);
  c.backend = device.selection();
  auto model = PaperGraphTransformerForecaster::create(c);
  ASSERT_TRUE(model->fit(ring_frame(3, 12, 2)).has_value());
  // The device runs one training call per optimizer step, 2 passes over 8 origins.
  EXPECT_EQ(device.state->scalar_graph_train_calls, 16);
  EXPECT_EQ(model->trainable_state->steps, 16u);
  // The parameters went through single precision on every step.
  for (double p : model->trainable_state->parameters) EXPECT_EQ(p, static_cast<double>(static_cast<float>(p)));
  EXPECT_EQ(model->predict(2)->size(), 2u);
}

}  // namespace
}  // namespace venlora::geo_st

namespace venlora::geo_st {
namespace {

TEST(GraphTransformerForecaster, FailedFitKeepsTheCovariateRolesOfTheRecord) {
  auto model = PaperGraphTransformerForecaster::create(small_config(Profile::GatedGraphTemporal));
  GraphTemporalFrame with_roles = ring_frame(3, 12, 2);
  with_roles.covariates = std::vector<Rows>(12, Rows(3, std::vector<double>{0.5, 0.25}));
  // The roles name the channels in order, so time_of_day is channel 1 here, with the value 0.25.
  // The kept features must hold that value and not the 0.5 of channel 0, as the channel is found
  // by name.
  with_roles.covariate_roles = std::vector<std::string>{"day_of_week", "time_of_day"};
  ASSERT_TRUE(model->fit(with_roles).has_value());
  EXPECT_EQ(model->covariate_roles, with_roles.covariate_roles);
  EXPECT_EQ((*model->history_time_features)[4][1], 0.25);
  GraphTemporalFrame wrong = with_roles;
  // Role names are compared with case, so Time_Of_Day does not count as the required role.
  wrong.covariate_roles = std::vector<std::string>{"day_of_week", "Time_Of_Day"};
  EXPECT_EQ(model->fit(wrong).error().message(),
            "invalid graph temporal frame: LSTTN covariates require a declared 'time_of_day' role; positional "
            "channel 0 is no longer supported");
  // The refused fit must leave the earlier roles in place, because they belong to the fitted
  // parameters that are still in use.
  EXPECT_EQ(model->covariate_roles, with_roles.covariate_roles);
  EXPECT_TRUE(model->is_fitted());
}

}  // namespace
}  // namespace venlora::geo_st

namespace venlora::geo_st {
namespace {

TEST(SupervisedLoss, MeanSquaredErrorAndEvenExpertsAddOneHundredth) {
  TrainableGraphTransformerState s;
  s.nodes = 2;
  s.horizons = 1;
  s.experts = 2;
  ActivationTape t(false);
  // Predictions are indexed by node and then step, targets by step and then node.
  const std::vector<NodeList> predictions{{t.constant(1.0)}, {t.constant(3.0)}};
  // Two target rows, one beyond the horizons: scored only in the count.
  const Rows targets{{0.0, 1.0}, {5.0, 5.0}};
  const NodeId plain = append_supervised_loss(t, s, Profile::GatedGraphTemporal, predictions, {}, targets);
  // Node errors 1 - 0 and 3 - 1 give 1 + 4, divided by all 2 * 2 target entries.
  EXPECT_DOUBLE_EQ(t.value(plain), (1.0 + 4.0) / 4.0);
  const std::vector<NodeList> gates{{t.constant(0.5), t.constant(0.5)}, {t.constant(0.5), t.constant(0.5)}};
  const NodeId routed = append_supervised_loss(t, s, Profile::HeterogeneousMoE, predictions, gates, targets);
  // With routing, gates spread evenly over the experts add exactly 0.01 to the same squared error:
  // 1.25 becomes 1.26.
  EXPECT_DOUBLE_EQ(t.value(routed), (1.0 + 4.0) / 4.0 + 0.01);
  // Without target rows the loss is the constant 0, not 0 / 0.
  const NodeId empty = append_supervised_loss(t, s, Profile::GatedGraphTemporal, predictions, {}, Rows{});
  EXPECT_EQ(t.value(empty), 0.0);
}

TEST(SupervisedLoss, EntriesLeftOutWeighNothingAndTheMeanRunsOverTheRest) {
  TrainableGraphTransformerState s;
  s.nodes = 3;
  s.horizons = 2;
  s.experts = 2;
  ActivationTape t(false);
  const std::vector<NodeList> predictions{
      {t.constant(1.0), t.constant(2.0)}, {t.constant(3.0), t.constant(-1.0)}, {t.constant(0.5), t.constant(4.0)}};
  const Rows targets{{0.0, 1.0, 0.5}, {5.0, 2.0, 1.0}};
  // Squared errors [node][step]: (1, 9), (4, 9), (0, 9).
  const MaskRows all{{true, true, true}, {true, true, true}};
  EXPECT_DOUBLE_EQ(t.value(append_supervised_loss(t, s, Profile::GatedGraphTemporal, predictions, {}, targets, &all)),
                   (1.0 + 9.0 + 4.0 + 9.0 + 0.0 + 9.0) / 6.0);
  // Node 1 at step 0 and node 2 at step 1 left out: four entries remain.
  const MaskRows some{{true, false, true}, {true, true, false}};
  // The divisor is the number of entries kept, not the size of the table: 19 / 4 here against 32 /
  // 6 with the full mask.
  EXPECT_DOUBLE_EQ(t.value(append_supervised_loss(t, s, Profile::GatedGraphTemporal, predictions, {}, targets, &some)),
                   (1.0 + 9.0 + 9.0 + 0.0) / 4.0);
  // Nothing left: the loss is 0 and no entry reaches the gradient.
  const MaskRows none{{false, false, false}, {false, false, false}};
  const NodeId nothing = append_supervised_loss(t, s, Profile::GatedGraphTemporal, predictions, {}, targets, &none);
  EXPECT_EQ(t.value(nothing), 0.0);
}

TEST(PerOriginTargets, LastObservedRowsCarryEachNodesValueAndStartAtTheMean) {
  GraphTemporalFrame f;
  f.target = Rows(4, std::vector<double>(2, 0.0));
  f.target_mask = MaskRows{{false, true}, {true, false}, {false, false}, {true, true}};
  f.imputed_mask = MaskRows{{false, false}, {false, false}, {false, false}, {false, true}};
  // The value -9.0 stands at each place that is unobserved or imputed, so reading one by mistake
  // shows up in the result.
  const Rows history{{-9.0, 0.5}, {1.5, -9.0}, {-9.0, -9.0}, {2.5, -9.0}};
  const Rows base = last_observed_rows(f, history);
  // Each row includes its own step's observation. Node 0 has nothing observed at step 0 and starts
  // at 0.0; node 1 keeps 0.5 to the end, because its entry at step 3 is imputed although the
  // target mask is true there.
  const Rows expected{{0.0, 0.5}, {1.5, 0.5}, {1.5, 0.5}, {2.5, 0.5}};
  EXPECT_EQ(base, expected);
  EXPECT_TRUE(frame_leaves_targets_out(f));
  EXPECT_FALSE(per_origin_target_valid(f, 3, 1));  // imputed
  EXPECT_TRUE(per_origin_target_valid(f, 3, 0));
  GraphTemporalFrame owned;
  owned.target = Rows(2, std::vector<double>(2, 1.0));
  EXPECT_FALSE(frame_leaves_targets_out(owned));
  // With no mask every entry counts as observed, so the history comes back unchanged.
  EXPECT_EQ(last_observed_rows(owned, owned.target), owned.target);
  // Ownership is per node and holds for every step: node 1 is left out throughout, with no target
  // or imputation mask set.
  owned.owner_mask = std::vector<bool>{true, false};
  EXPECT_TRUE(frame_leaves_targets_out(owned));
  EXPECT_FALSE(per_origin_target_valid(owned, 0, 1));
}

}  // namespace
}  // namespace venlora::geo_st
