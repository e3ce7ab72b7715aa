#pragma once
// The scoring head of the link predictors: the logistic sigmoid of the dot
// product of two embedding rows, on the CPU for small work and on the
// selected back end otherwise; the pair-scoring capability test and the
// header check of the predictors' artifacts.
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "accelerator/routing/backend.hpp"
#include "neural/error.hpp"
#include "neural/node2vec/encoder.hpp"

namespace venlora::neural::standalone {

using NodePair = std::pair<std::uint64_t, std::uint64_t>;
using Rows = std::vector<std::vector<float>>;

// Pairs times width below this many stays on the CPU whatever was selected.
inline constexpr std::uint64_t kPairScoringOffload = 16384;
inline constexpr std::string_view kPairOutOfRange = "source or target node id exceeds node count";

// One score per pair, in pair order: 1 / (exp(-x) + 1), x the dot product of
// the two rows with every factor widened to f64 and summed in index order.
NeuralResult<std::vector<double>> score_link_pairs(const Rows& embeddings, std::span<const NodePair> pairs,
                                                   const accelerator::BackendSelection& selection);

// The fitted check of the Node2Vec encoder, then the pairs scored over its
// learned rows.
NeuralResult<std::vector<double>> score_node2vec_link_pairs(const node2vec::Node2VecEncoder& encoder,
                                                            std::span<const NodePair> pairs,
                                                            const accelerator::BackendSelection& selection);

// The selected name must be one of the back ends that score pairs: checked
// at creation of the GraphSAGE-family predictors and on loading a Node2Vec
// predictor.
NeuralStatus ensure_pair_scoring_backend(const accelerator::BackendSelection& selection);

// The stored type must equal `expected` exactly (checked first), then the
// version must be 1.
NeuralStatus check_artifact_header(std::string_view artifact_type, std::uint32_t artifact_version,
                                   std::string_view expected);

}  // namespace venlora::neural::standalone
