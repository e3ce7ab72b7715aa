#include <gtest/gtest.h>

#include <cmath>

#include "geo_st/market/lanes/baselines.hpp"
#include "market_fixtures.hpp"

using namespace venlora::geo_st;

namespace {

using market_fixtures::kNaN;

// Lanes a (rows 0 and 1), b (every row), c (never) over three rows; the pool
// of "g" holds 1, 3 | 2, 4 | 5 in row and lane order: mean 3, deviation sqrt(2).
struct Panel {
  MarketPanelFrame frame;
  ValueRows history{{1.0, 3.0, 0.0}, {2.0, 4.0, 0.0}, {0.0, 5.0, 0.0}};
  FlagRows observed{{true, true, false}, {true, true, false}, {false, true, false}};
  Panel() {
    frame.lane_ids = {"a", "b", "c"};
    frame.hierarchy_groups = {{"g"}, {"g"}, {"empty", "g"}};
  }
};

ValueRows residual_column(const std::vector<double>& values) {
  ValueRows rows;
  for (double v : values) rows.push_back({v});
  return rows;
}

}  // namespace

TEST(MarketBaselines, MeansShrinkTowardTheFirstPooledGroup) {
  Panel p;
  const auto means = fit_primary_means(p.history, p.observed, p.frame);
  ASSERT_TRUE(means.has_value());
  EXPECT_DOUBLE_EQ((*means)[0], (8 * 3.0 + 1.0 + 2.0) / 10);
  EXPECT_DOUBLE_EQ((*means)[1], (8 * 3.0 + 3.0 + 4.0 + 5.0) / 11);
  EXPECT_EQ((*means)[2], 3.0);  // "empty" has no pool and is skipped
  p.frame.hierarchy_groups[0] = {};
  EXPECT_EQ((*fit_primary_means(p.history, p.observed, p.frame))[0], 1.5);
}

TEST(MarketBaselines, PooledLanesDeviateAboutTheirOwnObservedMean) {
  Panel p;
  const auto means = *fit_primary_means(p.history, p.observed, p.frame);
  // a and b are pooled: their own means 1.5 and 4; c, never observed, keeps
  // its pooled mean.
  EXPECT_EQ(primary_deviation_centres(p.history, p.observed, means, p.frame.hierarchy_groups),
            (std::vector<double>{1.5, 4.0, means[2]}));
  // Only b pooled: a's centre is its unpooled mean itself.
  p.frame.hierarchy_groups = {{}, {"g"}, {"g"}};
  const auto partly = *fit_primary_means(p.history, p.observed, p.frame);
  EXPECT_EQ(primary_deviation_centres(p.history, p.observed, partly, p.frame.hierarchy_groups),
            (std::vector<double>{partly[0], 4.0, partly[2]}));
  // No group at all: no centres, the means serve.
  p.observed[2][2] = true;
  p.frame.hierarchy_groups = {{}, {}, {}};
  const auto plain = *fit_primary_means(p.history, p.observed, p.frame);
  const auto none = primary_deviation_centres(p.history, p.observed, plain, p.frame.hierarchy_groups);
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(&centres_or_means(none, plain), &plain);
}

TEST(MarketBaselines, ANeverObservedLaneTakesThePoolsDeviationAndRadius) {
  Panel p;
  const auto means = *fit_primary_means(p.history, p.observed, p.frame);
  const auto scales = fit_primary_scales(p.history, p.observed, means, p.frame);
  ASSERT_TRUE(scales.has_value());
  EXPECT_DOUBLE_EQ((*scales)[2], std::sqrt(2.0));
  const double r0 = std::sqrt(((1.0 - means[0]) * (1.0 - means[0]) + (2.0 - means[0]) * (2.0 - means[0])) / 2);
  EXPECT_DOUBLE_EQ((*scales)[0], r0);
  ValueRows residuals = p.history;
  for (std::size_t t = 0; t < 3; ++t)
    for (std::size_t k = 0; k < 3; ++k) residuals[t][k] = p.observed[t][k] ? p.history[t][k] - means[k] : 0.0;
  const auto radii = fit_interval_radii(residuals, p.observed, *scales);
  EXPECT_EQ(radii[2], 1.28155 * (*scales)[2]);
  EXPECT_EQ(radii[0], std::fabs(1.0 - means[0]));  // n = 2: k = 3 exceeds n, the largest
}

