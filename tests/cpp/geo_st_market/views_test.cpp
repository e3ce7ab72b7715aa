/*
 * Checks the calls that read a market model: nowcast, forecast, relationships, weekly rollups and
 * the explorer's JSON. hand_model builds a model that passes as fitted without any fitting, and
 * tests then move a few of its members so that the expected values can be worked out by hand.
 * Primary values are stored as logs, so expected results are exponentials of the arithmetic. The
 * order of refusals is tested too, by handing in input that breaks more than one rule at once. One
 * test uses a fake device and compares its forecast with the CPU's.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "fake_device.hpp"
#include "geo_st/market/views/explorer.hpp"
#include "geo_st/market/views/forecast.hpp"
#include "support/json/write.hpp"

using namespace venlora;
using namespace venlora::geo_st;
using venlora::testing::FakeDevice;

namespace {

// A fitted-looking model of L lanes over T days (0 .. T-1), every lane
// observed with log primary 0 and scale 1, no relationships, no heads.
MarketStructureForecaster hand_model(std::size_t L, std::size_t T) {
  MarketStructureForecaster m;
  for (std::size_t l = 0; l < L; ++l) m.lane_ids.push_back("L" + std::to_string(l));
  for (std::size_t t = 0; t < T; ++t) m.timestamps.push_back(static_cast<std::int64_t>(t));
  m.target_names = {"p", "s"};
  m.relationships.assign(L, {});
  for (auto* v : {&m.primary_means, &m.secondary_means, &m.mix_coefficients, &m.cross_target_couplings})
    v->assign(L, 0.0);
  // Means of 0 and scales of 1 make a deviation equal to the stored log value itself, so a 5.0
  // written by a test is five scales.
  for (auto* v : {&m.primary_scales, &m.primary_interval_radii, &m.secondary_scales}) v->assign(L, 1.0);
  m.weekly_primary.assign(7, std::vector<double>(L, 0.0));
  m.weekly_secondary = m.weekly_primary;
  m.primary_history.assign(T, std::vector<double>(L, 0.0));
  m.primary_observed.assign(T, std::vector<bool>(L, true));
  m.secondary_history = m.primary_history;
  return m;
}

// W is the number of features and nq the number of quantile levels; nq has to match the configured
// levels or the forecast refuses the model. Entry 0 of each row belongs to the constant feature.
JointMarketHeads heads_of(std::size_t W, std::size_t nq, double value) {
  return {std::vector<double>(W, value), std::vector<double>(W, value),
          std::vector<std::vector<double>>(nq, std::vector<double>(W, value)),
          std::vector<std::vector<double>>(nq, std::vector<double>(W, value))};
}

MarketForecastRow frow(std::string lane, std::int64_t ts, double p, double s) {
  return {std::move(lane), ts, 1, p, p - 1, p + 1, s};
}

}  // namespace

TEST(MarketViews, NowcastRules) {
  // Lane 0: a market shift carried by lane 1; lane 1: a local jump; lane 2:
  // stale; lane 3: never observed; lane 4: a jump smaller than its scale.
  auto m = hand_model(5, 3);
  m.config.shift_zscore = 2.0;
  m.config.graph_strength = 0.5;
  // The only relationship in the model: lane 0 listens to lane 1 with full weight on each weekday.
  // The message is therefore 5, and with graph_strength 0.5 the smoothed value is 0.5 * 5 = 2.5.
  m.relationships[0] = {MarketRelationship{"L0", "L1", 1.0, std::vector<double>(7, 1.0), {}}};
  m.primary_history[2][1] = 5.0;  // lane 1 jumps from 0 to 5 on the last day
  m.primary_history[1][0] = -2.5;  // lane 0 moves from -2.5 to its smoothed value 2.5
  m.primary_history[2][0] = 2.5;
  m.primary_observed[2][2] = false;  // lane 2 last seen on day 1
  m.primary_history[1][2] = 9.0;
  for (std::size_t t = 0; t < 3; ++t) m.primary_observed[t][3] = false;
  m.primary_history[2][4] = 0.5;
  m.primary_history[2][3] = 0.0;
  auto rows = market_nowcast(m);
  ASSERT_TRUE(rows.has_value()) << rows.error().message();
  const auto& r = *rows;
  // Lane 0: message 5, smoothed 2.5, diff 0: market_z 5 >= 2, |diff| < 2.
  EXPECT_DOUBLE_EQ(r[0].smoothed_primary, std::exp(2.5));
  EXPECT_EQ(r[0].shift, ExpertShiftMode::market);
  EXPECT_EQ(r[0].top_relationships.size(), 1u);
  EXPECT_EQ(r[1].shift, ExpertShiftMode::local_or_mix);
  EXPECT_DOUBLE_EQ(r[1].local_or_mix_component, 5.0);
  EXPECT_EQ(r[2].shift, ExpertShiftMode::no_shift);  // stale, whatever its deviation
  // The row carries the day lane 2 was last seen, not the panel's last day; lane 3, seen on no
  // day, gets the last day 2 instead.
  EXPECT_EQ(r[2].timestamp, 1);
  EXPECT_EQ(r[3].support, NowcastSupport::hierarchy);
  EXPECT_FALSE(r[3].observed_primary.has_value());
  EXPECT_EQ(r[3].timestamp, 2);
  EXPECT_EQ(r[3].shift, ExpertShiftMode::no_shift);
  EXPECT_EQ(r[4].shift, ExpertShiftMode::no_shift);  // change 0.5 below one scale
  EXPECT_EQ(r[0].support, NowcastSupport::lane);

  // With a calibration the nearest member decides; equal distances go to the earlier member.
  // The stale lane 2 and the never-observed lane 3 stay without a shift.
  m.expert_shift_calibration = ExpertShiftCalibration{std::nullopt, ShiftMagnitudes{0, 0, 0}, ShiftMagnitudes{0, 0, 0}};
  rows = market_nowcast(m);
  for (std::size_t l = 0; l < rows->size(); ++l)
    EXPECT_EQ((*rows)[l].shift, l == 2 || l == 3 ? ExpertShiftMode::no_shift : ExpertShiftMode::local_or_mix) << l;
  EXPECT_EQ(nearest_shift_member(ExpertShiftCalibration{ShiftMagnitudes{1, 0, 0}, std::nullopt, ShiftMagnitudes{0, 0, 0}},
                                 0.9, 0, 0),
            ExpertShiftMode::market);
  EXPECT_EQ(nearest_shift_member(ExpertShiftCalibration{}, 0, 0, 0), std::nullopt);

  // The label of the lane's own time stamp, the first in stored order.
  m.expert_labels = {{"L2", 2, ExpertShiftMode::market, "v0"}, {"L2", 1, ExpertShiftMode::market, "v1"},
                     {"L2", 1, ExpertShiftMode::no_shift, "v2"}};
  rows = market_nowcast(m);
  ASSERT_TRUE((*rows)[2].expert_label.has_value());
  EXPECT_EQ((*rows)[2].expert_label->version, "v1");
  EXPECT_FALSE((*rows)[1].expert_label.has_value());
}

TEST(MarketViews, ForecastChecksInOrder) {
  MarketStructureForecaster unfitted;
  // A horizon of 0 is invalid too, but the fit is checked first.
  EXPECT_TRUE(market_forecast(unfitted, 0, std::nullopt).error().is_not_fit());
  EXPECT_TRUE(market_nowcast(unfitted).error().is_not_fit());
  EXPECT_TRUE(market_relationships(unfitted).error().is_not_fit());
  EXPECT_TRUE(market_explorer(unfitted, 3).error().is_not_fit());

  auto m = hand_model(2, 3);
  m.calendar_width = 1;
  m.last_calendar = {1.0};
  auto message = [&](std::uint64_t h, std::optional<MarketRows> cal) {
    auto r = market_forecast(m, h, cal);
    return r ? std::string("ok") : r.error().message();
  };
  const std::string pre = "invalid graph temporal frame: ";
  // The row has two features where one was fitted, yet the horizon is what gets reported.
  EXPECT_EQ(message(0, MarketRows{{1.0, 2.0}}), pre + "forecast horizon must be positive");
  EXPECT_EQ(message(2, std::nullopt), pre + "future calendar is required because calendar features were fitted");
  EXPECT_EQ(message(2, MarketRows{{1.0}}), pre + "future calendar must provide finite features for every forecast step");
  EXPECT_EQ(message(2, MarketRows{{1.0}, {1.0, 2.0}}),
            pre + "future calendar must provide finite features for every forecast step");
  EXPECT_EQ(message(2, MarketRows{{1.0}, {INFINITY}}),
            pre + "future calendar must provide finite features for every forecast step");
  EXPECT_EQ(message(2, MarketRows{{1.0}, {2.0}, {1.0, 2.0, 3.0}}), "ok");  // rows past the horizon are not read
  m.config.backend = "no such backend";
  EXPECT_EQ(message(1, MarketRows{{1.0}}).rfind(pre + "invalid market head backend: ", 0), 0u);
  m.config.backend = "cpu";
  // A horizon of 2^40 is refused for its size only after the calendar check; with no calendar
  // fitted, the next call reaches the size limit.
  EXPECT_EQ(message(std::uint64_t{1} << 40, std::nullopt).find("future calendar is required"), pre.size());
  m.calendar_width = 0;
  EXPECT_NE(message(std::uint64_t{1} << 40, std::nullopt).find("exceeds"), std::string::npos);

  // A loaded record whose lists disagree with its lanes is refused before any is read.
  auto broken = hand_model(2, 3);
  // Each model here has one list one entry short: six weekdays, one lane flag missing, two
  // quantile rows for three levels.
  broken.weekly_primary.pop_back();
  EXPECT_EQ(market_forecast(broken, 1, std::nullopt).error().message(),
            pre + "stored market model member `weekly_primary` does not match its lanes, time stamps or quantile levels");
  broken = hand_model(2, 3);
  broken.primary_observed[1].pop_back();
  EXPECT_NE(market_nowcast(broken).error().message().find("`primary_observed`"), std::string::npos);
  broken = hand_model(2, 3);
  broken.joint_heads = heads_of(6, 2, 0.0);  // three levels configured
  EXPECT_NE(market_forecast(broken, 1, std::nullopt).error().message().find("`joint_heads`"), std::string::npos);
}

TEST(MarketViews, IntervalsTakeTheOuterQuantileHeadsAndStepsChain) {
  auto m = hand_model(1, 2);
  m.config.local_strength = 0.5;
  m.config.graph_strength = 0.0;
  m.primary_history[1][0] = 2.0;
  m.primary_interval_radii[0] = 0.25;
  m.interval_calibration_multiplier = 2.0;  // r = 0.5
  m.config.quantile_levels = {0.1, 0.5, 0.9};
  m.joint_heads = heads_of(6, 3, 0.0);
  m.joint_heads->primary_huber[0] = 0.1;
  m.joint_heads->secondary_huber[0] = -0.1;
  // Quantile head values act as offsets from p1 = 1.1. The lower one gives 1.1 - 2 = -0.9, below
  // p1 - 0.5 = 0.6, and becomes the bound; the upper one gives 1.2, inside p1 + 0.5 = 1.6, and
  // changes nothing.
  m.joint_heads->primary_quantiles[0][0] = -2.0;  // q_0.1 below p - r
  m.joint_heads->primary_quantiles[2][0] = 0.1;   // q_0.9 inside p + r
  auto rows = market_forecast(m, 2, std::nullopt);
  ASSERT_TRUE(rows.has_value());
  const double p1 = 0.5 * 2.0 + 0.1;  // the head's constant feature
  EXPECT_DOUBLE_EQ((*rows)[0].primary, std::exp(p1));
  EXPECT_DOUBLE_EQ((*rows)[0].primary_lower, std::exp(p1 - 2.0));
  EXPECT_DOUBLE_EQ((*rows)[0].primary_upper, std::exp(p1 + 0.5));
  const double p2 = 0.5 * p1 + 0.1;  // the first step's forecast, head included, is the next previous value
  EXPECT_DOUBLE_EQ((*rows)[1].primary, std::exp(p2));
  EXPECT_EQ((*rows)[1].horizon, 2u);
  EXPECT_EQ((*rows)[1].timestamp, 3);
  EXPECT_EQ((*rows)[0].secondary, 0.0);  // s = -0.1: exp(s) - 1 below 0 is reported as 0

  // Same heads under other levels: the -2 of the first head no longer moves the lower bound, and
  // both bounds are the plain p1 plus or minus 0.5.
  m.config.quantile_levels = {0.2, 0.5, 0.8};
  rows = market_forecast(m, 1, std::nullopt);
  EXPECT_DOUBLE_EQ((*rows)[0].primary_lower, std::exp(p1 - 0.5));
  EXPECT_DOUBLE_EQ((*rows)[0].primary_upper, std::exp(p1 + 0.5));
}

TEST(MarketViews, HeadsGoToTheDeviceFromSixteenThousandThreeHundredEightyFourMultiplyAdds) {
  FakeDevice device;
  struct Case {
    // The third factor of the products below is the number of quantile levels plus 2, for the two
    // Huber heads, so the cases sit one multiply-add below the limit and exactly on it.
    std::size_t lanes, width, levels;
    bool on_device;
  };
  // 43 × 127 × 3 = 16383 and 64 × 64 × 4 = 16384.
  for (const Case& c : {Case{43, 127, 1, false}, Case{64, 64, 2, true}}) {
    auto m = hand_model(c.lanes, 3);
    m.config.quantile_levels = c.levels == 1 ? std::vector<double>{0.5} : std::vector<double>{0.1, 0.9};
    for (std::size_t l = 0; l < c.lanes; ++l) m.primary_history[2][l] = 0.01 * static_cast<double>(l);
    m.joint_heads = heads_of(c.width, c.levels, 0.0);
    for (std::size_t j = 0; j < c.width; ++j) {
      m.joint_heads->primary_huber[j] = 0.1 / static_cast<double>(j + 1);
      m.joint_heads->secondary_huber[j] = -0.05 / static_cast<double>(j + 1);
    }
    auto cpu = market_forecast(m, 2, std::nullopt);
    m.config.backend = "webgpu";
    const int before = device.state->dense_calls;
    auto dev = market_forecast(m, 2, std::nullopt);
    ASSERT_TRUE(cpu.has_value() && dev.has_value());
    // The counter runs on across cases, so only the difference counts: one dense call for each of
    // the two steps, or none.
    EXPECT_EQ(device.state->dense_calls - before, c.on_device ? 2 : 0);
    for (std::size_t i = 0; i < cpu->size(); ++i) {
      if (c.on_device) {
        EXPECT_NEAR((*dev)[i].primary, (*cpu)[i].primary, 1e-5);
        EXPECT_NEAR((*dev)[i].secondary, (*cpu)[i].secondary, 1e-5);
      } else {
        EXPECT_EQ((*dev)[i].primary, (*cpu)[i].primary);
      }
    }
    if (c.on_device) {
      // A horizon of 1 has the same 16384 multiply-adds per step and so goes to the device, whose
      // failure is returned as an error and not hidden by a CPU result.
      device.state->fail = true;
      auto failed = market_forecast(m, 1, std::nullopt);
      device.state->fail = false;
      ASSERT_FALSE(failed.has_value());
      EXPECT_EQ(failed.error().message().rfind("invalid graph temporal frame: market head dispatch failed: ", 0), 0u)
          << failed.error().message();
    }
  }
}

TEST(MarketViews, WeeklyRollups) {
  // Weeks start at multiples of 7, rounded down: day -1 falls in the week of -7, day 6 in that of
  // 0, day 7 in that of 7. The rows go in unsorted, and the rollups come back by lane and then by
  // week.
  const auto rollups = weekly_rollups_of({frow("b", 6, 2.0, 1.0), frow("b", 7, 5.0, 1.0), frow("a", -1, 1.0, 0.5),
                                          frow("b", 5, 4.0, 3.0), frow("a", 0, 1.0, 0.5)});
  ASSERT_EQ(rollups.size(), 4u);
  EXPECT_EQ(rollups[0].lane_id, "a");
  EXPECT_EQ(rollups[0].week_start_timestamp, -7);
  EXPECT_EQ(rollups[1].week_start_timestamp, 0);
  EXPECT_EQ(rollups[2].lane_id, "b");
  EXPECT_EQ(rollups[2].week_start_timestamp, 0);
  EXPECT_EQ(rollups[2].days, 2u);
  EXPECT_EQ(rollups[2].primary, 3.0);
  EXPECT_EQ(rollups[2].primary_lower, 2.0);
  EXPECT_EQ(rollups[2].primary_upper, 4.0);
  EXPECT_EQ(rollups[2].secondary, 4.0);  // summed, not averaged
  EXPECT_EQ(rollups[3].week_start_timestamp, 7);
  // Byte order of the ids: "B" (0x42) before "a" (0x61) before "\xc3".
  const auto bytes = weekly_rollups_of({frow("\xc3", 0, 1, 1), frow("a", 0, 1, 1), frow("B", 0, 1, 1)});
  // Compared as signed chars, the byte 0xc3 would be negative and come first.
  EXPECT_EQ(bytes[0].lane_id, "B");
  EXPECT_EQ(bytes[1].lane_id, "a");
}

TEST(MarketViews, ExplorerKeysAndMissingPlaces) {
  auto m = hand_model(2, 3);
  m.origin_ids = {"o0"};  // a record without the second lane's places
  m.relationships[1] = {MarketRelationship{"L1", "L0", 1.0, std::vector<double>(7, 0.5), {}}};
  auto value = market_explorer(m, 2);
  ASSERT_TRUE(value.has_value()) << value.error().message();
  const std::string text = json::write_compact(*value);
  // Object keys are written in alphabetical order, so the text must begin with explanations and
  // end with target_names.
  EXPECT_EQ(text.rfind("{\"explanations\":[{\"expert_label\":null,\"lane_id\":\"L0\",\"local_or_mix_component\":", 0),
            0u);
  EXPECT_NE(text.find("],\"forecast\":[{\"horizon\":1,\"lane_id\":\"L0\",\"primary\":"), std::string::npos);
  EXPECT_NE(text.find("\"kernels\":[{\"kinds\":[],\"periodic_weights\":[0.5,"), std::string::npos);
  // A missing place id becomes null and a missing coordinate 0.0; the model is not refused for
  // either.
  EXPECT_NE(text.find("\"lanes\":[{\"destination_id\":null,\"destination_x\":0.0,\"destination_y\":0.0,"
                      "\"lane_id\":\"L0\",\"origin_id\":\"o0\",\"origin_x\":0.0"),
            std::string::npos);
  EXPECT_NE(text.find("\"origin_id\":null"), std::string::npos);
  EXPECT_NE(text.find("\"support\":\"lane\",\"timestamp\":2,"), std::string::npos);
  EXPECT_EQ(text.substr(text.size() - 25), "\"target_names\":[\"p\",\"s\"]}");
  EXPECT_EQ(market_explorer(m, 0).error().message(), "invalid graph temporal frame: forecast horizon must be positive");
  // A fitted calendar is repeated from its last row.
  m.calendar_width = 1;
  m.last_calendar = {0.5};
  // The explorer takes no calendar argument, so this succeeds where market_forecast without a
  // calendar would be refused.
  EXPECT_TRUE(market_explorer(m, 3).has_value());
  EXPECT_EQ(market_relationships(m)->size(), 1u);
}
