#pragma once
// The intermittent-demand forecasters over a whole frame: Croston, SBA and TSB
// fit one method with fixed smoothing to every series and forecast each
// series flat at its fitted level; the expert picks, per series, the method
// with the smallest holdout loss. None of them is a LocalForecaster: they
// refuse negative targets, which the local models accept.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "forecasting/error.hpp"
#include "forecasting/local/algorithms/intermittent.hpp"
#include "forecasting/local/fitted/fitted_local_state.hpp"
#include "forecasting/result.hpp"
#include "support/json/value.hpp"

namespace venlora::forecasting::local {

struct IntermittentLevel {
  double level = 0.0;
  Timestamp last_timestamp;
};

// What prediction needs of the training frame: its frequency and, per series,
// the last timestamp. Kept instead of a copy of the whole frame, whose rows
// cost more to copy than every method's recursion.
template <class S>
struct FittedFlatStates {
  ForecastFrequency frequency;
  std::map<std::string, S> states_by_series;
};

using FittedIntermittentLevels = FittedFlatStates<IntermittentLevel>;

struct CrostonForecaster {
  static constexpr std::string_view kModelName = "croston";
  std::optional<FittedIntermittentLevels> fitted;
  double alpha = 0.2;

  static CoreResult<CrostonForecaster> create(double alpha);
  CoreResult<void> fit(const ForecastFrame& frame);
  CoreResult<ForecastResult> predict(std::uint64_t horizon) const;
  json::Value metadata_json() const;
};

struct SbaForecaster {
  static constexpr std::string_view kModelName = "sba";
  std::optional<FittedIntermittentLevels> fitted;
  double alpha = 0.2;

  static CoreResult<SbaForecaster> create(double alpha);
  CoreResult<void> fit(const ForecastFrame& frame);
  CoreResult<ForecastResult> predict(std::uint64_t horizon) const;
  json::Value metadata_json() const;
};

struct TsbForecaster {
  static constexpr std::string_view kModelName = "tsb";
  std::optional<FittedIntermittentLevels> fitted;
  double alpha = 0.2;
  double beta = 0.2;

  static CoreResult<TsbForecaster> create(double alpha, double beta);
  CoreResult<void> fit(const ForecastFrame& frame);
  CoreResult<ForecastResult> predict(std::uint64_t horizon) const;
  json::Value metadata_json() const;
};

struct IntermittentSelection {
  double level = 0.0;
  double validation_loss = 0.0;
  double zero_fraction = 0.0;
  IntermittentMethod method = IntermittentMethod::kZero;
  Timestamp last_timestamp;
};

using FittedIntermittentSelections = FittedFlatStates<IntermittentSelection>;

// The per-series method chooser of the automatic forecaster.
struct IntermittentDemandExpert {
  static constexpr std::string_view kModelName = "intermittent_demand";
  IntermittentDemandConfig config;
  std::optional<FittedIntermittentSelections> fitted;
  std::optional<std::uint64_t> window_used;

  static CoreResult<IntermittentDemandExpert> create(IntermittentDemandConfig config);
  std::string_view model_name() const { return kModelName; }
  CoreResult<void> fit(const ForecastFrame& frame);
  CoreResult<ForecastResult> predict(std::uint64_t horizon) const;
  json::Value metadata_json() const;
};

}  // namespace venlora::forecasting::local
