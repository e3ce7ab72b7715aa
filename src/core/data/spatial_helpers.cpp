/*
 * Prepares index sets, point pairs and gathered values for spatial models. The two semivariogram
 * routines walk the same upper triangle of pairs, one from coordinates and one from precomputed
 * squares, and share the cutoff test in kept. Their overloads without a row range pass the full
 * range on. The public gathers all go through one template that checks each index. The functions
 * keep no state between calls.
 */
#include "core/data/spatial_helpers.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "support/result.hpp"

namespace venlora::core {

namespace {

constexpr double kEpsilon = std::numeric_limits<double>::epsilon();
constexpr double kRadiansPerDegree = 0.017453292519943295;

// A distance equal to the maximum is kept. The negated test also keeps a NaN distance, which
// "distance <= max" would drop.
bool kept(double distance, std::optional<double> max_distance) { return !max_distance || !(distance > *max_distance); }

// Repeated indices give repeated entries, and the output follows the order of the indices, not
// that of the source.
template <class T>
std::vector<T> gather(std::span<const T> source, std::span<const std::size_t> indices) {
  std::vector<T> out;
  out.reserve(indices.size());
  for (std::size_t i : indices) {
    VL_ASSERT(i < source.size(), "gather index beyond its source");
    out.push_back(source[i]);
  }
  return out;
}

}  // namespace

std::vector<std::uint64_t> sparse_cell_row(std::uint64_t r, std::uint64_t cell,
                                           std::span<const std::vector<std::uint64_t>> parents) {
  std::vector<std::uint64_t> ids;
  ids.reserve(parents.size() + 1);
  ids.push_back(cell);
  for (const auto& column : parents) {
    VL_ASSERT(r < column.size(), "parent cell column shorter than the rows");
    ids.push_back(column[r]);
  }
  // unique removes adjacent repeats only, so the sort must come first. Cell 7 with parents 3 and 7
  // gives {3, 7}.
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

std::vector<SemivariogramPair> semivariogram_pairs(std::span<const ObservationPoint> points, double angle_degrees,
                                                   double scaling, std::optional<double> max_distance,
                                                   std::size_t row_begin, std::size_t row_end) {
  const std::size_t n = points.size();
  // An end past the last point is cut back to it, and a range that is then empty gives no pairs.
  row_end = std::min(row_end, n);
  // Both conditions are needed for the shortcut: a rotation alone keeps lengths, but a scaling
  // other than 1 changes them even at angle 0.
  const bool isotropic = std::fabs(angle_degrees) <= kEpsilon && std::fabs(scaling - 1.0) <= kEpsilon;
  const double theta = angle_degrees * kRadiansPerDegree;
  const double c = std::cos(theta);
  const double s = std::sin(theta);
  std::vector<SemivariogramPair> out;
  for (std::size_t i = row_begin; i < row_end; ++i)
    for (std::size_t j = i + 1; j < n; ++j) {
      const double dx = points[i].x - points[j].x;
      const double dy = points[i].y - points[j].y;
      double h;
      if (isotropic) {
        h = std::sqrt(dx * dx + dy * dy);
      } else {
        // a is the offset along the rotated first axis and b the one across it. For 90 degrees,
        // scaling 2, dx = 3 and dy = 4, a is 4 and b is -1.5, so h is about 4.27 instead of 5.
        const double a = dx * c + dy * s;
        const double b = (dy * c - dx * s) / scaling;
        h = std::sqrt(a * a + b * b);
      }
      // The cutoff applies to the scaled distance h, not to the plain one.
      if (!kept(h, max_distance)) continue;
      const double dz = points[i].value - points[j].value;
      // Half the squared difference: values 5 and 2 give 4.5.
      out.push_back({h, 0.5 * (dz * dz)});
    }
  return out;
}

std::vector<SemivariogramPair> semivariogram_pairs(std::span<const ObservationPoint> points, double angle_degrees,
                                                   double scaling, std::optional<double> max_distance) {
  return semivariogram_pairs(points, angle_degrees, scaling, max_distance, 0, points.size());
}

std::vector<SemivariogramPair> semivariogram_pairs_from_distances(std::span<const std::vector<float>> squared_distances,
                                                                  std::span<const std::vector<float>> squared_differences,
                                                                  std::optional<double> max_distance,
                                                                  std::size_t row_begin, std::size_t row_end) {
  const std::size_t n = squared_distances.size();
  VL_ASSERT(squared_differences.size() == n, "distance and difference rows differ in count");
  row_end = std::min(row_end, n);
  std::vector<SemivariogramPair> out;
  for (std::size_t i = row_begin; i < row_end; ++i) {
    // Rows must have full length because j indexes them by point number, although only entries
    // right of the diagonal are read.
    VL_ASSERT(squared_distances[i].size() == n && squared_differences[i].size() == n, "pair rows must be square");
    for (std::size_t j = i + 1; j < n; ++j) {
      // Widened to double before the root, so the cutoff is compared in double. A value below zero
      // also counts as 0.
      const double d2 = static_cast<double>(squared_distances[i][j]);
      // max() would keep a NaN first operand; a NaN distance counts as 0.
      const double h = std::sqrt(d2 > 0.0 ? d2 : 0.0);
      if (!kept(h, max_distance)) continue;
      out.push_back({h, 0.5 * static_cast<double>(squared_differences[i][j])});
    }
  }
  return out;
}

std::vector<SemivariogramPair> semivariogram_pairs_from_distances(std::span<const std::vector<float>> squared_distances,
                                                                  std::span<const std::vector<float>> squared_differences,
                                                                  std::optional<double> max_distance) {
  return semivariogram_pairs_from_distances(squared_distances, squared_differences, max_distance, 0,
                                            squared_distances.size());
}

std::vector<ObservationPoint> gather_points(std::span<const ObservationPoint> points,
                                            std::span<const std::size_t> indices) {
  return gather(points, indices);
}

std::vector<double> gather_column_at_rows(std::span<const std::vector<double>> columns, std::size_t column,
                                          std::span<const std::size_t> rows) {
  VL_ASSERT(column < columns.size(), "gather column beyond the columns");
  return gather(std::span<const double>(columns[column]), rows);
}

std::vector<double> gather_at(std::span<const double> values, std::span<const std::size_t> indices) {
  return gather(values, indices);
}

}  // namespace venlora::core
