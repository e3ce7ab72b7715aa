#pragma once
// Panels built in code for the causal tests, and the fake accelerator.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_device.hpp"
#include "geo_causal/panel/panel.hpp"

namespace venlora::geo_causal::testing {

inline GeoPanelRow row(std::string unit, std::string time, double outcome, bool treated = false,
                       std::optional<double> lat = std::nullopt, std::optional<double> lon = std::nullopt) {
  GeoPanelRow r;
  r.unit_id = std::move(unit);
  r.time = std::move(time);
  r.outcome = outcome;
  r.treated = treated;
  r.latitude = lat;
  r.longitude = lon;
  return r;
}

inline GeoWeightEntry link(std::string from, std::string to, double weight) {
  return GeoWeightEntry{std::move(from), std::move(to), weight};
}

inline GeoCausalPanel make_panel(std::vector<GeoPanelRow> rows, std::vector<GeoWeightEntry> weights = {}) {
  auto panel = GeoCausalPanel::make(std::move(rows), std::move(weights));
  EXPECT_TRUE(panel.has_value()) << (panel ? "" : panel.error().message());
  return std::move(*panel);
}

// One row per unit and period with outcome = level + slope * period (+ lift
// on treated units from `first_post` on); periods are "p00", "p01", ...
inline std::vector<GeoPanelRow> linear_rows(const std::vector<std::string>& units, const std::vector<double>& levels,
                                            const std::vector<bool>& treated, int periods, int first_post,
                                            double lift) {
  std::vector<GeoPanelRow> rows;
  for (std::size_t u = 0; u < units.size(); ++u)
    for (int t = 0; t < periods; ++t) {
      char label[16];
      std::snprintf(label, sizeof label, "p%02d", t);
      double y = levels[u] + 0.5 * t + ((treated[u] && t >= first_post) ? lift : 0.0);
      rows.push_back(row(units[u], label, y, treated[u]));
    }
  return rows;
}

}  // namespace venlora::geo_causal::testing
