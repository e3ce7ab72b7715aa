#pragma once
// What every threshold sweep must reproduce: each threshold evaluated
// explicitly and offered in turn under the keep-better rule.
#include <cstdint>
#include <optional>
#include <vector>

#include "core/tree/leaf.hpp"

namespace venlora::core {

inline std::optional<SplitCandidate> offer_each(const TreeConfig& c, const Dataset& d, const std::vector<double>& y,
                                                const std::vector<double>& w, const std::vector<std::uint64_t>& rows,
                                                std::uint64_t feature, const std::vector<double>& thresholds,
                                                double parent) {
  std::optional<SplitCandidate> best;
  for (double t : thresholds)
    offer_split_candidate(best, evaluate_split(c, Split{AxisSplit{feature, t, true}}, d, y, w, rows, parent));
  return best;
}

}  // namespace venlora::core
