#pragma once
// VenloraDirectForecaster: one boosted model per horizon h = 1 ... H, model h
// predicting the value h steps after a series' last observation from the
// lag features of its observed history; forecasts are never fed back.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "accelerator/routing/backend.hpp"
#include "core/booster/config.hpp"
#include "core/booster/fit.hpp"
#include "forecasting/error.hpp"
#include "forecasting/global/lag_forecaster.hpp"
#include "forecasting/lag_features/validation.hpp"
#include "forecasting/result.hpp"
#include "support/json/value.hpp"

namespace venlora::forecasting {

struct DirectFitted {
  ForecastFrequency frequency;
  std::vector<core::Model> models;  // position h - 1 holds horizon h
  std::vector<std::uint64_t> training_rows_by_horizon;
  SeriesRows history;
};

struct VenloraDirectForecaster {
  static constexpr std::string_view kModelName = "venlora_direct";

  core::BoosterConfig booster;
  LagFeatureBuilder lag;
  accelerator::BackendSelection backend;
  std::optional<DirectFitted> fitted;

  // The backend for the dense operation, then the lag configuration.
  static CoreResult<VenloraDirectForecaster> create(LagFeatureConfig lag, core::BoosterConfig booster,
                                                    std::optional<std::string_view> backend);

  // Replaces the fitted state, whatever its horizon, only on success.
  CoreResult<void> fit(const ForecastFrame& frame, std::uint64_t horizon);
  // The one-horizon fit of the forecaster held behind four operations.
  CoreResult<void> fit(const ForecastFrame& frame) { return fit(frame, 1); }
  CoreResult<ForecastResult> predict(std::uint64_t horizon) const;
  json::Value metadata_json() const;
};

inline CoreResult<VenloraDirectForecaster> build_direct_forecaster(LagFeatureConfig lag, core::BoosterConfig booster,
                                                                   std::optional<std::string_view> backend) {
  return VenloraDirectForecaster::create(std::move(lag), std::move(booster), backend);
}

}  // namespace venlora::forecasting
