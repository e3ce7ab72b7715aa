#pragma once
// Validation origins of forecast candidates: a few cutoffs one horizon apart,
// the last a whole horizon before the end of the history.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "forecasting/error.hpp"

namespace venlora::forecasting {

struct CandidateValidationPlan {
  std::vector<std::uint64_t> cutoff_indices;  // ascending
  std::optional<std::string> validation_profile;
  std::uint64_t horizon = 0;
  std::uint64_t timestamp_count = 0;
};

// Fails only for a zero horizon; a short history gives no cutoffs.
CoreResult<CandidateValidationPlan> candidate_validation_cutoff_indices(std::uint64_t timestamp_count,
                                                                        std::uint64_t horizon,
                                                                        std::optional<std::string> validation_profile);

}  // namespace venlora::forecasting
