#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "geo_st/market/fit/calibration.hpp"
#include "geo_st/market/fit/driver.hpp"
#include "geo_st/market/fit/heads.hpp"
#include "geo_st/market/records/model_json.hpp"
#include "geo_st/market/views/forecast.hpp"
#include "market_fixtures.hpp"

using namespace venlora;
using namespace venlora::geo_st;

namespace {

using market_fixtures::kNaN;

MarketRelationship rel(std::string source, std::string target, double weight, std::vector<double> periodic = {}) {
  return {std::move(source), std::move(target), weight, std::move(periodic), {MarketRelationshipKind::expert}};
}

// One lane "A" over day 0 and day 1: primary 2 then 4, secondary 1 then 3.
MarketPanelFrame one_lane_two_days() {
  auto f = MarketPanelFrame::create({"A"}, {0, 1}, {"rate", "volume"}, {{2.0}, {4.0}}, {{1.0}, {3.0}}, {"o"}, {"d"},
                                    {{}}, {{0.0, 0.0, 1.0, 1.0}}, {{}, {}}, std::nullopt, {}, {}, 1, "daily");
  EXPECT_TRUE(f.has_value());
  return *f;
}

MarketStructureConfig single_epoch_config() {
  MarketStructureConfig c;
  c.neural_epochs = 0;
  c.head_epochs = 1;
  c.calibrate_intervals = false;
  return c;
}

}  // namespace

TEST(MarketHeads, RelationshipMessageTakesTheFirstLaneOfATargetId) {
  // Lanes "x", "y", "y": the message reads lane 1, never lane 2.
  const std::vector<std::string> ids{"x", "y", "y"};
  const std::vector<std::vector<MarketRelationship>> rels{
      {rel("x", "y", 0.5, {1, 1, 1, 0.8, 1, 1, 1}), rel("x", "nowhere", 9.0), rel("x", "x", 0.25, {1.0})}, {}, {}};
  const auto targets = RelationshipTargets::build(ids, rels);
  const std::vector<double> values{1.0, 3.0, 100.0}, means{0.5, 1.0, 0.0};
  // ts 3 is weekday 3: 0.5 * 0.8 * (3 - 1); the self relationship has no slot 3 and weighs 1.0.
  EXPECT_DOUBLE_EQ(relationship_message(0, values, means, rels, targets, 3), 0.5 * 0.8 * 2.0 + 0.25 * 1.0 * 0.5);
  // ts -4 is weekday 3 as well.
  EXPECT_DOUBLE_EQ(relationship_message(0, values, means, rels, targets, -4), 0.5 * 0.8 * 2.0 + 0.25 * 0.5);
  EXPECT_EQ(relationship_message(1, values, means, rels, targets, 3), 0.0);
  EXPECT_EQ(relationship_message(7, values, means, rels, targets, 3), 0.0);  // no such lane
}

TEST(MarketHeads, NeedAnObservedOneStepTarget) {
  auto frame = one_lane_two_days();
  const ValueRows history{{0.0}, {1.0}};
  const ValueRows secondary{{0.0}, {0.0}};
  const std::vector<double> means{0.0}, zeros{0.0}, none;
  const ValueRows weekly(7, std::vector<double>{0.0});
  const std::vector<std::vector<MarketRelationship>> rels{{}};
  const auto targets = RelationshipTargets::build(frame.lane_ids, rels);
  const std::vector<std::vector<float>> embeddings;
  const MarketStructure s{means, means, weekly, weekly, none, none, zeros, rels, targets, embeddings, 0.55, 0.35};
  for (const FlagRows& observed : {FlagRows{{true}, {false}}, FlagRows{{false}, {true}}}) {
    auto heads = train_joint_heads(frame, history, observed, secondary, s, MarketStructureConfig{});
    ASSERT_FALSE(heads.has_value());
    EXPECT_EQ(heads.error().message(),
              "invalid graph temporal frame: market joint heads require at least one observed one-step training target");
  }
}

