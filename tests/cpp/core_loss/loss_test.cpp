/*
 * Checks the loss library against hand-worked numbers and against plain formulas recomputed in the
 * tests. The weighted quantile comes first, because the pinball and absolute node losses and the
 * L1 and quantile starting values build on the same rule. The later tests run the loss
 * alternatives through std::visit, comparing their separate paths to one node loss and their
 * parameter round trip. EXPECT_EQ on doubles is deliberate where the result must match to the bit;
 * looser checks are used where two paths may round differently.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <variant>
#include <vector>

#include "numbers.hpp"
#include "core/loss/loss.hpp"

using namespace venlora::core;

namespace {
using venlora::testing::kNaN;
// Builds the identity row list 0..n-1, so a node loss called with it covers the whole value
// vector.
std::vector<std::uint64_t> all_rows(std::size_t n) {
  std::vector<std::uint64_t> r(n);
  for (std::size_t i = 0; i < n; ++i) r[i] = i;
  return r;
}
}  // namespace

// The result is the first value, in sorted order, at which the running weight reaches alpha times
// the total. For 5, 1, 3 with weights 1, 0, 1 the total is 2 and the target 1, which 3 reaches. At
// level 0.9 over four unit weights the target is 3.6, so the answer is 4. NaN values and zero
// weights drop out, an input with nothing left gives 0, and a level below 0 gives the smallest
// value.
TEST(LossQuantile, WeightedQuantileTable) {
  struct Case {
    std::vector<double> v, w;
    double alpha, expected;
  };
  std::vector<Case> cases = {
      {{5, 1, 3}, {1, 0, 1}, 0.5, 3.0},
      {{2, kNaN, 7}, {1, 1, 1}, 0.5, 2.0},
      {{1, 2}, {0, 0}, 0.5, 0.0},
      {{}, {}, 0.5, 0.0},
      {{1, 2, 3, 4}, {1, 1, 1, 1}, 0.5, 2.0},
      {{1, 2, 3, 4}, {1, 1, 1, 1}, 0.9, 4.0},
      {{1, 2, 3, 4}, {1, 1, 1, 1}, -1.0, 1.0},
  };
  for (const auto& c : cases) EXPECT_EQ(weighted_quantile(c.v, c.w, c.alpha), c.expected);
  // The negative zero sorts first and its weight of 1 already reaches the target of 1, so it is
  // the one returned. Both zeros compare equal, hence the extra look at the sign bit.
  double z = weighted_quantile(std::vector<double>{0.0, -0.0}, std::vector<double>{1, 1}, 0.5);
  EXPECT_TRUE(z == 0.0 && std::signbit(z));
}

TEST(LossQuantile, NodeLosses) {
  std::vector<double> v{1, 2, 3, 4}, w{1, 1, 1, 1};
  // The 0.75 quantile is 3. The values 1 and 2 lie below it and cost 0.25 * 2 and 0.25 * 1, and 4
  // lies above and costs 0.75 * 1, which makes 1.5.
  EXPECT_DOUBLE_EQ(pinball_node_loss(v, w, all_rows(4), 0.75), 1.5);
  EXPECT_DOUBLE_EQ(absolute_node_loss(v, w, all_rows(4)), 4.0);  // median 2: 1 + 0 + 1 + 2
  std::vector<double> v2{1, 3};
  EXPECT_DOUBLE_EQ(squared_node_loss(v2, std::vector<double>{1, 1}, all_rows(2)), 2.0);
  // With no weight, or no rows, the mean would be 0 / 0; the loss must come out as 0 and not as
  // NaN.
  EXPECT_EQ(squared_node_loss(v2, std::vector<double>{0, 0}, all_rows(2)), 0.0);
  EXPECT_EQ(squared_node_loss(v2, std::vector<double>{1, 1}, {}), 0.0);
}

TEST(LossQuantile, SquaredNodeLossOfLargeScatteredNodes) {
  // Nodes below and above the size whose reads are gathered first, rows in a
  // scattered order: the sums run in row-list order either way, so the loss is
  // the plain formula's to the bit.
  const std::size_t n_rows = 90000;
  std::vector<double> v(n_rows), w(n_rows);
  // A fixed starting state gives the same data on each run. The multiplication wraps modulo 2^64
  // by design, and the top 53 bits scaled by 2^-53 give a double in [0, 1) without rounding.
  std::uint64_t state = 12345;
  auto next = [&] {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<double>(state >> 11) * 0x1.0p-53;
  };
  for (std::size_t i = 0; i < n_rows; ++i) {
    v[i] = 100.0 * next() - 20.0;
    // Zero weights are mixed in so that rows without influence are covered too; the rest are at
    // least 0.25, which keeps the weight sum positive for the division below.
    w[i] = i % 11 == 0 ? 0.0 : 0.25 + next();
  }
  for (std::size_t n : {std::size_t{1000}, std::size_t{40000}, n_rows}) {
    std::vector<std::uint64_t> rows;
    // 7919 shares no factor with 90000, so the steps visit distinct rows, and the largest n is a
    // full permutation. Row 12, for example, is 95028 % 90000 = 5028.
    for (std::size_t k = 0; k < n; ++k) rows.push_back((k * 7919) % n_rows);
    double sw = 0.0, swy = 0.0, loss = 0.0;
    // Floating-point addition depends on order, so these loops must follow the row list exactly
    // for the bitwise comparison to hold.
    for (std::uint64_t r : rows) sw += w[r];
    for (std::uint64_t r : rows) swy += v[r] * w[r];
    const double m = swy / sw;
    for (std::uint64_t r : rows) loss += (v[r] - m) * (v[r] - m) * w[r];
    EXPECT_EQ(squared_node_loss(v, w, rows), loss) << n;
    // The bad index is one past the end and sits in the last place, so the range check has to
    // cover the list to its end.
    rows.back() = n_rows;  // outside the values
    EXPECT_THROW(squared_node_loss(v, w, rows), std::exception) << n;
  }
}

TEST(LossQuantile, RankedProbabilityScore) {
  // Cumulative probabilities 0.2, 0.5, 1 against the observed steps 0, 1, 1 give 0.04 + 0.25 + 0 =
  // 0.29, divided by the 2 inner boundaries.
  EXPECT_NEAR(ranked_probability_score(std::vector<double>{0.2, 0.3, 0.5}, 1).value(), 0.145, 1e-15);
  EXPECT_EQ(ranked_probability_score(std::vector<double>{0.5, 0.6}, 0).error(), "probabilities must sum to 1");
  EXPECT_EQ(ranked_probability_score(std::vector<double>{1.0}, 0).value(), 0.0);
  EXPECT_EQ(ranked_probability_score(std::vector<double>{1.0}, 1).error(), "observed_rank must be inside probabilities");
  EXPECT_EQ(ranked_probability_score(std::vector<double>{}, 0).error(), "probabilities must not be empty");
  // These two sum to 1, so the sum check cannot be what refuses them.
  EXPECT_EQ(ranked_probability_score(std::vector<double>{1.5, -0.5}, 0).error(),
            "probabilities must be finite and non-negative");
}

TEST(LossRegression, InitialPredictions) {
  std::vector<double> y{1, 2, 3, 4};
  // A total weight of zero yields 0 and no error.
  EXPECT_EQ(initial_prediction({L2Loss{}}, std::vector<double>{1, 2, 3}, std::vector<double>{0, 0, 0}).value(), 0.0);
  EXPECT_EQ(initial_prediction({L2Loss{}}, std::vector<double>{1, 2, 3}, std::vector<double>{1, 1}).error(),
            "objective weight length 2 does not match 3 targets");
  EXPECT_EQ(initial_prediction({L1Loss{}}, y, std::nullopt).value(), 2.0);
  EXPECT_EQ(initial_prediction({QuantileLossConfig{0.9}}, y, std::nullopt).value(), 4.0);
  for (double alpha : {1.0, 0.0, -0.5, kNaN})
    EXPECT_EQ(initial_prediction({QuantileLossConfig{alpha}}, y, std::nullopt).error(),
              "quantile alpha must be finite and in (0, 1)");
  // The level 2.0 is invalid as well, so this pins that targets are checked before the loss
  // parameter.
  EXPECT_EQ(initial_prediction({QuantileLossConfig{2.0}}, std::vector<double>{kNaN}, std::nullopt).error(),
            "objective targets must be finite");
  // Huber starts from the mean, 2.5, while L1 above starts from the lower median, 2.
  EXPECT_EQ(initial_prediction({HuberLossConfig{1.0}}, y, std::nullopt).value(), 2.5);
  EXPECT_EQ(initial_prediction({L2Loss{}}, y, std::vector<double>{1, 1, 1, -1}).error(),
            "objective weights must be finite and non-negative");
}

TEST(LossRegression, PseudoResiduals) {
  EXPECT_DOUBLE_EQ(pseudo_residual({QuantileLossConfig{0.3}}, 5, 4), 0.3);
  // A prediction equal to the target counts as the overshooting side: 0.3 - 1 = -0.7.
  EXPECT_DOUBLE_EQ(pseudo_residual({QuantileLossConfig{0.3}}, 4, 4), -0.7);
  // The difference of 6 is clipped to delta; 0.8 below lies inside 1.5 and passes unchanged.
  EXPECT_EQ(pseudo_residual({HuberLossConfig{1.5}}, 10, 4), 1.5);
  EXPECT_EQ(pseudo_residual({HuberLossConfig{1.5}}, 4, 10), -1.5);
  EXPECT_DOUBLE_EQ(pseudo_residual({HuberLossConfig{1.5}}, 4, 3.2), 0.8);
  EXPECT_EQ(pseudo_residual({L1Loss{}}, 4, 10), -6.0);
}

TEST(LossRegression, RobustHuberWeights) {
  auto w = robust_huber_weights(std::vector<double>{0, 0, 0, 10}, 1.345);
  EXPECT_EQ(w[0], 1.0);
  // This equals 1.345 * 5 / 10, where 5 is the root mean square of the four residuals.
  EXPECT_NEAR(w[3], 0.6725, 1e-12);
  // One NaN residual turns the weighting off for the whole vector, and so does a vector of zeros,
  // which has no scale to divide by.
  auto w2 = robust_huber_weights(std::vector<double>{1, -2, 3, kNaN}, 1.345);
  for (double v : w2) EXPECT_EQ(v, 1.0);
  for (double v : robust_huber_weights(std::vector<double>{0, 0}, 1.0)) EXPECT_EQ(v, 1.0);
}

// Every loss answers the tree builder three ways about one node: its node
// loss over the rows, its loss over the gathered rows, and the sum of its row
// losses about its leaf constant. All three must agree for every alternative
// of the list, so a new loss whose paths disagree fails here.
TEST(LossRegression, NodeLossAgreesAcrossPathsForEveryLoss) {
  const std::vector<double> targets{3.0, -1.0, 4.0, 1.5, -5.0, 9.0, 2.0, 6.5};
  const std::vector<double> weights{1.0, 2.0, 0.5, 1.0, 3.0, 1.0, 0.0, 2.5};
  // The list is out of order, skips rows 2 and 4, and includes row 6 with weight zero, so mixing
  // up row numbers and positions would show.
  const std::vector<std::uint64_t> rows{6, 1, 3, 0, 7, 5};
  std::vector<double> y, w;
  for (auto r : rows) {
    y.push_back(targets[r]);
    w.push_back(weights[r]);
  }
  const std::vector<LossConfig> losses{{L2Loss{}}, {L1Loss{}}, {HuberLossConfig{1.5}}, {LogL2LossConfig{1.0}},
                                       {QuantileLossConfig{0.8}}};
  std::size_t seen = 0;
  for (const auto& loss : losses) {
    SCOPED_TRACE(std::string(loss.python_name()));
    ++seen;
    std::visit(
        [&](const auto& l) {
          const double direct = l.node_loss(targets, weights, rows, 0.0);
          EXPECT_DOUBLE_EQ(direct, l.gathered_node_loss(y, w, 0.0));
          double sw = 0.0, swy = 0.0;
          for (std::size_t i = 0; i < y.size(); ++i) {
            sw += w[i];
            swy += w[i] * y[i];
          }
          const auto level = l.leaf_quantile();
          // A loss that names a quantile level is centred on that weighted quantile, the others on
          // the weighted mean.
          const double centre = level ? weighted_quantile(y, w, *level) : swy / sw;
          double summed = 0.0;
          for (std::size_t i = 0; i < y.size(); ++i) summed += w[i] * l.row_loss(y[i] - centre);
          EXPECT_NEAR(direct, summed, 1e-12 * (1.0 + std::fabs(summed)));
          // Without this, paths that all returned 0 would agree and pass.
          EXPECT_GT(direct, 0.0);
        },
        loss.value);
  }
  // Adding an alternative to LossKinds without extending the list above fails here.
  EXPECT_EQ(seen, std::variant_size_v<LossKinds>);
}

// The Python parameters a loss reads are the ones it writes back, and a bad
// one is refused with the option's own message.
TEST(LossRegression, PythonParametersRoundTrip) {
  struct Case {
    LossConfig loss;
    LossParameters bad;
    std::string message;
  };
  // The bad values are given as alpha, delta, offset. An offset of 2.0 is positive and finite yet
  // unsupported, so it gets a different message from NaN.
  const std::vector<Case> cases{
      {{HuberLossConfig{2.5}}, {0.5, -1.0, 1.0}, "huber_delta must be positive and finite"},
      {{QuantileLossConfig{0.25}}, {1.0, 1.0, 1.0}, "quantile_alpha must be finite and in (0, 1)"},
      {{LogL2LossConfig{1.0}}, {0.5, 1.0, 2.0}, "log_l2 currently supports log_offset=1.0"},
      {{LogL2LossConfig{1.0}}, {0.5, 1.0, kNaN}, "log_offset must be positive and finite"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.loss.python_name()));
    LossParameters written;
    c.loss.to_python(written);
    // from_python is static, so the visitor takes the alternative's type as a template parameter
    // and ignores the value.
    std::visit(
        [&]<class L>(const L&) {
          auto back = L::from_python(written);
          ASSERT_TRUE(back.has_value());
          LossConfig again{*back};
          LossParameters rewritten;
          again.to_python(rewritten);
          EXPECT_EQ(rewritten.alpha, written.alpha);
          EXPECT_EQ(rewritten.delta, written.delta);
          EXPECT_EQ(rewritten.offset, written.offset);
          EXPECT_EQ(L::from_python(c.bad).error(), c.message);
        },
        c.loss.value);
  }
}
