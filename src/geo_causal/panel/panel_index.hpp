#pragma once
// The vocabulary of a panel as indices: the distinct units and periods in
// byte order, and for every row and weight entry the positions of its unit
// and period. Built once per estimation; the fits, placebo fits and
// spillover checks of that estimation share it read-only.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "geo_causal/panel/panel.hpp"

namespace venlora::geo_causal {

struct PanelIndex {
  std::vector<std::string> units;  // distinct unit ids, ascending bytes
  std::vector<std::string> times;  // distinct periods, ascending bytes
  std::vector<std::size_t> row_unit;
  std::vector<std::size_t> row_time;
  std::vector<std::size_t> entry_from;
  std::vector<std::size_t> entry_to;
  // Per unit: whether any of its rows is flagged treated.
  std::vector<char> unit_treated;
  // Per unit: the coordinates of its first row that has them.
  std::vector<std::optional<std::pair<double, double>>> unit_coordinates;

  // The position of a unit id, or none when the panel has no such unit.
  std::optional<std::size_t> unit_of(std::string_view id) const;
  // Periods [0, k) sort before `intervention_time`, [k, end) do not.
  std::size_t first_post_time(std::string_view intervention_time) const;
};

PanelIndex index_panel(const GeoCausalPanel& panel);

// The units flagged treated on at least one row, ascending.
std::vector<std::string> treated_units(const PanelIndex& index);

}  // namespace venlora::geo_causal