// Every fitted number of the one-lane panel, recomputed by hand.
TEST(MarketFit, OneLaneTwoDaysByHand) {
  const auto frame = one_lane_two_days();
  auto model = MarketStructureForecaster::create(single_epoch_config());
  ASSERT_TRUE(model.has_value());
  ASSERT_TRUE(fit_market_structure(*model, frame).has_value());
  const auto& m = *model;
  const double l2 = std::log(2.0), l4 = std::log(4.0);
  const double mean = (l2 + l4) / 2;
  EXPECT_DOUBLE_EQ(m.primary_means[0], mean);
  EXPECT_DOUBLE_EQ(m.secondary_means[0], (std::log(2.0) + std::log(4.0)) / 2);
  const double half = (l4 - l2) / 2;  // both residuals have this size
  EXPECT_DOUBLE_EQ(m.primary_scales[0], std::sqrt((half * half + half * half) / 2));
  EXPECT_DOUBLE_EQ(m.primary_interval_radii[0], half);  // k = ceil(12 / 5) = 3 exceeds n = 2: the largest
  EXPECT_EQ(m.interval_calibration_multiplier, 1.0);
  EXPECT_DOUBLE_EQ(m.weekly_primary[0][0], l2 - mean);
  EXPECT_DOUBLE_EQ(m.weekly_primary[1][0], l4 - mean);
  for (int d = 2; d < 7; ++d) EXPECT_EQ(m.weekly_primary[d][0], 0.0);
  EXPECT_DOUBLE_EQ(m.cross_target_couplings[0], 0.02);  // the two residual series move together
  EXPECT_TRUE(m.relationships[0].empty());
  EXPECT_TRUE(m.neural_embeddings.empty());
  EXPECT_TRUE(m.primary_calendar_weights.empty());
  EXPECT_EQ(m.calendar_width, 0u);

  // The single sample (t = 1) carries day 0's deviations net of day 0's
  // weekday terms: x = [1, dp, 0, ds, 0, 0].
  EXPECT_EQ(m.carried_deviation, MarketCarriedDeviation::net_of_season);
  const double smean = m.secondary_means[0];
  const double dp = (l2 - mean) - m.weekly_primary[0][0], ds = (l2 - smean) - m.weekly_secondary[0][0];
  const std::vector<double> x{1.0, dp, 0.0, ds, 0.0, 0.0};
  const double ep = l4 - (mean + m.weekly_primary[1][0] + 0.35 * dp);
  const double es = l4 - (smean + m.weekly_secondary[1][0] + 0.35 * ds + 0.02 * dp);
  const auto& h = *m.joint_heads;
  ASSERT_EQ(h.primary_huber.size(), 6u);
  ASSERT_EQ(h.primary_quantiles.size(), 3u);
  EXPECT_FALSE(h.feature_means.has_value());  // no mix, no calendar: nothing to standardise
  const double levels[] = {0.1, 0.5, 0.9};
  for (std::size_t j = 0; j < 6; ++j) {
    EXPECT_DOUBLE_EQ(h.primary_huber[j], -0.02 * (std::clamp(-ep, -1.0, 1.0) * x[j] + 0.00001)) << j;
    EXPECT_DOUBLE_EQ(h.secondary_huber[j], -0.02 * (std::clamp(-es, -1.0, 1.0) * x[j] + 0.00001)) << j;
    for (std::size_t k = 0; k < 3; ++k) {
      // v = 0 is below both positive targets: g = -tau.
      EXPECT_DOUBLE_EQ(h.primary_quantiles[k][j], -0.02 * (-levels[k] * x[j] + 0.00001)) << j;
      EXPECT_DOUBLE_EQ(h.secondary_quantiles[k][j], -0.02 * (-levels[k] * x[j] + 0.00001)) << j;
    }
  }

  // Forecast of day 2 (weekday 2, no profile) from P = l4, S = l4, deviating
  // net of day 1's weekday terms; a model that holds no rule, as saved
  // before, carries them: its deviations are l4 - mean and l4 - smean.
  for (const bool net : {true, false}) {
    auto held = m;
    if (!net) held.carried_deviation.reset();
    auto rows = market_forecast(held, 1, std::nullopt);
    ASSERT_TRUE(rows.has_value()) << rows.error().message();
    ASSERT_EQ(rows->size(), 1u);
    const double fp = (l4 - mean) - (net ? m.weekly_primary[1][0] : 0.0);
    const double fs = (l4 - smean) - (net ? m.weekly_secondary[1][0] : 0.0);
    const std::vector<double> xf{1.0, fp, 0.0, fs, 0.0, 0.0};
    auto dot = [&](const std::vector<double>& w) {
      double s = 0.0;
      for (std::size_t j = 0; j < 6; ++j) s += w[j] * xf[j];
      return s;
    };
    const double p = mean + 0.35 * fp + dot(h.primary_huber);
    const double s = smean + 0.35 * fs + 0.02 * fp + dot(h.secondary_huber);
    const double r = half;
    const auto& row = (*rows)[0];
    EXPECT_EQ(row.lane_id, "A");
    EXPECT_EQ(row.timestamp, 2);
    EXPECT_EQ(row.horizon, 1u);
    EXPECT_DOUBLE_EQ(row.primary, std::exp(p)) << net;
    EXPECT_DOUBLE_EQ(row.primary_lower, std::exp(std::min(p + dot(h.primary_quantiles[0]), p - r))) << net;
    EXPECT_DOUBLE_EQ(row.primary_upper, std::exp(std::max(p + dot(h.primary_quantiles[2]), p + r))) << net;
    EXPECT_DOUBLE_EQ(row.secondary, std::exp(s) - 1.0) << net;
  }

  // Nowcast of day 1: smoothed = mean + weekday 1 profile; the change of one
  // scale-unit... ln 2 over 0.5 ln 2 is 2, but nothing deviates: no shift.
  auto now = market_nowcast(m);
  ASSERT_TRUE(now.has_value());
  const auto& n = (*now)[0];
  EXPECT_EQ(n.timestamp, 1);
  EXPECT_DOUBLE_EQ(*n.observed_primary, 4.0);
  EXPECT_EQ(n.support, NowcastSupport::lane);
  EXPECT_DOUBLE_EQ(n.smoothed_primary, std::exp(mean + (l4 - mean)));
  EXPECT_DOUBLE_EQ(n.seasonal_component, l4 - mean);
  EXPECT_NEAR(n.local_or_mix_component, 0.0, 1e-15);
  EXPECT_DOUBLE_EQ(n.uncertainty, m.primary_scales[0]);
  EXPECT_EQ(n.shift, ExpertShiftMode::no_shift);
  EXPECT_FALSE(n.expert_label.has_value());
}

