#pragma once
// The market fit: baselines and profiles, the interval calibration, two
// relationship searches around the neural lane kernel, the joint heads and
// the shift calibration, over a validated frame.
#include "geo_st/error.hpp"
#include "geo_st/market/frame/frame.hpp"
#include "geo_st/market/records/model.hpp"

namespace venlora::geo_st {

// A model fitted on `frame` with `config`, built whole; nothing is shared
// with any earlier model.
GeoStResult<MarketStructureForecaster> fit_market_model(const MarketStructureConfig& config,
                                                        const MarketPanelFrame& frame);

// Replaces the model's fitted state only once the whole fit has succeeded: a
// failed fit leaves the model exactly as it was.
GeoStStatus fit_market_structure(MarketStructureForecaster& model, const MarketPanelFrame& frame);

}  // namespace venlora::geo_st
