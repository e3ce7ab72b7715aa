/*
 * Turns pairs of predicted and actual buckets into a matrix of conditional probabilities, and
 * mixes one of its rows with the uniform distribution on lookup. The matrix is returned unmixed
 * beside its shrinkage, and both are handed back in for a lookup. The lookup validates its
 * arguments and leaves the arithmetic to the last function, which checks nothing itself.
 */
#include "core/metrics/rank_calibration.hpp"

#include <cmath>

#include <fmt/format.h>

namespace venlora::core::metrics {

CoreResult<RankProbabilityCalibration> rank_probability_calibration(std::span<const std::uint64_t> actual_buckets,
                                                                    std::span<const std::uint64_t> predicted_buckets,
                                                                    std::uint64_t bucket_count,
                                                                    std::uint64_t validation_support) {
  const std::uint64_t b = bucket_count;
  if (b == 0) return invalid_input("bucket_count must be positive");
  if (b > kMaxCalibrationBuckets)
    return invalid_input(
        fmt::format("bucket_count {} exceeds the supported maximum of {} buckets", b, kMaxCalibrationBuckets));
  if (actual_buckets.size() != predicted_buckets.size())
    return invalid_input("actual and predicted bucket lists must have the same length");

  // One pseudo-observation per cell.
  std::vector<std::vector<double>> rows(b, std::vector<double>(b, 1.0));
  for (std::size_t i = 0; i < actual_buckets.size(); ++i) {
    const std::uint64_t a = actual_buckets[i], p = predicted_buckets[i];
    if (a >= b || p >= b) return invalid_input("actual and predicted buckets must be inside bucket_count");
    rows[p][a] += 1.0;
  }
  // The starting ones keep every sum at b or more, so a bucket that was never predicted gets a
  // uniform row instead of a division by zero. With b = 3 and two pairs that both predict 0 and
  // observe 0, row 0 goes from 3, 1, 1 to 0.6, 0.2, 0.2.
  for (auto& row : rows) {
    double sum = 0.0;
    for (double c : row) sum += c;
    for (double& c : row) c /= sum;
  }

  RankProbabilityCalibration out;
  out.probabilities = std::move(rows);
  const bool supported = validation_support > 0;
  // The weight grows from 0 towards 1 with the support: 5 buckets and a support of 100 give 100 /
  // (100 + 100) = 0.5. The support is the caller's figure, not the number of pairs counted above.
  const double lambda = supported ? static_cast<double>(validation_support) /
                                        (20.0 * static_cast<double>(b) + static_cast<double>(validation_support))
                                  : 0.0;
  out.shrinkage = lambda;
  out.metadata.bucket_count = b;
  out.metadata.validation_support = validation_support;
  out.metadata.shrinkage_to_confusion = lambda;
  out.metadata.fallback = supported ? "none" : "uniform_when_no_validation_support";
  return out;
}

CoreResult<std::vector<double>> calibrated_rank_bucket_probabilities(
    std::uint64_t predicted_bucket, std::uint64_t bucket_count,
    std::span<const std::vector<double>> calibration_probabilities, double shrinkage) {
  if (bucket_count == 0) return invalid_input("bucket_count must be positive");
  if (predicted_bucket >= bucket_count) return invalid_input("predicted_bucket must be inside bucket_count");
  if (!std::isfinite(shrinkage) || shrinkage < 0.0 || shrinkage > 1.0)
    return invalid_input("shrinkage must be finite and between 0 and 1");
  // Together with the check of predicted_bucket, this keeps the row index below in range.
  if (calibration_probabilities.size() != bucket_count)
    return invalid_input("calibration probability rows must match bucket_count");
  const std::vector<double>& row = calibration_probabilities[predicted_bucket];
  if (row.size() != bucket_count) return invalid_input("calibration probability columns must match bucket_count");
  for (double p : row)
    if (!std::isfinite(p) || p < 0.0) return invalid_input("calibration probabilities must be finite and non-negative");
  double sum = 0.0;
  for (double p : row) sum += p;
  // The tolerance admits the rounding left when a row of counts is divided by its sum.
  if (std::fabs(sum - 1.0) > 1e-9) return invalid_input("calibration probability rows must sum to 1");
  return shrink_bucket_probabilities(row, shrinkage, bucket_count);
}

std::vector<double> shrink_bucket_probabilities(std::span<const double> row, double shrinkage,
                                                std::uint64_t bucket_count) {
  const double uniform = 1.0 / static_cast<double>(bucket_count);
  std::vector<double> out(row.size());
  // Both parts sum to 1 before weighting, so the result does too. For 4 buckets and shrinkage 0.5,
  // an entry of 0.7 becomes 0.35 + 0.125 = 0.475; shrinkage 0 gives the uniform distribution
  // whatever the row holds.
  for (std::size_t i = 0; i < row.size(); ++i) out[i] = shrinkage * row[i] + (1.0 - shrinkage) * uniform;
  return out;
}

}  // namespace venlora::core::metrics
