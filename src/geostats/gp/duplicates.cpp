#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <utility>
#include <vector>

#include "accelerator/routing/range.hpp"
#include "geostats/common/accelerated_rows.hpp"
#include "geostats/gp/nngp.hpp"
#include "support/cancel.hpp"
#include "support/squares.hpp"

namespace venlora::geostats {

namespace {

// The scans over millions of points look for a stop request this often.
constexpr std::size_t kDuplicateCancelStride = std::size_t{1} << 14;

bool duplicate_scan_cancelled(std::size_t row) {
  return row % kDuplicateCancelStride == 0 && cancel::requested();
}

std::unexpected<GeostatsError> cancelled_duplicate_scan() { return invalid_input(cancel::kCancelledMessage); }

std::unexpected<GeostatsError> duplicate_error(std::uint64_t i, std::uint64_t j) {
  return invalid_input("duplicate coordinates at rows " + std::to_string(i) + " and " + std::to_string(j) +
                       "; jitter or aggregate duplicates before fitting");
}

struct PairHash {
  std::size_t operator()(const std::pair<std::uint64_t, std::uint64_t>& p) const {
    std::uint64_t h = p.first * 0x9E3779B97F4A7C15ull;
    h ^= p.second + 0x7F4A7C159E3779B9ull + (h << 6) + (h >> 2);
    return static_cast<std::size_t>(h);
  }
};

struct CellHash {
  std::size_t operator()(const std::pair<std::int64_t, std::int64_t>& c) const {
    return PairHash{}({static_cast<std::uint64_t>(c.first), static_cast<std::uint64_t>(c.second)});
  }
};

std::uint64_t key_bits(double v) {
  // -0.0 and +0.0 are the same place.
  if (v == 0.0) v = 0.0;
  std::uint64_t bits = 0;
  std::memcpy(&bits, &v, sizeof bits);
  return bits;
}

GeostatsStatus exact_duplicates(std::span<const Point> coords) {
  std::unordered_map<std::pair<std::uint64_t, std::uint64_t>, std::uint64_t, PairHash> seen;
  seen.reserve(coords.size());
  for (std::size_t j = 0; j < coords.size(); ++j) {
    if (duplicate_scan_cancelled(j)) return cancelled_duplicate_scan();
    auto [it, inserted] = seen.try_emplace({key_bits(coords[j].x), key_bits(coords[j].y)}, j);
    if (!inserted) return duplicate_error(it->second, j);
  }
  return {};
}

// Formed as written where the squares stay in double's range, so every
// such check keeps its answer; scaled where they would not, as at units of
// 1e-300 or 1e300.
bool within(Point a, Point b, double tolerance) { return support::planar_length(a.x - b.x, a.y - b.y) <= tolerance; }

// The scan's answer from a sweep over the points sorted by x: a pair within
// the tolerance has its x difference within the tolerance (widened by a few
// units of rounding), so only pairs inside that window are tested. Used where
// cells cannot be formed; the earliest pair (i, then j) is kept.
GeostatsStatus sweep_duplicates(std::span<const Point> coords, double tolerance) {
  std::vector<std::uint64_t> order(coords.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::uint64_t a, std::uint64_t b) {
    return coords[a].x < coords[b].x || (coords[a].x == coords[b].x && a < b);
  });
  const double window = tolerance * (1.0 + 0x1p-48);
  std::uint64_t best_i = coords.size(), best_j = coords.size();
  for (std::size_t p = 0; p < order.size(); ++p) {
    // Each row may test many others: look every row.
    if (cancel::requested()) return cancelled_duplicate_scan();
    for (std::size_t q = p + 1; q < order.size(); ++q) {
      const std::uint64_t a = order[p], b = order[q];
      if (!(coords[b].x - coords[a].x <= window)) break;
      const std::uint64_t i = std::min(a, b), j = std::max(a, b);
      if ((i < best_i || (i == best_i && j < best_j)) && within(coords[i], coords[j], tolerance)) {
        best_i = i;
        best_j = j;
      }
    }
  }
  if (best_i < coords.size()) return duplicate_error(best_i, best_j);
  return {};
}

// The scan's answer through a grid of cells twice the tolerance wide: two
// points within the tolerance lie in the same or in adjacent cells, as long
// as the coordinates are small against the cell width (else the scan runs).
GeostatsStatus grid_duplicates(std::span<const Point> coords, double tolerance) {
  const double cell = 2.0 * tolerance;
  double largest = 0.0;
  for (const Point& p : coords) largest = std::max({largest, std::fabs(p.x), std::fabs(p.y)});
  if (!std::isfinite(cell) || !(largest / cell < 1e15)) return sweep_duplicates(coords, tolerance);
  auto cell_of = [&](Point p) {
    return std::pair<std::int64_t, std::int64_t>{static_cast<std::int64_t>(std::floor(p.x / cell)),
                                                  static_cast<std::int64_t>(std::floor(p.y / cell))};
  };
  std::unordered_map<std::pair<std::int64_t, std::int64_t>, std::vector<std::uint64_t>, CellHash> cells;
  cells.reserve(coords.size());
  for (std::size_t i = 0; i < coords.size(); ++i) {
    if (duplicate_scan_cancelled(i)) return cancelled_duplicate_scan();
    cells[cell_of(coords[i])].push_back(i);
  }
  for (std::size_t i = 0; i < coords.size(); ++i) {
    if (cancel::requested()) return cancelled_duplicate_scan();  // a crowded cell makes a row long
    const auto [cx, cy] = cell_of(coords[i]);
    std::uint64_t first = coords.size();
    for (std::int64_t dx = -1; dx <= 1; ++dx)
      for (std::int64_t dy = -1; dy <= 1; ++dy) {
        auto it = cells.find({cx + dx, cy + dy});
        if (it == cells.end()) continue;
        // Members are in ascending order: start after i.
        const auto& members = it->second;
        for (auto m = std::upper_bound(members.begin(), members.end(), i); m != members.end() && *m < first; ++m)
          if (within(coords[i], coords[*m], tolerance)) {
            first = *m;
            break;
          }
      }
    if (first < coords.size()) return duplicate_error(i, first);
  }
  return {};
}

// The device's squared distances are expanded (|a|^2 - 2 a.b + |b|^2) in
// single precision, whose rounding grows with the points' distance from
// their centre and not with the pair's own: near the tolerance it can pass a
// duplicate or refuse sites apart. A pair is refused only after the test in
// double that the CPU runs, and tested wherever its device distance lies
// within that rounding of the limit. Coordinates beyond single precision's
// range for their squares go scaled by a power of two (exact in double).
GeostatsStatus accelerated_duplicates(const NearestNeighborGp& model, std::span<const Point> coords) {
  const double tolerance = model.config.duplicate_tolerance;
  double largest = 0.0;
  for (const Point& p : coords) largest = std::max({largest, std::fabs(p.x), std::fabs(p.y)});
  // Halved first where a difference from the centre could overflow.
  const int halve = std::isfinite(largest) && largest >= 0x1p1022 ? 1 : 0;
  std::vector<Point> halved;
  if (halve) {
    halved.reserve(coords.size());
    for (const Point& p : coords) halved.push_back({std::ldexp(p.x, -1), std::ldexp(p.y, -1)});
  }
  const std::span<const Point> points = halve ? std::span<const Point>(halved) : coords;
  const Point centre = mean_point(points);
  std::vector<double> centred;
  centred.reserve(2 * points.size());
  for (const Point& p : points) {
    centred.push_back(p.x - centre.x);
    centred.push_back(p.y - centre.y);
  }
  const int exponent = accelerator::narrowing_exponent(centred, accelerator::NarrowedUse::product);
  std::vector<std::vector<float>> rows(points.size());
  std::vector<double> norms(points.size());
  for (std::size_t i = 0; i < points.size(); ++i) {
    rows[i] = {static_cast<float>(std::ldexp(centred[2 * i], -exponent)),
               static_cast<float>(std::ldexp(centred[2 * i + 1], -exponent))};
    norms[i] = static_cast<double>(rows[i][0]) * rows[i][0] + static_cast<double>(rows[i][1]) * rows[i][1];
  }
  const auto matrix = VL_TRY(accelerated_squared_distances(model.backend, rows, rows));
  const double scaled_tolerance = std::ldexp(tolerance, -(exponent + halve));
  const double limit = scaled_tolerance * scaled_tolerance;
  // Each of the expansion's few roundings is at most 2^-24 of |a|^2 + |b|^2
  // (and of the sums they form); 2^-18 of it bounds them all.
  constexpr double kExpandedRounding = 0x1p-18;
  for (std::size_t i = 0; i < coords.size(); ++i) {
    if (cancel::requested()) return cancelled_duplicate_scan();
    for (std::size_t j = i + 1; j < coords.size(); ++j)
      if (limit + kExpandedRounding * (norms[i] + norms[j]) >= static_cast<double>(matrix[i][j]) &&
          within(coords[i], coords[j], tolerance))
        return duplicate_error(i, j);
  }
  return {};
}

}  // namespace

GeostatsStatus check_duplicate_coordinates(const NearestNeighborGp& model, std::span<const Point> coords) {
  const double tolerance = model.config.duplicate_tolerance;
  if (tolerance == 0.0) return exact_duplicates(coords);
  const std::uint64_t n = coords.size();
  if (takes_accelerated_path(model.backend, saturating_product(n, n))) return accelerated_duplicates(model, coords);
  return grid_duplicates(coords, tolerance);
}

}  // namespace venlora::geostats
