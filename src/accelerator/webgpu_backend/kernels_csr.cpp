// CSR diffusion, its backward pass and the per-entry row programs (runner form).
#include <algorithm>
#include <array>
#include <bit>

#include "accelerator/webgpu_backend/kernels.hpp"
#include "accelerator/webgpu_backend/program.hpp"
#include "accelerator/webgpu_backend/wgsl.hpp"

namespace venlora::accelerator::webgpu {

// Uploads the graph and the values, runs one program over the output elements in groups of 64, and
// reads back one float per input value.
AccelResult<std::vector<float>> webgpu_csr_diffusion(std::span<const std::uint32_t> indptr,
                                                     std::span<const std::uint32_t> indices,
                                                     std::span<const float> weights, std::uint32_t channels,
                                                     std::span<const float> values) {
  auto device = VL_TRY(shared_webgpu_device());
  const std::uint64_t len = values.size();
  // Nothing to compute, and a read-back needs a positive size.
  if (len == 0) return std::vector<float>{};
  // One entry per data buffer in elements: the three graph arrays, the input values and the
  // output, which is as long as the input.
  const std::array<std::uint64_t, 5> sizes{indptr.size(), indices.size(), weights.size(), len, len};
  // Rounds up so that a partly filled last group is counted: 64 values need 1 workgroup, 65 need
  // 2.
  VL_CHECK(check_webgpu_limits(sizes, (len + 63) / 64));
  // The longest row is what the round check is given, as no row has more edges to walk. Offsets
  // {0, 2, 2, 7} give 5. They must not decrease, or the unsigned difference would wrap to a huge
  // length.
  std::uint64_t longest = 0;
  for (std::size_t r = 0; r + 1 < indptr.size(); ++r)
    longest = std::max<std::uint64_t>(longest, indptr[r + 1] - indptr[r]);
  VL_CHECK(check_software_rounds("CSR diffusion", "the longest row", longest));
  const std::vector<float> zeros(len, 0.0f);
  // The program reads these by position as row count, channels and value count, so the order here
  // and in the WGSL must change together.
  const std::array<std::uint32_t, 3> params{static_cast<std::uint32_t>(indptr.size() - 1), channels,
                                            static_cast<std::uint32_t>(len)};
  // Declared outside the block because it has to outlive the recording and the buffers, which are
  // all released before the wait below.
  PendingReadBack pending;
  {
    Recording recording(device);
    Buffer bindptr = create_storage_buffer(device, "webgpu-csr-indptr", indptr, kInputUsage);
    Buffer bindices = create_storage_buffer(device, "webgpu-csr-indices", indices, kInputUsage);
    Buffer bweights = create_storage_buffer(device, "webgpu-csr-weights", weights, kInputUsage);
    Buffer bvalues = create_storage_buffer(device, "webgpu-csr-values", values, kInputUsage);
    Buffer bout = create_storage_buffer(device, "webgpu-csr-output", std::span<const float>(zeros), kOutputUsage);
    Buffer bparams = create_storage_buffer(device, "webgpu-csr-params", std::span<const std::uint32_t>(params), kInputUsage);
    // The flag is true for buffers the program only reads and false for the output, matching the
    // usage each buffer was created with.
    const std::array<WebGpuBinding, 6> bindings{{{bindptr.get(), true},
                                                 {bindices.get(), true},
                                                 {bweights.get(), true},
                                                 {bvalues.get(), true},
                                                 {bout.get(), false},
                                                 {bparams.get(), true}}};
    run_webgpu_program(device, "webgpu-csr-diffusion", wgsl::csr_diffusion, bindings, workgroups_for(len, 64));
    // The size is in bytes, four per float: 100 values make 400. The copy has to be staged before
    // finish() closes the recording.
    pending = stage_read_back(device, bout, 4 * len);
    VL_CHECK(recording.finish());
  }
  return finish_read_back(device, pending);
}

// Shared host for the row softmax and its backward pass. The result has one float per stored
// entry, and the caller's program, label, optional second array and pass count are all that tell
// the two apart.
AccelResult<std::vector<float>> webgpu_csr_row_kernel(std::span<const std::uint32_t> indptr,
                                                      std::span<const float> first,
                                                      std::optional<std::span<const float>> second,
                                                      std::string_view program, std::string_view operation,
                                                      std::uint64_t passes) {
  auto device = VL_TRY(shared_webgpu_device());
  const std::uint64_t len = first.size();
  // Returns before the round and size checks, so a graph without stored entries succeeds on any
  // device that could be obtained.
  if (len == 0) return std::vector<float>{};
  std::uint64_t longest = 0;
  for (std::size_t r = 0; r + 1 < indptr.size(); ++r)
    longest = std::max<std::uint64_t>(longest, indptr[r + 1] - indptr[r]);
  // The count is the passes over the longest row plus a term growing with the logarithm of the
  // offset count: 1025 offsets add 11. The text passed along names only the dominant part, and its
  // wording follows the pass count.
  VL_CHECK(check_software_rounds(operation, passes == 2 ? "2 * the longest row" : "the longest row",
                                 passes * longest + std::bit_width(indptr.size())));
  // An absent second array counts as size 0, which keeps the list at a fixed four entries for both
  // uses.
  const std::array<std::uint64_t, 4> sizes{indptr.size(), len, second ? second->size() : 0, len};
  VL_CHECK(check_webgpu_limits(sizes, (len + 63) / 64));
  const std::vector<float> zeros(len, 0.0f);
  const std::array<std::uint32_t, 2> params{static_cast<std::uint32_t>(indptr.size() - 1),
                                            static_cast<std::uint32_t>(len)};
  PendingReadBack pending;
  {
    Recording recording(device);
    Buffer bindptr = create_storage_buffer(device, "row-indptr", indptr, kInputUsage);
    Buffer bvalues = create_storage_buffer(device, "row-values", first, kInputUsage);
    // Stays an empty handle when there is no second array; its destructor then releases nothing.
    Buffer bextra;
    if (second) bextra = create_storage_buffer(device, "row-extra", *second, kInputUsage);
    Buffer bout = create_storage_buffer(device, "row-output", std::span<const float>(zeros), kOutputUsage);
    Buffer bparams = create_storage_buffer(device, "row-params", std::span<const std::uint32_t>(params), kInputUsage);
    // The list is built at run time because its length differs: four bindings without a second
    // array, five with one. The output is therefore at position 2 or 3, and the program passed in
    // must expect the matching layout.
    std::vector<WebGpuBinding> bindings{{bindptr.get(), true}, {bvalues.get(), true}};
    if (second) bindings.push_back({bextra.get(), true});
    bindings.push_back({bout.get(), false});
    bindings.push_back({bparams.get(), true});
    run_webgpu_program(device, "webgpu-row-kernel", program, bindings, workgroups_for(len, 64));
    pending = stage_read_back(device, bout, 4 * len);
    VL_CHECK(recording.finish());
  }
  return finish_read_back(device, pending);
}

// One dispatch computes both gradients. The host first regroups the edges by source node, so that
// the program can find the edges feeding an input without scanning the whole graph.
AccelResult<std::pair<std::vector<float>, std::vector<float>>> webgpu_csr_diffusion_backward(
    std::span<const std::uint32_t> indptr, std::span<const std::uint32_t> indices, std::span<const float> weights,
    std::uint32_t channels, std::span<const float> values, std::span<const float> grad) {
  auto device = VL_TRY(shared_webgpu_device());
  const std::uint64_t nodes = indptr.size() - 1, value_len = values.size(), edge_len = weights.size();
  // The dispatch must cover the longer of the two outputs: 200 values and 70 edges give 200, hence
  // 4 workgroups.
  const std::uint64_t most = value_len > edge_len ? value_len : edge_len;
  // Four arrays share this buffer: the row offsets, the source offsets, the edge numbers and their
  // rows. For 2 nodes and 3 edges that is 3 + 3 + 3 + 3 = 12. Packing them keeps the program at
  // eight storage buffers, WebGPU's default limit per shader stage; separate buffers would take
  // eleven.
  const std::uint64_t graph_len = 2 * indptr.size() + 2 * edge_len;
  const std::array<std::uint64_t, 7> sizes{graph_len, indices.size(), edge_len, value_len,
                                           value_len, value_len,      edge_len};
  VL_CHECK(check_webgpu_limits(sizes, (most + 63) / 64));
  // The graph by source (a stable counting sort of the edges), so that an
  // input gradient visits its own edges, in the order a scan would.
  std::vector<std::uint32_t> graph(graph_len, 0);
  std::copy(indptr.begin(), indptr.end(), graph.begin());
  // This pointer and the two after it point into graph, so the vector must not be resized while
  // they are in use.
  std::uint32_t* by_source = graph.data() + indptr.size();
  std::uint32_t* edges = by_source + indptr.size();
  std::uint32_t* rows = edges + edge_len;
  // Counts are stored one place late so that the running sum turns them into start offsets. With
  // indptr {0, 2, 3} and indices {1, 0, 1} the counts are {0, 1, 2} and the offsets become {0, 1,
  // 3}.
  for (std::uint64_t e = 0; e < edge_len; ++e) ++by_source[indices[e] + 1];
  for (std::uint64_t n = 0; n < nodes; ++n) by_source[n + 1] += by_source[n];
  std::uint64_t in_degree = 0;
  // The largest group of edges sharing a source, 2 in that example; it bounds the walk for an
  // input gradient.
  for (std::uint64_t n = 0; n < nodes; ++n) in_degree = std::max<std::uint64_t>(in_degree, by_source[n + 1] - by_source[n]);
  {
    // A copy of the start offsets serves as the write cursors, because the program still needs
    // by_source unchanged.
    std::vector<std::uint32_t> next(by_source, by_source + nodes);
    for (std::uint64_t r = 0; r < nodes; ++r)
      for (std::uint32_t e = indptr[r]; e < indptr[r + 1]; ++e) {
        // Rows and edges are visited in ascending order, which makes the sort stable. The example
        // fills edges with {1, 0, 2} and rows with {0, 0, 1}: source 1 owns slots 1 and 2, holding
        // edge 0 of row 0 and edge 2 of row 1.
        const std::uint32_t slot = next[indices[e]]++;
        edges[slot] = e;
        rows[slot] = static_cast<std::uint32_t>(r);
      }
  }
  const std::uint64_t batches = nodes == 0 || channels == 0 ? 0 : value_len / (channels * nodes);
  // With an in-degree of 5, 4 batches, 2 channels and 3 nodes the count is 5 + 8 + 2 = 15.
  VL_CHECK(check_software_rounds("CSR diffusion backward", "the largest in-degree + batches * channels",
                                 in_degree + batches * channels + std::bit_width(nodes)));
  const std::vector<float> value_zeros(value_len, 0.0f), edge_zeros(edge_len, 0.0f);
  const std::array<std::uint32_t, 5> params{static_cast<std::uint32_t>(nodes), channels,
                                            static_cast<std::uint32_t>(value_len), static_cast<std::uint32_t>(edge_len),
                                            static_cast<std::uint32_t>(value_len / (channels * nodes))};
  PendingReadBack input_pending, edge_pending;
  {
    Recording recording(device);
    Buffer bindptr = create_storage_buffer(device, "csr-bwd-graph", std::span<const std::uint32_t>(graph), kInputUsage);
    Buffer bindices = create_storage_buffer(device, "csr-bwd-indices", indices, kInputUsage);
    Buffer bweights = create_storage_buffer(device, "csr-bwd-weights", weights, kInputUsage);
    Buffer bvalues = create_storage_buffer(device, "csr-bwd-values", values, kInputUsage);
    Buffer bgrad = create_storage_buffer(device, "csr-bwd-grad", grad, kInputUsage);
    Buffer binput = create_storage_buffer(device, "csr-bwd-input", std::span<const float>(value_zeros), kOutputUsage);
    Buffer bedge = create_storage_buffer(device, "csr-bwd-edge", std::span<const float>(edge_zeros), kOutputUsage);
    Buffer bparams = create_storage_buffer(device, "csr-bwd-params", std::span<const std::uint32_t>(params), kInputUsage);
    const std::array<WebGpuBinding, 8> bindings{{{bindptr.get(), true},
                                                 {bindices.get(), true},
                                                 {bweights.get(), true},
                                                 {bvalues.get(), true},
                                                 {bgrad.get(), true},
                                                 {binput.get(), false},
                                                 {bedge.get(), false},
                                                 {bparams.get(), true}}};
    run_webgpu_program(device, "webgpu-csr-backward", wgsl::csr_diffusion_backward, bindings, workgroups_for(most, 64));
    // An output without elements is not read back.
    if (value_len > 0) input_pending = stage_read_back(device, binput, 4 * value_len);
    if (edge_len > 0) edge_pending = stage_read_back(device, bedge, 4 * edge_len);
    VL_CHECK(recording.finish());
  }
  std::vector<float> input_grad, edge_grad;
  // These conditions must match the ones used for staging, since a read-back that was never staged
  // has nothing to wait for. A skipped gradient stays an empty vector.
  if (value_len > 0) input_grad = VL_TRY(finish_read_back(device, input_pending));
  if (edge_len > 0) edge_grad = VL_TRY(finish_read_back(device, edge_pending));
  return std::pair{std::move(input_grad), std::move(edge_grad)};
}

}  // namespace venlora::accelerator::webgpu
