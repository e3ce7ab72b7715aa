#include "fake_device.hpp"
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "accelerator/routing/level.hpp"
#include "accelerator/routing/workload.hpp"

namespace va = venlora::accelerator;

TEST(WorkloadDecision, ThresholdAndFallbackReason) {
  va::BackendSelection cpu{"auto", "cpu", {"cpu"}};
  auto tiny = va::WorkloadDecision::make(cpu, va::AcceleratorOperation::Dense, 3, 16384);
  EXPECT_EQ(tiny.executed, "cpu");
  EXPECT_FALSE(tiny.accelerated);
  EXPECT_FALSE(tiny.fallback_reason);
  EXPECT_EQ(tiny.operation, "dense");
  va::BackendSelection gpu{"webgpu", "webgpu", {"cpu", "webgpu"}};
  auto below = va::WorkloadDecision::make(gpu, va::AcceleratorOperation::CsrRowSoftmax, 16383, 16384);
  EXPECT_EQ(below.executed, "cpu");
  EXPECT_FALSE(below.accelerated);
  EXPECT_EQ(*below.fallback_reason, "workload size 16383 is below the accelerated dispatch threshold 16384");
  auto at = va::WorkloadDecision::make(gpu, va::AcceleratorOperation::CsrRowSoftmax, 16384, 16384);
  EXPECT_EQ(at.executed, "webgpu");
  EXPECT_TRUE(at.accelerated);
  EXPECT_TRUE(va::WorkloadDecision::make(gpu, va::AcceleratorOperation::Dense, 0, 0).accelerated);
}

TEST(DispatchProbe, CpuChecksumsAndResolution) {
  const venlora::testing::NoDevices no_devices;
  auto zero = va::run_dispatch_probe("cpu", 0);
  ASSERT_TRUE(zero);
  EXPECT_EQ(zero->len, 1u);
  EXPECT_EQ(zero->checksum, 0.0);
  EXPECT_EQ(zero->expected_checksum, 0.0);
  auto r = va::run_dispatch_probe(std::nullopt, 4096);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->checksum, 16773120.0);
  EXPECT_EQ(r->expected_checksum, 16773120.0);
  EXPECT_EQ(r->operation, "vector_add_f32");
  EXPECT_FALSE(r->accelerated);
  EXPECT_EQ(va::run_dispatch_probe("cuda", 8).error().message,
            "requested compute backend cuda is not available in this build; available backends: cpu");
}

TEST(LevelAgainstSpread, MedianDistanceWithTheLargestWhereMostSitOnTheCentre) {
  // Distances 1, 2, 3, 1000: the upper middle one, whatever the hot value.
  const std::vector<double> hot{9.0, 12.0, 7.0, 1010.0};
  EXPECT_EQ(va::spread_about(hot, 10.0), 3.0);
  // Three of five on the centre: the median distance is 0, the largest stands in.
  const std::vector<double> counts{5.0, 5.0, 5.0, 4.0, 6.0};
  EXPECT_EQ(va::spread_about(counts, 5.0), 1.0);
  EXPECT_FALSE(va::is_level_against_spread(counts, 5.0));
  // A constant has no spread: any centre but zero is a level.
  const std::vector<double> constant(3, 0.25);
  EXPECT_EQ(va::spread_about(constant, 0.25), 0.0);
  EXPECT_TRUE(va::is_level_against_spread(constant, 0.25));
  EXPECT_FALSE(va::is_level_against_spread(std::vector<double>(3, 0.0), 0.0));
  // One value far from the rest leaves a level of 1e7 a level.
  std::vector<double> field(101, 1e7);
  for (std::size_t i = 0; i < field.size(); ++i) field[i] += static_cast<double>(i % 3) - 1.0;
  field[0] += 1e6;
  EXPECT_TRUE(va::is_level_against_spread(field, 1e7));
  // The ratio is strict: 2^16 times the spread is not yet a level.
  EXPECT_FALSE(va::is_level_against_spread(std::vector<double>{65535.0, 65537.0}, 65536.0));
  EXPECT_TRUE(va::is_level_against_spread(std::vector<double>{65535.5, 65536.5}, 65536.0));
  // A NaN centre is never a level; an empty set has no spread.
  EXPECT_FALSE(va::is_level_against_spread(hot, std::numeric_limits<double>::quiet_NaN()));
  EXPECT_EQ(va::spread_about(std::vector<double>{}, 1.0), 0.0);
}

TEST(LevelCost, DifferencesLinearProductsSquaredAgainstTheBound) {
  using va::NarrowedUse;
  // Spread 1 about 100: a difference pays 100 units, a product 10^4.
  const std::vector<double> hundred{99.0, 100.0, 101.0};
  EXPECT_EQ(va::level_cost(hundred, 100.0, NarrowedUse::difference), 100.0);
  EXPECT_EQ(va::level_cost(hundred, 100.0, NarrowedUse::product), 10000.0);
  // The bound is strict on both sides of 16 units.
  const std::vector<double> sixteen{15.0, 16.0, 17.0};
  EXPECT_FALSE(va::level_costs_precision(sixteen, 16.0, NarrowedUse::difference));
  EXPECT_TRUE(va::level_costs_precision(sixteen, 16.0, NarrowedUse::product));
  const std::vector<double> four{3.0, 4.0, 5.0};
  EXPECT_FALSE(va::level_costs_precision(four, 4.0, NarrowedUse::product));
  const std::vector<double> past_four{3.5, 4.5, 5.5};
  EXPECT_TRUE(va::level_costs_precision(past_four, 4.5, NarrowedUse::product));
  // Values about zero, a zero reference, a constant and values with a NaN.
  const std::vector<double> standard{-1.0, -0.5, 0.25, 0.5, 1.0};
  EXPECT_EQ(va::narrowing_level(standard, NarrowedUse::product), 0.0);
  EXPECT_EQ(va::level_cost(hundred, 0.0, NarrowedUse::product), 0.0);
  EXPECT_EQ(va::level_cost(hundred, -0.0, NarrowedUse::product), 0.0);
  EXPECT_TRUE(std::isinf(va::level_cost(std::vector<double>(4, 3.0), 3.0, NarrowedUse::difference)));
  const std::vector<double> with_nan{1e6, std::numeric_limits<double>::quiet_NaN(), 1e6 + 1.0};
  EXPECT_EQ(va::narrowing_level(with_nan, NarrowedUse::product), 0.0);
  // The level is the mean, in double, at any size and sign.
  EXPECT_EQ(va::narrowing_level(std::vector<double>{-1e9 - 1.0, -1e9, -1e9 + 1.0}, NarrowedUse::difference), -1e9);
  EXPECT_EQ(va::mean_in_double(std::vector<double>{1.5e308, 1.5e308}), 1.5e308);
  EXPECT_EQ(va::mean_in_double(std::vector<double>{}), 0.0);
}
