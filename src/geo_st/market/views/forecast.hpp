#pragma once
// What a fitted market model answers from what its fit stored: a recursive
// forecast of both targets with an interval for the primary one, and a
// nowcast that splits each lane's latest observation into its parts and
// classifies the shift it shows. Neither changes the model.
#include <cstdint>
#include <optional>
#include <vector>

#include "geo_st/error.hpp"
#include "geo_st/market/records/model.hpp"

namespace venlora::geo_st {

// Work at or above this many multiply-adds per forecast step goes to the
// selected back end.
inline constexpr std::uint64_t kMarketHeadOffloadWork = 16384;

// Forecast rows a call may build (lanes × steps), so that a horizon cannot
// size an allocation the machine does not have.
inline constexpr std::uint64_t kMaxForecastRows = std::uint64_t{1} << 24;

// Lanes × steps within the rows a forecast may build.
GeoStStatus check_forecast_size(std::size_t lanes, std::uint64_t horizon);

// Rows step-major, lanes in order within a step.
GeoStResult<std::vector<MarketForecastRow>> market_forecast(const MarketStructureForecaster& model,
                                                            std::uint64_t horizon,
                                                            const std::optional<MarketRows>& future_calendar);

// What predict_json, the weekly roll-ups and the explorer hand out: the same
// rows, refused (InvalidFrame naming the lane and step of the first bad row)
// where the fit's own check would refuse them: a primary that is not finite
// and positive, or a bound or secondary that is not finite. The fit and its
// calibration read market_forecast.
GeoStResult<std::vector<MarketForecastRow>> checked_market_forecast(const MarketStructureForecaster& model,
                                                                    std::uint64_t horizon,
                                                                    const std::optional<MarketRows>& future_calendar);

// One row per lane, in lane order; refused (InvalidFrame naming the lane)
// where a level is not finite and positive or a component not finite.
GeoStResult<std::vector<MarketNowcastRow>> market_nowcast(const MarketStructureForecaster& model);

// The nearest calibration member by squared distance (the earlier of equal
// ones), or none when no member is present.
std::optional<ExpertShiftMode> nearest_shift_member(const ExpertShiftCalibration& calibration, double market_z,
                                                    double local_z, double mix_z);

}  // namespace venlora::geo_st
