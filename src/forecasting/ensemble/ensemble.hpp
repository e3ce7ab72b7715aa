#pragma once
// The weighted ensemble: named members, each an owned deep copy of a
// forecaster behind ForecastExpert, combined by weights normalised to sum 1.
#include <cstdint>
#include <span>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

#include "accelerator/routing/backend.hpp"
#include "forecasting/error.hpp"
#include "forecasting/expert/forecast_expert.hpp"
#include "forecasting/result.hpp"
#include "forecasting/schema.hpp"
#include "support/json/value.hpp"

namespace venlora::forecasting::ensemble {

struct WeightedEnsembleMember {
  std::string name;  // as given, untrimmed
  ForecastExpert forecaster;
  double weight = 0.0;
};

struct WeightedEnsembleForecaster {
  static constexpr std::string_view kModelName = "weighted_ensemble";

  std::vector<WeightedEnsembleMember> members;
  accelerator::BackendSelection backend;  // for the dense operation

  // Fits every member of positive weight, in parallel, on copies that replace
  // the members together only when every fit succeeded: a failed fit leaves
  // the whole ensemble as it was.
  CoreResult<void> fit(const ForecastFrame& frame);
  CoreResult<ForecastResult> predict(std::uint64_t horizon) const;
  // {"backend", "model", "weights"}; every member's weight, zeros included.
  json::Value metadata_json() const;
};

// Selects the backend, checks the members and normalises their weights.
CoreResult<WeightedEnsembleForecaster> validate_weighted_ensemble_members(std::vector<WeightedEnsembleMember> members,
                                                                          std::string_view backend);

// One step of a parallel reduction over [begin, end): (a + Σ w·(x − y)², b + Σ w).
std::pair<double, double> weighted_squared_error_sums(std::pair<double, double> running, std::span<const double> x,
                                                      std::span<const double> y, std::span<const double> w,
                                                      std::size_t begin, std::size_t end);
// primary·w + secondary·(1 − w) of two finite values.
CoreResult<double> weighted_blend_value(double primary, double secondary, double w);

struct EnsemblePredictionRecord {
  ForecastPrediction prediction;
  ForecastPredictionDetail detail;
};
// The i-th prediction with the i-th detail; the longer list's surplus is dropped.
std::vector<EnsemblePredictionRecord> ensemble_prediction_records(std::vector<ForecastPrediction> predictions,
                                                                  std::vector<ForecastPredictionDetail> details);

}  // namespace venlora::forecasting::ensemble