TEST(MarketHeads, TheSampleTableAndTheRecomputedSamplesTrainAlike) {
  // Three lanes over nine days with a relationship, a calendar and a mix.
  std::vector<std::int64_t> ts;
  MarketRows primary, secondary, calendar;
  std::vector<MarketRows> mix;
  for (int t = 0; t < 9; ++t) {
    ts.push_back(t - 3);
    primary.push_back({2.0 + std::sin(t), 3.0 + std::cos(t), t == 4 ? kNaN : 1.5 + 0.1 * t});
    secondary.push_back({1.0 + t, 0.5, 2.0});
    calendar.push_back({static_cast<double>(t % 2)});
    mix.push_back({{0.1 * t}, {0.2}, {-0.1 * t}});
  }
  auto frame = MarketPanelFrame::create({"A", "B", "C"}, ts, {"p", "s"}, primary, secondary, {"o", "o", "x"},
                                        {"d", "e", "d"}, {{}, {}, {}}, {{0, 0, 1, 1}, {0, 0, 2, 2}, {5, 5, 1, 1}},
                                        calendar, mix, {}, {}, 1, "daily");
  ASSERT_TRUE(frame.has_value());
  auto model = fit_market_model(single_epoch_config(), *frame);
  ASSERT_TRUE(model.has_value());
  const auto& m = *model;
  ASSERT_FALSE(m.relationships[0].empty());
  const auto targets = RelationshipTargets::build(m.lane_ids, m.relationships);
  const MarketStructure s{m.primary_means, m.secondary_means, m.weekly_primary, m.weekly_secondary,
                          m.primary_calendar_weights, m.secondary_calendar_weights, m.cross_target_couplings,
                          m.relationships, targets, m.neural_embeddings, 0.55, 0.35};
  MarketStructureConfig c = single_epoch_config();
  c.head_epochs = 7;
  auto table = train_joint_heads(*frame, m.primary_history, m.primary_observed, m.secondary_history, s, c);
  auto again = train_joint_heads(*frame, m.primary_history, m.primary_observed, m.secondary_history, s, c, 0);
  ASSERT_TRUE(table.has_value() && again.has_value());
  EXPECT_EQ(*table, *again);
  EXPECT_EQ(table->primary_huber.size(), 7u);  // 6 + one calendar feature
}

