/*
 * Rejects unusable settings when the model is constructed, before any data is seen. The checks run
 * in order and the first failure is returned; a configuration that passes is moved into a model
 * without fitted state.
 */
#include "forecasting/auto/config.hpp"

#include <cmath>

namespace venlora::forecasting {

namespace {
// Both ends are allowed, and NaN or infinity is refused.
bool unit_interval(double v) { return std::isfinite(v) && v >= 0.0 && v <= 1.0; }
}  // namespace

CoreResult<AutoForecastModel> AutoForecastModel::create(AutoForecastConfig c) {
  if (c.season_length == 0) return invalid_input("auto forecast season_length must be positive");
  // An absent window is valid here, since prepare_auto_forecast derives one from the series
  // lengths at fit.
  if (c.validation_window && *c.validation_window == 0)
    return invalid_input("auto forecast validation_window must be positive");
  if (c.validation_origin_count == 0) return invalid_input("auto forecast validation_origin_count must be positive");
  if (c.max_direct_horizon == 0) return invalid_input("auto forecast max_direct_horizon must be positive");
  if (!unit_interval(c.baseline_displacement_gain))
    return invalid_input("auto forecast baseline_displacement_gain must be between 0 and 1");
  if (!unit_interval(c.hard_winner_relative_gain))
    return invalid_input("auto forecast hard_winner_relative_gain must be between 0 and 1");
  // The bounds the gating accepts: a zero maximum could weight no candidate,
  // so every fit would fail; it is refused here rather than at fit.
  if (!std::isfinite(c.min_blend_weight) || !std::isfinite(c.max_blend_weight) ||
      c.min_blend_weight > c.max_blend_weight || c.max_blend_weight > 1.0 || c.min_blend_weight < 0.0 ||
      !(c.max_blend_weight > 0.0))
    return invalid_input("auto forecast blend weights must satisfy 0 <= min <= max <= 1");
  // Absent means the whole roster. A zero would leave no candidate to validate, so it is refused
  // rather than read as unlimited.
  if (c.max_candidate_count && *c.max_candidate_count == 0)
    return invalid_input("auto forecast max_candidate_count must be positive");
  return AutoForecastModel{std::move(c), std::nullopt};
}

}  // namespace venlora::forecasting
