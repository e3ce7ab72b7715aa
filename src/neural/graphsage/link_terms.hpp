#pragma once
// The link loss terms both GraphSAGE trainers share: the stable logistic
// function, the clamps of the positive and negative log terms, and the
// gradient step.
#include <bit>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "neural/error.hpp"
#include "neural/graphsage/graphs/graph.hpp"
#include "support/random.hpp"

namespace venlora::neural::graphsage {

// A loss curve longer than this cannot be recorded; no run that long could
// finish anyway.
inline constexpr std::uint64_t kMaxEpochs = std::uint64_t{1} << 28;
// Draws of the negative stream before the smallest admissible id is taken.
inline constexpr std::uint32_t kRejections = 32;

inline const float kPositiveCeiling = std::bit_cast<float>(0x3F7FFFFEu);  // 0.99999988
inline const float kProbabilityFloor = std::bit_cast<float>(0x34000000u);  // 2^-23

inline float link_probability(float x) {
  if (x >= 0.0f) {
    const float q = std::exp(-x);
    return 1.0f / (1.0f + q);
  }
  const float q = std::exp(x);
  return q / (1.0f + q);
}

inline float positive_log_term(float p) { return std::log(std::min(kPositiveCeiling, std::max(kProbabilityFloor, p))); }
inline float negative_log_term(float q) { return std::log(std::max(1.0f - q, kProbabilityFloor)); }

// One plain gradient step with L2 decay, element by element in the order
// w - lr * (l2 * w + g), rounded at each operation as written.
inline void descend(std::vector<float>& w, const std::vector<float>& g, float l2, float lr) {
  for (std::size_t k = 0; k < w.size(); ++k) {
    float t = l2 * w[k];
    t = t + g[k];
    t = t * lr;
    w[k] = w[k] - t;
  }
}

// An encoder without layers, or a graph without edges, forms no link term to
// learn from: such a fit would report its starting weights as trained.
inline NeuralStatus check_link_training(bool has_layers, std::uint64_t edge_count) {
  if (!has_layers) return neural_error("hidden_dims is empty: an encoder without layers has nothing to train");
  if (edge_count == 0)
    return neural_error("the graph has no edges: link training needs at least one edge as a positive pair");
  return {};
}

// The last layer's ReLU passes +inf on, and no later step looks at the
// final pass: embeddings that no pair score or head could use are refused.
inline NeuralStatus check_final_embeddings(const std::vector<std::vector<float>>& rows) {
  for (const auto& row : rows)
    for (float v : row)
      if (!std::isfinite(v))
        return neural_error(
            "training diverged: the final embeddings are not finite; lower learning_rate or scale the features down");
  return {};
}

// One epoch's link loss over graph.edges and their drawn negatives (outside
// each source's list of graph.neighbors), summed in pair order; adds the
// gradient with respect to the embeddings e (row-major, width floats a node)
// to grad, each node's terms in pair order. Draws from `draws` in edge order.
NeuralResult<float> link_loss_and_gradient(const HomogeneousGraph& graph, const std::vector<float>& e,
                                           std::vector<float>& grad, SplitMix64& draws, std::uint64_t k, float scale,
                                           std::size_t width);

}  // namespace venlora::neural::graphsage
