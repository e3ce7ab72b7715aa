#pragma once
// The compact JSON text of a rank probability calibration, written in its
// record order: probabilities, shrinkage, then the metadata (method,
// bucket_count, validation_support, dirichlet_prior, shrinkage_to_confusion,
// fallback). Write-only: nothing reads it back.
#include <string>

#include "core/metrics/rank_calibration.hpp"

namespace venlora::core::metrics {

std::string write_rank_probability_calibration(const RankProbabilityCalibration& calibration);

}  // namespace venlora::core::metrics
