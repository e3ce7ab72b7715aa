#pragma once
// Leaves of a freshly grown tree refitted to the residuals of their rows, for
// the losses whose pseudo-residuals are not in the target's units.
#include <span>

#include "core/data/matrix.hpp"
#include "core/tree/config.hpp"
#include "core/tree/node.hpp"

namespace venlora::core {

// Every constant leaf of `tree` becomes the weighted `level`-quantile of
// targets - predictions over the training rows that reach it, weighted as
// tree growth weighted them (the row's weight times its routing weights), and
// its training loss the loss about that value. Below a monotone split the
// values are bounded as growth bounds its leaves, from the residual quantiles
// of the two sides, so the constraint holds in the target's units.
void refit_leaves_to_residual_quantile(Node& tree, const TreeConfig& config, const Dataset& dataset,
                                       std::span<const double> targets, std::span<const double> predictions,
                                       std::span<const double> weights, double level);

}  // namespace venlora::core
