/*
 * Checks that semivariograms, neighbour lists, Gaussian process models and variogram searches
 * agree with the CPU when their heavy work goes to a compute device. A test with a FakeDevice runs
 * the same input on both backends and reads dense_calls, which keeps counting through the test, so
 * each expected value depends on the calls before it and inserting one shifts the rest. The fail
 * flag is set near the end, since from then on device work returns an error instead of falling
 * back to the CPU.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "geostats/common/accelerated_rows.hpp"
#include "geostats/gp/nngp.hpp"
#include "geostats/neighbors/deterministic.hpp"
#include "geostats/variogram/semivariogram.hpp"
#include "geostats/variogram/wls_fit.hpp"
#include "fake_device.hpp"
#include "geostats_test_util.hpp"

namespace gs = venlora::geostats;
using gs::Point;
using gs::testing::error_text;
using venlora::testing::FakeDevice;

namespace {

auto semivariogram(const std::vector<Point>& p, const std::vector<double>& z, std::optional<std::string_view> backend) {
  return gs::empirical_semivariogram(p, z, 10, 80.0, 0.0, 1.0, backend);
}

}  // namespace

TEST(AcceleratedPaths, SemivariogramFromTheThresholdOnAndAwayFromTheOrigin) {
  FakeDevice fake;
  auto small_p = gs::testing::random_points(127, 1);
  auto small_z = gs::testing::random_values(127, 2);
  ASSERT_TRUE(semivariogram(small_p, small_z, "webgpu").has_value());
  EXPECT_EQ(fake.state->dense_calls, 0);
  ASSERT_TRUE(semivariogram(small_p, small_z, std::nullopt).has_value());
  EXPECT_EQ(fake.state->dense_calls, 0);

  // Projected coordinates near 10^6 and elevations near 1000 that differ by
  // about 1: single precision only works on the data's own spread.
  const auto p = gs::testing::random_points(400, 3, 100.0, 1.0e6);
  const auto z = gs::testing::random_values(400, 4, 1.0, 1000.0);
  auto gpu = semivariogram(p, z, "webgpu");
  // One successful semivariogram costs two dense calls. The failing run below raises the counter
  // only from 2 to 3, so it stops at its first.
  EXPECT_EQ(fake.state->dense_calls, 2);
  auto cpu = semivariogram(p, z, "cpu");
  ASSERT_TRUE(gpu.has_value()) << error_text(gpu);
  ASSERT_EQ(gpu->size(), cpu->size());
  for (std::size_t b = 0; b < cpu->size(); ++b) {
    EXPECT_EQ((*gpu)[b].lag_start, (*cpu)[b].lag_start);
    // Single precision can move a pair across a bin edge, so counts may differ by 1 % and
    // semivariances by 0.1 %. A bin that is empty on the CPU makes the allowance zero, so the
    // device must find it empty too.
    EXPECT_NEAR(double((*gpu)[b].pair_count), double((*cpu)[b].pair_count), 0.01 * (*cpu)[b].pair_count);
    EXPECT_NEAR((*gpu)[b].semivariance, (*cpu)[b].semivariance, 1e-3 * (*cpu)[b].semivariance);
  }
  fake.state->fail = true;
  EXPECT_EQ(error_text(semivariogram(p, z, "webgpu")), "invalid input: fake device lost");
  EXPECT_EQ(fake.state->dense_calls, 3);
}

TEST(AcceleratedPaths, NeighboursRankNearTiesInDouble) {
  FakeDevice fake;
  // Two candidates 1e-9 apart: distinct in double, equal in single precision,
  // so the device's distances cannot order them and double does.
  std::vector<Point> coords{{1.0 + 1e-9, 0.0}, {1.0, 0.0}};
  // The filler sits on four corners about 1414 from the target and cannot enter the two nearest.
  // It brings the total to 2 + 16382 = 16384 points, and one point fewer already stays on the CPU.
  for (int i = 0; i < 16382; ++i) coords.push_back({i % 2 ? 1000.0 : -1000.0, i % 4 < 2 ? 1000.0 : -1000.0});
  const std::vector<Point> target{{0.0, 0.0}};
  using Lists = std::vector<std::vector<std::uint64_t>>;
  // Index 1 is nearer by 1e-9. A ranking that saw a tie and took index order would give {0, 1}.
  EXPECT_EQ(*gs::deterministic_neighbors(coords, target, 2, "cpu"), (Lists{{1, 0}}));
  EXPECT_EQ(fake.state->dense_calls, 0);
  EXPECT_EQ(*gs::deterministic_neighbors(coords, target, 2, "webgpu"), (Lists{{1, 0}}));
  EXPECT_EQ(fake.state->dense_calls, 1);
  // Below the threshold the CPU ranks them.
  coords.pop_back();
  EXPECT_EQ(*gs::deterministic_neighbors(coords, target, 2, "webgpu"), (Lists{{1, 0}}));
  EXPECT_EQ(fake.state->dense_calls, 1);

  // Far from the origin the lists are the CPU's.
  const auto ref = gs::testing::random_points(500, 5, 50.0, 2.0e6);
  const auto targets = gs::testing::random_points(100, 6, 50.0, 2.0e6);
  const auto on_cpu = *gs::deterministic_neighbors(ref, targets, 5, "cpu");
  const auto on_gpu = *gs::deterministic_neighbors(ref, targets, 5, "webgpu");
  EXPECT_EQ(on_gpu, on_cpu);
  fake.state->fail = true;
  EXPECT_EQ(error_text(gs::deterministic_neighbors(ref, targets, 5, "webgpu")), "invalid input: fake device lost");
}

TEST(AcceleratedPaths, RegressorDuplicateCheckAndPredictions) {
  FakeDevice fake;
  gs::NearestNeighborGpConfig c;
  c.range = 20.0;
  c.duplicate_tolerance = 5.001;
  c.anisotropy_angle_degrees = 30.0;
  c.anisotropy_scaling = 2.0;
  auto x = gs::testing::random_points(130, 7, 1000.0, 1.0e6);
  // Rows 50 and 90 differ by (3, 4), a distance of 5 and so within the tolerance of 5.001.
  x[50] = {1.0e6 + 500.0, 1.0e6 + 500.0};
  x[90] = {1.0e6 + 503.0, 1.0e6 + 504.0};
  std::vector<double> y(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) y[i] = std::sin(x[i].x / 100.0);
  auto gpu = *gs::NearestNeighborGp::create(c, "webgpu");
  auto cpu = *gs::NearestNeighborGp::create(c, "cpu");
  const std::string dup = "invalid input: duplicate coordinates at rows 50 and 90; jitter or aggregate duplicates before fitting";
  EXPECT_EQ(error_text<void>(cpu.fit(x, y)), dup);
  EXPECT_EQ(error_text<void>(gpu.fit(x, y)), dup);
  EXPECT_EQ(fake.state->dense_calls, 1);
  // The offset is now (3, 4.01), about 5.008 long, and is accepted. The tolerance applies to plain
  // coordinates: after the 30 degree rotation and the scaling by 2 the pair would be about 4.71
  // apart and still be refused.
  x[90] = {1.0e6 + 503.0, 1.0e6 + 504.01};
  ASSERT_TRUE(gpu.fit(x, y).has_value());
  ASSERT_TRUE(cpu.fit(x, y).has_value());
  EXPECT_EQ(fake.state->dense_calls, 2);

  const auto queries = gs::testing::random_points(130, 8, 1000.0, 1.0e6);
  const auto pg = *gpu.predict(queries);
  EXPECT_EQ(fake.state->dense_calls, 3);
  const auto pc = *cpu.predict(queries);
  std::size_t same = 0;
  // Up to 10 of the 130 lists may differ between the backends. Means are compared only where the
  // lists agree, because other neighbours give another local system.
  for (std::size_t i = 0; i < queries.size(); ++i)
    if (pg[i].neighbors == pc[i].neighbors) {
      ++same;
      EXPECT_EQ(pg[i].mean, pc[i].mean);  // the local model itself is in double precision
    }
  EXPECT_GE(same, 120u);
  // Fewer queries than the threshold, or a tree, keep predictions on the CPU.
  ASSERT_TRUE(gpu.predict(std::vector<Point>(queries.begin(), queries.begin() + 100)).has_value());
  EXPECT_EQ(fake.state->dense_calls, 3);
  // 120 training points exceed a threshold of 10, so this fit builds a tree and the 130 queries
  // stay off the device.
  c.brute_force_threshold = 10;
  auto with_tree = *gs::NearestNeighborGp::create(c, "webgpu");
  ASSERT_TRUE(with_tree.fit(std::vector<Point>(x.begin(), x.begin() + 120), std::vector<double>(y.begin(), y.begin() + 120)).has_value());
  ASSERT_TRUE(with_tree.predict(queries).has_value());
  EXPECT_EQ(fake.state->dense_calls, 3);

  fake.state->fail = true;
  EXPECT_EQ(error_text(gpu.predict(queries)), "invalid input: fake device lost");
  // The device is still failing, yet the coordinate error comes back: queries are validated before
  // device work starts.
  EXPECT_EQ(error_text(gpu.predict(std::vector<Point>(200, {NAN, 0.0}))), "invalid input: prediction coordinates must be finite");
  // The failed fit keeps the model.
  EXPECT_EQ(error_text<void>(gpu.fit(x, y)), "invalid input: fake device lost");
  EXPECT_TRUE(gpu.fitted);
}

TEST(AcceleratedPaths, VariogramFitOnTheDenseLayer) {
  FakeDevice fake;
  gs::NearestNeighborGpConfig model;
  model.range = 3.0;
  model.sill = 2.0;
  model.nugget = 0.25;
  // The bins lie exactly on the curve with range 3, sill 2 and nugget 0.25. The grids below
  // contain all three values, so the CPU search can reach an error of exactly zero.
  std::vector<gs::VariogramBin> bins;
  for (int b = 0; b < 12; ++b)
    bins.push_back({double(b), b + 1.0, b + 0.5, gs::semivariance_at_distance(model, b + 0.5), std::uint64_t(5 + b)});
  const std::vector<gs::CovarianceKernel> kernels{*gs::parse_covariance_kernel("rbf"), *gs::parse_covariance_kernel("exp")};
  const std::vector<double> ranges{0.5, 1, 1.5, 2, 2.5, 3, 3.5, 4};
  const std::vector<double> sills{0.5, 1, 1.5, 2, 2.5, 3, 3.5, 4};
  const std::vector<double> nuggets{0, 0.05, 0.1, 0.15, 0.2, 0.25, 0.3, 0.35};  // W = 2 * 12 * 1024
  auto on_dense = gs::fit_variogram_wls(bins, kernels, ranges, sills, nuggets, std::nullopt);
  EXPECT_EQ(fake.state->dense_calls, 1);
  auto on_cpu = gs::fit_variogram_wls(bins, kernels, ranges, sills, nuggets, "cpu");
  ASSERT_TRUE(on_dense.has_value()) << error_text(on_dense);
  EXPECT_EQ(on_dense->kernel.name(), "exponential");
  EXPECT_EQ(on_dense->range, on_cpu->range);
  EXPECT_EQ(on_dense->sill, on_cpu->sill);
  EXPECT_EQ(on_dense->nugget, on_cpu->nugget);
  EXPECT_EQ(on_cpu->weighted_sse, 0.0);
  EXPECT_LT(on_dense->weighted_sse, 1e-9);
  // One nugget fewer: W = 2 * 12 * 896 is still large; one range: not.
  ASSERT_TRUE(gs::fit_variogram_wls(bins, kernels, std::vector<double>{3.0}, sills, nuggets, "webgpu").has_value());
  // With one range W falls to 2 * 12 * 128 = 3072, and the count stays at 1 although webgpu is
  // named.
  EXPECT_EQ(fake.state->dense_calls, 1);
  fake.state->fail = true;
  EXPECT_EQ(error_text(gs::fit_variogram_wls(bins, kernels, ranges, sills, nuggets, "webgpu")),
            "invalid input: fake device lost");
}

TEST(AcceleratedPaths, MatricesBeyondMemoryAreRefused) {
  EXPECT_EQ(error_text<void>(gs::check_matrix_allocation(10000000, 10000000, 4, "pairwise distance matrix")),
            "invalid input: pairwise distance matrix of 10000000 by 10000000 entries cannot be allocated");
  // (2^64 - 1) squared wraps to 1 in 64-bit arithmetic, so an unchecked product would look like a
  // matrix of one entry and be allowed.
  EXPECT_FALSE(gs::check_matrix_allocation(~0ull, ~0ull, 4, "x").has_value());
  EXPECT_TRUE(gs::check_matrix_allocation(1000, 1000, 4, "x").has_value());
}
