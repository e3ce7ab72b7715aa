/*
 * Checks how a backend name becomes a selection, and how a workload's size then decides whether
 * that selection keeps its accelerator. The device fixtures are not passed to the name lookup, so
 * each must be in scope before the lookup runs. Asking for "auto" falls back to the CPU, whereas
 * naming an accelerator that is absent is an error.
 */
#include <gtest/gtest.h>

#include "fake_device.hpp"
#include "geo_st/graph/backend.hpp"

using namespace venlora::geo_st;
using venlora::testing::FakeDevice;
using venlora::testing::NoDevices;

namespace {
constexpr AcceleratorOperation kOps[] = {AcceleratorOperation::CsrDiffusion, AcceleratorOperation::Affine};
}

TEST(BackendArgument, CpuAutoAndRefusals) {
  NoDevices none;
  auto absent = from_backend_argument(std::nullopt, kOps);
  ASSERT_TRUE(absent.has_value());
  EXPECT_EQ(absent->requested, "cpu");
  EXPECT_EQ(absent->selected, "cpu");
  EXPECT_EQ(absent->available, std::vector<std::string>{"cpu"});
  // The name is matched without regard to case, and the stored request is the lower-case form, so
  // "CPU" equals the default taken for no argument.
  EXPECT_EQ(*from_backend_argument("CPU", kOps), *absent);
  // "auto" without an accelerator that serves the set runs on the CPU.
  EXPECT_EQ(from_backend_argument("Auto", kOps)->selected, "cpu");
  auto metal = from_backend_argument("metal", kOps);
  ASSERT_FALSE(metal.has_value());
  EXPECT_TRUE(metal.error().is_invalid_backend());
  EXPECT_TRUE(metal.error().message().starts_with("invalid compute backend: "));
  EXPECT_FALSE(from_backend_argument("tpu", kOps).has_value());
}

TEST(BackendArgument, AutoTakesAnAcceleratorThatServesTheSet) {
  FakeDevice device;
  auto a = from_backend_argument("AUTO", kOps);
  ASSERT_TRUE(a.has_value());
  // The request stays "auto" beside the resolved device, so a caller can still tell a choice from
  // a demand.
  EXPECT_EQ(a->requested, "auto");
  EXPECT_EQ(a->selected, "webgpu");
  auto w = from_backend_argument("webgpu", kOps);
  ASSERT_TRUE(w.has_value());
  EXPECT_EQ(w->selected, "webgpu");
}

TEST(ExecutionBackend, SmallAffineWorkloadsRunOnTheCpu) {
  FakeDevice device;
  const auto sel = device.selection();
  // The product of the two sizes decides, and the bound is inclusive: 128 x 128 = 16384 stays on
  // the device, while 127 x 128 = 16256 moves to the CPU.
  EXPECT_EQ(choose_execution_backend(sel, 128, 128)->selected, "webgpu");
  EXPECT_EQ(choose_execution_backend(sel, 127, 128)->selected, "cpu");
  EXPECT_EQ(choose_execution_backend(sel, UINT64_MAX, 2)->selected, "webgpu");
  EXPECT_EQ(choose_execution_backend(sel, 8192, 2)->selected, "webgpu");
  EXPECT_EQ(choose_execution_backend(sel, 8191, 2)->selected, "cpu");
  ComputeBackendSelection cpu{"cpu", "cpu", {"cpu"}};
  // A CPU selection comes back unchanged however large the work; a million is well past the bound.
  EXPECT_EQ(*choose_execution_backend(cpu, 1000, 1000), cpu);
}
