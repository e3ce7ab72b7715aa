/*
 * Finds the nearest points of a query by offering (key, index) candidates to a FirstK and
 * returning its sorted indices. The tree, the scan and the refined row differ only in which points
 * they offer, so they agree on ties. A tree holds positions, not coordinates, so a search needs
 * the same point list the build was given. Keys compare only when formed at the same exponent,
 * which is why one key_exponent is passed through a whole search.
 */
#include "geostats/neighbors/search.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "accelerator/routing/distance_candidates.hpp"
#include "support/cancel.hpp"
#include "support/result.hpp"
#include "support/squares.hpp"

namespace venlora::geostats {

namespace {

constexpr std::size_t kKdCancelCheckSlice = std::size_t{1} << 12;

double coordinate(Point p, std::uint64_t axis) { return axis == 0 ? p.x : p.y; }

// Appends the node of this slice, then its left and right subtrees, and returns the node's
// position. The slice is reordered in place, and the two recursive calls work on disjoint parts of
// it.
std::uint64_t build_node(std::span<const Point> points, std::span<std::uint64_t> slice, std::uint64_t depth,
                         std::vector<KdNode>& nodes) {
  if (slice.empty()) return kNoChild;
  // Large slices take the stop request of a cancelled run; small ones are quick.
  if (slice.size() >= kKdCancelCheckSlice && cancel::requested()) return kNoChild;
  const std::uint64_t axis = depth % 2;
  // Five points give m = 2, so two go to each side; two points give m = 1, so the right side is
  // empty.
  const std::size_t m = slice.size() / 2;
  // The median of the slice sorted by (coordinate in total order, index) and
  // the two sides around it; the order within each side does not matter, as
  // each is split again, so selection gives the tree a full sort would.
  if (slice.size() > 1)
    std::nth_element(slice.begin(), slice.begin() + static_cast<std::ptrdiff_t>(m), slice.end(),
                     [&](std::uint64_t a, std::uint64_t b) {
                       const auto ka = total_order_key(coordinate(points[a], axis));
                       const auto kb = total_order_key(coordinate(points[b], axis));
                       // The index makes the order strict, so points with equal coordinates can
                       // end up on both sides of the median.
                       return ka < kb || (ka == kb && a < b);
                     });
  const std::uint64_t at = nodes.size();
  nodes.push_back({slice[m], axis, kNoChild, kNoChild});
  const std::uint64_t left = build_node(points, slice.first(m), depth + 1, nodes);
  const std::uint64_t right = build_node(points, slice.subspan(m + 1), depth + 1, nodes);
  // The children are linked by position once both calls have returned, as their own positions are
  // known only then.
  nodes[at].left = left;
  nodes[at].right = right;
  return at;
}

// Recurses into the side the query lies on and loops on to the other, which is skipped when it
// cannot improve the list. Going to the near side first tightens the worst kept key before that
// test.
void search_node(const KdTree& tree, std::span<const Point> points, Point query, std::uint64_t at, FirstK& best,
                 int key_exponent) {
  while (at != kNoChild) {
    const KdNode& node = tree.nodes[at];
    const Point p = points[node.point];
    best.offer({total_order_key(squared_distance_key(p, query, key_exponent)), node.point});
    double diff = coordinate(query, node.axis) - coordinate(p, node.axis);
    const std::uint64_t near = diff <= 0.0 ? node.left : node.right;
    const std::uint64_t far = diff <= 0.0 ? node.right : node.left;
    if (near != kNoChild) search_node(tree, points, query, near, best, key_exponent);
    // The offset to the splitting line must be scaled like the keys to be comparable with them.
    // Its square is a lower bound for the far side, since the other axis can only add to a key.
    // With the list full and a worst key of 4, an offset of 3 gives 9 and ends the search here,
    // while an offset of 2 gives 4 and goes on.
    if (key_exponent != 0) diff = std::ldexp(diff, -key_exponent);
    // Equality goes on: a point at the same distance may have a smaller index.
    if (best.full() && best.worst().key < total_order_key(diff * diff)) return;
    at = far;
  }
}

}  // namespace

std::optional<KdTree> build_kd_tree(std::span<const Point> points) {
  if (points.empty()) return std::nullopt;
  std::vector<std::uint64_t> indices(points.size());
  std::iota(indices.begin(), indices.end(), std::uint64_t{0});
  KdTree tree;
  tree.nodes.reserve(points.size());
  // Depth 0 splits on x, and as the node list starts empty the root lands at position 0, where
  // kd_tree_nearest begins.
  build_node(points, indices, 0, tree.nodes);
  return tree;
}

int key_squares_exponent(std::span<const Point> points) {
  if (points.empty()) return 0;
  double lo_x = points[0].x, hi_x = lo_x, lo_y = points[0].y, hi_y = lo_y;
  for (const Point& p : points) {
    lo_x = std::min(lo_x, p.x);
    hi_x = std::max(hi_x, p.x);
    lo_y = std::min(lo_y, p.y);
    hi_y = std::max(hi_y, p.y);
  }
  // For x from -1.5e308 to 1.5e308 the span overflows to infinity. The halved ends differ by
  // 1.5e308, which fits, and the 1 added to the exponent restores the factor of two.
  const double widest = std::max(hi_x - lo_x, hi_y - lo_y);
  // A span beyond double's range is halved first.
  if (std::isinf(widest))
    return support::squares_exponent(std::max(std::ldexp(hi_x, -1) - std::ldexp(lo_x, -1),
                                              std::ldexp(hi_y, -1) - std::ldexp(lo_y, -1))) +
           1;
  return support::squares_exponent(widest);
}

std::vector<std::uint64_t> kd_tree_nearest(const KdTree& tree, std::span<const Point> points, Point query,
                                           std::uint64_t k, int key_exponent) {
  FirstK best(k, points.size());
  // A build cancelled at the root leaves no nodes, so there is no position 0 to start from and the
  // list comes back empty.
  if (!tree.nodes.empty()) search_node(tree, points, query, 0, best, key_exponent);
  return best.sorted_indices();
}

std::vector<std::uint64_t> nearest_indices_brute_force(std::span<const Point> points, Point query,
                                                       std::uint64_t k, int key_exponent) {
  FirstK best(k, points.size());
  for (std::size_t i = 0; i < points.size(); ++i)
    best.offer({total_order_key(squared_distance_key(points[i], query, key_exponent)), i});
  return best.sorted_indices();
}

// These keys come from 32-bit patterns, so they order among themselves but must not share a FirstK
// with keys made from doubles.
std::vector<std::uint64_t> nearest_indices_from_squared_distances(std::span<const float> row, std::uint64_t k) {
  FirstK best(k, row.size());
  for (std::size_t i = 0; i < row.size(); ++i) best.offer({total_order_key(row[i]), i});
  return best.sorted_indices();
}

std::vector<double> centred_squared_norms(std::span<const Point> points, Point centre, int exponent) {
  std::vector<double> out(points.size());
  for (std::size_t j = 0; j < points.size(); ++j) {
    // Scaling comes before squaring so that the square stays in range: an offset of 2^600 at
    // exponent 500 becomes 2^100 and squares to 2^200, where 2^1200 would be infinite.
    const double row[2] = {std::ldexp(points[j].x - centre.x, -exponent), std::ldexp(points[j].y - centre.y, -exponent)};
    out[j] = accelerator::squared_norm(row);
  }
  return out;
}

std::vector<std::uint64_t> nearest_indices_refined(std::span<const float> row, std::span<const Point> points,
                                                   Point query, Point centre, std::span<const double> centred_norms,
                                                   std::uint64_t k, int exponent, int key_exponent) {
  // The query's norm must use the centre and exponent behind the row and centred_norms, as the
  // three are used together to pick the candidates.
  const double q[2] = {std::ldexp(query.x - centre.x, -exponent), std::ldexp(query.y - centre.y, -exponent)};
  // Capped at the row's length, so k = 10 on a row of three asks for three candidates.
  const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(k, row.size()));
  const auto candidates = accelerator::nearest_candidates(row, accelerator::squared_norm(q), centred_norms, 2, take);
  // The final keys come from the original coordinates at key_exponent, as in the scan; centre and
  // exponent affect only which candidates get this far.
  FirstK best(k, candidates.size());
  for (std::size_t j : candidates)
    best.offer({total_order_key(squared_distance_key(points[j], query, key_exponent)), j});
  return best.sorted_indices();
}

// Plain distances rank as their squares would, so no squaring is needed.
std::vector<std::uint64_t> nearest_indices_from_distance_row(std::span<const double> row, std::uint64_t k) {
  FirstK best(k, row.size());
  for (std::size_t i = 0; i < row.size(); ++i) best.offer({total_order_key(row[i]), i});
  return best.sorted_indices();
}

}  // namespace venlora::geostats
