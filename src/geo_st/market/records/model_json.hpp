#pragma once
// The JSON forms of the market records (members in declaration order, compact
// text): the configuration with `backend` defaulting to "cpu"; the model with
// origin ids, destination ids and coordinates defaulting to empty and
// last_mix, joint_heads and expert_shift_calibration optional (as null in the
// array form), mix_means, carried_deviation and the heads' feature means and
// scales left out when absent; the unit enumerations as a name or
// {"name": null}; the view rows only written. Declared in model_json.cpp.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "geo_st/error.hpp"
#include "geo_st/market/frame/expert_json.hpp"
#include "geo_st/market/records/model.hpp"
#include "support/json/codec.hpp"
#include "support/json/value.hpp"

namespace venlora::json {

#define VL_MARKET_CODEC(T)                         \
  template <>                                      \
  struct Codec<T> : DeclaredCodec<T> {};           \
  extern template struct DeclaredCodec<T>;
VL_MARKET_CODEC(geo_st::MarketStructureConfig)
VL_MARKET_CODEC(geo_st::MarketRelationshipKind)
VL_MARKET_CODEC(geo_st::MarketRelationship)
VL_MARKET_CODEC(geo_st::JointMarketHeads)
VL_MARKET_CODEC(geo_st::ExpertShiftCalibration)
VL_MARKET_CODEC(geo_st::MarketStructureForecaster)
VL_MARKET_CODEC(geo_st::NowcastSupport)
VL_MARKET_CODEC(geo_st::MarketCarriedDeviation)
VL_MARKET_CODEC(geo_st::MarketForecastRow)
VL_MARKET_CODEC(geo_st::MarketNowcastRow)
VL_MARKET_CODEC(geo_st::MarketWeeklyRollup)
#undef VL_MARKET_CODEC

}  // namespace venlora::json

namespace venlora::geo_st {

// The compact record text; a non-finite number is written as null.
std::string market_model_to_json(const MarketStructureForecaster& model);
// One record and white space only; the configuration is not checked again.
GeoStResult<MarketStructureForecaster> market_model_from_json(std::string_view text);

// The first member, in writing order, holding a number that would be written
// as null and so would not read back.
std::optional<std::string> market_model_non_finite_member(const MarketStructureForecaster& model);
// The record text, refused (Serialization naming the member) when a number is
// not finite; what to_json and save hand out.
GeoStResult<std::string> checked_market_model_json(const MarketStructureForecaster& model);
// The same text through a sibling temporary file renamed over `path`.
GeoStStatus save_market_model(const MarketStructureForecaster& model, const std::string& path);
// The whole file as UTF-8 text, then market_model_from_json.
GeoStResult<MarketStructureForecaster> load_market_model(const std::string& path);

// The views' row lists as compact JSON arrays, members in declared order.
std::string forecast_rows_json(const std::vector<MarketForecastRow>& rows);
std::string nowcast_rows_json(const std::vector<MarketNowcastRow>& rows);
std::string weekly_rollups_json(const std::vector<MarketWeeklyRollup>& rows);
std::string relationships_json(const std::vector<MarketRelationship>& rows);

// The explorer's forms: the same members in a value whose keys are sorted.
json::Value relationship_value(const MarketRelationship& r);
json::Value forecast_row_value(const MarketForecastRow& r);
json::Value nowcast_row_value(const MarketNowcastRow& r);
json::Value label_value(const ExpertEventLabel& l);

}  // namespace venlora::geo_st
