/*
 * Checks that fitting derives a mean and a population deviation, and that transform and inverse
 * apply them in opposite directions. A deviation of zero is replaced by 1e-12, so constant input
 * can still be divided by its scale. Many comparisons are exact, so reordering the arithmetic in
 * the fit can fail them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "neural/scaler/scaler.hpp"
#include "neural/scaler/scaler_json.hpp"
#include "support/json/record.hpp"

namespace venlora::neural {
namespace {

TEST(StandardScaler, FitsMeanAndPopulationDeviation) {
  const std::vector<double> four{1, 2, 3, 4};
  auto s = StandardScaler::fit(four);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->mean, 2.5);
  // The squared deviations 2.25, 0.25, 0.25 and 2.25 sum to 5, and dividing by 4, not 3, gives
  // 1.25.
  EXPECT_EQ(s->scale, std::sqrt(1.25));
  auto one = StandardScaler::fit(std::vector<double>{7.5});
  EXPECT_EQ(one->mean, 7.5);
  EXPECT_EQ(one->scale, 1e-12);
  EXPECT_EQ(one->transform(7.5), 0.0);
  EXPECT_EQ(one->inverse(0.0), 7.5);
  auto constant = StandardScaler::fit(std::vector<double>(9, -3.0));
  EXPECT_EQ(constant->scale, 1e-12);
  // One unit above the mean, over a scale of 1e-12, gives 1e12.
  EXPECT_EQ(constant->transform(-2.0), 1e12);
}

TEST(StandardScaler, RefusesEmptyAndNonFiniteValues) {
  EXPECT_EQ(StandardScaler::fit({}).error().message(), "invalid argument: scaler requires at least one value");
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  for (const auto& values : {std::vector<double>{1, 2, nan}, std::vector<double>{inf}, std::vector<double>{nan, 1}})
    EXPECT_EQ(StandardScaler::fit(values).error().message(), "invalid argument: scaler values must be finite");
}

TEST(StandardScaler, HugeValuesKeepMeanAndScaleFinite) {
  const double big = std::numeric_limits<double>::max();
  struct Case {
    std::vector<double> values;
    double mean, scale;
  };
  // In plain arithmetic big + big overflows, and so does the square of a deviation of big, though
  // the mean and scale themselves fit a double.
  for (const Case& c : {Case{{big, big}, big, 1e-12}, Case{{big, -big}, 0.0, big},
                        Case{{1e308, 1e308, -1e308, -1e308}, 0.0, 1e308}}) {
    auto s = StandardScaler::fit(c.values);
    ASSERT_TRUE(s);
    EXPECT_TRUE(std::isfinite(s->mean) && std::isfinite(s->scale));
    EXPECT_DOUBLE_EQ(s->mean, c.mean);
    EXPECT_DOUBLE_EQ(s->scale, c.scale);
  }
  // Ordinary input keeps the plain arithmetic, bit for bit.
  auto s = StandardScaler::fit(std::vector<double>{0.1, 0.2, 0.7});
  const double mean = (0.1 + 0.2 + 0.7) / 3.0;
  const double var = ((0.1 - mean) * (0.1 - mean) + (0.2 - mean) * (0.2 - mean) + (0.7 - mean) * (0.7 - mean)) / 3.0;
  EXPECT_EQ(s->mean, mean);
  EXPECT_EQ(s->scale, std::sqrt(var));
}

TEST(StandardScaler, JsonIsMeanThenScale) {
  const StandardScaler s{2.5, 0.5};
  EXPECT_EQ(json::to_json(s), R"({"mean":2.5,"scale":0.5})");
  // Reading takes the keys in either order but needs both.
  auto back = json::parse_json_text<StandardScaler>(R"({"scale": 0.5, "mean": 2.5})");
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, s);
  EXPECT_FALSE(json::parse_json_text<StandardScaler>(R"({"mean": 2.5})"));
}

}  // namespace
}  // namespace venlora::neural
