// The WebGPU device layer on the machine's adapter: buffers, programs,
// captured device errors, the limits and the choice of "auto".
#include <array>
#include <bit>
#include <cmath>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "accelerator/routing/backend.hpp"
#include "accelerator/webgpu_backend/kernels.hpp"
#include "accelerator/webgpu_backend/program.hpp"

namespace venlora::accelerator::webgpu {
namespace {

// Each output word becomes 7 plus the first word of each input. With empty inputs the result is 7
// only if those words read as zero, and a word that no invocation reached keeps its starting
// value. The arrayLength guard is needed because a workgroup always runs 64 invocations, even for
// an output of 4 words.
constexpr std::string_view kMarkFirst = R"(
@group(0) @binding(0) var<storage, read_write> output: array<u32>;
@group(0) @binding(1) var<storage, read> a: array<u32>;
@group(0) @binding(2) var<storage, read> b: array<u32>;
@group(0) @binding(3) var<storage, read> c: array<u32>;
@compute @workgroup_size(64)
fn main(@builtin(global_invocation_id) gid: vec3<u32>) {
  if (gid.x < arrayLength(&output)) {
    output[gid.x] = 7u + a[0] + b[0] + c[0];
  }
}
)";

// The values are filled only when recording succeeded and the read-back worked; otherwise they
// stay empty, so check recorded first.
struct ProgramRun {
  AccelResult<void> recorded;
  std::vector<float> values;
};

// Runs a program with one output and three empty inputs on the shared device and returns its error
// instead of failing the test, since some callers expect the rejection. The outputs argument
// counts 32-bit words. They come back typed as floats, so a caller that wrote integers must
// compare bit patterns.
ProgramRun run_program(std::string_view source, std::uint32_t workgroups, std::size_t outputs) {
  auto device = shared_webgpu_device();
  EXPECT_TRUE(device.has_value());
  // The output starts at zero, which lets a test tell the words the program wrote from those it
  // never reached.
  const std::vector<std::uint32_t> zeros(outputs, 0), empty;
  ProgramRun run;
  // Declared outside the block because the staged copy is collected after the recording and the
  // buffers have gone out of scope.
  PendingReadBack pending;
  {
    // Opened before the first buffer is created, and finished only after the copy is staged, so
    // that the work in between belongs to this recording and its errors come back from finish().
    Recording recording(*device);
    Buffer out = create_storage_buffer(*device, "test-out", std::span<const std::uint32_t>(zeros), kOutputUsage);
    Buffer a = create_storage_buffer(*device, "test-a", std::span<const std::uint32_t>(empty), kInputUsage);
    Buffer b = create_storage_buffer(*device, "test-b", std::span<const std::uint32_t>(empty), kInputUsage);
    Buffer c = create_storage_buffer(*device, "test-c", std::span<const std::uint32_t>(empty), kInputUsage);
    EXPECT_EQ(wgpuBufferGetSize(a.get()), 4u);  // an empty slice still makes a 4-byte buffer
    // The position in the array matches the @binding number in the shader, and the flag matches
    // its access mode: false for the read_write output, true for the read-only inputs.
    const std::array<WebGpuBinding, 4> bindings{{{out.get(), false}, {a.get(), true}, {b.get(), true}, {c.get(), true}}};
    run_webgpu_program(*device, "test-program", source, bindings, workgroups);
    pending = stage_read_back(*device, out, 4 * outputs);
    run.recorded = recording.finish();
  }
  // After a rejected program there is no result worth mapping, so the read-back is attempted only
  // on success.
  if (run.recorded) {
    auto values = finish_read_back(*device, pending);
    EXPECT_TRUE(values.has_value());
    if (values) run.values = *values;
  }
  return run;
}

// Keep this ahead of the other device tests here: once a device exists, the four threads no longer
// compete to create it.
TEST(WebGpuDevice, OneSharedDeviceForConcurrentFirstCallers) {
  std::array<WGPUDevice, 4> seen{};
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i)
    threads.emplace_back([&, i] {
      auto d = shared_webgpu_device();
      // Each thread writes its own slot and the slots are read after the joins, so no lock is
      // needed.
      seen[i] = d ? d->device.get() : nullptr;
    });
  for (auto& t : threads) t.join();
  // Comparing the handles with each other is not enough, since four failed calls would give four
  // equal null pointers.
  ASSERT_NE(seen[0], nullptr) << "no WebGPU adapter on this machine";
  for (auto d : seen) EXPECT_EQ(d, seen[0]);
  EXPECT_TRUE(webgpu_available());
  const auto available = available_backends();
  ASSERT_GE(available.size(), 2u);
  EXPECT_EQ(available[1], "webgpu");
}

