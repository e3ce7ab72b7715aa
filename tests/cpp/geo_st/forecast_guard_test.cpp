#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "geo_st/rows/forecast_guard.hpp"

using namespace venlora::geo_st;
using Rows = std::vector<std::vector<double>>;

namespace {

bool passes(const ForecastStepGuard& guard, std::uint64_t step, std::vector<double> z) {
  return guard.check("M", step, z, z).has_value();
}

Rows alternating(std::size_t rows) {
  Rows h;
  for (std::size_t t = 0; t < rows; ++t) h.push_back({t % 2 ? 1.0 : -1.0, t % 2 ? -1.0 : 1.0});
  return h;
}

}  // namespace

TEST(ForecastGuard, AStationaryHistoryAllowsOneHundredTimesItsRangeBeyondIt) {
  const ForecastStepGuard guard(alternating(40));
  EXPECT_DOUBLE_EQ(guard.allowance(1), 200.0);
  EXPECT_DOUBLE_EQ(guard.allowance(10000), 200.0);
  EXPECT_TRUE(passes(guard, 10000, {201.0, -201.0}));
  EXPECT_FALSE(passes(guard, 10000, {201.5, 0.0}));
  EXPECT_FALSE(passes(guard, 1, {0.0, -201.5}));
  const auto refused = guard.check("STAEformerForecaster", 7, std::vector<double>{1e6}, std::vector<double>{1e6});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(),
            "invalid graph temporal frame: STAEformerForecaster forecast runs away at step 7: a value is not finite or "
            "beyond 100 times the training magnitude");
}

TEST(ForecastGuard, ALineAndAnExponentialGiveTheirOwnTravel) {
  Rows line, growth;
  for (int t = 0; t < 40; ++t) line.push_back({0.25 * t});
  for (int t = 0; t < 60; ++t) growth.push_back({std::pow(1.05, t)});
  const ForecastStepGuard by_line(line), by_growth(growth);
  EXPECT_NEAR(by_line.allowance(1000), 100.0 * (9.75 + 0.25 * 1000), 1e-9);
  // The next k steps of 1.05^t after t = 59: 1.05^59 (1.05^k - 1).
  const double span = std::pow(1.05, 59) - 1.0;
  for (std::uint64_t k : {1, 100, 300})
    EXPECT_NEAR(by_growth.allowance(k) / (100.0 * (span + std::pow(1.05, 59) * std::expm1(k * std::log(1.05)))), 1.0,
                1e-9);
}

TEST(ForecastGuard, EdgeHistoriesBoundFinitely) {
  // A constant history (-0.0 and 0.0) spans one scale unit; two rows show no trend.
  const ForecastStepGuard flat(Rows(10, {-0.0, 0.0}));
  EXPECT_DOUBLE_EQ(flat.allowance(5000), 100.0);
  EXPECT_TRUE(passes(flat, 1, {100.0, -100.0}));
  EXPECT_FALSE(passes(flat, 1, {100.5, 0.0}));
  const ForecastStepGuard two(Rows{{0.0}, {1.0}});
  EXPECT_DOUBLE_EQ(two.allowance(1000), 100.0);
  const ForecastStepGuard empty(Rows{});
  EXPECT_DOUBLE_EQ(empty.allowance(1), 100.0);
  // Cells that are not finite are left out of the range and the steps.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  Rows gaps = alternating(40);
  gaps[3][0] = nan;
  gaps[17][1] = std::numeric_limits<double>::infinity();
  EXPECT_DOUBLE_EQ(ForecastStepGuard(gaps).allowance(10), 200.0);
  // A forecast value that is not finite is refused, in either unit.
  const ForecastStepGuard guard(alternating(40));
  EXPECT_FALSE(passes(guard, 1, {nan, 0.0}));
  EXPECT_FALSE(guard.check("M", 1, std::vector<double>{0.0}, std::vector<double>{HUGE_VAL}).has_value());
  // Growth near the double range reaches infinity, which bounds nothing.
  Rows steep;
  for (int t = 0; t < 60; ++t) steep.push_back({std::pow(2.0, t)});
  EXPECT_TRUE(std::isinf(ForecastStepGuard(steep).allowance(2000)));
  EXPECT_TRUE(passes(ForecastStepGuard(steep), 2000, {1e300}));
}
