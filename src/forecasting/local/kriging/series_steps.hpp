#pragma once
// Per-series steps of the forecasters that krige across series: the common
// cutoff of the training panel, the observations from each series' last
// value, and the key that ties an interval to its point prediction.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "forecasting/error.hpp"
#include "forecasting/schema.hpp"
#include "geostats/kriging/points.hpp"

namespace venlora::forecasting::local {

// Series id to its fixed (x, y), ordered by id in byte order.
using SeriesCoordinates = std::map<std::string, std::pair<double, double>>;

// Every series of the frame ends at the timestamp of the first series.
CoreResult<void> require_common_panel_cutoff(const ForecastFrame& frame, std::string_view model_name);

// One observation per entry of `last_values`, in id order, at its coordinate.
CoreResult<std::vector<geostats::kriging::KrigingObservation>> kriging_forecaster_observations(
    const std::map<std::string, double>& last_values, const SeriesCoordinates& coordinates);

// id, unit separator, "%Y-%m-%dT%H:%M:%S" (no fraction), unit separator, horizon.
std::string spatial_prediction_key(std::string_view series_id, const Timestamp& timestamp, std::uint64_t horizon);

}  // namespace venlora::forecasting::local