TEST(MarketBaselines, ALaneObservedOnceTakesThePoolsDeviationAndReachesItsValue) {
  // a keeps only row 0: its residual about its shrunk mean is no spread of
  // its own, so it takes the pool's deviation (1, 3 | 4 | 5 ... as built).
  Panel p;
  p.observed[1][0] = false;
  const auto means = *fit_primary_means(p.history, p.observed, p.frame);
  const auto scales = *fit_primary_scales(p.history, p.observed, means, p.frame);
  const std::vector<double> pool{1.0, 3.0, 4.0, 5.0};  // row by row, lane by lane
  double m = 0.0, d = 0.0;
  for (double v : pool) m += v / 4.0;
  for (double v : pool) d += (v - m) * (v - m) / 4.0;
  EXPECT_DOUBLE_EQ(scales[0], std::sqrt(d));
  EXPECT_EQ(scales[2], scales[0]);  // as the lane never observed
  ValueRows residuals = p.history;
  for (std::size_t t = 0; t < 3; ++t)
    for (std::size_t k = 0; k < 3; ++k) residuals[t][k] = p.observed[t][k] ? p.history[t][k] - means[k] : 0.0;
  // Its radius reaches its one value 1 from the level (8 x 3.25 + 1) / 9 = 3
  // that pooling drew it to, past the group's 1.28155 deviations (1.90).
  EXPECT_DOUBLE_EQ(means[0], 3.0);
  EXPECT_GT(2.0, 1.28155 * scales[0]);
  EXPECT_EQ(fit_interval_radii(residuals, p.observed, scales)[0], std::fabs(1.0 - means[0]));
  // Nearer its group's level, the group's radius decides.
  Panel near;
  near.observed[1][0] = false;
  near.history[0][0] = 3.0;
  const auto near_means = *fit_primary_means(near.history, near.observed, near.frame);
  const auto near_scales = *fit_primary_scales(near.history, near.observed, near_means, near.frame);
  ValueRows near_residuals = residuals;
  near_residuals[0][0] = 3.0 - near_means[0];
  EXPECT_LT(std::fabs(near_residuals[0][0]), 1.28155 * near_scales[0]);
  EXPECT_EQ(fit_interval_radii(near_residuals, near.observed, near_scales)[0], 1.28155 * near_scales[0]);
  // Without a group to take a spread from, the fit says so.
  p.frame.hierarchy_groups[0] = {};
  const auto ungrouped = *fit_primary_means(p.history, p.observed, p.frame);
  auto refused = fit_primary_scales(p.history, p.observed, ungrouped, p.frame);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(),
            "invalid graph temporal frame: lane 'a' has a single observed primary value and no hierarchy group to "
            "measure its spread");
}

TEST(MarketBaselines, FailingTextsNameTheLane) {
  Panel p;
  p.frame.hierarchy_groups[2] = {"empty"};
  auto means = fit_primary_means(p.history, p.observed, p.frame);
  ASSERT_FALSE(means.has_value());
  EXPECT_EQ(means.error().message(),
            "invalid graph temporal frame: lane 'c' has no observed primary values in any supplied hierarchy group");
  auto scales = fit_primary_scales(p.history, p.observed, {0.0, 0.0, 0.0}, p.frame);
  ASSERT_FALSE(scales.has_value());
  EXPECT_EQ(scales.error().message(),
            "invalid graph temporal frame: lane 'c' has no hierarchy observations for uncertainty");
}

TEST(MarketBaselines, ScalesAreFloored) {
  Panel p;
  p.history = {{2.0, 3.0, 0.0}, {2.0, 3.0, 0.0}, {0.0, 3.0, 0.0}};
  const auto scales = *fit_primary_scales(p.history, p.observed, {2.0, 3.0, 0.0}, p.frame);
  EXPECT_EQ(scales[0], 1e-6);
  EXPECT_EQ(scales[1], 1e-6);
  EXPECT_DOUBLE_EQ(scales[2], std::sqrt(0.24));  // the pool 2, 3, 2, 3, 3 is not flat
  EXPECT_EQ(fit_secondary_scales(ValueRows{{0.0}, {-0.0}}), (std::vector<double>{1e-6}));
  EXPECT_DOUBLE_EQ(fit_secondary_scales(ValueRows{{3.0}, {-4.0}})[0], std::sqrt(12.5));
}