TEST(WebGpuProgram, ZeroWorkgroupsDispatchOneAndEmptySlicesReadZero) {
  // The output is 6 words longer than one workgroup covers, so words 64 to 69 must still be zero.
  // That shows a count of 0 was raised to exactly one group and not to more.
  const ProgramRun run = run_program(kMarkFirst, 0, 70);
  ASSERT_TRUE(run.recorded.has_value()) << run.recorded.error().message;
  ASSERT_EQ(run.values.size(), 70u);
  // One workgroup of 64 covers the first 64 words only.
  for (std::size_t i = 0; i < 70; ++i) EXPECT_EQ(std::bit_cast<std::uint32_t>(run.values[i]), i < 64 ? 7u : 0u) << i;
}

TEST(WebGpuProgram, DeviceErrorsBecomeTheOperationsError) {
  struct Case {
    std::string_view source;
    std::uint32_t workgroups;
  };
  // A program that does not compile, and a dispatch past the per-dimension
  // limit: both would abort the process without the error scopes.
  for (const Case c : {Case{"fn main( {", 1}, Case{kMarkFirst, 70000}}) {
    const ProgramRun run = run_program(c.source, c.workgroups, 4);
    ASSERT_FALSE(run.recorded.has_value());
    // Only the prefix is compared; the text after it is left open and printed when the check
    // fails.
    EXPECT_TRUE(run.recorded.error().message.starts_with("WebGPU device rejected the kernel: ")) << run.recorded.error().message;
  }
  // The device still works afterwards.
  EXPECT_TRUE(run_program(kMarkFirst, 1, 4).recorded.has_value());
}

constexpr std::string_view kScaleAndShift = R"(
@group(0) @binding(0) var<storage, read_write> output: array<f32>;
@group(0) @binding(1) var<storage, read> a: array<f32>;
@group(0) @binding(2) var<storage, read> b: array<f32>;
@compute @workgroup_size(64)
fn main(@builtin(global_invocation_id) gid: vec3<u32>) {
  if (gid.x < arrayLength(&output)) {
    output[gid.x] = 2.0 * a[gid.x] + b[0];
  }
}
)";

// Computes 2 * a + shift on the device. Recording, buffers and pending copy are all local to the
// call, which lets several threads run it at once on the one shared device.
std::vector<float> scale_and_shift(std::span<const float> a, float shift) {
  auto device = shared_webgpu_device();
  EXPECT_TRUE(device.has_value());
  const std::vector<float> zeros(a.size(), 0.0f), b{shift};
  PendingReadBack pending;
  {
    Recording recording(*device);
    Buffer out = create_storage_buffer(*device, "test-out", std::span<const float>(zeros), kOutputUsage);
    Buffer in = create_storage_buffer(*device, "test-a", a, kInputUsage);
    Buffer bias = create_storage_buffer(*device, "test-b", std::span<const float>(b), kInputUsage);
    const std::array<WebGpuBinding, 3> bindings{{{out.get(), false}, {in.get(), true}, {bias.get(), true}}};
    // The group count has to cover the whole input: 253 elements need 4 groups of 64, and with 3
    // the last 61 would stay zero.
    run_webgpu_program(*device, "test-scale", kScaleAndShift, bindings, workgroups_for(a.size(), 64));
    pending = stage_read_back(*device, out, 4 * a.size());
    EXPECT_TRUE(recording.finish().has_value());
  }
  auto values = finish_read_back(*device, pending);
  EXPECT_TRUE(values.has_value());
  // A failed read-back yields an empty vector, which the callers notice as a wrong size or
  // content.
  return values ? *values : std::vector<float>{};
}

