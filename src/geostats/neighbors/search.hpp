#pragma once
// Nearest-neighbour search over planar points: a k-d tree for large point
// sets, the exhaustive scan, and selection from a precomputed row. All rank
// by (key in total order, index); the key of a point is its squared distance
// (y_i - y_q)^2 + (x_i - x_q)^2, or the given distance of a row.
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "geostats/model/config.hpp"
#include "geostats/neighbors/ranking.hpp"

namespace venlora::geostats {

inline constexpr std::uint64_t kNoChild = ~std::uint64_t{0};

// One node of the tree; children are positions in KdTree::nodes.
struct KdNode {
  std::uint64_t point = 0;
  std::uint64_t axis = 0;
  std::uint64_t left = kNoChild;
  std::uint64_t right = kNoChild;
};

// A k-d tree over a point list it does not copy; the root is nodes[0].
// Splits at the median of the axis (x at even depths), points with equal
// coordinates ordered by index, so the tree depends on the points only.
struct KdTree {
  std::vector<KdNode> nodes;
};

// In a cancelled run the build stops early and the tree is incomplete: the
// caller checks cancel::requested() before it uses the tree.
std::optional<KdTree> build_kd_tree(std::span<const Point> points);

// The exponent at which the keys of queries among these points are formed:
// that of the widest span of their coordinates, 0 where its squares stay in
// double's range (and keys are then formed as written).
int key_squares_exponent(std::span<const Point> points);

// The min(k, n) nearest points of the query, in ranking order; keys of
// differences scaled by 2^-key_exponent.
std::vector<std::uint64_t> kd_tree_nearest(const KdTree& tree, std::span<const Point> points, Point query,
                                           std::uint64_t k, int key_exponent = 0);

std::vector<std::uint64_t> nearest_indices_brute_force(std::span<const Point> points, Point query,
                                                       std::uint64_t k, int key_exponent = 0);
// Entry i of the row belongs to index i.
std::vector<std::uint64_t> nearest_indices_from_squared_distances(std::span<const float> row, std::uint64_t k);
std::vector<std::uint64_t> nearest_indices_from_distance_row(std::span<const double> row, std::uint64_t k);

// The list nearest_indices_brute_force(points, query, k) gives, from a row of
// single-precision squared distances between the query and the points, both
// taken about `centre`. The row only rules out the points its rounding puts
// surely behind the k-th; the rest are ranked by their 64-bit keys, so ties
// and near ties go by index as on the CPU. `centred_norms` holds
// |points[j] - centre|^2 per point, and the row the squared distances, both of
// offsets scaled by 2^-exponent.
std::vector<std::uint64_t> nearest_indices_refined(std::span<const float> row, std::span<const Point> points,
                                                   Point query, Point centre, std::span<const double> centred_norms,
                                                   std::uint64_t k, int exponent = 0, int key_exponent = 0);
// |(p - centre) * 2^-exponent|^2 per point, in double.
std::vector<double> centred_squared_norms(std::span<const Point> points, Point centre, int exponent = 0);

// Differences whose squares would leave double's range go scaled by
// 2^-key_exponent, exact, so keys still order as the distances do.
inline double squared_distance_key(Point p, Point q, int key_exponent = 0) {
  double dy = p.y - q.y;
  double dx = p.x - q.x;
  if (key_exponent != 0) {
    dy = std::ldexp(dy, -key_exponent);
    dx = std::ldexp(dx, -key_exponent);
  }
  return dy * dy + dx * dx;
}

}  // namespace venlora::geostats
