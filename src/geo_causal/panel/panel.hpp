#pragma once
// The validated geo panel: observations of units over periods and weighted
// links between units. Validation keeps both lists exactly as given; the
// derived sets (units, treated units, periods) are computed by each
// estimation from the panel (panel_index.hpp).
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "geo_causal/error.hpp"

namespace venlora::geo_causal {

struct GeoPanelRow {
  std::string unit_id;
  std::string time;  // ordered by its bytes, never parsed
  double outcome = 0.0;
  bool treated = false;
  std::map<std::string, double> covariates;  // carried, never read
  std::optional<double> latitude;
  std::optional<double> longitude;
  std::optional<std::string> label;  // carried, never read
};

struct GeoWeightEntry {
  std::string from_unit;
  std::string to_unit;
  double weight = 0.0;
};

class GeoCausalPanel {
 public:
  // Checks the rows in order, then the entries in order, and reports the
  // first violation.
  static GeoCausalResult<GeoCausalPanel> make(std::vector<GeoPanelRow> rows, std::vector<GeoWeightEntry> weights);

  const std::vector<GeoPanelRow>& rows() const { return rows_; }
  const std::vector<GeoWeightEntry>& spatial_weights() const { return weights_; }

 private:
  GeoCausalPanel(std::vector<GeoPanelRow> rows, std::vector<GeoWeightEntry> weights)
      : rows_(std::move(rows)), weights_(std::move(weights)) {}
  std::vector<GeoPanelRow> rows_;
  std::vector<GeoWeightEntry> weights_;
};

}  // namespace venlora::geo_causal
