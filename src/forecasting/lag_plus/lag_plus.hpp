#pragma once
// LagPlus: the global lag model plus additive corrections per horizon, per
// seasonal bucket (day number modulo a period) and per series, each a shrunk
// mean of the residuals of a model fitted without the last rows of every
// series. The corrections are kept only when they do not worsen the holdout
// forecast, each point judged with corrections fitted on the other points;
// those kept are fitted on the whole holdout, and the base model is then
// refitted on the whole frame.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/booster/config.hpp"
#include "forecasting/error.hpp"
#include "forecasting/global/lag_forecaster.hpp"
#include "forecasting/lag_features/validation.hpp"
#include "forecasting/objective.hpp"
#include "forecasting/result.hpp"
#include "forecasting/schema.hpp"
#include "support/json/value.hpp"

namespace venlora::forecasting {

struct LagPlusConfig {
  std::optional<std::uint64_t> validation_window;       // absent: derived from the shortest series
  std::optional<std::uint64_t> seasonal_bucket_period;  // absent: no seasonal corrections
  LagTargetMode target_mode = LagTargetMode::level();
  core::BoosterConfig booster;
  LagFeatureConfig lag;
  std::string backend = "cpu";
  double shrinkage_strength = 4.0;  // pseudo-count of the shrinkage
  ForecastObjective objective{ForecastObjective::Kind::kRmseWape};
};

struct LagPlusFittedState {
  std::map<std::uint64_t, double> corrections;  // by horizon, from 1
  std::map<std::uint64_t, double> seasonal_corrections;
  std::map<std::string, double> series_corrections;
  std::uint64_t validation_window = 0;
  // corrected_*: the held-out forecasts, each point with the corrections
  // fitted on the others.
  double base_rmse = 0.0, corrected_rmse = 0.0;
  double base_wape = 0.0, corrected_wape = 0.0;
  double base_objective = 0.0, corrected_objective = 0.0;
  ForecastObjective objective;
  bool enabled = false;  // false: the three maps are empty
};

class LagPlus {
 public:
  static constexpr std::string_view kModelName = "lag_plus";

  // The window, shrinkage and period checks, then the base model's own.
  static CoreResult<LagPlus> create(LagPlusConfig config);

  // The whole procedure; the refitted base model and the new corrections are
  // installed together, so a failure anywhere keeps the previous pair.
  CoreResult<void> fit(const ForecastFrame& frame);
  CoreResult<ForecastResult> predict(std::uint64_t horizon) const;
  json::Value metadata_json() const;

  const LagPlusConfig& config() const { return config_; }
  const VenloraLagForecaster& base() const { return base_; }
  const std::optional<LagPlusFittedState>& fitted() const { return fitted_; }

 private:
  LagPlus(LagPlusConfig config, VenloraLagForecaster base) : config_(std::move(config)), base_(std::move(base)) {}
  CoreResult<VenloraLagForecaster> fresh_base() const;

  LagPlusConfig config_;
  VenloraLagForecaster base_;
  std::optional<LagPlusFittedState> fitted_;
};

}  // namespace venlora::forecasting
