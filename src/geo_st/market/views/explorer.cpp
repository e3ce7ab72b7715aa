/*
 * Puts a fitted model's lanes, forecast, nowcast and relationships into one JSON document, and
 * folds forecast rows into weekly ones. Both the document and the weekly rows draw on
 * checked_market_forecast, and an error from a view is passed on in place of a partial result. The
 * model is only read.
 */
#include "geo_st/market/views/explorer.hpp"

#include <map>
#include <string>
#include <utility>

#include "geo_st/market/records/model_json.hpp"
#include "geo_st/market/views/forecast.hpp"
#include "geo_st/rows/step_means.hpp"

namespace venlora::geo_st {

// Flattens the per-source lists in lane order, copying each relationship. A fitted model without
// relationships gives an empty list, not an error.
GeoStResult<std::vector<MarketRelationship>> market_relationships(const MarketStructureForecaster& m) {
  if (m.lane_ids.empty()) return std::unexpected(GeoStError::not_fit());
  std::vector<MarketRelationship> out;
  for (const auto& list : m.relationships) out.insert(out.end(), list.begin(), list.end());
  return out;
}

GeoStResult<json::Value> market_explorer(const MarketStructureForecaster& m, std::uint64_t horizon) {
  if (m.lane_ids.empty()) return std::unexpected(GeoStError::not_fit());
  json::Value lanes = json::Value::array();
  for (std::size_t i = 0; i < m.lane_ids.size(); ++i) {
    json::Value lane = json::Value::object();
    lane.set("lane_id", m.lane_ids[i]);
    // The lanes are read before any view has run, so each index is bounded here. A lane beyond the
    // end of an id list gets null, and one without coordinates gets four zeros.
    lane.set("origin_id", i < m.origin_ids.size() ? json::Value(m.origin_ids[i]) : json::Value());
    lane.set("destination_id", i < m.destination_ids.size() ? json::Value(m.destination_ids[i]) : json::Value());
    const LaneCoordinates c = i < m.coordinates.size() ? m.coordinates[i] : LaneCoordinates{0.0, 0.0, 0.0, 0.0};
    lane.set("origin_x", c[0]);
    lane.set("origin_y", c[1]);
    lane.set("destination_x", c[2]);
    lane.set("destination_y", c[3]);
    lanes.push(std::move(lane));
  }

  // With no future calendar to hand, the last known row is repeated for each step: a horizon of 3
  // and a last row of {1, 0} give three rows of {1, 0}. A model without a calendar passes none.
  std::optional<MarketRows> calendar;
  if (!m.last_calendar.empty()) {
    // The forecast's own bound, before the repeated rows are built.
    VL_TRY(check_forecast_size(m.lane_ids.size(), horizon));
    calendar = MarketRows(static_cast<std::size_t>(horizon), m.last_calendar);
  }
  auto forecast_rows = VL_TRY(checked_market_forecast(m, horizon, calendar));
  json::Value forecast = json::Value::array();
  for (const auto& row : forecast_rows) forecast.push(forecast_row_value(row));

  auto nowcast_rows = VL_TRY(market_nowcast(m));
  json::Value explanations = json::Value::array();
  for (const auto& row : nowcast_rows) explanations.push(nowcast_row_value(row));

  // The same relationships in the same order as market_relationships gives.
  json::Value kernels = json::Value::array();
  for (const auto& list : m.relationships)
    for (const auto& r : list) kernels.push(relationship_value(r));

  json::Value names = json::Value::array();
  for (const auto& n : m.target_names) names.push(json::Value(n));

  json::Value out = json::Value::object();
  out.set("lanes", std::move(lanes));
  out.set("forecast", std::move(forecast));
  out.set("explanations", std::move(explanations));
  out.set("kernels", std::move(kernels));
  out.set("target_names", std::move(names));
  return out;
}

std::vector<MarketWeeklyRollup> weekly_rollups_of(const std::vector<MarketForecastRow>& rows) {
  struct Group {
    std::uint64_t days = 0;
    double primary = 0.0, lower = 0.0, upper = 0.0, secondary = 0.0;
  };
  // The map fixes the output order, by lane id and then week, whatever the order of the rows; lane
  // "10" therefore comes before lane "2".
  std::map<std::pair<std::string, std::int64_t>, Group> groups;  // std::string compares as unsigned bytes
  for (const auto& row : rows) {
    // Subtracting the weekday moves each row back to the weekday 0 of its week: time stamp 100 on
    // weekday 3 and 101 on weekday 4 both give 97.
    const std::int64_t week = row.timestamp - static_cast<std::int64_t>(weekday_class(row.timestamp));
    Group& g = groups[{row.lane_id, week}];
    ++g.days;
    g.primary += row.primary;
    g.lower += row.primary_lower;
    g.upper += row.primary_upper;
    g.secondary += row.secondary;
  }
  std::vector<MarketWeeklyRollup> out;
  out.reserve(groups.size());
  for (const auto& [key, g] : groups) {
    const double n = static_cast<double>(g.days);
    // Primary and its bounds are daily means, while secondary is the week's total. Two days with
    // primary 10 and 20 and secondary 3 and 4 give 15 and 7. A group exists only once a row has
    // been counted, so n is at least 1.
    out.push_back(MarketWeeklyRollup{key.first, key.second, g.days, g.primary / n, g.lower / n, g.upper / n,
                                     g.secondary});
  }
  return out;
}

GeoStResult<std::vector<MarketWeeklyRollup>> market_weekly_rollups(const MarketStructureForecaster& m,
                                                                   std::uint64_t horizon,
                                                                   const std::optional<MarketRows>& future_calendar) {
  auto rows = VL_TRY(checked_market_forecast(m, horizon, future_calendar));
  return weekly_rollups_of(rows);
}

}  // namespace venlora::geo_st
