/*
 * Checks the settings one group at a time and reports the first broken rule only, so a config with
 * both dim and epochs at 0 hears about dim.
 */
#include "neural/node2vec/config.hpp"

#include <fmt/format.h>

namespace venlora::neural::node2vec {

NeuralStatus Node2VecConfig::validate() const {
  if (dim == 0) return neural_error("dim must be positive");
  if (walk_length == 0 || walks_per_node == 0 || window_size == 0)
    return neural_error("walk_length, walks_per_node, and window_size must be positive");
  if (epochs == 0 || negative_samples == 0) return neural_error("epochs and negative_samples must be positive");
  // The bounds are inclusive: exactly kMaxEpochs passes, one more is refused.
  if (epochs > kMaxEpochs) return neural_error(fmt::format("epochs must be at most {}", kMaxEpochs));
  if (negative_samples > kMaxNegativeSamples)
    return neural_error(fmt::format("negative_samples must be at most {}", kMaxNegativeSamples));
  // Written as negations so that NaN fails.
  if (!(learning_rate > 0.0f) || !(min_learning_rate >= 0.0f))
    return neural_error("learning rates must be positive/non-negative");
  // Zero is refused for p and q, while min_learning_rate and l2_regularization accept it.
  if (!(p > 0.0f) || !(q > 0.0f)) return neural_error("p and q must be positive");
  if (!(l2_regularization >= 0.0f)) return neural_error("l2_regularization must be non-negative");
  return {};
}

}  // namespace venlora::neural::node2vec
