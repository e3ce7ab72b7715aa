#pragma once
// The checks every boosted model runs on its round count, learning rate and
// tree-growth settings, in one place so that each owner reports alike.
#include <cstdint>
#include <optional>
#include <string>

#include "core/tree/growth.hpp"

namespace venlora::core {

// How the two leaf shrinkages are named in messages, and so their order: the
// Python options check `l2_regularization` (the linear leaves') first, the
// records check `constant_lambda_l2` first.
enum class GrowthNames : std::uint8_t { Python, Record };

// The message of the first violated check, in order: n_estimators,
// learning_rate, min_samples_leaf, min_gain, the two shrinkages, fuzzy_bandwidth.
std::optional<std::string> boosting_growth_error(std::uint64_t n_estimators, double learning_rate,
                                                 const TreeGrowth& tree, GrowthNames names);

}  // namespace venlora::core
