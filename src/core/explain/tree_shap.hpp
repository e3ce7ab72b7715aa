#pragma once
// Exact path-dependent TreeSHAP of the regressor: per-feature contributions
// of each row's raw prediction, with the node covers recorded at fit time
// standing in for the data distribution.
#include <cstdint>
#include <span>
#include <vector>

#include "core/booster/fit.hpp"
#include "core/error.hpp"

namespace venlora::core {

// init_prediction + learning_rate * the cover-weighted expected value of every
// tree. Checks the whole ensemble (depth first, left before right), so every
// refusal but the split-column one is reported here.
CoreResult<double> feature_contribution_base_value(const Model& model);

// One row of feature_count + 1 values per input row (contributions, then the
// base value), row-major. Rows run in parallel on the current pool; each row's
// result depends only on the row, so any thread count gives the same bits.
CoreResult<std::vector<double>> feature_contributions(const Model& model, std::uint64_t rows, std::uint64_t cols,
                                                      std::span<const double> values);

}  // namespace venlora::core
