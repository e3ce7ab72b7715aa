#pragma once
// "kriging": every series of a panel sits at a fixed point and is forecast,
// flat over the horizon, as the ordinary-kriging estimate at its point from
// the last observed targets of all the other series (leave one series out).
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "accelerator/routing/backend.hpp"
#include "forecasting/error.hpp"
#include "forecasting/local/kriging/series_steps.hpp"
#include "forecasting/result.hpp"
#include "forecasting/schema.hpp"
#include "geostats/kriging/config.hpp"
#include "support/json/value.hpp"

namespace venlora::forecasting::local {

struct FittedKrigingState {
  ForecastFrame frame;
  std::map<std::string, double> last_value_by_series;
};

struct KrigingForecaster {
  static constexpr std::string_view kModelName = "kriging";

  geostats::kriging::KrigingConfig config;
  accelerator::BackendSelection backend;
  SeriesCoordinates coordinates;
  std::optional<FittedKrigingState> fitted;

  // Fitted state replaced only when the whole fit succeeds.
  CoreResult<void> fit(const ForecastFrame& frame);
  CoreResult<ForecastResult> predict(std::uint64_t horizon) const;
  json::Value metadata_json() const;
};

// The configuration checked, the backend resolved for pairwise distances,
// then the coordinates: not empty, every one finite (in id order).
CoreResult<KrigingForecaster> build_kriging_forecaster(SeriesCoordinates coordinates,
                                                       const geostats::kriging::KrigingConfig& config,
                                                       std::string_view backend);

// The JSON object of a backend selection.
json::Value backend_selection_value(const accelerator::BackendSelection& selection);

}  // namespace venlora::forecasting::local
