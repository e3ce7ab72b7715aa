// Scalar-graph evaluation and its training step: sequential invocations on
// the device, each over a range of at most kSoftwareRoundsPerInvocation nodes
// or parameters, run in order.
#include <algorithm>
#include <array>
#include <bit>

#include "accelerator/webgpu_backend/kernels.hpp"
#include "accelerator/webgpu_backend/program.hpp"
#include "accelerator/webgpu_backend/wgsl.hpp"

namespace venlora::accelerator::webgpu {

namespace {

// Calls run(start, end) for the consecutive ranges of at most the bound that
// cover [0, count), and once with (0, 0) when count is 0.
template <typename Run>
void for_each_range(std::uint64_t count, Run&& run) {
  std::uint64_t start = 0;
  // The test comes last so that an empty range still gets one call; with count 0, start and end
  // stay 0 and the loop ends after it.
  do {
    // The end is exclusive and becomes the next start, so ranges neither overlap nor leave gaps.
    // With a bound of B and a count of 2B + 1 they are [0, B), [B, 2B) and [2B, 2B + 1).
    const std::uint64_t end = std::min(count, start + kSoftwareRoundsPerInvocation);
    run(static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(end));
    start = end;
  } while (start < count);
}

}  // namespace

// Evaluates the graph in place in one device buffer and returns the values of its nodes. The
// ranges are dispatched in ascending index order over the same writable buffer, so what an earlier
// range stores is there for a later one. opcodes, left and right are parallel to values and need
// the same length.
AccelResult<std::vector<float>> webgpu_scalar_graph(std::span<const float> values, std::span<const std::uint8_t> opcodes,
                                                    std::span<const std::uint32_t> left,
                                                    std::span<const std::uint32_t> right) {
  auto device = VL_TRY(shared_webgpu_device());
  const std::uint64_t n = values.size();
  const std::array<std::uint64_t, 4> sizes{n, n, n, n};
  // A dispatch here is a single workgroup however large n is; a longer graph means more
  // dispatches, not wider ones.
  VL_CHECK(check_webgpu_limits(sizes, 1));
  // WGSL has no 8-bit integer type for storage buffers, so opcodes are widened to 32 bits.
  const std::vector<std::uint32_t> wide(opcodes.begin(), opcodes.end());
  PendingReadBack pending;
  {
    Recording recording(device);
    // This buffer is both input and result, so it takes the output usage, which the read-back
    // below relies on.
    Buffer bvalues = create_storage_buffer(device, "scalar-values", values, kOutputUsage);
    Buffer bops = create_storage_buffer(device, "scalar-opcodes", std::span<const std::uint32_t>(wide), kInputUsage);
    Buffer bleft = create_storage_buffer(device, "scalar-left", left, kInputUsage);
    Buffer bright = create_storage_buffer(device, "scalar-right", right, kInputUsage);
    for_each_range(n, [&](std::uint32_t start, std::uint32_t end) {
      const std::array<std::uint32_t, 3> params{static_cast<std::uint32_t>(n), start, end};
      // A range gets a parameter buffer of its own, so no dispatch depends on contents that a
      // later range would replace.
      Buffer bparams = create_storage_buffer(device, "scalar-params", std::span<const std::uint32_t>(params), kInputUsage);
      const std::array<WebGpuBinding, 5> bindings{{{bvalues.get(), false},
                                                   {bops.get(), true},
                                                   {bleft.get(), true},
                                                   {bright.get(), true},
                                                   {bparams.get(), true}}};
      run_webgpu_program(device, "webgpu-scalar-graph", wgsl::scalar_graph, bindings, 1);
    });
    pending = stage_read_back(device, bvalues, 4 * n);
    VL_CHECK(recording.finish());
  }
  return finish_read_back(device, pending);
}

// Performs one training step on the device: two phases over the nodes, then one over the
// parameters. It returns the loss node's value and overwrites parameters and both moment arrays
// with the device's results. The four graph arrays need one entry per node, the moment arrays one
// per parameter. An error on the way leaves the caller's arrays as they were.
AccelResult<float> webgpu_scalar_graph_train_step(std::span<const float> values, std::span<const std::uint8_t> opcodes,
                                                  std::span<const std::uint32_t> left,
                                                  std::span<const std::uint32_t> right,
                                                  std::span<const std::uint32_t> parameter_index, std::uint64_t loss,
                                                  std::span<float> parameters, std::span<float> first_moments,
                                                  std::span<float> second_moments, std::uint32_t step,
                                                  float learning_rate, float weight_decay) {
  auto device = VL_TRY(shared_webgpu_device());
  const std::uint64_t n = values.size(), p = parameters.size();
  // Listed in binding order: values, packed graph, parameters, first moments, second moments, node
  // gradients, parameter gradients.
  const std::array<std::uint64_t, 7> sizes{n, 4 * n, p, p, p, n, p};
  VL_CHECK(check_webgpu_limits(sizes, 1));
  std::vector<std::uint32_t> graph(4 * n);
  // Packs four arrays into one buffer, four words per node, so node 2 occupies words 8 to 11. This
  // holds the program to 8 storage buffers, WebGPU's default limit per shader stage; kept apart,
  // the arrays would bring it to 11.
  for (std::size_t i = 0; i < n; ++i) {
    graph[4 * i] = opcodes[i];
    graph[4 * i + 1] = left[i];
    graph[4 * i + 2] = right[i];
    graph[4 * i + 3] = parameter_index[i];
  }
  // Gradients start from zero in each step and are not read back, so nothing accumulates between
  // calls.
  const std::vector<float> node_zeros(n, 0.0f), parameter_zeros(p, 0.0f);
  std::array<PendingReadBack, 4> pending;
  {
    Recording recording(device);
    Buffer bvalues = create_storage_buffer(device, "sg-values", values, kOutputUsage);
    Buffer bgraph = create_storage_buffer(device, "sg-graph", std::span<const std::uint32_t>(graph), kInputUsage);
    Buffer bp = create_storage_buffer(device, "sg-p", std::span<const float>(parameters), kOutputUsage);
    Buffer bm = create_storage_buffer(device, "sg-m", std::span<const float>(first_moments), kOutputUsage);
    Buffer bv = create_storage_buffer(device, "sg-v", std::span<const float>(second_moments), kOutputUsage);
    Buffer bgrad = create_storage_buffer(device, "sg-grad", std::span<const float>(node_zeros), kOutputUsage);
    Buffer bpgrad = create_storage_buffer(device, "sg-pgrad", std::span<const float>(parameter_zeros), kOutputUsage);
    // Phases share the program and the buffers and differ in the phase number and the count they
    // are cut into ranges by.
    auto run_phase = [&](std::uint32_t phase, std::uint64_t count) {
      for_each_range(count, [&](std::uint32_t start, std::uint32_t end) {
        // The two floats travel as raw bits so that one array of 32-bit words can carry the whole
        // configuration; 1.0f, for example, is sent as 0x3F800000.
        const std::array<std::uint32_t, 9> config{static_cast<std::uint32_t>(n),
                                                  static_cast<std::uint32_t>(loss),
                                                  static_cast<std::uint32_t>(p),
                                                  step,
                                                  std::bit_cast<std::uint32_t>(learning_rate),
                                                  std::bit_cast<std::uint32_t>(weight_decay),
                                                  phase,
                                                  start,
                                                  end};
        Buffer bconfig = create_storage_buffer(device, "sg-config", std::span<const std::uint32_t>(config), kInputUsage);
        const std::array<WebGpuBinding, 8> bindings{{{bvalues.get(), false},
                                                     {bgraph.get(), true},
                                                     {bp.get(), false},
                                                     {bm.get(), false},
                                                     {bv.get(), false},
                                                     {bgrad.get(), false},
                                                     {bpgrad.get(), false},
                                                     {bconfig.get(), true}}};
        run_webgpu_program(device, "webgpu-scalar-train", wgsl::scalar_train, bindings, 1);
      });
    };
    // The order matters: the phases pass their results on through the shared buffers, and the one
    // over the parameters comes after both node phases. With no parameters it still runs once, on
    // an empty range.
    run_phase(0, n);
    run_phase(1, n);
    run_phase(2, p);
    // Four results are staged in the one recording, so they show the state after the same final
    // phase.
    pending[0] = stage_read_back(device, bvalues, 4 * n);
    pending[1] = stage_read_back(device, bp, 4 * p);
    pending[2] = stage_read_back(device, bm, 4 * p);
    pending[3] = stage_read_back(device, bv, 4 * p);
    VL_CHECK(recording.finish());
  }
  // Every read-back arrives before the caller's state changes.
  auto node_values = VL_TRY(finish_read_back(device, pending[0]));
  auto new_p = VL_TRY(finish_read_back(device, pending[1]));
  auto new_m = VL_TRY(finish_read_back(device, pending[2]));
  auto new_v = VL_TRY(finish_read_back(device, pending[3]));
  // The copies come after the last step that can fail, so the caller sees either the whole update
  // or none of it. Each result holds p values, so both moment spans must be at least that long.
  std::copy(new_p.begin(), new_p.end(), parameters.begin());
  std::copy(new_m.begin(), new_m.end(), first_moments.begin());
  std::copy(new_v.begin(), new_v.end(), second_moments.begin());
  // loss is used as a plain index and must be below the number of nodes.
  return node_values[loss];
}

}  // namespace venlora::accelerator::webgpu
