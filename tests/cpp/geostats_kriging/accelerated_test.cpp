/*
 * Runs kriging prediction, leave-one-out and the empirical variogram against a fake compute
 * device, selected by the name "webgpu", and compares them with the "cpu" path. The device counts
 * its dense calls, which shows when work is dispatched, and can be told to fail, which shows how
 * its errors surface. The fake is not passed to the kriging calls, so it has to be constructed
 * before them and outlive them.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "fake_device.hpp"
#include "geostats/kriging/leave_one_out.hpp"
#include "geostats/kriging/predict.hpp"
#include "geostats/kriging/variogram.hpp"
#include "kriging_test_util.hpp"

namespace venlora::geostats::kriging {
namespace {

using testing::error_text;
using testing::field;
using testing::targets_near;

KrigingConfig config_with(double range, double nugget) {
  KrigingConfig c;
  c.range = range;
  c.nugget = nugget;
  return c;
}

TEST(KrigingAccelerated, MatrixAndRightHandSideSwitches) {
  venlora::testing::FakeDevice fake;
  const auto config = config_with(4.0, 0.01);
  struct Case {
    std::size_t observations, targets;
    int calls;  // matrix (n^2 >= 16384) plus right-hand sides (targets x n >= 16384)
  };
  // 127^2 = 16129 stays below the switch and 128^2 = 16384 meets it exactly. With 100 observations
  // the matrix stays on the CPU, so 163 targets (16300) give no call and 164 (16400) give one. 128
  // x 128 crosses both limits.
  for (const Case& c : {Case{127, 1, 0}, Case{128, 1, 1}, Case{100, 163, 0}, Case{100, 164, 1}, Case{128, 128, 2}}) {
    const auto obs = field(c.observations, 1);
    // The counter runs on across the cases, so the check uses the difference.
    const int before = fake.state->dense_calls;
    auto got = ordinary_kriging_predict_many(obs, targets_near(obs, c.targets, 0.1), config, "webgpu");
    ASSERT_TRUE(got) << error_text(got);
    EXPECT_EQ(fake.state->dense_calls - before, c.calls) << c.observations << " x " << c.targets;
  }
  // "cpu" never dispatches, whatever the sizes; neither do neighbour limits.
  const auto big = field(300, 2);
  const int before = fake.state->dense_calls;
  ASSERT_TRUE(ordinary_kriging_predict_many(big, targets_near(big, 300, 0.1), config, "cpu"));
  auto limited = config;
  // 300 observations and 300 targets would cross both switches without this limit.
  limited.max_neighbors = 20;
  ASSERT_TRUE(ordinary_kriging_predict_many(big, targets_near(big, 300, 0.1), limited, "webgpu"));
  EXPECT_EQ(fake.state->dense_calls - before, 0);
}

// Projected coordinates near 10^6 (and values near 10^6 for the variogram):
// single precision only works on the data's own spread, so the points are
// centred before they are narrowed.
TEST(KrigingAccelerated, AgreesWithTheCpuPathFarFromTheOrigin) {
  venlora::testing::FakeDevice fake;
  // Near 10^6 adjacent floats are 0.0625 apart, so narrowing the raw coordinates would already
  // shift the points.
  const auto obs = field(300, 3, 1000.0, 1.0e6);
  const auto targets = targets_near(obs, 200, 3.0);
  const auto config = config_with(400.0, 0.01);
  auto cpu = ordinary_kriging_predict_many(obs, targets, config, "cpu");
  auto gpu = ordinary_kriging_predict_many(obs, targets, config, "webgpu");
  ASSERT_TRUE(cpu && gpu) << error_text(gpu);
  // One call for the matrix (300^2) and one for the right-hand sides (200 x 300); the CPU run adds
  // none.
  EXPECT_EQ(fake.state->dense_calls, 2);
  double worst_mean = 0.0, worst_variance = 0.0;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    worst_mean = std::max(worst_mean, std::fabs((*cpu)[i].mean - (*gpu)[i].mean));
    worst_variance = std::max(worst_variance, std::fabs((*cpu)[i].variance - (*gpu)[i].variance));
  }
  EXPECT_LT(worst_mean, 1e-3);
  EXPECT_LT(worst_variance, 1e-3);

  auto cpu_loo = ordinary_kriging_leave_one_out(obs, config, "cpu");
  auto gpu_loo = ordinary_kriging_leave_one_out(obs, config, "webgpu");
  ASSERT_TRUE(cpu_loo && gpu_loo) << error_text(gpu_loo);
  for (std::size_t i = 0; i < obs.size(); ++i) EXPECT_NEAR((*cpu_loo)[i].mean, (*gpu_loo)[i].mean, 1e-3);

  const auto high = field(400, 4, 1000.0, 1.0e6, 1.0e6);
  auto cpu_bins = empirical_variogram(high, 12, std::nullopt, 20.0, 1.5, "cpu");
  // Taken after the CPU run, so a dispatch counted from here on belongs to the device run.
  const int before = fake.state->dense_calls;
  auto gpu_bins = empirical_variogram(high, 12, std::nullopt, 20.0, 1.5, "webgpu");
  ASSERT_TRUE(cpu_bins && gpu_bins) << error_text(gpu_bins);
  EXPECT_GT(fake.state->dense_calls, before);
  ASSERT_EQ(cpu_bins->size(), gpu_bins->size());
  for (std::size_t b = 0; b < cpu_bins->size(); ++b) {
    const auto& c = (*cpu_bins)[b];
    const auto& g = (*gpu_bins)[b];
    EXPECT_NEAR(g.lag_max, c.lag_max, 1e-5 * c.lag_max);
    // Rounding can carry a pair across a bin edge, so counts may differ by 0.2 percent plus one: a
    // bin of 1000 pairs may be off by 3.
    EXPECT_NEAR(double(g.pair_count), double(c.pair_count), 0.002 * double(c.pair_count) + 1.0);
    EXPECT_NEAR(g.mean_distance, c.mean_distance, 1e-4 * c.mean_distance);
    EXPECT_NEAR(g.semivariance, c.semivariance, 1e-3 * c.semivariance);
  }
  // The raw coordinates, narrowed as they are, would not do: the kernel's
  // cancellation at 10^6 is far above the tolerances used here.
  accelerator::BackendSelection selection = fake.selection();
  // The squares are near 10^12, where floats lie 65536 apart, so little of the true squared
  // distance survives the subtraction.
  auto raw = accelerator::run_pairwise_squared_distances(
      selection, {{float(obs[0].x), float(obs[0].y)}}, {{float(obs[1].x), float(obs[1].y)}});
  ASSERT_TRUE(raw);
  const double dx = obs[0].x - obs[1].x, dy = obs[0].y - obs[1].y;
  // The kernel returns squared distances, hence the root before comparing.
  EXPECT_GT(std::fabs(std::sqrt((*raw)[0][0]) - std::hypot(dx, dy)), 0.01);
}

TEST(KrigingAccelerated, DeviceFailuresKeepTheirText) {
  venlora::testing::FakeDevice fake;
  fake.state->fail = true;
  // 130^2 = 16900 is past the matrix switch, so even two targets reach the failing device.
  const auto obs = field(130, 5);
  const auto config = config_with(3.0, 0.01);
  EXPECT_EQ(error_text(ordinary_kriging_predict_many(obs, targets_near(obs, 2, 0.1), config, "webgpu")),
            "invalid input: fake device lost");
  EXPECT_EQ(error_text(ordinary_kriging_leave_one_out(obs, config, "webgpu")), "invalid input: fake device lost");
  EXPECT_EQ(error_text(empirical_variogram(obs, 5, std::nullopt, 0.0, 1.0, "webgpu")),
            "invalid input: fake device lost");
  // Below the switch nothing is dispatched, so nothing fails.
  EXPECT_TRUE(empirical_variogram(field(127, 5), 5, std::nullopt, 0.0, 1.0, "webgpu"));
}

}  // namespace
}  // namespace venlora::geostats::kriging
