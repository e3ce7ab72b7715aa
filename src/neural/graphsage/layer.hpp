#pragma once
// The layers of the GraphSAGE-family encoders. Weight blocks are row-major by
// input component: the weight from input i to output o is element
// i * out_dim + o.
#include <cstdint>
#include <vector>

namespace venlora::neural::graphsage {

struct GraphSageLayer {
  std::uint64_t in_dim = 0;
  std::uint64_t out_dim = 0;
  std::vector<float> self_weight;
  std::vector<float> neigh_weight;
  std::vector<float> bias;

  bool operator==(const GraphSageLayer&) const = default;
};

// One neighbour-weight block per relation.
struct HeteroGraphSageLayer {
  std::uint64_t in_dim = 0;
  std::uint64_t out_dim = 0;
  std::vector<float> self_weight;
  std::vector<std::vector<float>> relation_weights;
  std::vector<float> bias;

  bool operator==(const HeteroGraphSageLayer&) const = default;
};

}  // namespace venlora::neural::graphsage
