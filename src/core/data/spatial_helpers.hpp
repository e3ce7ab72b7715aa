#pragma once
// Small data routines that the spatial and kriging families call: the
// identifier set of a hierarchical cell row, the point pairs of an empirical
// semivariogram, and gathers by index.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace venlora::core {

// The row's cell followed by entry r of every parent column, ascending and
// without repeats.
std::vector<std::uint64_t> sparse_cell_row(std::uint64_t r, std::uint64_t cell,
                                           std::span<const std::vector<std::uint64_t>> parents);

struct ObservationPoint {
  double x = 0.0;
  double y = 0.0;
  double value = 0.0;
};

struct SemivariogramPair {
  double distance = 0.0;
  double semivariance = 0.0;

  friend bool operator==(const SemivariogramPair&, const SemivariogramPair&) = default;
};

// The pairs (i, j > i) for i in [row_begin, row_end), in (i, j) order: the
// distance along the axes rotated by the angle (degrees), the second axis
// divided by the scaling (plain Euclidean when the angle is 0 and the scaling
// 1), and half the squared value difference. With a maximum, pairs farther
// than it are left out. Ranges of i run in parallel and concatenated in
// order of i give the sequential result.
std::vector<SemivariogramPair> semivariogram_pairs(std::span<const ObservationPoint> points, double angle_degrees,
                                                   double scaling, std::optional<double> max_distance,
                                                   std::size_t row_begin, std::size_t row_end);
std::vector<SemivariogramPair> semivariogram_pairs(std::span<const ObservationPoint> points, double angle_degrees,
                                                   double scaling, std::optional<double> max_distance);

// The same pairs from accelerator rows: per point its single-precision
// squared distances and squared value differences to every point. A NaN
// squared distance counts as 0.
std::vector<SemivariogramPair> semivariogram_pairs_from_distances(std::span<const std::vector<float>> squared_distances,
                                                                  std::span<const std::vector<float>> squared_differences,
                                                                  std::optional<double> max_distance,
                                                                  std::size_t row_begin, std::size_t row_end);
std::vector<SemivariogramPair> semivariogram_pairs_from_distances(std::span<const std::vector<float>> squared_distances,
                                                                  std::span<const std::vector<float>> squared_differences,
                                                                  std::optional<double> max_distance);

// The entries at the indices, in index order; an index beyond the source is
// an internal failure.
std::vector<ObservationPoint> gather_points(std::span<const ObservationPoint> points,
                                            std::span<const std::size_t> indices);
std::vector<double> gather_column_at_rows(std::span<const std::vector<double>> columns, std::size_t column,
                                          std::span<const std::size_t> rows);
std::vector<double> gather_at(std::span<const double> values, std::span<const std::size_t> indices);

}  // namespace venlora::core
