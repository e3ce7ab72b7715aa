#pragma once
// How a score operation chooses between the CPU and an accelerator for its
// element-wise differences, and the accelerated differences themselves.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "accelerator/routing/backend.hpp"
#include "accelerator/routing/workload.hpp"
#include "prob/error.hpp"

namespace venlora::prob {

inline constexpr std::uint64_t kAcceleratedMinimum = accelerator::kDefaultMinimumAcceleratedSize;

// A level of its own (a pair's, a scenario cell's) comes off where it costs
// more than this many roundings of the spread it is judged against: values
// near zero, whose own levels single precision still holds to 2^-16 of that
// spread, go to the device as they did.
inline constexpr double kOwnLevelCostBound = 256.0;

// The small-work rule, at kAcceleratedMinimum (the shared default).
using accelerator::takes_accelerated_path;

struct PairPath {
  accelerator::BackendSelection selection;
  bool accelerated = false;
};

// The name is the caller's backend or "cpu" when absent (never "auto"); the
// selection is for the affine operation, and the path is accelerated only
// when an accelerator is selected and the workload reaches the minimum.
ProbResult<PairPath> choose_pair_path(const std::optional<std::string>& backend, std::uint64_t workload);

// x - y per pair through the affine operation on the selected backend.
ProbResult<std::vector<double>> accelerated_pair_differences(const accelerator::BackendSelection& selection,
                                                             std::vector<std::vector<double>> pairs);

// Twice the pair count, saturating.
std::uint64_t pair_workload(std::uint64_t pairs);

}  // namespace venlora::prob
