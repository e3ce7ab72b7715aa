#include "geo_causal/spillover/spillover.hpp"

#include <array>
#include <cmath>
#include <limits>

#include "accelerator/routing/backend.hpp"
#include "accelerator/cpu/operations.hpp"
#include "accelerator/routing/distance_candidates.hpp"
#include "geo_causal/spillover/sphere.hpp"
#include "support/memory.hpp"

namespace venlora::geo_causal {

namespace {

using Point = std::array<double, 3>;

constexpr std::string_view kNonFinitePoints =
    "pairwise-distance inputs must be finite rectangular matrices with matching nonzero widths";

// Membership of the treated list among the panel's units; ids the panel does
// not know have no rows, entries or coordinates, so they change nothing.
std::vector<char> treated_mask(const PanelIndex& index, std::span<const std::string> treated) {
  std::vector<char> in_t(index.units.size(), 0);
  for (const std::string& id : treated)
    if (auto u = index.unit_of(id)) in_t[*u] = 1;
  return in_t;
}

bool joins_treated_and_control(const PanelIndex& index, const std::vector<char>& in_t, std::size_t e) {
  const bool from_t = in_t[index.entry_from[e]] != 0;
  const bool to_t = in_t[index.entry_to[e]] != 0;
  return (from_t && !to_t) || (to_t && !from_t);
}

struct Points {
  std::vector<Point> treated;  // in the order of the treated list
  std::vector<Point> control;  // control units ascending
};

Points sphere_points(const PanelIndex& index, const std::vector<char>& in_t, std::span<const std::string> treated) {
  Points p;
  for (const std::string& id : treated) {
    auto u = index.unit_of(id);
    if (u && index.unit_coordinates[*u])
      p.treated.push_back(unit_sphere_vector(index.unit_coordinates[*u]->first, index.unit_coordinates[*u]->second));
  }
  for (std::size_t u = 0; u < index.units.size(); ++u)
    if (!in_t[u] && index.unit_coordinates[u])
      p.control.push_back(unit_sphere_vector(index.unit_coordinates[u]->first, index.unit_coordinates[u]->second));
  return p;
}

bool all_finite(const std::vector<Point>& points) {
  for (const Point& p : points)
    for (double v : p)
      if (!std::isfinite(v)) return false;
  return true;
}

// The smallest distance and the sum of all of them, added in treated-major
// order, so that no matrix of pairs is ever held.
struct DistanceSummary {
  double min = 0.0;
  double sum = 0.0;
  std::size_t count = 0;