TEST(WebGpuProgram, AProgramUsedAgainReadsEachCallsOwnBuffers) {
  // The program is compiled once and kept; every call still binds its own
  // buffers and dispatches its own workgroups, from threads at once too.
  std::vector<std::thread> threads;
  // A std::array<bool> gives each thread a separate object to write. A std::vector<bool> packs its
  // flags into shared words, and writing neighbouring flags from different threads would be a data
  // race.
  std::array<bool, 6> right{};
  for (std::size_t t = 0; t < right.size(); ++t)
    threads.emplace_back([&, t] {
      // The lengths run from 3 to 253 in steps of 50 and need 1, 1, 2, 3, 4 and 4 workgroups, so a
      // group count kept from another call would leave some results unwritten.
      const std::size_t n = 3 + 50 * t;
      std::vector<float> a(n);
      // Small multiples of 0.25 are exact in float, and so are their doubles and the shifted sums,
      // which is why the results can be compared with ==.
      for (std::size_t i = 0; i < n; ++i) a[i] = static_cast<float>(i) + 0.25f * static_cast<float>(t);
      const std::vector<float> got = scale_and_shift(a, -static_cast<float>(t));
      // The size is checked first because an empty result must not be indexed below.
      bool all = got.size() == n;
      for (std::size_t i = 0; all && i < n; ++i) all = got[i] == 2.0f * a[i] - static_cast<float>(t);
      right[t] = all;
    });
  for (auto& t : threads) t.join();
  for (std::size_t t = 0; t < right.size(); ++t) EXPECT_TRUE(right[t]) << t;
  // A program the device rejected is not kept: it is rejected again, and the
  // kept one still serves.
  for (int round = 0; round < 2; ++round) {
    const ProgramRun run = run_program("fn main( {", 1, 4);
    ASSERT_FALSE(run.recorded.has_value()) << round;
  }
  const std::vector<float> a{1.0f, 2.0f};
  EXPECT_EQ(scale_and_shift(a, 0.5f), (std::vector<float>{2.5f, 4.5f}));
}

TEST(WebGpuLimits, BuffersAndDispatchesBeyondTheDefaultsAreRefused) {
  struct Case {
    std::vector<std::uint64_t> elements;
    std::uint64_t x, y;
    std::string message;
  };
  // The limit of 134217728 bytes is exactly 33554432 elements of 4 bytes, so one more is refused.
  // For 2^62 elements the byte count is 2^64, which wraps to 0 in 64 bits; the check must refuse
  // it all the same. The two dispatch sizes are judged separately, so 65535 by 65535 passes.
  const std::vector<Case> cases = {
      {{33554432}, 1, 1, ""},
      {{33554433}, 1, 1, "WebGPU buffer of 33554433 elements exceeds the device limit of 134217728 bytes per storage binding"},
      {{std::uint64_t{1} << 62}, 1, 1, "WebGPU buffer of 4611686018427387904 elements exceeds the device limit of 134217728 bytes per storage binding"},
      {{4}, 65535, 65535, ""},
      {{4}, 65536, 1, "WebGPU dispatch of 65536 workgroups exceeds the device limit of 65535 per dimension"},
      {{4}, 1, 65536, "WebGPU dispatch of 65536 workgroups exceeds the device limit of 65535 per dimension"},
  };
  for (const auto& c : cases) {
    auto r = check_webgpu_limits(c.elements, c.x, c.y);
    EXPECT_EQ(r.has_value() ? std::string() : r.error().message, c.message);
  }
}

