/*
 * Replaces the string ids of a panel with positions in sorted, duplicate-free vectors, so that
 * later steps can compare and address units and periods by integer. index_panel first builds both
 * vocabularies, then finds the units and periods of rows and weight entries in them by binary
 * search. The vocabularies must therefore stay sorted and unchanged once positions have been taken
 * from them.
 */
#include "geo_causal/panel/panel_index.hpp"

#include <algorithm>

namespace venlora::geo_causal {

namespace {

std::vector<std::string> distinct_sorted(std::vector<std::string> values) {
  std::sort(values.begin(), values.end());
  values.erase(std::unique(values.begin(), values.end()), values.end());
  return values;
}

// Gives the insertion point when the id is absent, up to sorted.size(), so a caller that needs an
// exact match has to compare, as unit_of does.
std::size_t position(const std::vector<std::string>& sorted, std::string_view id) {
  return static_cast<std::size_t>(std::lower_bound(sorted.begin(), sorted.end(), id) - sorted.begin());
}

}  // namespace

std::optional<std::size_t> PanelIndex::unit_of(std::string_view id) const {
  std::size_t at = position(units, id);
  if (at == units.size() || units[at] != id) return std::nullopt;
  return at;
}

std::size_t PanelIndex::first_post_time(std::string_view intervention_time) const {
  // The insertion point is the answer even when no period matches: with times t1 and t3, an
  // intervention at t2 gives 1.
  return position(times, intervention_time);
}

PanelIndex index_panel(const GeoCausalPanel& panel) {
  const auto& rows = panel.rows();
  PanelIndex index;
  {
    std::vector<std::string> units, times;
    units.reserve(rows.size());
    times.reserve(rows.size());
    for (const GeoPanelRow& row : rows) {
      units.push_back(row.unit_id);
      times.push_back(row.time);
    }
    index.units = distinct_sorted(std::move(units));
    index.times = distinct_sorted(std::move(times));
  }
  index.row_unit.resize(rows.size());
  index.row_time.resize(rows.size());
  index.unit_treated.assign(index.units.size(), 0);
  index.unit_coordinates.assign(index.units.size(), std::nullopt);
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const GeoPanelRow& row = rows[r];
    std::size_t u = position(index.units, row.unit_id);
    index.row_unit[r] = u;
    index.row_time[r] = position(index.times, row.time);
    if (row.treated) index.unit_treated[u] = 1;
    // A later row never replaces the first coordinates of its unit.
    if (row.latitude && row.longitude && !index.unit_coordinates[u])
      index.unit_coordinates[u] = std::pair{*row.latitude, *row.longitude};
  }
  const auto& entries = panel.spatial_weights();
  index.entry_from.resize(entries.size());
  index.entry_to.resize(entries.size());
  for (std::size_t e = 0; e < entries.size(); ++e) {
    // No match is checked here, so a position names the entry's unit only if that unit also occurs
    // in a row.
    index.entry_from[e] = position(index.units, entries[e].from_unit);
    index.entry_to[e] = position(index.units, entries[e].to_unit);
  }
  return index;
}

std::vector<std::string> treated_units(const PanelIndex& index) {
  std::vector<std::string> out;
  for (std::size_t u = 0; u < index.units.size(); ++u)
    if (index.unit_treated[u]) out.push_back(index.units[u]);
  return out;
}

}  // namespace venlora::geo_causal
