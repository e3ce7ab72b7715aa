#pragma once
// Holdout scoring of the automatic Kalman searches: the per-series holdout
// length, the Gaussian negative log-likelihood and squared error of one
// candidate on one series, and a candidate's totals over every series. The
// per-series totals sit in per-series slots and are added in ascending series
// order, so a candidate's score and the winner do not depend on the threads.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "forecasting/error.hpp"
#include "forecasting/kalman/kalman.hpp"

namespace venlora::forecasting::local {

struct KalmanValidationTotals {
  double sse = 0.0;
  double nll = 0.0;
  std::uint64_t count = 0;

  friend bool operator==(const KalmanValidationTotals&, const KalmanValidationTotals&) = default;
};

inline KalmanValidationTotals merge_kalman_validation_totals(const KalmanValidationTotals& a,
                                                             const KalmanValidationTotals& b) {
  return {a.sse + b.sse, a.nll + b.nll, a.count + b.count};
}

// A series' Kalman failure as an invalid input prefixed with its id.
CoreError kalman_series_error(const std::string& series_id, const CoreError& e);

// The holdout length of a series of n rows that must keep min_training_rows
// to fit; 0 (in-sample scoring) for a short series without an explicit window.
CoreResult<std::uint64_t> choose_validation_window(const std::string& series_id, std::uint64_t n,
                                                   std::uint64_t min_training_rows,
                                                   std::optional<std::uint64_t> validation_window,
                                                   std::string_view model_name);

// One series' targets and its holdout length (or the error choosing it),
// shared by every candidate.
struct KalmanValidationSeries {
  std::string series_id;
  std::vector<double> targets;
  CoreResult<std::uint64_t> window = 0;
};

CoreResult<KalmanValidationTotals> score_kalman_series(const kalman::KalmanVariances& variances,
                                                       const KalmanValidationSeries& series);
CoreResult<KalmanValidationTotals> score_local_level_kalman_series(double q, double r,
                                                                   const KalmanValidationSeries& series);

struct KalmanCandidateScore {
  double mse = 0.0;
  double nll = 0.0;
};

// Every series scored in parallel, totals added in series order; mean squared
// error and mean negative log-likelihood per scored value.
CoreResult<KalmanCandidateScore> score_auto_kalman_candidate(const kalman::KalmanVariances& variances,
                                                             std::span<const KalmanValidationSeries> series);
CoreResult<KalmanCandidateScore> score_auto_local_level_kalman_candidate(double q, double r,
                                                                         std::span<const KalmanValidationSeries> series);

}  // namespace venlora::forecasting::local