TEST(WebGpuAuto, OnlyAHardwareAdapterTakesAutomaticWork) {
  ASSERT_TRUE(webgpu_available());
  // The first case below rests on this: with no override the adapter's real kind counts, and a Cpu
  // adapter leaves automatic work on the CPU.
  EXPECT_EQ(shared_webgpu_adapter()->kind, AdapterKind::Cpu);
  struct Case {
    std::optional<AdapterKind> kind;
    std::string selected;
  };
  for (const auto& c : {Case{std::nullopt, "cpu"}, Case{AdapterKind::DiscreteGpu, "webgpu"},
                        Case{AdapterKind::IntegratedGpu, "webgpu"}, Case{AdapterKind::Unknown, "cpu"}}) {
    override_webgpu_adapter_kind_for_testing(c.kind);
    EXPECT_EQ(select_backend_for_operation(std::nullopt, AcceleratorOperation::Dense)->selected, c.selected);
    EXPECT_EQ(resolve_backend("auto")->selected, c.selected);
    // A backend asked for by name is taken whatever the adapter kind; the kind only steers
    // automatic choice.
    EXPECT_EQ(select_backend_for_operation("webgpu", AcceleratorOperation::Dense)->selected, "webgpu");
  }
  // The override outlives the loop, whose last round set Unknown, so it is cleared before other
  // tests choose a backend.
  override_webgpu_adapter_kind_for_testing(std::nullopt);
}

TEST(WebGpuKernels, HandComputedSteps) {
  // One row, one unit, one input, one epoch: b2, then w2, b1 and W1.
  std::vector<float> p{0.5f, 0.1f, -0.3f, 0.2f};
  ASSERT_TRUE(webgpu_tanh_mlp_training({{2.0f}}, std::vector<float>{1.0f}, 1, 1, 0.1f, p).has_value());
  // The activation is tanh(1.1), about 0.8005, and the prediction 0.2 - 0.3 * 0.8005 = -0.0401.
  // Its distance from the target 1, doubled, gives a gradient of about -2.0803.
  const float a = std::tanh(0.1f + 0.5f * 2.0f), eg = 2.0f * ((0.2f + a * -0.3f) - 1.0f);
  // Uses the output weight from before the step, -0.3. A kernel that updated that weight first and
  // then propagated back would miss the expected values of p[1] and p[0].
  const float g = eg * -0.3f * (1.0f - a * a);
  EXPECT_NEAR(p[3], 0.2f - 0.1f * eg, 1e-6);
  EXPECT_NEAR(p[2], -0.3f - 0.1f * eg * a, 1e-6);
  EXPECT_NEAR(p[1], 0.1f - 0.1f * g, 1e-6);
  EXPECT_NEAR(p[0], 0.5f - 0.1f * g * 2.0f, 1e-6);
  // N = 2, C = 1, indptr (0, 0, 1), one edge 1 <- 0 of weight 2, grad (0, 3).
  const std::vector<std::uint32_t> indptr{0, 0, 1}, indices{0};
  auto back = webgpu_csr_diffusion_backward(indptr, indices, std::vector<float>{2.0f}, 1, std::vector<float>{5.0f, 9.0f},
                                            std::vector<float>{0.0f, 3.0f});
  ASSERT_TRUE(back.has_value());
  // The edge hands the gradient of row 1 back to its source: 2 * 3 = 6 for node 0. No edge leaves
  // node 1, so it gets 0. The weight's own gradient is source value times row gradient, 5 * 3 =
  // 15, and the value 9 plays no part.
  EXPECT_EQ(back->first, (std::vector<float>{6.0f, 0.0f}));
  EXPECT_EQ(back->second, (std::vector<float>{15.0f}));
  // Division clamps its divisor at 1e-12, negative divisors included.
  const std::vector<std::uint8_t> ops{0, 0, 4, 7};
  auto values = webgpu_scalar_graph(std::vector<float>{2.0f, -2.0f, 0.0f, 0.0f}, ops,
                                    std::vector<std::uint32_t>{0, 0, 0, 1}, std::vector<std::uint32_t>{0, 0, 1, 99});
  ASSERT_TRUE(values.has_value());
  EXPECT_FLOAT_EQ((*values)[2], 2.0f / 1e-12f);
  EXPECT_NEAR((*values)[3], 1e-6f, 1e-9f);
}

