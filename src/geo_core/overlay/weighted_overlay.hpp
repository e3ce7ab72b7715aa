#pragma once
// The weighted overlay of points on polygon zones: each point's score is the
// weighted sum of its numeric properties, times the priority of the first
// zone containing it and, around an origin, one plus a distance-decay term;
// rounded half to even on a decimal grid and ranked best first.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "geo_core/error.hpp"
#include "geo_core/overlay/overlay_features.hpp"
#include "support/json/value.hpp"

namespace venlora::geo_core {

struct OverlayOptions {
  std::optional<std::pair<double, double>> origin;  // (x = longitude, y = latitude)
  bool zone_priority_multiplier = true;
  std::string kernel = "none";
  std::optional<double> bandwidth_meters;
  double distance_alpha = 0.0;
  std::uint64_t precision = 6;
  bool include_debug = false;
};

// The largest precision whose grid factor 10^precision is finite.
inline constexpr std::uint64_t kMaxOverlayPrecision = 308;

// v on the grid of factor w: half to even within a 1e-12 tolerance of the
// tie, the sign of v * w kept.
double overlay_round(double v, double w);

// The on-edge rule (1e-9) or an odd number of crossings of the edges joining
// consecutive vertices (no closing edge is added).
bool ring_contains(const std::vector<std::pair<double, double>>& ring, double x, double y);

// The result object, or the first failure's message. Checks the points, the
// zones and the weights object, then the options (finite distance_alpha and
// origin, precision at most 308), then scores point by point.
GeoResult<json::Value> compute_weighted_overlay(const json::Value& points, const json::Value& zones,
                                                const json::Value& weights, const OverlayOptions& options);

// The whole detached run over the three JSON texts: read (failures
// "invalid points payload: ...", then zones, then weights), compute, write
// compactly.
GeoResult<std::string> run_weighted_overlay_texts(std::string_view points, std::string_view zones,
                                                  std::string_view weights, const OverlayOptions& options);

}  // namespace venlora::geo_core
