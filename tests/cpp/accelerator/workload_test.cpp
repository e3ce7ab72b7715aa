#include "fake_device.hpp"
#include <gtest/gtest.h>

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
