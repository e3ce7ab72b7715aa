#pragma once
// The steps of one GraphSAGE layer shared by encoding and training: the
// neighbour mean (CPU per node, or CSR diffusion on the back end for large
// layers), the dense step over [own, mean] and ReLU.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "accelerator/routing/backend.hpp"
#include "neural/error.hpp"
#include "neural/graphsage/encoder.hpp"

namespace venlora::neural::graphsage {

// Nodes per task of the per-node parallel loops, and rows per task of the CPU
// dense step: results are per node or row, so the cuts change nothing but the
// scheduling.
inline constexpr std::size_t kNodesPerTask = 64;
inline constexpr std::size_t kDenseRowsPerTask = 512;

// a * b into `out`, or false (out untouched) when the product overflows.
inline bool product_fits(std::uint64_t a, std::uint64_t b, std::uint64_t& out) {
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) return false;
  out = a * b;
  return true;
}

// Whether a*b (or a*b*c) reaches the offload threshold; an overflowing
// product counts as large.
bool reaches_threshold(std::uint64_t a, std::uint64_t b);
bool reaches_threshold(std::uint64_t a, std::uint64_t b, std::uint64_t c);

// Refuses, before anything is sized by them, the shapes the dense kernel would
// refuse: a layer that does not read rows of `row_width` or whose blocks do
// not hold in_dim x out_dim weights and out_dim biases.
NeuralStatus check_layer_shape(const GraphSageLayer& layer, std::size_t row_width);

// The layers of a stored encoder as a forward pass over rows input_dim wide
// meets them, layer by layer with the same texts: the shape, then what the
// dense kernel refuses of the parameters alone (a width of 0, a weight or
// bias that is not finite). An encoder that loads can encode.
NeuralStatus check_stored_layers(std::uint64_t input_dim, const std::vector<GraphSageLayer>& layers);

// Neighbour lists as u32 compressed sparse rows, with weight 1/degree per entry.
struct MeanCsr {
  std::vector<std::uint32_t> indptr;
  std::vector<std::uint32_t> indices;
  std::vector<float> weights;
};
NeuralResult<MeanCsr> mean_csr(const NeighborLists& neighbors);

std::vector<float> flatten(const Rows& rows);
Rows unflatten(const std::vector<float>& flat, std::size_t rows, std::size_t width);

NeuralResult<Rows> neighbor_mean(const Rows& x, std::uint64_t in_dim, const NeighborLists& neighbors,
                                 const accelerator::BackendSelection& backend);
NeuralResult<Rows> dense_step(const Rows& x, const Rows& mean, const GraphSageLayer& layer,
                              const accelerator::BackendSelection& backend);
Rows relu(const Rows& pre);

}  // namespace venlora::neural::graphsage