TEST(MarketCalibration, OriginsOfTheCuts) {
  struct Case {
    std::uint64_t rows, horizon, step;
    std::vector<std::uint64_t> origins;
  };
  for (const Case& c : {Case{9, 1, 1, {6, 7, 8}}, Case{20, 10, 5, {10, 15}}, Case{4, 3, 1, {2, 3}},
                        Case{3, 1, 1, {}}, Case{3, 2, 1, {}}, Case{100, 1, 1, {97, 98, 99}}}) {
    const auto plan = interval_calibration_plan(c.rows, c.horizon);
    EXPECT_EQ(plan.step, c.step) << c.rows << " " << c.horizon;
    EXPECT_EQ(plan.origins, c.origins) << c.rows << " " << c.horizon;
  }
}

TEST(MarketCalibration, SplitConformalRankOfTheRatios) {
  auto ramp = [](std::size_t n) {
    std::vector<double> v;
    for (std::size_t i = n; i >= 1; --i) v.push_back(1.0 + static_cast<double>(i));  // 2 .. n + 1, descending
    return v;
  };
  EXPECT_EQ(interval_multiplier_from_ratios(ramp(7)), 1.0);  // fewer than eight
  EXPECT_EQ(interval_multiplier_from_ratios(ramp(8)), 9.0);   // k = 9 > 8: the largest
  EXPECT_EQ(interval_multiplier_from_ratios(ramp(9)), 10.0);  // k = 9
  EXPECT_EQ(interval_multiplier_from_ratios(ramp(10)), 11.0);  // k = 10
  EXPECT_EQ(interval_multiplier_from_ratios(ramp(19)), 19.0);  // k = 18: 18th smallest of 2 .. 20
  EXPECT_EQ(interval_multiplier_from_ratios(ramp(20)), 20.0);  // k = 19
  EXPECT_EQ(interval_multiplier_from_ratios(std::vector<double>(12, 0.5)), 1.0);
}

