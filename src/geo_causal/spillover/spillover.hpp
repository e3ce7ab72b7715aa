#pragma once
// Spillover diagnostics of a panel and a treated set: the weight entries
// joining treated and control units, great-circle distances between treated
// and control points, weight exposures and the adjacency warning.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "geo_causal/error.hpp"
#include "geo_causal/panel/panel.hpp"
#include "geo_causal/panel/panel_index.hpp"

namespace venlora::geo_causal {

inline constexpr std::string_view kAdjacencyWarning =
    "treated and control units are adjacent under spatial weights; spillover may bias causal estimates";

// From this many treated-control point pairs on, a selected accelerator
// computes the distances.
inline constexpr std::uint64_t kMinAcceleratedDistancePairs = 16384;

struct AdjacentPair {
  std::string from_unit;
  std::string to_unit;
  double weight = 0.0;

  bool operator==(const AdjacentPair&) const = default;
};

struct SpilloverDiagnostics {
  std::vector<AdjacentPair> adjacent_treated_control_pairs;
  std::optional<double> min_treated_control_distance;
  std::optional<double> mean_treated_control_distance;
  double treated_weight_exposure = -0.0;
  double control_weight_exposure = -0.0;
  std::vector<std::string> warnings;
};

// The treated units are those flagged on any row; `backend` none means "auto".
GeoCausalResult<SpilloverDiagnostics> panel_spillover_diagnostics(const GeoCausalPanel& panel,
                                                                  std::optional<std::string_view> backend);

GeoCausalResult<SpilloverDiagnostics> compute_spillover_diagnostics(const GeoCausalPanel& panel,
                                                                    std::span<const std::string> treated,
                                                                    std::optional<std::string_view> backend);

// Only the warnings, on the CPU; fails only for non-finite coordinates when
// both treated and control points exist.
GeoCausalResult<std::vector<std::string>> cpu_spillover_warnings(const GeoCausalPanel& panel,
                                                                 std::span<const std::string> treated);
// The same over a prepared index of the panel (the fits share one).
GeoCausalResult<std::vector<std::string>> cpu_spillover_warnings(const PanelIndex& index,
                                                                 std::span<const std::string> treated);

}  // namespace venlora::geo_causal
