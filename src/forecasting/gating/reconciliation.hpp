#pragma once
// Spreading a total over parts in proportion to a non-negative basis.
#include <span>
#include <vector>

#include "forecasting/error.hpp"

namespace venlora::forecasting::gating {

// Shares of a finite non-negative basis with a positive finite sum.
CoreResult<std::vector<double>> allocation_proportions(std::span<const double> basis);

// Moves base values toward target_total: the proportional allocation of the
// total blended with the base values by gamma.
CoreResult<std::vector<double>> proportional_total_reconciliation(std::span<const double> base_values, double target_total,
                                                                  double gamma);

}  // namespace venlora::forecasting::gating
