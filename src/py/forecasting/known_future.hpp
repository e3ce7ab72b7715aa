#pragma once
// The covariates a frame knows for future rows, by (series id, timestamp); a
// later row of the same pair replaces an earlier one. Built while attached,
// from a frame the caller holds borrowed.
#include <map>
#include <string>
#include <utility>

#include "forecasting/schema.hpp"

namespace venlora::py {

using KnownFutureMap =
    std::map<std::pair<std::string, forecasting::Timestamp>, std::map<std::string, double>>;

KnownFutureMap known_future_of(const forecasting::ForecastFrame& frame);

}  // namespace venlora::py
