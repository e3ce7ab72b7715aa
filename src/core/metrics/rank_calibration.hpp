#pragma once
// Calibrated rank-bucket probabilities: a Dirichlet-smoothed confusion matrix
// of predicted against actual buckets, learned on validation pairs, and the
// mix of one of its rows with the uniform distribution.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace venlora::core::metrics {

struct RankCalibrationMetadata {
  std::string method = "dirichlet_confusion_with_uniform_shrinkage";
  std::uint64_t bucket_count = 0;
  std::uint64_t validation_support = 0;
  double dirichlet_prior = 1.0;
  double shrinkage_to_confusion = 0.0;
  std::string fallback = "none";
};

struct RankProbabilityCalibration {
  // Row p, column a: probability of actual bucket a given predicted bucket p.
  std::vector<std::vector<double>> probabilities;
  double shrinkage = 0.0;
  RankCalibrationMetadata metadata;
};

// The calibration holds bucket_count^2 values: larger bucket counts are
// refused before anything is allocated (128 MiB of cells at the bound).
inline constexpr std::uint64_t kMaxCalibrationBuckets = 4096;

CoreResult<RankProbabilityCalibration> rank_probability_calibration(std::span<const std::uint64_t> actual_buckets,
                                                                    std::span<const std::uint64_t> predicted_buckets,
                                                                    std::uint64_t bucket_count,
                                                                    std::uint64_t validation_support);

// Only the row of predicted_bucket is measured and read; the other rows may
// be anything.
CoreResult<std::vector<double>> calibrated_rank_bucket_probabilities(
    std::uint64_t predicted_bucket, std::uint64_t bucket_count,
    std::span<const std::vector<double>> calibration_probabilities, double shrinkage);

// w * p_i + (1 - w) / K for each entry; the caller has checked that w is in
// [0, 1] and that the row holds K probabilities summing to 1.
std::vector<double> shrink_bucket_probabilities(std::span<const double> row, double shrinkage,
                                                std::uint64_t bucket_count);

}  // namespace venlora::core::metrics
