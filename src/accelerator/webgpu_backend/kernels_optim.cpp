// The optimiser kernels: the tanh-MLP training loop and the AdamW step.
#include <algorithm>
#include <array>
#include <bit>
#include <string>

#include "accelerator/webgpu_backend/kernels.hpp"
#include "accelerator/webgpu_backend/program.hpp"
#include "accelerator/webgpu_backend/wgsl.hpp"
#include "support/cancel.hpp"

namespace venlora::accelerator::webgpu {

namespace {

// Each dispatch trains on as many rows as keep the invocation's rounds,
// counted as 2 + 2h + 3hn per row, under the software adapter's bound.
constexpr std::uint64_t kRoundsPerInvocation = kSoftwareRoundsPerInvocation;

}  // namespace

// Trains on a device copy of the parameters through a series of short dispatches, and copies the
// result back once at the end. With zero epochs nothing is dispatched and the parameters come back
// as uploaded.
AccelResult<void> webgpu_tanh_mlp_training(const std::vector<std::vector<float>>& rows, std::span<const float> targets,
                                           std::uint64_t hidden_size, std::uint64_t epochs, float learning_rate,
                                           std::span<float> parameters) {
  auto device = VL_TRY(shared_webgpu_device());
  // Needs at least one row, and the first row's width stands for all of them.
  const std::size_t input_size = rows.front().size();
  std::vector<float> flat;
  // Checked before the rows are flattened, so an oversized data set is refused without first being
  // copied.
  const std::array<std::uint64_t, 3> sizes{static_cast<std::uint64_t>(rows.size()) * input_size, targets.size(),
                                           parameters.size()};
  VL_CHECK(check_webgpu_limits(sizes, 1));
  // Within the buffer limits, so this cannot wrap.
  const std::uint64_t rounds_per_row = 2 + 2 * hidden_size + 3 * hidden_size * input_size;
  // Only a software adapter refuses a network whose single row exceeds the bound. Other adapters
  // go on and get one row per dispatch from the max below.
  const auto adapter = shared_webgpu_adapter();
  const bool software = adapter && adapter->kind == AdapterKind::Cpu;
  if (software && rounds_per_row > kRoundsPerInvocation)
    return accel_error("tanh-MLP training on the software WebGPU adapter supports at most " +
                       std::to_string(kRoundsPerInvocation) + " loop rounds per row (2 + 2 * hidden + 3 * hidden * inputs); "
                       "this network needs " + std::to_string(rounds_per_row));
  const std::uint64_t row_count = rows.size();
  // For 8 hidden units and 4 inputs a row costs 2 + 16 + 96 = 114 rounds, so a bound of 1000 would
  // allow 8 rows per dispatch.
  const std::uint64_t rows_per_run = std::max<std::uint64_t>(1, kRoundsPerInvocation / rounds_per_row);
  flat.reserve(row_count * input_size);
  for (const auto& row : rows) flat.insert(flat.end(), row.begin(), row.end());
  PendingReadBack pending;
  {
    Recording recording(device);
    Buffer binputs = create_storage_buffer(device, "tanh-mlp-inputs", std::span<const float>(flat), kInputUsage);
    Buffer btargets = create_storage_buffer(device, "tanh-mlp-targets", targets, kInputUsage);
    Buffer bparams = create_storage_buffer(device, "tanh-mlp-parameters", std::span<const float>(parameters), kOutputUsage);
    // Epochs are counted apart from rows: epochs * rows may not fit.
    std::uint64_t epoch = 0, row = 0;
    bool cancelled = false;
    while (epoch < epochs) {
      // Polled before each dispatch, so a request takes effect between runs and never splits one.
      if (cancel::requested()) {
        cancelled = true;
        break;
      }
      // This run's rows: up to rows_per_run, not past the last epoch.
      std::uint64_t steps = 0, end_epoch = epoch, end_row = row;
      // A run may cross the end of an epoch. With 5 rows, 2 epochs and 3 rows per run, the runs
      // start at rows 0, 3, 1 and 4 and take 3, 3, 3 and 1 steps; the second covers rows 3, 4 and
      // then 0.
      while (steps < rows_per_run && end_epoch < epochs) {
        const std::uint64_t in_epoch = std::min(rows_per_run - steps, row_count - end_row);
        steps += in_epoch;
        end_row += in_epoch;
        if (end_row == row_count) {
          end_row = 0;
          ++end_epoch;
        }
      }
      const std::array<std::uint32_t, 6> params{static_cast<std::uint32_t>(row_count), static_cast<std::uint32_t>(input_size),
                                                static_cast<std::uint32_t>(hidden_size), static_cast<std::uint32_t>(row),
                                                static_cast<std::uint32_t>(steps), std::bit_cast<std::uint32_t>(learning_rate)};
      // The start row and step count change with each run, so each gets its own config buffer. The
      // parameter buffer is kept and carries the training state from run to run.
      Buffer bconfig = create_storage_buffer(device, "tanh-mlp-config", std::span<const std::uint32_t>(params), kInputUsage);
      const std::array<WebGpuBinding, 4> bindings{
          {{binputs.get(), true}, {btargets.get(), true}, {bparams.get(), false}, {bconfig.get(), true}}};
      // A single workgroup; more work means more dispatches, not a wider one.
      run_webgpu_program(device, "webgpu-tanh-mlp", wgsl::tanh_mlp, bindings, 1);
      epoch = end_epoch;
      row = end_row;
    }
    // A cancelled run skips the read-back but still finishes the recording, and a failure there is
    // reported ahead of the cancellation. Either way the caller's parameters keep their old
    // values.
    if (!cancelled) pending = stage_read_back(device, bparams, 4 * parameters.size());
    VL_CHECK(recording.finish());
    if (cancelled) return accel_error(cancel::kCancelledMessage);
  }
  auto trained = VL_TRY(finish_read_back(device, pending));
  std::copy(trained.begin(), trained.end(), parameters.begin());
  return {};
}

// Performs one update in a single dispatch over the elements, with parameters and both moments
// changed in place on the device.
AccelResult<void> webgpu_adamw_step(std::span<float> parameters, std::span<float> first_moments,
                                    std::span<float> second_moments, std::span<const float> gradient,
                                    std::uint32_t step, float learning_rate, float weight_decay) {
  auto device = VL_TRY(shared_webgpu_device());
  const std::uint64_t n = parameters.size();
  const std::array<std::uint64_t, 4> sizes{n, n, n, n};
  VL_CHECK(check_webgpu_limits(sizes, (n + 63) / 64));
  // The floats travel as raw bits in an integer array: 1.0 becomes 0x3F800000. A numeric cast
  // would turn a learning rate of 0.001 into 0.
  const std::array<std::uint32_t, 4> params{static_cast<std::uint32_t>(n), step, std::bit_cast<std::uint32_t>(learning_rate),
                                            std::bit_cast<std::uint32_t>(weight_decay)};
  std::array<PendingReadBack, 3> pending;
  {
    Recording recording(device);
    // The parameters and moments need the output usage because the program writes them and they
    // are read back; the gradient is input only.
    Buffer bp = create_storage_buffer(device, "adamw-p", std::span<const float>(parameters), kOutputUsage);
    Buffer bm = create_storage_buffer(device, "adamw-m", std::span<const float>(first_moments), kOutputUsage);
    Buffer bv = create_storage_buffer(device, "adamw-v", std::span<const float>(second_moments), kOutputUsage);
    Buffer bg = create_storage_buffer(device, "adamw-g", gradient, kInputUsage);
    Buffer bparams = create_storage_buffer(device, "adamw-params", std::span<const std::uint32_t>(params), kInputUsage);
    const std::array<WebGpuBinding, 5> bindings{
        {{bp.get(), false}, {bm.get(), false}, {bv.get(), false}, {bg.get(), true}, {bparams.get(), true}}};
    run_webgpu_program(device, "webgpu-adamw", wgsl::adamw, bindings, workgroups_for(n, 64));
    // All three copies belong to the same recording as the dispatch, so they see the state after
    // the update and one finish() covers them.
    pending[0] = stage_read_back(device, bp, 4 * n);
    pending[1] = stage_read_back(device, bm, 4 * n);
    pending[2] = stage_read_back(device, bv, 4 * n);
    VL_CHECK(recording.finish());
  }
  // All three arrive before any is copied: a failed read-back leaves the
  // caller's state whole.
  auto p = VL_TRY(finish_read_back(device, pending[0]));
  auto m = VL_TRY(finish_read_back(device, pending[1]));
  auto v = VL_TRY(finish_read_back(device, pending[2]));
  std::copy(p.begin(), p.end(), parameters.begin());
  std::copy(m.begin(), m.end(), first_moments.begin());
  std::copy(v.begin(), v.end(), second_moments.begin());
  return {};
}

}  // namespace venlora::accelerator::webgpu
