// The dispatch probe and pair scoring (dedicated form).
#include <array>
#include <chrono>

#include "accelerator/webgpu_backend/kernels.hpp"
#include "accelerator/webgpu_backend/program.hpp"
#include "accelerator/webgpu_backend/wgsl.hpp"

namespace venlora::accelerator::webgpu {

// Adds two ramps on the device and reports the sum of the results beside its closed form. left[i]
// + right[i] is 0.5i + 1.5i = 2i, so the total is n(n - 1): for n = 4 the outputs 0, 2, 4, 6 sum
// to 12 = 4 * 3. Both numbers go into the report without being compared here.
AccelResult<DispatchReport> webgpu_dispatch_probe(BackendSelection selection, std::uint64_t len) {
  const std::uint64_t n = len;
  std::vector<float> left(n), right(n);
  for (std::uint64_t i = 0; i < n; ++i) {
    const float x = static_cast<float>(i);
    left[i] = 0.5f * x;
    right[i] = 1.5f * x;
  }
  // The clock starts after the inputs are filled but before the device is obtained, so the
  // reported time covers device access, uploads, dispatch, read-back and the checksum loop.
  const auto start = std::chrono::steady_clock::now();
  auto device = VL_TRY(shared_webgpu_device());
  const std::array<std::uint64_t, 3> sizes{n, n, n};
  // Checked before a buffer is created. The workgroup count rounds up, so 65 elements need 2
  // groups of 64.
  VL_CHECK(check_webgpu_limits(sizes, (n + 63) / 64));
  const std::array<std::uint32_t, 1> params{static_cast<std::uint32_t>(n)};
  // Declared outside the block because the read-back is staged while the recording is open and
  // waited for after it has closed.
  PendingReadBack pending;
  {
    Recording recording(device);
    Buffer bl = create_exact_buffer(device, "webgpu-vector-left", 4 * n, kInputUsage);
    Buffer br = create_exact_buffer(device, "webgpu-vector-right", 4 * n, kInputUsage);
    Buffer bout = create_exact_buffer(device, "webgpu-vector-output", 4 * n, kResultUsage);
    Buffer bparams = create_exact_buffer(device, "webgpu-vector-params", 4, kInputUsage);
    write_buffer(device, bl, std::span<const float>(left));
    write_buffer(device, br, std::span<const float>(right));
    write_buffer(device, bparams, std::span<const std::uint32_t>(params));
    const std::array<WebGpuBinding, 4> bindings{
        {{bl.get(), true}, {br.get(), true}, {bout.get(), false}, {bparams.get(), true}}};
    run_dedicated_program(device, "webgpu-vector", wgsl::vector_add, bindings, workgroups_for(n, 64), 1);
    pending = stage_read_back(device, bout, 4 * n);
    VL_CHECK(recording.finish());
  }
  auto out = VL_TRY(finish_read_back(device, pending));
  // Summed in double because a float total stops holding every integer above 2^24 = 16777216,
  // which n = 5000 already passes with 24995000.
  double checksum = 0.0;
  for (float v : out) checksum += static_cast<double>(v);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  DispatchReport report;
  report.requested = std::move(selection.requested);
  report.selected = std::move(selection.selected);
  report.operation = "vector_add_f32";
  report.len = n;
  report.checksum = checksum;
  // For n = 0 the unsigned n - 1 wraps to a huge value, but the factor 0 still makes the product
  // 0.
  report.expected_checksum = static_cast<double>(n) * static_cast<double>(n - 1);
  report.elapsed_ms = std::chrono::duration<double>(elapsed).count() * 1000.0;
  report.accelerated = true;
  if (auto adapter = shared_webgpu_adapter()) report.adapter_type = std::string(adapter_kind_name(adapter->kind));
  return report;
}

// Scores index pairs over one flattened embedding table and returns them in the order of the
// pairs. Rows are expected to be as wide as the first one, because the device is told a single
// width for the whole table.
AccelResult<std::vector<double>> webgpu_pair_sigmoid_scores(
    const std::vector<std::vector<float>>& embeddings, std::span<const std::pair<std::uint64_t, std::uint64_t>> pairs) {
  // Returning here also keeps front() below from being called when there are neither pairs nor
  // embeddings. With at least one pair, embeddings must not be empty.
  if (pairs.empty()) return std::vector<double>{};
  const std::size_t dim = embeddings.front().size(), count = pairs.size();
  std::vector<float> table;
  table.reserve(embeddings.size() * dim);
  for (const auto& row : embeddings) table.insert(table.end(), row.begin(), row.end());
  std::vector<std::uint32_t> indices(2 * count);
  for (std::size_t j = 0; j < count; ++j) {
    // Pair j takes slots 2j and 2j + 1, so pairs (4, 7) and (1, 2) become 4, 7, 1, 2. Indices are
    // narrowed to 32 bits and are not compared with the number of rows.
    indices[2 * j] = static_cast<std::uint32_t>(pairs[j].first);
    indices[2 * j + 1] = static_cast<std::uint32_t>(pairs[j].second);
  }
  const std::array<std::uint32_t, 2> params{static_cast<std::uint32_t>(count), static_cast<std::uint32_t>(dim)};
  auto device = VL_TRY(shared_webgpu_device());
  const std::array<std::uint64_t, 3> sizes{table.size(), indices.size(), count};
  VL_CHECK(check_webgpu_limits(sizes, (count + 63) / 64));
  // The bound concerns the embedding width; the number of pairs is covered by the limit check
  // above, as it is spread over workgroups.
  VL_CHECK(check_software_rounds("pair scoring", "the embedding width", dim));
  PendingReadBack pending;
  {
    Recording recording(device);
    Buffer be = create_exact_buffer(device, "webgpu-pair-embeddings", 4 * table.size(), kInputUsage);
    Buffer bi = create_exact_buffer(device, "webgpu-pair-indices", 4 * indices.size(), kInputUsage);
    Buffer bout = create_exact_buffer(device, "webgpu-pair-output", 4 * count, kResultUsage);
    Buffer bparams = create_exact_buffer(device, "webgpu-pair-params", 8, kInputUsage);
    write_buffer(device, be, std::span<const float>(table));
    write_buffer(device, bi, std::span<const std::uint32_t>(indices));
    write_buffer(device, bparams, std::span<const std::uint32_t>(params));
    const std::array<WebGpuBinding, 4> bindings{
        {{be.get(), true}, {bi.get(), true}, {bout.get(), false}, {bparams.get(), true}}};
    run_dedicated_program(device, "webgpu-pair", wgsl::pair_sigmoid, bindings, workgroups_for(count, 64), 1);
    pending = stage_read_back(device, bout, 4 * count);
    VL_CHECK(recording.finish());
  }
  auto scores = VL_TRY(finish_read_back(device, pending));
  // Widening to double changes the type but adds no digits: the scores keep single precision.
  return std::vector<double>(scores.begin(), scores.end());
}

}  // namespace venlora::accelerator::webgpu
