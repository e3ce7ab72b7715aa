#pragma once
// RectifiedRecursiveForecaster: a lag forecaster's recursive forecast plus,
// for each horizon, a correction from a model trained on the errors of a
// recursive baseline over a validation window at the end of every series.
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

struct RectifiedFitted {
  std::vector<core::Model> corrections;  // position h - 1 holds horizon h
  std::vector<std::uint64_t> training_rows_by_horizon;
  SeriesRows history;
  std::uint64_t validation_window = 0;
};

struct RectifiedRecursiveForecaster {
  static constexpr std::string_view kModelName = "venlora_rectified_recursive";

  VenloraLagForecaster base;  // level targets, uniform weights
  core::BoosterConfig booster;
  LagFeatureBuilder lag;
  accelerator::BackendSelection backend;
  std::optional<RectifiedFitted> fitted;

  static CoreResult<RectifiedRecursiveForecaster> create(LagFeatureConfig lag, core::BoosterConfig booster,
                                                         std::optional<std::string_view> backend);

  // Builds and fits a fresh base forecaster aside; it replaces the old one
  // together with the corrections, only when everything succeeded.
  CoreResult<void> fit(const ForecastFrame& frame, std::uint64_t horizon);
  CoreResult<void> fit(const ForecastFrame& frame) { return fit(frame, 1); }
  CoreResult<ForecastResult> predict(std::uint64_t horizon) const;
  json::Value metadata_json() const;
};

inline CoreResult<RectifiedRecursiveForecaster> build_rectified_recursive_forecaster(
    LagFeatureConfig lag, core::BoosterConfig booster, std::optional<std::string_view> backend) {
  return RectifiedRecursiveForecaster::create(std::move(lag), std::move(booster), backend);
}

// The lag feature row of a base prediction from its series' observed history.
CoreResult<std::vector<double>> rectified_feature_rows(const ForecastPrediction& prediction, const SeriesRows& history,
                                                       const LagFeatureBuilder& lag);

}  // namespace venlora::forecasting