TEST(MarketBaselines, RadiusRanksAreTheConformalQuantile) {
  // (n, rank taken): the absolute residuals are 1 .. n in a shuffled order with signs.
  const std::pair<std::size_t, double> cases[] = {{2, 2}, {4, 4}, {5, 5}, {6, 6}, {9, 8}, {10, 9}, {20, 17}};
  for (const auto& [n, rank] : cases) {
    std::vector<double> values;
    for (std::size_t i = 0; i < n; ++i) values.push_back(((i * 7) % n + 1.0) * (i % 2 ? -1.0 : 1.0));
    const ValueRows rows = residual_column(values);
    const FlagRows observed(n, std::vector<bool>{true});
    EXPECT_EQ(fit_interval_radii(rows, observed, {0.5})[0], rank) << n;
  }
  EXPECT_EQ(fit_interval_radii(residual_column({0.0, -0.0}), FlagRows(2, {true}), {0.5})[0], 1e-6);
  // Unobserved rows do not count; one value has no rank of its own and takes
  // the radius of a lane never observed, 1.28155 scales, or its one absolute
  // residual where that is larger.
  EXPECT_EQ(fit_interval_radii(residual_column({9.0, 0.25}), FlagRows{{false}, {true}}, {0.5})[0], 1.28155 * 0.5);
  EXPECT_EQ(fit_interval_radii(residual_column({9.0, -1.0}), FlagRows{{false}, {true}}, {0.5})[0], 1.0);
  EXPECT_EQ(fit_interval_radii(residual_column({9.0, 1.0}), FlagRows{{false}, {false}}, {0.5})[0], 1.28155 * 0.5);
  EXPECT_EQ(fit_interval_radii(residual_column({9.0, 1.0}), FlagRows{{true}, {true}}, {0.5})[0], 9.0);
}

TEST(MarketBaselines, WeeklyProfiles) {
  const ValueRows r{{1.0, 2.0}, {3.0, 4.0}, {5.0, 6.0}};
  const FlagRows o{{true, false}, {true, true}, {false, true}};
  const std::vector<std::int64_t> ts{-1, 6, 7};
  const auto primary = fit_weekly_primary(r, o, ts);
  ASSERT_EQ(primary.size(), 7u);
  EXPECT_EQ(primary[6], (std::vector<double>{2.0, 4.0}));
  EXPECT_EQ(primary[0], (std::vector<double>{0.0, 6.0}));
  EXPECT_EQ(primary[3], (std::vector<double>{0.0, 0.0}));
  const auto secondary = fit_weekly_secondary(r, ts);
  EXPECT_EQ(secondary[6], (std::vector<double>{2.0, 3.0}));
  EXPECT_EQ(secondary[0], (std::vector<double>{5.0, 6.0}));
}

TEST(MarketBaselines, CalendarWeights) {
  // Residual row means 0, 1, 2, 3 (lane b unobserved in row 1 holds 100).
  const ValueRows r{{0.0, 0.0}, {1.0, 100.0}, {2.0, 2.0}, {3.0, 3.0}};
  const FlagRows o{{true, true}, {true, false}, {true, true}, {true, true}};
  const ValueRows calendar{{5.0, 0.0, 0.0, 0.0}, {5.0, 0.001, -0.001, 10.0}, {5.0, 0.002, -0.002, 20.0},
                           {5.0, 0.003, -0.003, 30.0}};
  const auto w = fit_primary_calendar_weights(r, o, calendar);
  ASSERT_EQ(w.size(), 4u);
  EXPECT_EQ(w[0], 0.0);
  EXPECT_EQ(w[1], 0.25);
  EXPECT_EQ(w[2], -0.25);
  EXPECT_DOUBLE_EQ(w[3], 0.1);
  EXPECT_TRUE(fit_primary_calendar_weights(r, o, ValueRows(4)).empty());
  // Fewer than two rows with an observed lane: 0.
  const FlagRows one{{true, true}, {false, false}, {false, false}, {false, false}};
  EXPECT_EQ(fit_primary_calendar_weights(r, one, calendar)[3], 0.0);
  // Secondary: every lane counts, no minimum.
  const ValueRows s{{0.0, 0.0}, {0.1, 0.1}, {0.2, 0.2}, {0.3, 0.3}};
  const ValueRows wide{{0.0, 1.0}, {1.0, 1.0}, {2.0, 1.0}, {3.0, 1.0}};
  const auto sw = fit_secondary_calendar_weights(s, wide);
  EXPECT_DOUBLE_EQ(sw[0], 0.1);
  EXPECT_EQ(sw[1], 0.0);
}

