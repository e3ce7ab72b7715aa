#pragma once
// Cross-validation of a kriging configuration: every observation predicted
// from all the others, and the errors summarised against the kriging variances.
// Without neighbour limits the n x n semivariances are computed once and each
// held-out observation costs one factorization of size n - 1 + drift terms.
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "geostats/kriging/error.hpp"
#include "geostats/kriging/config.hpp"
#include "geostats/kriging/predict.hpp"

namespace venlora::geostats::kriging {

// The errors of the held-out predictions against their observations, the
// standardised ones divided by the kriging standard deviations.
struct KrigingErrorSummary {
  std::uint64_t observation_count = 0;
  double mean_error = 0.0;
  double mae = 0.0;
  double rmse = 0.0;
  double mean_standardized_error = 0.0;
  double rmse_standardized_error = 0.0;
  double max_abs_standardized_error = 0.0;
  double interval_coverage_95 = 0.0;
  double average_variance = 0.0;
};

// The JSON form is in report_json.hpp.
struct KrigingLeaveOneOutDiagnostics {
  KrigingErrorSummary summary;
  std::vector<KrigingPrediction> predictions;
};

// One prediction per observation, in observation order; neighbor_indices
// index the full sequence and never name the held-out observation.
CoreResult<std::vector<KrigingPrediction>> ordinary_kriging_leave_one_out(
    std::span<const KrigingObservation> observations, const KrigingConfig& config, std::string_view backend);

// The held-out observation i from the full matrix of all observations.
// `centred_first` as for predict_with_neighbors, decided on all observations;
// the others are judged on their own sites too.
CoreResult<KrigingPrediction> leave_one_out_all_neighbors(std::span<const KrigingObservation> observations,
                                                          const KrigingMatrix& full, const KrigingConfig& config,
                                                          std::size_t i, bool centred_first);
// The held-out observation i from its nearest others.
CoreResult<KrigingPrediction> leave_one_out_with_neighbors(std::span<const KrigingObservation> observations,
                                                           const KrigingConfig& config, std::size_t i,
                                                           bool centred_first);

// The summary of predictions against their observations, kriged with config.
CoreResult<KrigingLeaveOneOutDiagnostics> kriging_diagnostics(std::span<const KrigingObservation> observations,
                                                              const KrigingConfig& config,
                                                              std::vector<KrigingPrediction> predictions);

CoreResult<KrigingLeaveOneOutDiagnostics> ordinary_kriging_leave_one_out_diagnostics(
    std::span<const KrigingObservation> observations, const KrigingConfig& config, std::string_view backend);

}  // namespace venlora::geostats::kriging
