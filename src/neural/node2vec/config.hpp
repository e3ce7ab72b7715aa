#pragma once
// The settings of a Node2Vec encoder, held by value by the encoder and its
// artifact. The defaults are the Python constructor's.
#include <cstdint>

#include "neural/error.hpp"

namespace venlora::neural::node2vec {

// Counts beyond these are refused when an encoder is made or read: a fit with
// more epochs, or more negative draws per pair, could not finish (the loss
// curve alone would be a gigabyte at the epoch bound).
inline constexpr std::uint64_t kMaxEpochs = std::uint64_t{1} << 28;
inline constexpr std::uint64_t kMaxNegativeSamples = std::uint64_t{1} << 20;

struct Node2VecConfig {
  std::uint64_t dim = 16;
  std::uint64_t walk_length = 16;
  std::uint64_t walks_per_node = 8;
  std::uint64_t window_size = 5;
  std::uint64_t epochs = 3;
  float learning_rate = 0.025f;
  float min_learning_rate = 0.0001f;
  std::uint64_t negative_samples = 5;
  float p = 1.0f;
  float q = 1.0f;
  std::uint64_t seed = 0xA2B2C2D2E2F21234ull;
  float l2_regularization = 0.0f;
  bool normalize = true;

  // The six range checks in their order, the bounds of epochs and
  // negative_samples after their positivity; NaN fails the check it belongs
  // to, infinities pass (a fit that then diverges is refused after training).
  NeuralStatus validate() const;

  bool operator==(const Node2VecConfig&) const = default;
};

}  // namespace venlora::neural::node2vec