TEST(MarketBaselines, WeeklyProfileRemoval) {
  // Stamps -1, 6 and 7 fall on weekdays 6, 6 and 0.
  const ValueRows r{{1.0, 2.0}, {3.0, 4.0}, {5.0, 6.0}};
  const FlagRows o{{true, false}, {true, true}, {false, true}};
  const std::vector<std::int64_t> ts{-1, 6, 7};
  ValueRows weekly(7, std::vector<double>{0.0, 0.0});
  weekly[6] = {0.5, 1.5};
  weekly[0] = {-1.0, 2.0};
  // Unmarked cells keep their value.
  EXPECT_EQ(remove_weekly_profile(r, weekly, ts, &o), (ValueRows{{0.5, 2.0}, {2.5, 2.5}, {5.0, 4.0}}));
  EXPECT_EQ(remove_weekly_profile(r, weekly, ts, nullptr), (ValueRows{{0.5, 0.5}, {2.5, 2.5}, {6.0, 4.0}}));
  // Residuals made of a weekday effect alone: the one-hot slope is the gap of the two
  // weekdays' row means (0.075 - -0.075) before the profile is taken out, 0 after.
  const std::vector<std::int64_t> days{0, 1, 7, 8};
  const ValueRows seasonal{{0.1, 0.05}, {-0.1, -0.05}, {0.1, 0.05}, {-0.1, -0.05}};
  const FlagRows all(4, std::vector<bool>{true, true});
  ValueRows one_hot;
  for (auto t : days) {
    std::vector<double> row(7, 0.0);
    row[weekday_class(t)] = 1.0;
    one_hot.push_back(row);
  }
  EXPECT_DOUBLE_EQ(fit_primary_calendar_weights(seasonal, all, one_hot)[0], 0.15);
  const auto left = remove_weekly_profile(seasonal, fit_weekly_primary(seasonal, all, days), days, &all);
  for (double w : fit_primary_calendar_weights(left, all, one_hot)) EXPECT_EQ(w, 0.0);
}

TEST(MarketBaselines, MixSlopeReadsTheObservedRowsAboutTheirMean) {
  // Lane a seen in rows 0 and 2 (mix 1 and 4, mean 2.5; row 1's 100 is not
  // read): deviations -1.5, 1.5, N = 1 x -1.5 + -0.5 x 1.5 = -2.25, D = 4.5.
  // Lane b's mix is 7 on the rows it is seen at, however large: no slope.
  // Lane c is never seen.
  const ValueRows r{{1.0, 0.3, 0.0}, {0.0, -0.3, 0.0}, {-0.5, 0.0, 0.0}};
  const FlagRows seen{{true, true, false}, {false, true, false}, {true, true, false}};
  for (const double level : {0.0, 1e9, -1e9}) {
    std::vector<MarketRows> mix{{{1.0 + level}, {7.0 + level}, {3.0}},
                                {{100.0 + level}, {7.0 + level}, {5.0}},
                                {{4.0 + level}, {7.0 + level}, {6.0}}};
    const auto m = fit_mix_coefficients(r, seen, mix);
    EXPECT_DOUBLE_EQ(m.coefficients[0], -0.5) << level;
    EXPECT_EQ(m.coefficients[1], 0.0) << level;
    EXPECT_EQ(m.coefficients[2], 0.0) << level;
    EXPECT_DOUBLE_EQ((*m.means)[0], 2.5 + level);
    EXPECT_DOUBLE_EQ((*m.means)[1], 7.0 + level);
    EXPECT_EQ((*m.means)[2], 0.0);
  }
  // The mix term reads a model without means as the mix itself.
  EXPECT_EQ(mix_term({0.5}, std::nullopt, 0, 3.0), 1.5);
  EXPECT_EQ(mix_term({0.5}, std::vector<double>{1.0}, 0, 3.0), 1.0);
}

