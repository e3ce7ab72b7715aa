#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "geostats/kriging/condition.hpp"
#include "geostats/kriging/lu.hpp"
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

TEST(KrigingSystemLevel, CentresOneSystemWhoseOwnSitesLieBeyondTwoToTheSixteenSpreads) {
  // x in {L - 1, L + 1}: mean L, spread 1, so the level is L spreads out.
  auto pair_at = [](double level, double y) {
    return std::vector<KrigingObservation>{{level - 1.0, y, 0.0}, {level + 1.0, y + 1.0, 0.0}};
  };
  const auto plot = field(40, 3);  // a 10 x 10 plot at the origin, spread about 2.5
  struct Case {
    std::string what;
    std::vector<KrigingObservation> obs;
    bool centred;
  };
  const std::vector<Case> cases = {
      {"a plot at the origin", plot, false},
      {"the plot 20 of its sides out, past the survey's bound", moved(plot, 200.0, 200.0), false},
      {"the plot 3,000 of its sides out", moved(plot, 3e4, -3e4), false},
      {"the plot at (5e5, 9e6)", moved(plot, 5e5, 9e6), true},
      {"the plot moved along y alone", moved(plot, 0.0, -9e6), true},
      {"a level of 2^16 spreads", pair_at(65536.0, 0.0), false},
      {"a level just past 2^16 spreads", pair_at(65537.0, 0.0), true},
      {"three nearly aligned sites near the origin", {{5.0, 0.0, 1.0}, {5.001, 1.0, 2.0}, {5.002, 2.0, 3.0}}, false},
      {"x all 0, y about the origin", {{0.0, 0.0, 1.0}, {0.0, 1.0, 2.0}, {0.0, 2.0, 3.0}}, false},
      {"x all 5, far from its spread of 0", {{5.0, 0.0, 1.0}, {5.0, 1.0, 2.0}, {5.0, 2.0, 3.0}}, true},
      {"-0.0 coordinates", {{-0.0, -0.0, 1.0}, {1.0, 0.0, 2.0}, {0.0, 1.0, 3.0}}, false},
      {"a plot near 1e300", moved(plot, 1e300, 1e300), true},
  };
  for (const auto& c : cases) EXPECT_EQ(kriging_system_far_from_origin(c.obs), c.centred) << c.what;
}

TEST(KrigingSystemLevel, ANeighbourhoodIsSolvedInTheBasisItsOwnSitesGive) {
  // Five sites with a twin 1e-10 from the first, whose weights the raw columns'
  // rounding moves far out: a neighbourhood within the bound is the raw solve,
  // one beyond it the centred solve, bit for bit, whatever the survey gave.
  KrigingConfig config;
  config.range = 2.0;
  config.sill = 1.5;
  config.nugget = 0.0;
  config.drift = KrigingDrift::Linear;
  config.max_neighbors = 5;
  const std::vector<KrigingObservation> five = {
      {0.0, 0.0, 1.0}, {1e-10, 0.0, 3.0}, {1.0, 0.0, -1.0}, {0.0, 2.0, 0.5}, {2.0, 2.0, 2.0}};
  const Anisotropy a = Anisotropy::of(config);
  auto solved = [&](const std::vector<KrigingObservation>& obs, KrigingTarget t, bool centred) {
    KrigingMatrix m(obs.size() + 3);
    for (std::size_t i = 0; i < m.size(); ++i) m[i] = kriging_matrix_row(obs, config, a, i);
    auto rhs = kriging_right_hand_side(obs, config, a, t);
    if (centred) {
      const auto c = KrigingDriftCentring::of(obs);
      c.centre(m, obs);
      c.terms(t.x, t.y, rhs.data() + obs.size());
    }
    const auto lu = factorize_kriging_system(std::move(m), obs.size(), config.sill + config.nugget);
    return lu ? lu_solve(*lu, rhs).value_or(std::vector<double>{}) : std::vector<double>{};
  };
  for (const double at : {0.0, 3e4, 1e6}) {
    const auto obs = moved(five, at, at);
    const KrigingTarget t{1.0 + at, 1.0 + at};
    const bool beyond = at > 1e5;
    auto p = predict_with_neighbors(obs, t, config, false);
    ASSERT_TRUE(p) << at << ": " << p.error().message();
    // The system is in neighbour order, nearest first.
    std::vector<KrigingObservation> system;
    for (const auto j : p->neighbor_indices) system.push_back(obs[j]);
    const auto s = solved(system, t, beyond);
    ASSERT_EQ(s.size(), 8u) << at;
    EXPECT_EQ(p->weights, std::vector<double>(s.begin(), s.begin() + 5)) << at;
    // The survey's decision still centres every system of the call.
    auto q = predict_with_neighbors(obs, t, config, true);
    ASSERT_TRUE(q);
    const auto c = solved(system, t, true);
    ASSERT_EQ(c.size(), 8u) << at;
    EXPECT_EQ(q->weights, std::vector<double>(c.begin(), c.begin() + 5)) << at;
  }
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
