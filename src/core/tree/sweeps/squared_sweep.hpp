#pragma once
// One pass over the thresholds of an axis column under the squared losses
// (L2, LogL2) where the split search evaluates each threshold explicitly
// (monotone constraints, interaction constraints). Running child sums in value
// order give every threshold's child losses and, under a monotone constraint,
// its child means, each with a proven bound on its distance from what
// `evaluate_split` computes; a comparison the bounds leave open is decided on
// the evaluation's own numbers (one pass in row order). The result is the
// candidate that offering every threshold's evaluation in turn keeps, gain
// bits included.
#include <optional>

#include "core/tree/sweeps/sweep_support.hpp"

namespace venlora::core {

// `in` as the threshold sweep prepared it (targets and weights finite, weights
// not negative, the value order ascending). Empty when the node's scale rules
// the bounds out; the caller then evaluates each threshold.
std::optional<std::optional<SplitCandidate>> sweep_squared_thresholds(SweepInputs& in, double lambda);

}  // namespace venlora::core
