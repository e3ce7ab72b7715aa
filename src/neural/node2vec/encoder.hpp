#pragma once
// The Node2Vec encoder: one learned vector per node from biased walks and
// skip-gram training with negative sampling. A fit either replaces every
// learned member or leaves the encoder exactly as it was.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "accelerator/routing/backend.hpp"
#include "neural/error.hpp"
#include "neural/node2vec/artifact.hpp"
#include "neural/node2vec/config.hpp"
#include "neural/node2vec/graph.hpp"

namespace venlora::neural::node2vec {

// Below this many examples (pairs x (negatives + 1) x epochs) an accelerated
// backend still trains on the per-example CPU path.
inline constexpr std::uint64_t kBackendWorkThreshold = 16384;
// Examples per scalar-graph step on the backend path.
inline constexpr std::uint64_t kBatchExamples = 128;

inline constexpr std::string_view kNotFitted = "Node2VecEncoder must be fitted before encode";

struct Node2VecEncoder {
  Rows embeddings;
  Rows context_embeddings;  // of the last fit; never stored
  std::vector<float> loss_curve;
  accelerator::BackendSelection backend;
  Node2VecConfig config;

  // Checks the settings, then resolves `backend` for scalar-graph training.
  static NeuralResult<Node2VecEncoder> initialize(const Node2VecConfig& config, std::string_view backend);

  // Trains from the seeded initial vectors; the new embeddings on success.
  // A fit whose embeddings or losses come out non-finite (infinite rates
  // pass the settings checks) is refused. Stops on cancellation.
  NeuralResult<Rows> train(std::uint64_t node_count, std::span<const Edge> edges,
                           const std::optional<std::vector<double>>& edge_weights);

  NeuralResult<Rows> encode() const;
  std::vector<float> loss_curve_copy() const { return loss_curve; }
  bool is_fitted() const { return !loss_curve.empty(); }
  std::uint64_t node_count() const { return embeddings.size(); }

  Node2VecEncoderArtifact to_artifact() const;
  // The six checks in order; an absent backend becomes the CPU selection.
  static NeuralResult<Node2VecEncoder> from_artifact(Node2VecEncoderArtifact artifact);
};

// (centre, context) pairs of one walk in order: every position i with every
// position j != i within window_size of it.
std::vector<Edge> skipgram_pairs(std::span<const std::uint64_t> walk, std::uint64_t window_size);

}  // namespace venlora::neural::node2vec
