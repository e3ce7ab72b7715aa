#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "geostats/kriging/condition.hpp"
#include "geostats/kriging/predict.hpp"
#include "kriging_test_util.hpp"

namespace venlora::geostats::kriging {
namespace {

using testing::field;

std::vector<KrigingObservation> moved(std::vector<KrigingObservation> obs, double dx, double dy) {
  for (auto& o : obs) {
    o.x += dx;
    o.y += dy;
  }
  return obs;
}

TEST(KrigingDriftLevel, CentresWhereEitherCoordinatesLevelCostsPrecision) {
  // x in {L - 1, L + 1}: mean L, spread 1, so the cost is L itself against the bound 16.
  auto pair_at = [](double level, double y) {
    return std::vector<KrigingObservation>{{level - 1.0, y, 0.0}, {level + 1.0, y + 1.0, 0.0}};
  };
  // x in {L - 3, L - 1, L + 1, L + 3}: distances 1, 1, 3, 3 from the mean L, an even
  // count spread by the upper middle one, 3 (the mean of the two would be 2).
  auto four_at = [](double level) {
    return std::vector<KrigingObservation>{
        {level - 3.0, 0.0, 0.0}, {level - 1.0, 0.0, 0.0}, {level + 1.0, 0.0, 0.0}, {level + 3.0, 0.0, 0.0}};
  };
  const auto plot = field(40, 3);  // a 10 x 10 plot at the origin
  struct Case {
    std::string what;
    std::vector<KrigingObservation> obs;
    bool centred;
  };
  const std::vector<Case> cases = {
      {"a plot at the origin", plot, false},
      {"the same plot at (5e5, 9e6)", moved(plot, 5e5, 9e6), true},
      {"the plot moved along y alone", moved(plot, 0.0, 9e6), true},
      {"the plot moved along x alone", moved(plot, -4e6, 0.0), true},
      {"the plot moved by twice its side", moved(plot, 20.0, 20.0), false},
      {"a level of 16 times the spread", pair_at(16.0, 0.0), false},
      {"a level of 17 times the spread", pair_at(17.0, 0.0), true},
      {"four sites 40 from 0, 13.3 upper middle distances", four_at(40.0), false},
      {"four sites 50 from 0, 16.7 upper middle distances", four_at(50.0), true},
      {"x all 0, y about the origin", {{0.0, 0.0, 1.0}, {0.0, 1.0, 2.0}, {0.0, 2.0, 3.0}}, false},
      {"x all 5, far from its spread of 0", {{5.0, 0.0, 1.0}, {5.0, 1.0, 2.0}, {5.0, 2.0, 3.0}}, true},
      {"-0.0 coordinates", {{-0.0, -0.0, 1.0}, {1.0, 0.0, 2.0}, {0.0, 1.0, 3.0}}, false},
      {"a plot near 1e300", moved(plot, 1e300, 1e300), true},
  };
  for (const auto& c : cases) EXPECT_EQ(kriging_drift_level_costs_precision(c.obs), c.centred) << c.what;
}

TEST(KrigingDriftLevel, OnlyALinearDriftFarFromTheOriginIsSolvedCentred) {
  const auto plot = field(60, 5);
  KrigingConfig linear;
  linear.range = 2.5;
  linear.nugget = 0.01;
  linear.drift = KrigingDrift::Linear;
  KrigingConfig ordinary = linear;
  ordinary.drift = KrigingDrift::Ordinary;
  struct Case {
    const char* what;
    std::vector<KrigingObservation> obs;
    const KrigingConfig& config;
    bool centred;
  };
  const std::vector<Case> cases = {
      {"linear at the origin", plot, linear, false},
      {"linear at (5e5, 9e6)", moved(plot, 5e5, 9e6), linear, true},
      {"ordinary at (5e5, 9e6)", moved(plot, 5e5, 9e6), ordinary, false},
  };
  for (const auto& c : cases) {
    auto system = OrdinaryKrigingSystem::create(c.obs, c.config, "cpu");
    ASSERT_TRUE(system) << c.what << ": " << system.error().message();
    EXPECT_EQ(system->centring.has_value(), c.centred) << c.what;
  }
}

}  // namespace
}  // namespace venlora::geostats::kriging