TEST(MarketCalibration, ALaneOffThePoolsFootingIsWidenedByItsOwnErrorsAlone) {
  using Lanes = std::vector<std::vector<double>>;
  auto pooled = [](const Lanes& lanes, std::size_t skip) {
    std::vector<double> all;
    for (std::size_t l = 0; l < lanes.size(); ++l)
      if (l != skip) all.insert(all.end(), lanes[l].begin(), lanes[l].end());
    return interval_multiplier_from_ratios(all);
  };
  const std::vector<double> a{0.2, 1.5, 0.7, 2.5, 0.1}, c{0.4, 0.9, 1.8, 0.3, 1.2};
  const std::vector<bool> none(3, false);
  // Ratios on one footing: the one pooled rank, no list (as before).
  for (const Lanes& lanes : {Lanes{a, {0.5, 3.0, 0.2, 1.1}, c}, Lanes{a, {4.0, 6.0, 4.5}, c}, Lanes{a, {90.0, 80.0}, c}}) {
    const auto got = interval_calibration_from_lane_ratios(lanes, none);
    EXPECT_EQ(got.multiplier, pooled(lanes, 99));
    EXPECT_FALSE(got.lane_multipliers.has_value());
  }
  // b's median error (60) is past twice what a's and c's would widen it to
  // (2.5), one small error notwithstanding: b takes the largest of its own,
  // a and c the rank of theirs.
  const Lanes steady{a, {60.0, 0.04, 95.0, 40.0, 70.0}, c};
  const auto got = interval_calibration_from_lane_ratios(steady, none);
  EXPECT_EQ(got.multiplier, 2.5);  // the 10th of a's and c's ten
  ASSERT_TRUE(got.lane_multipliers.has_value());
  EXPECT_EQ(*got.lane_multipliers, (std::vector<double>{2.5, 95.0, 2.5}));
  // A flat lane leaves the pool whatever its ratios, and ranks its own.
  const Lanes flat{a, {0.0, 0.0, 0.0}, c};
  const auto flat_got = interval_calibration_from_lane_ratios(flat, {false, true, false});
  EXPECT_EQ(flat_got.multiplier, 2.5);
  EXPECT_EQ(*flat_got.lane_multipliers, (std::vector<double>{2.5, 1.0, 2.5}));
  // Fewer than eight in all: 1.0, nothing per lane.
  const auto few = interval_calibration_from_lane_ratios(Lanes{{5.0, 6.0, 7.0}, {50.0, 60.0, 70.0}}, {false, false});
  EXPECT_EQ(few.multiplier, 1.0);
  EXPECT_FALSE(few.lane_multipliers.has_value());
}

TEST(MarketCalibration, ALaneSteadierThanTheOthersThatLiftsTheirRankTakesItsOwn) {
  using Lanes = std::vector<std::vector<double>>;
  const std::vector<double> a{0.2, 1.5, 0.7, 2.5, 0.1}, c{0.4, 0.9, 1.8, 0.3, 1.2};
  const std::vector<bool> none(3, false);
  // b's median (3) is within twice the others' reach (2.5), but its radius
  // is a fiftieth of theirs and its errors lift their rank (2.5, the 10th of
  // ten) to 4 (the 12th of thirteen): b takes its own, a and c theirs.
  const Lanes lanes{a, {3.0, 2.0, 4.0}, c};
  const auto steady = interval_calibration_from_lane_ratios(lanes, none, {0.05, 0.001, 0.06});
  EXPECT_EQ(steady.multiplier, 2.5);
  ASSERT_TRUE(steady.lane_multipliers.has_value());
  EXPECT_EQ(*steady.lane_multipliers, (std::vector<double>{2.5, 4.0, 2.5}));
  // On the others' footing (a radius above a third of the lower median of
  // theirs, 0.05), without radii, or steadier but within their rank: pooled.
  for (const auto& [pooled_lanes, radii] : std::vector<std::pair<Lanes, std::vector<double>>>{
           {lanes, {0.05, 0.0168, 0.06}}, {lanes, {}}, {Lanes{a, {0.3, 2.0, 0.5}, c}, {0.05, 0.001, 0.06}}}) {
    const auto got = interval_calibration_from_lane_ratios(pooled_lanes, none, radii);
    std::vector<double> all;
    for (const auto& l : pooled_lanes) all.insert(all.end(), l.begin(), l.end());
    EXPECT_EQ(got.multiplier, interval_multiplier_from_ratios(all));
    EXPECT_FALSE(got.lane_multipliers.has_value());
  }
  // Judged only against a rest that holds a rank of its own (eight ratios).
  const Lanes short_rest{{0.2, 1.5, 0.7}, {3.0, 2.0, 4.0}, {0.4, 0.9, 1.8, 0.3}};
  EXPECT_FALSE(interval_calibration_from_lane_ratios(short_rest, none, {0.05, 0.001, 0.06}).lane_multipliers);
}

