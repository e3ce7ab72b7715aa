#pragma once
// The validation of one candidate of the automatic forecaster: whether it
// suits the frame and every origin, and its scores over all holdout rows,
// per forecast step and per series, each averaged over the origins.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "forecasting/error.hpp"
#include "forecasting/auto/plan.hpp"
#include "forecasting/gating/weights.hpp"
#include "forecasting/metrics.hpp"

namespace venlora::forecasting {

struct CandidateValidationContext {
  const ForecastFrame& frame;
  const AutoForecastConfig& plan;
  std::span<const RollingValidationOrigin> origins;
  bool clip_negative = false;
};

// Whether the candidate suits the whole frame (zero shares, signs, lengths,
// level shifts); names without a rule always do.
bool candidate_suits_frame(std::string_view name, const ForecastFrame& frame, const AutoForecastConfig& plan);
// Whether the origin leaves the candidate enough training rows.
bool candidate_suits_origin(std::string_view name, const RollingValidationOrigin& origin, std::uint64_t season_length);
// The largest lag the candidate may use on an origin whose shortest series
// has `shortest` training rows and whose longest holdout has `steps` rows.
std::uint64_t candidate_lag_limit(std::string_view name, std::uint64_t shortest, std::uint64_t steps);

// The value of a metric set under the objective: rmse, wape, or the mean of
// the normalised rmse and wape.
double objective_value(const ForecastMetricSet& metrics, ForecastObjective objective);

// Nothing when the candidate is not eligible; otherwise one score per key in
// key order (overall, then each step, then each series). A failure names the
// candidate and carries the display text of the underlying error.
CoreResult<std::optional<std::vector<gating::ValidationScore>>> validate_auto_candidate(
    const CandidateValidationContext& context, std::string_view name);

}  // namespace venlora::forecasting
