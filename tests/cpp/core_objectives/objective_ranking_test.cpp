/*
 * Checks the pairwise and LambdaRank objectives on small groups whose gradients, hessians and NDCG
 * can be worked by hand. Tests mostly go through the Objective interface, but call group_ranges,
 * ranking_gradients and the sorting helpers directly where the interface does not expose the
 * detail. Within a group, each pair of rows with different grades pushes the higher grade up and
 * the lower one down by the same amount. The last test holds the sorting helpers to
 * std::stable_sort.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "core/objectives/objective.hpp"
#include "core/objectives/ranking.hpp"

using namespace venlora::core;

namespace {

const Objective kPairwise{PairwiseLogitObjective{}};
const Objective kLambda{LambdaRankObjective{}};
using V = std::vector<double>;
using G = std::vector<std::uint64_t>;

// Δ of the two-row group of grades 1, 0 at positions 0, 1: 1 - 1/log2(3).
const double kDelta = 1.0 - 1.0 / std::log2(3.0);

}  // namespace

TEST(RankingObjective, ConstantAnswers) {
  for (const Objective* o : {&kPairwise, &kLambda}) {
    EXPECT_EQ(o->output_dim(), 1u);
    EXPECT_EQ(o->output_transform(), OutputTransform::Identity);
    EXPECT_TRUE(o->is_ranking());
    // Three targets still give a single base score, since the model has one output, and it is 0
    // whatever the grades.
    EXPECT_EQ(*o->initial_raw_predictions(V{1, 0, 2}, std::nullopt), V{0.0});
    EXPECT_EQ(*o->transform_predictions(V{-1.5, 2.0}), (V{-1.5, 2.0}));
  }
  EXPECT_EQ(kPairwise.name(), "pairwise_logit");
  EXPECT_EQ(kLambda.name(), "lambdarank");
}

TEST(RankingObjective, GroupMessages) {
  struct Case {
    G groups;
    std::size_t n;
    std::string message;
  };
  // In the second case the running total reaches 5 after the group of 3 and passes the 4 rows; in
  // the third it ends at 2 with one row left over.
  const Case cases[] = {
      {{2, 0}, 2, "ranking groups must be positive sizes"},
      {{2, 3}, 4, "ranking group sizes exceed target length"},
      {{2}, 3, "ranking group sizes must sum to target length"},
  };
  for (const auto& c : cases) {
    auto r = group_ranges(std::span<const std::uint64_t>(c.groups), c.n);
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error(), c.message);
    V y(c.n, 1.0), s(c.n, 0.0);
    // The same sizes go in through the objective, which must hand on the text from group_ranges
    // unchanged.
    auto g = kLambda.gradients(y, s, std::nullopt, std::span<const std::uint64_t>(c.groups));
    ASSERT_FALSE(g);
    EXPECT_EQ(g.error(), c.message);
  }
  // Absent groups mean one group over all rows, unlike an empty span, which here describes zero
  // rows and gives no ranges.
  EXPECT_EQ(*group_ranges(std::nullopt, 3), (std::vector<RowRange>{{0, 3}}));
  EXPECT_TRUE(group_ranges(std::span<const std::uint64_t>(), 0)->empty());
}

TEST(RankingObjective, TwoRowWorkedValues) {
  // Pairwise: ρ = 0.5, gradients ∓0.5, hessians 0.25.
  auto p = *kPairwise.gradients(V{1, 0}, V{0, 0}, std::nullopt, std::nullopt);
  EXPECT_DOUBLE_EQ(p[0].gradient, -0.5);
  EXPECT_DOUBLE_EQ(p[1].gradient, 0.5);
  EXPECT_DOUBLE_EQ(p[0].hessian, 0.25);
  EXPECT_DOUBLE_EQ(p[1].hessian, 0.25);
  // LambdaRank: Z = 1, equal scores keep row order.
  auto l = *kLambda.gradients(V{1, 0}, V{0, 0}, std::nullopt, std::nullopt);
  EXPECT_NEAR(l[0].gradient, -0.1845351, 1e-7);
  // The pairwise gradient scaled by the NDCG lost when the two rows swap places: 0.5 * 0.3690702 =
  // 0.1845351.
  EXPECT_DOUBLE_EQ(l[0].gradient, -0.5 * kDelta);
  EXPECT_DOUBLE_EQ(l[1].gradient, 0.5 * kDelta);
  EXPECT_NEAR(l[0].hessian, 0.0922676, 1e-7);
  EXPECT_DOUBLE_EQ(l[1].hessian, 0.25 * kDelta);
  // Z = 0 (grades -1, -2): weighted as in the pairwise objective.
  auto z = *kLambda.gradients(V{-1, -2}, V{0, 0}, std::nullopt, std::nullopt);
  EXPECT_DOUBLE_EQ(z[0].gradient, -0.5);
  EXPECT_DOUBLE_EQ(z[1].hessian, 0.25);
  // Weights 1 and 3: ω = 2.
  auto w = *kPairwise.gradients(V{1, 0}, V{0, 0}, V{1, 3}, std::nullopt);
  // The pair weight 2 is the mean of 1 and 3, and it scales both parts: -0.5 * 2 = -1 and 0.25 * 2
  // = 0.5.
  EXPECT_DOUBLE_EQ(w[0].gradient, -1.0);
  EXPECT_DOUBLE_EQ(w[1].hessian, 0.5);
  // A scored pair: s = (2, -1), ρ = 1 / (1 + e^3).
  const double rho = 1.0 / (1.0 + std::exp(3.0));
  auto d = *kPairwise.gradients(V{1, 0}, V{2, -1}, std::nullopt, std::nullopt);
  // The better row already leads by 3, so rho is only about 0.047 and the push is small.
  EXPECT_NEAR(d[0].gradient, -rho, 1e-15);
  EXPECT_NEAR(d[0].hessian, (1 - rho) * rho, 1e-15);
}

TEST(RankingObjective, LoneRowsAndEqualGradesGetZero) {
  for (const Objective* o : {&kPairwise, &kLambda}) {
    // The sizes cut the rows into a lone grade 3, three rows of grade 2 and a lone grade 0. The
    // grades differ only across groups, so no pair forms and the result must be exactly zero.
    G groups{1, 3, 1};
    auto g = *o->gradients(V{3, 2, 2, 2, 0}, V{0.5, 1, -1, 0, 2}, std::nullopt, std::span<const std::uint64_t>(groups));
    for (const auto& pair : g) EXPECT_EQ(pair, (GradientPair{0.0, 0.0}));
  }
}

TEST(RankingObjective, NdcgWorkedValues) {
  auto one = *kLambda.evaluate(V{0, 1}, V{1, 0}, std::nullopt);
  EXPECT_EQ(one.name, "ndcg");
  // The relevant row ranks second, so its gain is discounted to 1 / log2(3) = 0.6309298, against
  // an ideal of 1.
  EXPECT_NEAR(one.value, 0.6309298, 1e-7);
  // Split into single rows, the first group has no gain and counts as 0, the second is perfect and
  // counts as 1: the mean is 0.5.
  G split{1, 1};
  EXPECT_DOUBLE_EQ(kPairwise.evaluate(V{0, 1}, V{1, 0}, std::span<const std::uint64_t>(split))->value, 0.5);
  EXPECT_EQ(kLambda.evaluate(V{}, V{}, std::nullopt)->value, 0.0);
}

TEST(RankingObjective, PrecomputedProbabilities) {
  const V y{1, 0}, s{0, 0};
  struct Case {
    V p;
    std::optional<std::string> message;
  };
  // Grades 1 and 0 make exactly one pair, so one probability is needed: none is too few and two
  // are too many.
  const Case cases[] = {
      {{}, "accelerated pair probabilities are shorter than ranking pairs"},
      {{0.5, 0.5}, "accelerated pair probabilities do not match ranking pairs"},
      {{0.5}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto g = ranking_gradients(y, s, std::nullopt, std::nullopt, false, std::span<const double>(c.p));
    if (c.message) {
      ASSERT_FALSE(g);
      EXPECT_EQ(g.error(), *c.message);
    } else {
      ASSERT_TRUE(g);
      EXPECT_DOUBLE_EQ((*g)[0].gradient, -0.5);
    }
  }
  // Probabilities are taken in enumeration order: i ascending, then j.
  const V y3{2, 0, 1};
  const V p{0.1, 0.2, 0.3};  // pairs (0,1), (0,2), (2,1)
  auto g = *ranking_gradients(y3, V{0, 0, 0}, std::nullopt, std::nullopt, false, std::span<const double>(p));
  // Row 0 has the top grade and wins both its pairs, so both probabilities pull its gradient down.
  // Row 1 loses both, and row 2 loses to row 0 (+0.2) but beats row 1 (-0.3).
  EXPECT_DOUBLE_EQ(g[0].gradient, -0.1 - 0.2);
  EXPECT_DOUBLE_EQ(g[1].gradient, 0.1 + 0.3);
  EXPECT_DOUBLE_EQ(g[2].gradient, 0.2 - 0.3);
}

TEST(RankingObjective, GradesBeyondTheGainBoundAreRefused) {
  auto g = kLambda.gradients(V{961, 0}, V{0, 0}, std::nullopt, std::nullopt);
  ASSERT_FALSE(g);
  EXPECT_EQ(g.error(), "ranking objective targets must not exceed 960");
  // The bound itself is allowed. Equal grades form no pair, but the targets still pass through the
  // check.
  EXPECT_TRUE(kLambda.gradients(V{960, 960}, V{0, 1}, std::nullopt, std::nullopt));
}

// The descending orders and ideal DCGs are those of a stable sort by the key,
// on every path of the sort: short, long and beyond the on-stack buffer.
TEST(RankingObjective, OrdersMatchTheStableSort) {
  for (std::size_t n : {0u, 1u, 2u, 31u, 32u, 33u, 256u, 257u, 1000u}) {
    // Few distinct values, signed zeros among them, so most rows tie.
    V keys(n + 3);
    for (std::size_t k = 0; k < keys.size(); ++k) {
      const double v[] = {1.0, -0.0, 0.0, 2.5, -3.0, 1.0};
      keys[k] = v[(k * 7 + k / 3) % 6];
    }
    // Starting at row 3 shows up any mix of positions within the range and absolute row numbers,
    // because the three keys in front must be neither read nor returned.
    const RowRange range{3, n + 3};
    std::vector<std::uint64_t> want(n);
    for (std::size_t k = 0; k < n; ++k) want[k] = range.start + k;
    // Comparing with a strict greater-than leaves equal keys in row order, which is the tie rule
    // the fast sort has to keep.
    std::stable_sort(want.begin(), want.end(), [&](std::uint64_t a, std::uint64_t b) {
      return ranking_order_key(keys[a]) > ranking_order_key(keys[b]);
    });
    std::vector<std::uint64_t> got;
    descending_order(keys, range, got);
    EXPECT_EQ(got, want) << n;
    const double ideal = ordered_dcg(keys, want);
    // ideal_dcg takes no order, yet its sum must match to the last bit, so it has to add the same
    // terms in the same sequence.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(ideal_dcg(keys, range)), std::bit_cast<std::uint64_t>(ideal)) << n;
  }
}
