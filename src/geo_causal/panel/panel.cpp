/*
 * Builds a panel only from rows and links that pass validation, so later estimation can rely on
 * finite outcomes and known units. Rows are checked first, because the links are then checked
 * against the units they name.
 */
#include "geo_causal/panel/panel.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>

#include <fmt/format.h>

namespace venlora::geo_causal {

GeoCausalResult<GeoCausalPanel> GeoCausalPanel::make(std::vector<GeoPanelRow> rows,
                                                     std::vector<GeoWeightEntry> weights) {
  if (rows.empty()) return geo_causal_error("GeoCausalPanel requires at least one row");
  // Messages give the zero-based position of the row, since its id may be the very thing that is
  // empty.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const GeoPanelRow& row = rows[i];
    if (row.unit_id.empty()) return geo_causal_error(fmt::format("row {} has an empty unit_id", i));
    if (row.time.empty()) return geo_causal_error(fmt::format("row {} has an empty time", i));
    if (!std::isfinite(row.outcome)) return geo_causal_error(fmt::format("row {} outcome must be finite", i));
    if (row.latitude.has_value() != row.longitude.has_value())
      return geo_causal_error(fmt::format("row {} must provide both latitude and longitude or neither", i));
  }
  // Every unit of the rows is known, so an entry may name a unit whose rows
  // come later.
  std::vector<std::string_view> units;
  units.reserve(rows.size());
  // These views point into the strings of rows, so rows must stay untouched until the last lookup;
  // it is moved into the panel only after the loop.
  for (const GeoPanelRow& row : rows) units.push_back(row.unit_id);
  std::sort(units.begin(), units.end());
  // Rows for B, A, B leave A and B, so a link from A to C is rejected.
  units.erase(std::unique(units.begin(), units.end()), units.end());
  auto known = [&](std::string_view id) { return std::binary_search(units.begin(), units.end(), id); };
  for (const GeoWeightEntry& entry : weights) {
    if (!known(entry.from_unit) || !known(entry.to_unit))
      return geo_causal_error(
          fmt::format("spatial weight references unknown units {} -> {}", entry.from_unit, entry.to_unit));
    // A negative subnormal compares below zero; -0.0 does not.
    if (!std::isfinite(entry.weight) || entry.weight < 0.0)
      return geo_causal_error("spatial weights must be finite and non-negative");
  }
  return GeoCausalPanel(std::move(rows), std::move(weights));
}

}  // namespace venlora::geo_causal
