/*
 * Computes the steps of a GraphSAGE layer: the mean of the neighbours' rows, a dense map of a
 * node's own row joined with that mean, and ReLU. neighbor_mean goes first, its result feeds
 * dense_step, and relu takes what that returns. Both neighbor_mean and dense_step work on the CPU
 * in parallel pieces unless another back end is selected and reaches_threshold finds the layer
 * large enough. The shape checks belong before these steps, which do not test the layer's shape
 * themselves. No state is shared between calls: everything passes through arguments and results.
 */
#include "neural/graphsage/propagation.hpp"

#include <limits>
#include <span>
#include <utility>

#include "accelerator/cpu/operations.hpp"
#include "support/parallel.hpp"

namespace venlora::neural::graphsage {

bool reaches_threshold(std::uint64_t a, std::uint64_t b) {
  std::uint64_t p = 0;
  return !product_fits(a, b, p) || p >= kOffloadThreshold;
}

bool reaches_threshold(std::uint64_t a, std::uint64_t b, std::uint64_t c) {
  std::uint64_t p = 0, q = 0;
  return !product_fits(a, b, p) || !product_fits(p, c, q) || q >= kOffloadThreshold;
}

NeuralStatus check_layer_shape(const GraphSageLayer& layer, std::size_t row_width) {
  std::uint64_t block = 0;
  // The product comes first, so the block sizes are compared with `block` only once it holds a
  // value that did not overflow.
  const bool blocks_fit = product_fits(layer.in_dim, layer.out_dim, block) && layer.self_weight.size() == block &&
                          layer.neigh_weight.size() == block && layer.bias.size() == layer.out_dim;
  if (blocks_fit && layer.in_dim == row_width) return {};
  if (layer.bias.empty() || (row_width == 0 && layer.in_dim == 0))
    return neural_error("dense layer features and biases must be non-empty");
  return neural_error("dense layer weights length must equal input width times output width");
}

// Follows the width through the stack: a layer must read what the one before it puts out, and the
// first must read input_dim.
NeuralStatus check_stored_layers(std::uint64_t input_dim, const std::vector<GraphSageLayer>& layers) {
  std::uint64_t width = input_dim;
  for (const GraphSageLayer& layer : layers) {
    VL_TRY(check_layer_shape(layer, static_cast<std::size_t>(width)));
    // The shape check above has to pass first. The kernel reads a node's own row and the mean side
    // by side, so its input width is 2 * in_dim: 32 for an in_dim of 16.
    const std::span<const float> blocks[] = {layer.self_weight, layer.neigh_weight};
    VL_TRY(from_accelerator(
        accelerator::check_dense_parameters(static_cast<std::size_t>(2 * layer.in_dim), blocks, layer.bias)));
    width = layer.out_dim;
  }
  return {};
}

// Lists {1, 2}, {} and {0} give indptr 0, 2, 2, 3, indices 1, 2, 0 and weights 0.5, 0.5, 1. The
// sizes are tested before anything is reserved, since offsets and ids are narrowed to 32 bits
// below.
NeuralResult<MeanCsr> mean_csr(const NeighborLists& neighbors) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
  std::uint64_t entries = 0;
  for (const auto& list : neighbors) entries += list.size();
  if (neighbors.size() > kMaxGraphNodes || entries > kMax)
    return neural_error("graph exceeds the 32-bit node and entry range of the compute back ends");
  MeanCsr csr;
  csr.indptr.reserve(neighbors.size() + 1);
  csr.indices.reserve(static_cast<std::size_t>(entries));
  csr.weights.reserve(static_cast<std::size_t>(entries));
  csr.indptr.push_back(0);
  for (const auto& list : neighbors) {
    // For an empty list this divides by zero, but no entry is written with the result.
    const float w = 1.0f / static_cast<float>(list.size());
    for (std::uint64_t j : list) {
      csr.indices.push_back(static_cast<std::uint32_t>(j));
      csr.weights.push_back(w);
    }
    csr.indptr.push_back(static_cast<std::uint32_t>(csr.indices.size()));
  }
  return csr;
}

std::vector<float> flatten(const Rows& rows) {
  std::vector<float> flat;
  std::size_t total = 0;
  for (const auto& r : rows) total += r.size();
  flat.reserve(total);
  for (const auto& r : rows) flat.insert(flat.end(), r.begin(), r.end());
  return flat;
}

// `flat` must hold at least rows * width elements; with width 3, row 2 takes elements 6 to 8.
Rows unflatten(const std::vector<float>& flat, std::size_t rows, std::size_t width) {
  Rows out(rows);
  for (std::size_t i = 0; i < rows; ++i)
    out[i].assign(flat.begin() + static_cast<std::ptrdiff_t>(i * width),
                  flat.begin() + static_cast<std::ptrdiff_t>((i + 1) * width));
  return out;
}