TEST(MarketBaselines, MixCoefficientsAndCouplings) {
  const ValueRows r{{1.0, 0.5}, {2.0, 0.0}, {0.0, -0.5}};
  const FlagRows seen{{true, true}, {true, true}, {true, true}};
  const auto none = fit_mix_coefficients(r, seen, std::nullopt);
  EXPECT_EQ(none.coefficients, (std::vector<double>{0.0, 0.0}));
  EXPECT_FALSE(none.means.has_value());
  // Lane a: first feature 1, 2, 4 (the second is ignored), mean 7/3, so
  // deviations -4/3, -1/3, 5/3: N = -4/3 - 2/3 + 0 = -2, D = 42/9.
  // Lane b: first feature 0 everywhere.
  std::vector<MarketRows> mix{{{1.0, 9.0}, {0.0, 9.0}}, {{2.0, 9.0}, {0.0, 9.0}}, {{4.0, 9.0}, {0.0, 9.0}}};
  const auto m = fit_mix_coefficients(r, seen, mix);
  EXPECT_DOUBLE_EQ(m.coefficients[0], -2.0 / (42.0 / 9.0));
  EXPECT_EQ(m.coefficients[1], 0.0);
  EXPECT_DOUBLE_EQ((*m.means)[0], 7.0 / 3.0);
  EXPECT_EQ((*m.means)[1], 0.0);
  const ValueRows secondary_constant{{2.0, 1.0}, {2.0, 2.0}, {2.0, 3.0}};
  const auto c = fit_cross_target_couplings(r, secondary_constant);
  EXPECT_EQ(c[0], 0.0);
  // b's secondary rises as its primary falls: Sps = -1, Spp = 0.5, Sss = 2,
  // so 0.02 Sps / Spp = -0.04, at its bound 0.02 sqrt(Sss / Spp) = 0.04.
  EXPECT_DOUBLE_EQ(c[1], -0.04);
  const auto correlation = fit_correlation_couplings(r, secondary_constant);
  EXPECT_EQ(correlation[0], 0.0);
  EXPECT_DOUBLE_EQ(correlation[1], -0.02);
}

TEST(MarketBaselines, CouplingsFollowTheSecondarysUnit) {
  // Secondary residuals 0.3 p + noise about primary deviations p: the
  // coupling is 0.02 Sps / Spp in the secondary's unit per primary unit, so
  // a secondary in a unit a thousand times smaller or larger scales it by
  // that factor, where the correlation rule keeps one size for all.
  const std::vector<double> p{0.05, -0.02, 0.03, -0.06, 0.01, -0.01};
  const std::vector<double> noise{0.001, -0.002, 0.0, 0.003, -0.001, -0.001};
  ValueRows primary, secondary;
  for (std::size_t t = 0; t < p.size(); ++t) {
    primary.push_back({p[t]});
    secondary.push_back({0.3 * p[t] + noise[t]});
  }
  const double mp = (0.05 - 0.02 + 0.03 - 0.06 + 0.01 - 0.01) / 6.0;
  double ms = 0.0;
  for (const auto& row : secondary) ms += row[0] / 6.0;
  double spp = 0.0, sps = 0.0;
  for (std::size_t t = 0; t < p.size(); ++t) {
    spp += (p[t] - mp) * (p[t] - mp);
    sps += (p[t] - mp) * (secondary[t][0] - ms);
  }
  const double unit_coupling = fit_cross_target_couplings(primary, secondary)[0];
  EXPECT_NEAR(unit_coupling, 0.02 * sps / spp, 1e-12 * std::abs(0.02 * sps / spp));
  const double correlation = fit_correlation_couplings(primary, secondary)[0];
  for (const double unit : {1e-3, 1e3}) {
    ValueRows scaled = secondary;
    for (auto& row : scaled) row[0] *= unit;
    EXPECT_NEAR(fit_cross_target_couplings(primary, scaled)[0], unit * unit_coupling,
                1e-12 * std::abs(unit * unit_coupling))
        << unit;
    EXPECT_NEAR(fit_correlation_couplings(primary, scaled)[0], correlation, 1e-12) << unit;
  }
}
