/*
 * Checks nearest-neighbour search against slow references written straight from the definitions.
 * One reference sorts all candidates by squared distance and then index, the other builds the k-d
 * tree recursively. Tree search, plain scan and the deterministic entry point must return the same
 * indices in the same order, including for duplicates, ties and signed zeros. Further tests cover
 * empty input, error order, thread counts and coordinates whose squares leave the range of double.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <compare>
#include <limits>

#include "geostats/neighbors/deterministic.hpp"
#include "geostats/neighbors/search.hpp"
#include "geostats_test_util.hpp"

namespace gs = venlora::geostats;
using gs::Point;
using gs::testing::error_text;

namespace {

// The full sort of all candidates by (key in total order, index).
template <class Key>
std::vector<std::uint64_t> reference_first_k(const std::vector<Key>& keys, std::uint64_t k) {
  std::vector<std::uint64_t> idx(keys.size());
  for (std::size_t i = 0; i < idx.size(); ++i) idx[i] = i;
  // The strong order places -0.0 before 0.0, and the index settles equal keys. No two candidates
  // then compare equal, so the result is unique even though std::sort is not stable.
  std::sort(idx.begin(), idx.end(), [&](std::uint64_t a, std::uint64_t b) {
    auto c = std::strong_order(keys[a], keys[b]);
    return c < 0 || (c == 0 && a < b);
  });
  idx.resize(std::min<std::uint64_t>(k, idx.size()));
  return idx;
}

// Squared distances are compared without taking the root, which could round two different keys to
// the same value and turn a clear ranking into a tie.
std::vector<double> keys_of(const std::vector<Point>& pts, Point q) {
  std::vector<double> keys;
  for (const Point& p : pts) keys.push_back((p.y - q.y) * (p.y - q.y) + (p.x - q.x) * (p.x - q.x));
  return keys;
}

// The tree by its definition: sort each slice by (coordinate, index), store
// the median, build left then right.
std::uint64_t reference_node(const std::vector<Point>& pts, std::vector<std::uint64_t> slice, std::uint64_t depth,
                             std::vector<gs::KdNode>& nodes) {
  // An empty slice adds no node and is reported to the parent as a missing child, which also ends
  // the recursion.
  if (slice.empty()) return gs::kNoChild;
  const std::uint64_t axis = depth % 2;
  std::sort(slice.begin(), slice.end(), [&](std::uint64_t a, std::uint64_t b) {
    const double ca = axis ? pts[a].y : pts[a].x, cb = axis ? pts[b].y : pts[b].x;
    auto c = std::strong_order(ca, cb);
    return c < 0 || (c == 0 && a < b);
  });
  // For an even count this is the upper of the two middle elements: a slice of two stores its
  // second point and leaves one on the left and none on the right.
  const std::size_t m = slice.size() / 2;
  // The node's position is noted before the recursion, which puts parents ahead of their children
  // in the array. The links are filled in afterwards through the index, because the pushes below
  // may reallocate the vector and a kept reference would dangle.
  const std::uint64_t at = nodes.size();
  nodes.push_back({slice[m], axis, gs::kNoChild, gs::kNoChild});
  const auto left = reference_node(pts, {slice.begin(), slice.begin() + m}, depth + 1, nodes);
  const auto right = reference_node(pts, {slice.begin() + m + 1, slice.end()}, depth + 1, nodes);
  nodes[at].left = left;
  nodes[at].right = right;
  return at;
}

}  // namespace

TEST(NeighborSearch, TreeIsTheOneOfItsDefinition) {
  auto pts = gs::testing::grid_points(13);
  for (const Point& p : gs::testing::random_points(300, 4, 13.0)) pts.push_back(p);
  // This point ties with zeros under ordinary comparison, and the total order has to place it
  // before them.
  pts.push_back({-0.0, 0.0});
  std::vector<std::uint64_t> all(pts.size());
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
  std::vector<gs::KdNode> want;
  reference_node(pts, all, 0, want);
  const auto got = gs::build_kd_tree(pts)->nodes;
  ASSERT_EQ(got.size(), want.size());
  // Nodes are compared position by position, so the layout of the array is fixed as well as the
  // shape of the tree.
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].point, want[i].point) << i;
    EXPECT_EQ(got[i].axis, want[i].axis) << i;
    EXPECT_EQ(got[i].left, want[i].left) << i;
    EXPECT_EQ(got[i].right, want[i].right) << i;
  }
}

TEST(NeighborRanking, TotalOrderThenIndex) {
  // Ordinary comparison treats the two zeros as equal, so the key must tell them apart, in double
  // and in float.
  EXPECT_LT(gs::total_order_key(-0.0), gs::total_order_key(0.0));
  EXPECT_LT(gs::total_order_key(-1.0f), gs::total_order_key(-0.0f));
  EXPECT_LT(gs::total_order_key(1.0), gs::total_order_key(std::numeric_limits<double>::infinity()));
  EXPECT_LT(gs::total_order_key(2.0f), gs::total_order_key(2.5f));
  // The value -0.0 at index 2 outranks 0.0 at index 0, then 0.5 and 1.0 follow. In the float row k
  // = 3 leaves out both entries of 3.0.
  EXPECT_EQ(gs::nearest_indices_from_distance_row(std::vector<double>{0.0, 1.0, -0.0, 0.5}, 4),
            (std::vector<std::uint64_t>{2, 0, 3, 1}));
  EXPECT_EQ(gs::nearest_indices_from_squared_distances(std::vector<float>{3.0f, 0.0f, -0.0f, 3.0f, 1.0f}, 3),
            (std::vector<std::uint64_t>{2, 1, 4}));
  // More wanted than there are: all of them; none wanted: none.
  EXPECT_EQ(gs::nearest_indices_from_distance_row(std::vector<double>{2.0, 2.0, 1.0}, 1000000000000ull),
            (std::vector<std::uint64_t>{2, 0, 1}));
  EXPECT_TRUE(gs::nearest_indices_from_distance_row(std::vector<double>{2.0}, 0).empty());
}

TEST(NeighborSearch, TreeAndScanAgreeWithTheFullSort) {
  struct Case {
    std::vector<Point> points;
    std::uint64_t k;
  };
  auto clustered = gs::testing::random_points(500, 7);
  // The copies start at index 500, so each original has the lower index and must rank before its
  // copy whenever both are found.
  for (std::size_t i = 0; i < 100; ++i) clustered.push_back(clustered[i * 3]);  // exact duplicates
  const Case cases[] = {{gs::testing::random_points(1000, 1), 16}, {gs::testing::grid_points(30), 9},
                        {clustered, 20},                           {gs::testing::grid_points(5), 1000},
                        {{{1.0, 1.0}}, 3}};
  for (const auto& c : cases) {
    auto tree = gs::build_kd_tree(c.points);
    ASSERT_TRUE(tree.has_value());
    EXPECT_EQ(tree->nodes.size(), c.points.size());
    auto queries = gs::testing::random_points(60, 99, 12.0, -1.0);
    // A query lying on a data point has key 0 there, and the point itself must not be left out of
    // its own result.
    queries.push_back(c.points[0]);
    queries.push_back({2.0, 2.5});  // on grid lines: diff = 0 at split nodes
    for (const Point& q : queries) {
      // Equality of the whole list checks order as well as membership, so a search that finds the
      // right points but leaves ties unsorted fails.
      const auto expected = reference_first_k(keys_of(c.points, q), c.k);
      EXPECT_EQ(gs::kd_tree_nearest(*tree, c.points, q, c.k), expected);
      EXPECT_EQ(gs::nearest_indices_brute_force(c.points, q, c.k), expected);
    }
  }
  // An empty point set is refused with an error instead of giving a tree without nodes.
  EXPECT_FALSE(gs::build_kd_tree({}).has_value());
  auto single = gs::build_kd_tree(std::vector<Point>{{4.0, 5.0}});
  ASSERT_EQ(single->nodes.size(), 1u);
  EXPECT_EQ(single->nodes[0].left, gs::kNoChild);
  EXPECT_EQ(single->nodes[0].right, gs::kNoChild);
}

TEST(NeighborSearch, FarSideIsSearchedWhenTheWorstEqualsTheSplitDistance) {
  // The root is point 2 at x = 0 and the query lies on its splitting line:
  // the left side (point 0) is searched first, and the right side still
  // holds point 1 at the same squared distance 1, which ranks before point 2.
  const std::vector<Point> pts{{-1.0, 0.0}, {1.0, 0.0}, {0.0, 1.0}};
  auto tree = gs::build_kd_tree(pts);
  // All three points have key 1, so the index decides alone. A search that skipped the right side
  // would return 0 and 2.
  EXPECT_EQ(gs::kd_tree_nearest(*tree, pts, {0.0, 0.0}, 2), (std::vector<std::uint64_t>{0, 1}));
  EXPECT_EQ(gs::kd_tree_nearest(*tree, pts, {0.0, 0.0}, 3), (std::vector<std::uint64_t>{0, 1, 2}));
}

TEST(DeterministicNeighbors, EdgeCases) {
  const std::vector<Point> three{{0, 0}, {1, 0}, {0, 1}};
  const std::vector<Point> one_target{{0.4, 0.4}};
  using Lists = std::vector<std::vector<std::uint64_t>>;
  // The target's keys are 0.32 for point 0 and 0.52 for both others, so the second place is a tie
  // that goes to index 1. Asking for 10 returns the three there are.
  EXPECT_EQ(*gs::deterministic_neighbors(three, one_target, 2, std::nullopt), (Lists{{0, 1}}));
  EXPECT_EQ(*gs::deterministic_neighbors(three, one_target, 10, std::nullopt), (Lists{{0, 1, 2}}));
  const std::vector<Point> same_place{{5, 5}, {1, 1}, {1, 1}};
  EXPECT_EQ(*gs::deterministic_neighbors(same_place, std::vector<Point>{{1, 1}}, 2, "cpu"), (Lists{{1, 2}}));
  // The outer list has one entry per target: k = 0 or no coordinates gives empty inner lists,
  // while no targets gives an empty outer list.
  EXPECT_EQ(*gs::deterministic_neighbors(three, std::vector<Point>{{0, 0}, {9, 9}}, 0, "cpu"), (Lists{{}, {}}));
  EXPECT_EQ(*gs::deterministic_neighbors(three, {}, 3, "cpu"), Lists{});
  EXPECT_EQ(*gs::deterministic_neighbors({}, one_target, 3, "cpu"), (Lists{{}}));
  // Squared distances that overflow rank last, by position.
  const std::vector<Point> huge{{1e300, 0}, {-1e300, 0}, {1, 1}};
  EXPECT_EQ(*gs::deterministic_neighbors(huge, std::vector<Point>{{0, 0}}, 3, "cpu"), (Lists{{2, 0, 1}}));

  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::string finite = "invalid input: neighbor coordinates and targets must be finite";
  // Coordinates are checked before the early return for no work: k = 0 does not hide a NaN target,
  // nor do missing targets hide an infinite coordinate.
  EXPECT_EQ(error_text(gs::deterministic_neighbors(three, std::vector<Point>{{nan, 0}}, 0, "cpu")), finite);
  EXPECT_EQ(error_text(gs::deterministic_neighbors(std::vector<Point>{{0, INFINITY}}, {}, 1, "cpu")), finite);
  // The backend name is resolved only when there is work.
  EXPECT_TRUE(gs::deterministic_neighbors(three, {}, 1, "nonesuch").has_value());
  EXPECT_TRUE(gs::deterministic_neighbors(three, one_target, 0, "nonesuch").has_value());
  EXPECT_EQ(error_text(gs::deterministic_neighbors(three, one_target, 1, "nonesuch")),
            "invalid input: unknown compute backend nonesuch; expected auto, cpu, cuda, directml, rocm (or hip), metal, "
            "or webgpu");
}

TEST(DeterministicNeighbors, LargeInputsMatchTheScanForAnyThreadCount) {
  auto coords = gs::testing::random_points(3000, 11);
  // Exact copies of the first 300 points create ties that would expose any dependence on the order
  // in which threads finish.
  for (std::size_t i = 0; i < 300; ++i) coords.push_back(coords[i]);
  const auto targets = gs::testing::random_points(400, 12);
  auto run = [&] { return *gs::deterministic_neighbors(coords, targets, 7, std::nullopt); };
  const auto one = gs::testing::with_threads(1, run);
  const auto eight = gs::testing::with_threads(8, run);
  EXPECT_EQ(one, eight);
  // The reference sorts all 3300 candidates for each target, so a sample of every 37th target
  // keeps the test quick.
  for (std::size_t t = 0; t < targets.size(); t += 37)
    EXPECT_EQ(one[t], reference_first_k(keys_of(coords, targets[t]), 7));
}

// At units whose squares leave double's range the keys go scaled by the
// points' span, so the tree and the scan rank as at unit 1, ties by index; in
// range the exponent is 0 and the keys are formed as written.
TEST(NeighborSearch, KeysHoldAtTheEndsOfTheRange) {
  std::vector<Point> unit;
  for (int i = 0; i < 300; ++i) unit.push_back({std::fmod(i * 7.31, 20.0), std::fmod(i * 3.17, 20.0)});
  unit.push_back(unit[5]);  // a tie, broken by index
  const Point q{9.3, 4.1};
  EXPECT_EQ(gs::key_squares_exponent(unit), 0);
  const auto expected = reference_first_k(keys_of(unit, q), 12);
  const auto tree_1 = gs::build_kd_tree(unit);
  ASSERT_EQ(gs::kd_tree_nearest(*tree_1, unit, q, 12), expected);
  // The middle factors lie just past the limits: a difference of 1 squares to zero at 1e-170 and
  // to infinity at 1e160. The outer ones go far beyond. Unscaled keys would lose the distances
  // there and leave the index to decide.
  for (double scale : {1e-300, 1e-170, 1e160, 1e300}) {
    std::vector<Point> pts;
    for (const Point& p : unit) pts.push_back({p.x * scale, p.y * scale});
    const Point qs{q.x * scale, q.y * scale};
    // The exponent comes from the points alone, and both searches must be given the same one to
    // form comparable keys.
    const int e = gs::key_squares_exponent(pts);
    EXPECT_NE(e, 0) << scale;
    const auto tree = gs::build_kd_tree(pts);
    EXPECT_EQ(gs::kd_tree_nearest(*tree, pts, qs, 12, e), expected) << scale;
    EXPECT_EQ(gs::nearest_indices_brute_force(pts, qs, 12, e), expected) << scale;
  }
  // A span beyond double's range is halved first.
  EXPECT_EQ(gs::key_squares_exponent(std::vector<Point>{{-1.5e308, 0.0}, {1.5e308, 0.0}}), 1025);
}
