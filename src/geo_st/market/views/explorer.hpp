#pragma once
// The read-only JSON views of a fitted market model: every relationship, one
// explorer object (lanes, a forecast, the nowcast explanations, the
// relationship kernels and the target names, keys sorted at every level) and
// the forecast rolled up per lane and week.
#include <cstdint>
#include <optional>
#include <vector>

#include "geo_st/error.hpp"
#include "geo_st/market/records/model.hpp"
#include "support/json/value.hpp"

namespace venlora::geo_st {

GeoStResult<std::vector<MarketRelationship>> market_relationships(const MarketStructureForecaster& model);

GeoStResult<json::Value> market_explorer(const MarketStructureForecaster& model, std::uint64_t horizon);

// Grouped by (lane id bytes, ts - (ts mod 7)), lanes then weeks ascending;
// the means of the primary values and the sum of the secondary ones.
std::vector<MarketWeeklyRollup> weekly_rollups_of(const std::vector<MarketForecastRow>& rows);

GeoStResult<std::vector<MarketWeeklyRollup>> market_weekly_rollups(const MarketStructureForecaster& model,
                                                                   std::uint64_t horizon,
                                                                   const std::optional<MarketRows>& future_calendar);

}  // namespace venlora::geo_st