NeuralResult<Rows> neighbor_mean(const Rows& x, std::uint64_t in_dim, const NeighborLists& neighbors,
                                 const accelerator::BackendSelection& backend) {
  const std::size_t r = x.size(), width = static_cast<std::size_t>(in_dim);
  if (backend.selected == "cpu" || !reaches_threshold(r, in_dim)) {
    Rows mean(r);
    // A task writes just the mean of its own nodes and reads x, so the nodes need no locking.
    parallel::parallel_for(
        0, r,
        [&](std::size_t i) {
          std::vector<float>& m = mean[i];
          m.assign(width, 0.0f);
          const auto& list = neighbors[i];
          // A node without neighbours keeps the row of zeros assigned above, which also avoids
          // dividing by 0.
          if (list.empty()) return;
          const float inv = 1.0f / static_cast<float>(list.size());
          for (std::uint64_t j : list) {
            const std::vector<float>& row = x[j];
            // A row narrower than in_dim counts as if padded with zeros, and one that is wider is
            // cut.
            const std::size_t n = row.size() < width ? row.size() : width;
            for (std::size_t c = 0; c < n; ++c) {
              const float product = row[c] * inv;
              m[c] = product + m[c];
            }
          }
        },
        kNodesPerTask);
    return mean;
  }
  auto csr = VL_TRY(mean_csr(neighbors));
  const std::vector<float> flat = flatten(x);
  auto out = VL_TRY(from_accelerator(accelerator::run_csr_diffusion(
      backend, csr.indptr, csr.indices, csr.weights, static_cast<std::uint32_t>(in_dim), flat)));
  return unflatten(out, r, width);
}

NeuralResult<Rows> dense_step(const Rows& x, const Rows& mean, const GraphSageLayer& layer,
                              const accelerator::BackendSelection& backend) {
  const std::size_t r = x.size();
  // Blocks are row-major by input, so appending the neighbour block yields the matrix for the
  // joined input. With in_dim 2 and out_dim 3, the first mean component is input 2 and its weights
  // start at element 6.
  std::vector<float> weights;
  weights.reserve(layer.self_weight.size() + layer.neigh_weight.size());
  weights.insert(weights.end(), layer.self_weight.begin(), layer.self_weight.end());
  weights.insert(weights.end(), layer.neigh_weight.begin(), layer.neigh_weight.end());

  // A layer too small to be worth offloading is switched to the CPU selection, which the two
  // branches below then follow.
  accelerator::BackendSelection selection = backend;
  if (backend.selected != "cpu" && !reaches_threshold(r, 2 * layer.in_dim, layer.out_dim))
    selection = VL_TRY(from_accelerator(accelerator::select_backend_for_operation("cpu",
                                                                                 accelerator::AcceleratorOperation::Dense)));
  auto concat = [&](std::size_t begin, std::size_t end) {
    Rows z(end - begin);
    for (std::size_t i = begin; i < end; ++i) {
      std::vector<float>& row = z[i - begin];
      row.reserve(x[i].size() + mean[i].size());
      row.insert(row.end(), x[i].begin(), x[i].end());
      row.insert(row.end(), mean[i].begin(), mean[i].end());
    }
    return z;
  };
  if (selection.selected != "cpu") {
    const Rows z = concat(0, r);
    return from_accelerator(accelerator::run_dense_layer(selection, z, weights, layer.bias));
  }
  // Rounds up: 1025 rows make 3 chunks of 512, 512 and 1, and no rows make none.
  const std::size_t chunks = (r + kDenseRowsPerTask - 1) / kDenseRowsPerTask;
  auto parts = VL_TRY(parallel::try_map(chunks, [&](std::size_t k) -> NeuralResult<Rows> {
    const std::size_t begin = k * kDenseRowsPerTask, end = std::min(r, begin + kDenseRowsPerTask);
    const Rows z = concat(begin, end);
    return from_accelerator(accelerator::run_dense_layer(selection, z, weights, layer.bias));
  }));
  // Joined in chunk order, so that row i still belongs to node i.
  Rows out;
  out.reserve(r);
  for (auto& part : parts)
    for (auto& row : part) out.push_back(std::move(row));
  return out;
}

// NaN fails the comparison and becomes 0, while +inf passes through.
Rows relu(const Rows& pre) {
  Rows out(pre.size());
  parallel::parallel_for(
      0, pre.size(),
      [&](std::size_t i) {
        out[i].resize(pre[i].size());
        for (std::size_t c = 0; c < pre[i].size(); ++c) out[i][c] = pre[i][c] > 0.0f ? pre[i][c] : 0.0f;
      },
      kNodesPerTask);
  return out;
}

}  // namespace venlora::neural::graphsage
