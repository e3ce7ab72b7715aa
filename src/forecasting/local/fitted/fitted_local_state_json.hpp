#pragma once
// The JSON record of FittedLocalState: "frame", "history_by_series" (series
// identifier to an array of rows) and "anchor_timestamp_by_series" (series
// identifier to a timestamp text), written compactly in that order with the
// maps in ascending key order. Reading checks nothing beyond the frame record's
// own checks: the maps are taken as written.
#include <optional>

#include "forecasting/local/fitted/fitted_local_state.hpp"
#include "support/json/reader.hpp"
#include "support/json/write.hpp"

namespace venlora::forecasting::local {

void write_fitted_local_state(json::Writer& w, const FittedLocalState& state);
void write_optional_fitted_local_state(json::Writer& w, const std::optional<FittedLocalState>& state);

json::JsonResult<FittedLocalState> read_fitted_local_state(json::Reader& r);
// null gives no state.
json::JsonStatus read_optional_fitted_local_state(json::Reader& r, std::optional<FittedLocalState>& out);

}  // namespace venlora::forecasting::local
