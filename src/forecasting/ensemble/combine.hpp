#pragma once
// Combination of member forecasts by fixed weights: means and interval bounds
// as weighted sums, and per key the contribution of every member.
#include <compare>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "accelerator/routing/backend.hpp"
#include "forecasting/error.hpp"
#include "forecasting/result.hpp"
#include "support/json/value.hpp"

namespace venlora::forecasting::ensemble {

// Member-times-key products above this run on a selected accelerator.
inline constexpr std::uint64_t kEnsembleDenseWork = 16383;

// A forecast key: the model is not part of it.
struct EnsembleKey {
  std::string series_id;
  Timestamp timestamp;
  std::uint64_t horizon = 0;

  friend std::strong_ordering operator<=>(const EnsembleKey&, const EnsembleKey&) = default;
  friend bool operator==(const EnsembleKey&, const EnsembleKey&) = default;
};

struct MemberResult {
  std::string name;
  double weight = 0.0;
  ForecastResult result;
};

// The JSON value of every detail by its key; of details sharing a key the
// later one is kept.
CoreResult<std::map<EnsembleKey, json::Value>> index_details_by_key(const std::vector<ForecastPredictionDetail>& details);

// One interval row with its bounds scaled by the member's weight.
struct WeightedIntervalContribution {
  std::string series_id;
  std::uint64_t horizon = 0;
  Timestamp timestamp;
  double level = 0.0;
  double lower = 0.0;
  double upper = 0.0;
};
std::vector<WeightedIntervalContribution> weighted_interval_contributions(
    const std::vector<ForecastIntervalPrediction>& intervals, double weight);

// The result rows of a combination, in key order.
std::vector<ForecastPrediction> ensemble_prediction_rows(std::map<EnsembleKey, double> combined, std::string_view model);
std::vector<ForecastPredictionDetail> ensemble_detail_rows(std::map<EnsembleKey, std::vector<json::Value>> contributions,
                                                           std::string_view model);

CoreResult<ForecastResult> combine_member_forecasts(const std::vector<MemberResult>& members, std::string_view model,
                                                    const accelerator::BackendSelection& backend);

}  // namespace venlora::forecasting::ensemble
