#pragma once
// The steps of an automatic fit after its plan: the candidate validation of
// the roster, the gating settings, the global, horizon and series weights,
// the weighted member names and the member fits.
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "forecasting/error.hpp"
#include "forecasting/auto/validation.hpp"

namespace venlora::forecasting {

// Every candidate of the plan's roster, validated in parallel; the scores of
// the candidates concatenated in roster order.
CoreResult<std::vector<gating::ValidationScore>> validate_auto_candidates(const CandidateValidationContext& context);

// The gating of the automatic forecaster: top two, the hard-winner gain, the
// blend bounds, an error floor of 1e-9, and the baseline venlora_lag with its
// displacement gain when the scores hold one for it.
CoreResult<gating::GatingConfig> auto_forecast_gating_config(const AutoForecastConfig& plan,
                                                             std::vector<gating::ValidationScore> scores);

CoreResult<std::map<std::uint64_t, gating::WeightMap>> horizon_gating_weights(const gating::GatingConfig& gating,
                                                                              std::uint64_t window);
// Per series only for a panel with at least four validation points per series.
CoreResult<std::map<std::string, gating::WeightMap>> series_gating_weights(const gating::GatingConfig& gating,
                                                                           const ForecastFrame& frame,
                                                                           std::uint64_t window,
                                                                           std::uint64_t origin_count);

// Every name with an entry in any of the maps, in byte order.
std::vector<std::string> collect_weighted_member_names(const gating::WeightMap& weights,
                                                       const std::map<std::uint64_t, gating::WeightMap>& horizon,
                                                       const std::map<std::string, gating::WeightMap>& series);

struct FittedMembers {
  std::vector<AutoForecastMember> members;  // in the order of the names
  json::Value metadata;                     // name -> metadata
};
// Each named candidate built from the plan and fitted on the whole frame, in parallel.
CoreResult<FittedMembers> fit_auto_members(const std::vector<std::string>& names, const AutoForecastConfig& plan,
                                           const ForecastFrame& frame);

}  // namespace venlora::forecasting