TEST(MarketCalibration, SteadyLanesAsManyAsTheNoisyOnesAreMeasuredAgainstTheLanesAboveTheGap) {
  using Lanes = std::vector<std::vector<double>>;
  const std::vector<double> a{0.2, 1.5, 0.7, 2.5, 0.1}, e{0.4, 0.9, 1.8, 0.3, 1.2};
  const Lanes lanes{a, {30.0, 20.0, 40.0}, {25.0, 35.0, 45.0}, {50.0, 60.0, 55.0}, e};
  const std::vector<bool> none(5, false);
  std::vector<double> all;
  for (const auto& l : lanes) all.insert(all.end(), l.begin(), l.end());
  // Three steady radii beside two noisy ones: the median of the other four is
  // a steady lane's, but the radii fall apart 41-fold between 0.0012 and 0.05,
  // and each steady lane lies below a third of 0.05, the lower median above.
  // Each lifts a's and e's rank (2.5, the 10th of ten) and takes its largest.
  const auto got = interval_calibration_from_lane_ratios(lanes, none, {0.05, 0.001, 0.0012, 0.0011, 0.06});
  EXPECT_EQ(got.multiplier, 2.5);
  ASSERT_TRUE(got.lane_multipliers.has_value());
  EXPECT_EQ(*got.lane_multipliers, (std::vector<double>{2.5, 40.0, 45.0, 60.0, 2.5}));
  // Without a gap of 3 (0.05 / 0.022) the steady-looking lanes are on the
  // others' footing: the one rank of all 19 ratios, the 18th.
  const auto flat_gap = interval_calibration_from_lane_ratios(lanes, none, {0.05, 0.02, 0.021, 0.022, 0.06});
  EXPECT_EQ(flat_gap.multiplier, interval_multiplier_from_ratios(all));
  EXPECT_EQ(flat_gap.multiplier, 55.0);
  EXPECT_FALSE(flat_gap.lane_multipliers.has_value());
  // Radii that rise by less than 3 at every step (2.9 from 0.01 to 0.029) make
  // no gap, though the lower median above the widest step (0.08) is eight
  // times the lowest: one rank of all 24 ratios, the 23rd.
  const Lanes six{{30.0, 20.0, 40.0}, {25.0, 35.0, 45.0}, {50.0, 60.0, 55.0}, a, e, {0.5, 1.0, 2.0, 0.8, 1.1}};
  std::vector<double> every;
  for (const auto& l : six) every.insert(every.end(), l.begin(), l.end());
  const auto steps = interval_calibration_from_lane_ratios(six, std::vector<bool>(6, false),
                                                           {0.01, 0.01, 0.01, 0.029, 0.08, 0.081});
  EXPECT_EQ(steps.multiplier, interval_multiplier_from_ratios(every));
  EXPECT_EQ(steps.multiplier, 55.0);
  EXPECT_FALSE(steps.lane_multipliers.has_value());
}

TEST(MarketCalibration, RefitsRunOneLevelDeep) {
  // Nine days of one lane: origins 6, 7 and 8 with h = 1 give three ratios,
  // too few for a multiplier; the refits themselves never calibrate.
  std::vector<std::int64_t> ts;
  MarketRows primary, secondary, calendar;
  for (int t = 0; t < 9; ++t) {
    ts.push_back(t);
    primary.push_back({2.0 + 0.3 * std::sin(t)});
    secondary.push_back({1.0});
    calendar.push_back({});
  }
  auto frame = MarketPanelFrame::create({"A"}, ts, {"p", "s"}, primary, secondary, {"o"}, {"d"}, {{}},
                                        {{0, 0, 1, 1}}, calendar, std::nullopt, {}, {}, 1, "daily");
  ASSERT_TRUE(frame.has_value());
  MarketStructureConfig c = single_epoch_config();
  c.calibrate_intervals = true;
  auto multiplier = calibrate_interval_multiplier(*frame, c);
  ASSERT_TRUE(multiplier.has_value());
  EXPECT_EQ(multiplier->multiplier, 1.0);
  EXPECT_FALSE(multiplier->lane_multipliers.has_value());

  const auto cut = cut_market_frame(*frame, 6, 1);
  EXPECT_EQ(cut.timestamps.size(), 6u);
  EXPECT_EQ(cut.horizon, 1u);
  EXPECT_TRUE(cut.validate().has_value());
}