  void add(double km) {
    if (count == 0 || km < min) min = km;
    sum += km;
    ++count;
  }
};

// Squared chords in double precision by direct differences, so that nearby
// units keep their separation and units at one place are 0 km apart.
DistanceSummary cpu_distances(const Points& p) {
  DistanceSummary out;
  for (const Point& t : p.treated)
    for (const Point& c : p.control) {
      const double dx = t[0] - c[0], dy = t[1] - c[1], dz = t[2] - c[2];
      out.add(great_circle_km(dx * dx + dy * dy + dz * dz));
    }
  return out;
}

// The accelerated kernel expands |a|^2 - 2ab + |b|^2 in single precision; the
// points are centred on their mean first so that the cancellation works on
// offsets rather than on unit vectors.
GeoCausalResult<DistanceSummary> accelerated_distances(const accelerator::BackendSelection& selection,
                                                      const Points& p) {
  Point mean{0.0, 0.0, 0.0};
  const double count = static_cast<double>(p.treated.size() + p.control.size());
  for (const auto* list : {&p.treated, &p.control})
    for (const Point& q : *list)
      for (int k = 0; k < 3; ++k) mean[k] += q[k];
  for (double& m : mean) m /= count;
  auto centred = [&](const std::vector<Point>& list) {
    std::vector<std::vector<float>> rows(list.size());
    for (std::size_t i = 0; i < list.size(); ++i)
      rows[i] = {static_cast<float>(list[i][0] - mean[0]), static_cast<float>(list[i][1] - mean[1]),
                 static_cast<float>(list[i][2] - mean[2])};
    return rows;
  };
  auto matrix = VL_TRY(from_accelerator(
      accelerator::run_pairwise_squared_distances(selection, centred(p.treated), centred(p.control))));
  DistanceSummary out;
  for (const auto& row : matrix)
    for (float d : row) out.add(great_circle_km(static_cast<double>(std::max(d, 0.0f))));
  // Unit vectors carry no level to take off, so single precision leaves the
  // squared chords about 2^-24 x 2 apart at best, kilometres of arc near zero.
  // The smallest is therefore taken again in double among the pairs the
  // rounding bound cannot rule out.
  auto centred_norms = [&](const std::vector<Point>& list) {
    std::vector<double> norms(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
      const double row[3] = {list[i][0] - mean[0], list[i][1] - mean[1], list[i][2] - mean[2]};
      norms[i] = accelerator::squared_norm(row);
    }
    return norms;
  };
  const auto treated_norms = centred_norms(p.treated), control_norms = centred_norms(p.control);
  auto bound = [&](std::size_t i, std::size_t j) {
    return accelerator::narrowed_squared_distance_bound(treated_norms[i], control_norms[j], 3);
  };
  double cap = std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < matrix.size(); ++i)
    for (std::size_t j = 0; j < matrix[i].size(); ++j) {
      const double d = static_cast<double>(matrix[i][j]);
      if (std::isfinite(d)) cap = std::min(cap, d + bound(i, j));
    }
  bool first = true;
  double smallest = 0.0;
  for (std::size_t i = 0; i < matrix.size(); ++i)
    for (std::size_t j = 0; j < matrix[i].size(); ++j) {
      const double d = static_cast<double>(matrix[i][j]);
      if (std::isfinite(d) && d - bound(i, j) > cap) continue;
      const Point& t = p.treated[i];
      const Point& c = p.control[j];
      const double dx = t[0] - c[0], dy = t[1] - c[1], dz = t[2] - c[2];
      const double km = great_circle_km(dx * dx + dy * dy + dz * dz);
      if (first || km < smallest) smallest = km;
      first = false;
    }
  if (!first) out.min = smallest;
  return out;
}

GeoCausalResult<SpilloverDiagnostics> diagnostics(const GeoCausalPanel& panel, const PanelIndex& index,
                                                  std::span<const std::string> treated,
                                                  std::optional<std::string_view> backend) {
  const auto in_t = treated_mask(index, treated);
  const auto& entries = panel.spatial_weights();
  SpilloverDiagnostics out;
  for (std::size_t e = 0; e < entries.size(); ++e)
    if (joins_treated_and_control(index, in_t, e))
      out.adjacent_treated_control_pairs.push_back({entries[e].from_unit, entries[e].to_unit, entries[e].weight});
  const Points points = sphere_points(index, in_t, treated);

  // Resolved even when there is nothing to measure, so a bad name always fails.
  auto selection = VL_TRY(from_accelerator(
      accelerator::select_backend_for_operation(backend, accelerator::AcceleratorOperation::PairwiseDistance)));
  DistanceSummary distances;
  if (!points.treated.empty() && !points.control.empty()) {
    const std::uint64_t workload = memory::saturating_mul(points.treated.size(), points.control.size());
    if (selection.selected != "cpu" && workload >= kMinAcceleratedDistancePairs) {
      distances = VL_TRY(accelerated_distances(selection, points));
    } else {
      if (!all_finite(points.treated) || !all_finite(points.control)) return geo_causal_error(std::string(kNonFinitePoints));
      distances = cpu_distances(points);
    }
  }

  for (std::size_t e = 0; e < entries.size(); ++e) {
    if (in_t[index.entry_from[e]] || in_t[index.entry_to[e]]) out.treated_weight_exposure += entries[e].weight;
    if (!in_t[index.entry_from[e]] && !in_t[index.entry_to[e]]) out.control_weight_exposure += entries[e].weight;
  }
  if (!out.adjacent_treated_control_pairs.empty()) out.warnings.emplace_back(kAdjacencyWarning);
  if (distances.count != 0) {
    out.min_treated_control_distance = distances.min;
    out.mean_treated_control_distance = distances.sum / static_cast<double>(distances.count);
  }
  return out;
}

}  // namespace

GeoCausalResult<SpilloverDiagnostics> panel_spillover_diagnostics(const GeoCausalPanel& panel,
                                                                  std::optional<std::string_view> backend) {
  const PanelIndex index = index_panel(panel);
  const auto treated = treated_units(index);
  return diagnostics(panel, index, treated, backend);
}

GeoCausalResult<SpilloverDiagnostics> compute_spillover_diagnostics(const GeoCausalPanel& panel,
                                                                    std::span<const std::string> treated,
                                                                    std::optional<std::string_view> backend) {
  return diagnostics(panel, index_panel(panel), treated, backend);
}

GeoCausalResult<std::vector<std::string>> cpu_spillover_warnings(const GeoCausalPanel& panel,
                                                                 std::span<const std::string> treated) {
  return cpu_spillover_warnings(index_panel(panel), treated);
}

GeoCausalResult<std::vector<std::string>> cpu_spillover_warnings(const PanelIndex& index,
                                                                 std::span<const std::string> treated) {
  // The distances themselves are not needed for the warnings; only their
  // failure for non-finite coordinates is.
  const auto in_t = treated_mask(index, treated);
  const Points points = sphere_points(index, in_t, treated);
  if (!points.treated.empty() && !points.control.empty() && (!all_finite(points.treated) || !all_finite(points.control)))
    return geo_causal_error(std::string(kNonFinitePoints));
  std::vector<std::string> warnings;
  for (std::size_t e = 0; e < index.entry_from.size(); ++e)
    if (joins_treated_and_control(index, in_t, e)) {
      warnings.emplace_back(kAdjacencyWarning);
      break;
    }
  return warnings;
}

}  // namespace venlora::geo_causal
