/*
 * Turns the keyword options into a checked model: the shared lag options are assembled first, the
 * objective text is parsed, and the record is filled and handed to AutoForecastModel::create. Core
 * errors are converted to LagOptionError on the way, so callers meet a single error type.
 */
#include "forecasting/auto/options.hpp"

namespace venlora::forecasting {

LagOptionResult<AutoForecastModel> auto_forecast_model_from_options(AutoForecastOptions o,
                                                                    const SplitterParser& parse_splitters) {
  if (!o.lag.recursive)
    return std::unexpected(LagOptionError::check("AutoForecastModel currently supports recursive=true only"));
  // This and the backend text are taken out before o.lag is moved into the assembly, after which
  // its contents can no longer be relied on.
  const bool trend_features = o.lag.trend_features;
  std::string backend = o.lag.backend;
  LagModelParts parts = VL_TRY(assemble_lag_model(std::move(o.lag), auto_forecast_lag_defaults(), parse_splitters));
  auto objective = ForecastObjective::parse(o.objective);
  if (!objective) return std::unexpected(LagOptionError::from_core(std::move(objective.error())));
  AutoForecastConfig config;
  config.validation_window = o.validation_window;
  config.max_candidate_count = o.max_candidate_count;
  config.lag = std::move(parts.lag);
  config.booster = std::move(parts.booster);
  config.target_mode = parts.target_mode;
  config.backend = std::move(backend);
  config.season_length = o.season_length;
  config.validation_origin_count = o.validation_origin_count;
  config.baseline_displacement_gain = o.baseline_displacement_gain;
  config.hard_winner_relative_gain = o.hard_winner_relative_gain;
  config.min_blend_weight = o.min_blend_weight;
  config.max_blend_weight = o.max_blend_weight;
  config.max_direct_horizon = o.max_direct_horizon;
  config.objective = *objective;
  // Can be set outright, because recursive=false was refused at the top.
  config.recursive = true;
  config.trend_features = trend_features;
  // The range checks on the copied numbers happen in create, so none are repeated here.
  auto model = AutoForecastModel::create(std::move(config));
  if (!model) return std::unexpected(LagOptionError::from_core(std::move(model.error())));
  return std::move(*model);
}

}  // namespace venlora::forecasting