TEST(MarketCalibration, ShiftSamplesNeedTwoKindsOfTwoUsableLabels) {
  // Two lanes over four days; lane B misses day 2.
  auto make = [](std::vector<ExpertEventLabel> labels) {
    auto f = MarketPanelFrame::create(
        {"A", "B"}, {0, 1, 2, 3}, {"p", "s"}, {{1.0, 2.0}, {1.5, 2.5}, {1.2, kNaN}, {1.1, 2.2}},
        {{0, 0}, {0, 0}, {0, 0}, {0, 0}}, {"o", "o2"}, {"d", "d2"}, {{}, {}}, {{0, 0, 1, 1}, {5, 5, 6, 6}},
        {{}, {}, {}, {}}, std::nullopt, {}, std::move(labels), 1, "daily");
    EXPECT_TRUE(f.has_value());
    return *f;
  };
  auto label = [](std::string lane, std::int64_t ts, ExpertShiftMode mode) {
    return ExpertEventLabel{std::move(lane), ts, mode, "v1"};
  };
  using M = ExpertShiftMode;
  auto calibrate = [](const MarketPanelFrame& f) {
    auto m = fit_market_model(single_epoch_config(), f);
    EXPECT_TRUE(m.has_value());
    return m->expert_shift_calibration;
  };
  EXPECT_FALSE(calibrate(make({label("A", 0, M::market), label("A", 1, M::market)})).has_value());
  // A label on B's missing day adds nothing: still one sample of no_shift.
  EXPECT_FALSE(calibrate(make({label("A", 0, M::market), label("A", 1, M::market), label("B", 2, M::no_shift),
                               label("B", 3, M::no_shift)}))
                   .has_value());
  const auto present = calibrate(make({label("A", 0, M::market), label("A", 1, M::market),
                                       label("B", 0, M::no_shift), label("B", 3, M::no_shift)}));
  ASSERT_TRUE(present.has_value());
  EXPECT_TRUE(present->market.has_value());
  EXPECT_FALSE(present->local_or_mix.has_value());
  EXPECT_TRUE(present->no_shift.has_value());
}

TEST(MarketFit, FailedRefitLeavesTheModelAsItWas) {
  const auto frame = one_lane_two_days();
  auto model = MarketStructureForecaster::create(single_epoch_config());
  ASSERT_TRUE(fit_market_structure(*model, frame).has_value());
  const auto before = market_model_to_json(*model);
  // No lane is observed on both days: the heads refuse.
  auto bad = MarketPanelFrame::create({"A"}, {0, 1}, {"p", "s"}, {{2.0}, {kNaN}}, {{1.0}, {3.0}}, {"o"}, {"d"}, {{}},
                                      {{0, 0, 1, 1}}, {{}, {}}, std::nullopt, {}, {}, 1, "daily");
  ASSERT_TRUE(bad.has_value());
  auto refit = fit_market_structure(*model, *bad);
  ASSERT_FALSE(refit.has_value());
  EXPECT_EQ(market_model_to_json(*model), before);
}

TEST(MarketRecords, NonFiniteNumbersAreRefusedNamingTheMember) {
  const auto frame = one_lane_two_days();
  auto model = MarketStructureForecaster::create(single_epoch_config());
  ASSERT_TRUE(fit_market_structure(*model, frame).has_value());
  EXPECT_TRUE(checked_market_model_json(*model).has_value());
  auto broken = *model;
  broken.primary_scales[0] = kNaN;
  auto text = checked_market_model_json(broken);
  ASSERT_FALSE(text.has_value());
  EXPECT_TRUE(text.error().is_serialization());
  EXPECT_NE(text.error().message().find("`primary_scales`"), std::string::npos) << text.error().message();
  broken = *model;
  broken.joint_heads->secondary_quantiles[1][2] = std::numeric_limits<double>::infinity();
  EXPECT_NE(checked_market_model_json(broken).error().message().find("`joint_heads`"), std::string::npos);
  // The plain writer still writes null.
  EXPECT_NE(market_model_to_json(broken).find("null"), std::string::npos);
}