TEST(WebGpuReadBack, AFailedReadBackLeavesTheCallersStateWhole) {
  // The optimiser steps read back parameters and both moments (the graph
  // step its node values first); whichever read-back fails, none of the
  // caller's arrays changes.
  const std::vector<float> p0{0.5f, -1.0f}, m0{0.1f, -0.2f}, v0{0.01f, 0.02f};
  struct State {
    std::vector<float> p, m, v;
  };
  const auto adamw = [&](State& s) {
    auto r = webgpu_adamw_step(s.p, s.m, s.v, std::vector<float>{1.0f, -2.0f}, 1, 0.1f, 0.01f);
    return r ? std::string() : r.error().message;
  };
  // Nodes: two parameters and their product, the loss.
  const auto graph_step = [&](State& s) {
    // The gradient of a product is the other factor, so the two parameters get -1 and 0.5. Both
    // are nonzero, which the final check needs, since weight decay is 0 here and could not move
    // them.
    auto r = webgpu_scalar_graph_train_step(std::vector<float>{0.0f, 0.0f, 0.0f}, std::vector<std::uint8_t>{1, 1, 3},
                                            std::vector<std::uint32_t>{0, 0, 0}, std::vector<std::uint32_t>{0, 0, 1},
                                            std::vector<std::uint32_t>{0, 1, 0}, 2, s.p, s.m, s.v, 1, 0.1f, 0.0f);
    return r ? std::string() : r.error().message;
  };
  struct Case {
    const char* kernel;
    std::function<std::string(State&)> run;
    // Which read-back of the step fails, counted from 1: up to 3 for the optimiser step, up to 4
    // for the graph step with its node values.
    std::uint32_t nth;
  };
  const Case cases[] = {{"adamw", adamw, 1},      {"adamw", adamw, 2},      {"adamw", adamw, 3},
                        {"graph", graph_step, 1}, {"graph", graph_step, 2}, {"graph", graph_step, 3},
                        {"graph", graph_step, 4}};
  for (const auto& c : cases) {
    State s{p0, m0, v0};
    fail_read_back_for_testing(c.nth);
    EXPECT_EQ(c.run(s), "failed to map WebGPU readback buffer: injected failure") << c.kernel << " " << c.nth;
    // Zero disarms the failure, so that the second run below and later tests read back normally.
    fail_read_back_for_testing(0);
    EXPECT_EQ(s.p, p0) << c.kernel << " " << c.nth;
    EXPECT_EQ(s.m, m0) << c.kernel << " " << c.nth;
    EXPECT_EQ(s.v, v0) << c.kernel << " " << c.nth;
    // Without the failure the same step moves every array.
    EXPECT_EQ(c.run(s), "") << c.kernel;
    // Compared element by element, because two vectors already differ when a single entry has
    // moved.
    for (std::size_t i = 0; i < p0.size(); ++i) {
      EXPECT_NE(s.p[i], p0[i]) << c.kernel << " " << i;
      EXPECT_NE(s.m[i], m0[i]) << c.kernel << " " << i;
      EXPECT_NE(s.v[i], v0[i]) << c.kernel << " " << i;
    }
  }
}

}  // namespace
}  // namespace venlora::accelerator::webgpu
