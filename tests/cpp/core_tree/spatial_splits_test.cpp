#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <mutex>

#include "numbers.hpp"
#include "split_test_data.hpp"
#include "core/tree/candidates/periodic_sparse.hpp"
#include "core/tree/candidates/spatial.hpp"
#include "core/tree/leaf.hpp"
#include "core/tree/search.hpp"
#include "support/random.hpp"

using namespace venlora;
using namespace venlora::core;

namespace {

using venlora::testing::kInf;

using split_test::all_rows;
using split_test::l2_config;

Dataset with_kinds(Dataset d, std::vector<FeatureKind> kinds) {
  FeatureSchema s;
  for (std::size_t i = 0; i < kinds.size(); ++i) s.names.push_back("f" + std::to_string(i));
  s.kinds = std::move(kinds);
  return *Dataset::attach_feature_schema(std::move(d), std::move(s));
}

FeatureKind spatial() { return {SpatialKind{}}; }
FeatureKind periodic() { return {PeriodicKind{24}}; }

double node_sse(const std::vector<double>& y) {
  BinStats s;
  for (double v : y) s.add_row(v, 1.0);
  return sse(s);
}

// Rows in uniform [-2, 2]^2 with a planted disc, a planted half-plane and noise.
struct PlantedRows {
  Dataset d;
  std::vector<double> y, w;
};
PlantedRows planted(std::uint64_t seed, std::size_t n, std::size_t cols = 2) {
  SplitMix64 rng(seed);
  std::vector<std::vector<double>> rows;
  PlantedRows f{*Dataset::from_row_vectors({{0.0}}), {}, {}};
  for (std::size_t i = 0; i < n; ++i) {
    std::vector<double> r;
    for (std::size_t c = 0; c < cols; ++c) r.push_back(rng.next_f64() * 4.0 - 2.0);
    double disc = std::hypot(r[0] - 0.5, r[1] + 0.3) <= 0.8 ? 1.0 : 0.0;
    double plane = r[0] - r[1] > 0.7 ? 0.6 : 0.0;
    f.y.push_back(disc + plane + 0.1 * rng.next_f64());
    f.w.push_back(0.5 + rng.next_f64());
    rows.push_back(std::move(r));
  }
  f.d = *Dataset::from_row_vectors(rows);
  return f;
}

std::vector<std::uint64_t> sorted(std::vector<std::uint64_t> v) {
  std::sort(v.begin(), v.end());
  return v;
}

}  // namespace

TEST(SpatialColumns, CoordinatesFromTheSchemaOrTheFirstTwoColumns) {
  auto five = *Dataset::from_row_vectors({{1, 2, 3, 4, 5}});
  auto one = *Dataset::from_row_vectors({{1}});
  struct Case {
    Dataset d;
    std::vector<std::uint64_t> columns;
  };
  const Case cases[] = {
      {one, {}},
      {five, {0, 1}},
      {with_kinds(five, {numeric_kind(), periodic(), spatial(), numeric_kind(), spatial()}), {2, 4}},
      // Without Spatial columns every Numeric one counts, a column beyond the kinds included.
      {with_kinds(five, {numeric_kind(), periodic(), numeric_kind(), numeric_kind(), numeric_kind()}), {0, 2, 3, 4}},
      {with_kinds(*Dataset::from_row_vectors({{1, 2}}), {periodic(), numeric_kind()}), {1}},
  };
  for (const auto& c : cases) EXPECT_EQ(spatial_columns(c.d), c.columns);
}

TEST(SpatialCuts, MidpointsThatRouteBothNeighboursCorrectly) {
  const double tiny = std::nextafter(1.0, 2.0);
  const double big = std::numeric_limits<double>::max();
  struct Case {
    double low, high;
    std::optional<double> cut;
  };
  const Case cases[] = {
      {1.0, 3.0, 2.0},
      {1.0, 2.0, 1.5},  // the exact path's radius of distances 1 and 2
      {1.0, tiny, 1.0},  // the midpoint rounds onto the upper value
      {big * 0.75, big, big * 0.375 + big * 0.5},  // the midpoint overflows
      {-kInf, 0.0, -std::numeric_limits<double>::denorm_min()},
      {5.0, kInf, 5.0},
  };
  for (const auto& c : cases) EXPECT_EQ(separating_cut(c.low, c.high), c.cut) << c.low << " " << c.high;
  // Radii over squared distances: 1 and 4 give sqrt(2.5).
  EXPECT_EQ(separating_radius(1.0, 4.0), std::sqrt(2.5));
  // Squared distances whose roots coincide cannot be told apart by any radius.
  const double q = 2.0, q_next = std::nextafter(2.0, 3.0);
  ASSERT_EQ(std::sqrt(q), std::sqrt(q_next));
  EXPECT_EQ(separating_radius(q, q_next), std::nullopt);
}

TEST(SpatialCuts, ExistenceShortcutsAgreeWithTheRules) {
  // The scans ask only whether a cut exists until the winner is known; the
  // shortcut must say yes exactly when the rule finds a cut.
  const double dmin = std::numeric_limits<double>::min(), sub = std::numeric_limits<double>::denorm_min();
  const double big = std::numeric_limits<double>::max();
  std::vector<double> values = {0.0, sub, 3 * sub, dmin, std::nextafter(dmin, 1.0), 1e-300, 0.5, 1.0, 2.0, 4.0,
                                1e300, big, kInf, -1.0, -kInf};
  for (double v : {1.0, 2.0, 1e-300, 7.25, 1e300, dmin})
    for (double step : {1.0, 2.0, 3.0, 1e3, 1e9})  // a few ulps above, and 2^-40 relative either side
      values.push_back(v + v * step * 0x1p-52);
  for (double v : {1.0, 2.0, 1e-300, 1e300}) {
    values.push_back(v * (1.0 + 0x1p-40));
    values.push_back(std::nextafter(v * (1.0 + 0x1p-40), 0.0));
  }
  std::sort(values.begin(), values.end());
  for (std::size_t i = 0; i < values.size(); ++i)
    for (std::size_t j = i + 1; j < values.size(); ++j) {
      const double lo = values[i], hi = values[j];
      if (!(lo < hi)) continue;
      EXPECT_EQ(LineCut::exists(lo, hi), separating_cut(lo, hi).has_value()) << lo << " " << hi;
      if (lo >= 0.0) {
        EXPECT_EQ(RadiusCut::exists(lo, hi), separating_radius(lo, hi).has_value()) << lo << " " << hi;
      }
    }
}

TEST(GaussianCenters, OverallThenHighThenLowWithoutDuplicates) {
  auto d = *Dataset::from_row_vectors({{0, 0}, {2, 0}, {0, 2}, {2, 2}});
  std::vector<double> w(4, 1.0);
  auto rows = all_rows(4);
  // High {rows 1, 3} centre (2, 1), low {0, 2} centre (0, 1).
  std::vector<double> y{0, 1, 0, 1};
  EXPECT_EQ(gaussian_centers(1, d, y, w, rows, 0, 1),
            (std::vector<std::pair<double, double>>{{1, 1}, {2, 1}, {0, 1}}));
  // Groups smaller than min_samples_leaf give no centre.
  EXPECT_EQ(gaussian_centers(3, d, y, w, rows, 0, 1), (std::vector<std::pair<double, double>>{{1, 1}}));
  // All targets equal: everyone is high, the same centre as the overall one counts once.
  std::vector<double> flat(4, 2.0);
  EXPECT_EQ(gaussian_centers(1, d, flat, w, rows, 0, 1), (std::vector<std::pair<double, double>>{{1, 1}}));
  std::vector<double> zero(4, 0.0);
  EXPECT_FALSE(weighted_centroid(d, zero, rows, 0, 1));
  EXPECT_TRUE(gaussian_centers(1, d, y, zero, rows, 0, 1).empty());
}

TEST(SpatialDistances, FiniteDistancesWithTheirRows) {
  // A distance whose square overflows is measured in units of a power of
  // two; only a difference past the largest double is left out.
  auto d = *Dataset::from_row_vectors({{3, 4}, {1e200, 0}, {0, 0}, {1.5e308, 0}});
  auto list = spatial_split_distances(d, all_rows(3), 0, 1, 0.0, 0.0);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(std::pair(list[0].value, list[0].row), std::pair(5.0, std::uint64_t{0}));
  EXPECT_EQ(std::pair(list[1].value, list[1].row), std::pair(1e200, std::uint64_t{1}));
  EXPECT_EQ(std::pair(list[2].value, list[2].row), std::pair(0.0, std::uint64_t{2}));
  auto far = spatial_split_distances(d, all_rows(4), 0, 1, -1e308, 0.0);
  ASSERT_EQ(far.size(), 3u);
  EXPECT_EQ(far[2].row, 2u);
  EXPECT_EQ(far[2].value, 1e308);
}

TEST(SpatialSearch, FastAndExactPathsChooseTheSamePartitionUnderL2) {
  for (std::uint64_t seed : {3u, 4u, 5u}) {
    auto f = planted(seed, 120);
    auto rows = all_rows(f.y.size());
    BinStats s;
    for (auto r : rows) s.add_row(f.y[r], f.w[r]);
    const double parent = sse(s);
    auto cfg = l2_config(5);
    for (std::uint64_t dir = 0; dir < 3; ++dir) {
      auto fast = diagonal_fast(cfg, f.d, f.y, f.w, rows, parent, 0, 1, dir);
      auto exact = diagonal_exact(cfg, f.d, f.y, f.w, rows, parent, 0, 1, dir);
      ASSERT_TRUE(fast && exact);
      auto cand = materialize_sorted_proposal(std::move(*fast));
      EXPECT_EQ(std::get<Diagonal2DSplit>(cand.split.value).threshold,
                std::get<Diagonal2DSplit>(exact->split.value).threshold);
      EXPECT_EQ(sorted(cand.left_rows), sorted(exact->left_rows));
      EXPECT_NEAR(cand.gain, exact->gain, 1e-9);
    }
    auto fast = gaussian_fast(cfg, f.d, f.y, f.w, rows, parent, 0, 1);
    auto exact = gaussian_exact(cfg, f.d, f.y, f.w, rows, parent, 0, 1);
    ASSERT_TRUE(fast && exact);
    auto cand = materialize_sorted_proposal(std::move(*fast));
    const auto& a = std::get<Gaussian2DSplit>(cand.split.value);
    const auto& b = std::get<Gaussian2DSplit>(exact->split.value);
    EXPECT_EQ(std::pair(a.center_x, a.center_y), std::pair(b.center_x, b.center_y));
    EXPECT_EQ(sorted(cand.left_rows), sorted(exact->left_rows));
    EXPECT_EQ(sorted(cand.right_rows), sorted(exact->right_rows));
    // Every row falls on the side the routing sends it to.
    for (auto r : cand.left_rows) EXPECT_TRUE(cand.split.goes_left(f.d, r));
    for (auto r : cand.right_rows) EXPECT_FALSE(cand.split.goes_left(f.d, r));
  }
}

// Everything a fitted tree keeps of a candidate, compared bit for bit.
void expect_same_diagonal_candidate(const SplitCandidate& a, const SplitCandidate& b) {
  const auto& sa = std::get<Diagonal2DSplit>(a.split.value);
  const auto& sb = std::get<Diagonal2DSplit>(b.split.value);
  EXPECT_EQ(std::tuple(sa.x_feature, sa.y_feature, sa.normal_x, sa.normal_y),
            std::tuple(sb.x_feature, sb.y_feature, sb.normal_x, sb.normal_y));
  EXPECT_EQ(std::bit_cast<std::uint64_t>(sa.threshold), std::bit_cast<std::uint64_t>(sb.threshold));
  EXPECT_EQ(std::bit_cast<std::uint64_t>(a.gain), std::bit_cast<std::uint64_t>(b.gain));
  EXPECT_EQ(a.left_rows, b.left_rows);  // the same rows in the same order
  EXPECT_EQ(a.right_rows, b.right_rows);
  ASSERT_TRUE(a.left_statistics && b.left_statistics);
  EXPECT_EQ(std::bit_cast<std::uint64_t>(a.left_statistics->sum_wy), std::bit_cast<std::uint64_t>(b.left_statistics->sum_wy));
}

TEST(SpatialSearch, PerFitOrdersGiveTheCandidatesOfPerNodeSorting) {
  auto f = planted(12, 3000, 3);
  std::vector<std::vector<double>> values;
  for (std::uint64_t r = 0; r < 3000; ++r) values.push_back({f.d.value(r, 0), f.d.value(r, 1), f.d.value(r, 2)});
  values[7] = {1e200, 5e199, 0.0};  // projections that overflow
  values[8] = {-1e308, -1e308, 1.0};
  for (std::uint64_t r = 100; r < 140; ++r) values[r] = {0.25, -0.25, 0.5};  // tied projections
  auto d = with_kinds(*Dataset::from_row_vectors(values), {spatial(), spatial(), spatial()});
  const std::vector<SplitterKind> splitters{{Diagonal2DSplitter{}}};
  const auto orders = presort_diagonal_projections(d, splitters);
  ASSERT_TRUE(orders);
  EXPECT_EQ(orders->keys.size(), 9u);  // three pairs, three directions each
  // A list without the oblique splitter sorts no projections; the record then
  // only keeps the column copies, and without any of these families there is none.
  const auto disc_only = presort_diagonal_projections(d, std::vector<SplitterKind>{{Gaussian2DSplitter{}}});
  ASSERT_TRUE(disc_only);
  EXPECT_TRUE(disc_only->keys.empty());
  ASSERT_EQ(disc_only->columns.size(), 3u);
  for (std::uint64_t c = 0; c < 3; ++c) {
    ASSERT_EQ(disc_only->columns[c].size(), 3000u);
    for (std::uint64_t r = 0; r < 3000; ++r)
      ASSERT_EQ(std::bit_cast<std::uint64_t>(disc_only->columns[c][r]), std::bit_cast<std::uint64_t>(values[r][c]));
  }
  // Each coordinate pair's points side by side, for the disc searches.
  ASSERT_EQ(disc_only->pair_points.size(), 3u);
  for (const auto& pair : disc_only->pair_points) {
    ASSERT_EQ(pair.xy.size(), 3000u);
    for (std::uint64_t r = 0; r < 3000; ++r) {
      ASSERT_EQ(std::bit_cast<std::uint64_t>(pair.xy[r].first), std::bit_cast<std::uint64_t>(values[r][pair.x_feature]));
      ASSERT_EQ(std::bit_cast<std::uint64_t>(pair.xy[r].second), std::bit_cast<std::uint64_t>(values[r][pair.y_feature]));
    }
  }
  EXPECT_FALSE(presort_diagonal_projections(d, std::vector<SplitterKind>{{AxisHistogramSplitter{}}}));
  SplitMix64 rng(5);
  std::vector<std::uint64_t> shuffled = all_rows(3000);
  for (std::size_t i = shuffled.size(); i > 1; --i) std::swap(shuffled[i - 1], shuffled[rng.next_u64() % i]);
  std::vector<std::uint64_t> doubled(shuffled.begin(), shuffled.begin() + 1500);
  doubled.push_back(doubled.front());
  // Nodes: every row in order, every row shuffled, a shuffled half, a node
  // too small to filter, and one holding a row twice (sorted per node).
  const std::vector<std::vector<std::uint64_t>> nodes{
      all_rows(3000), shuffled, std::vector<std::uint64_t>(shuffled.begin(), shuffled.begin() + 1500),
      std::vector<std::uint64_t>(shuffled.begin(), shuffled.begin() + 150), doubled};
  auto cfg = l2_config(10);
  for (const auto& rows : nodes) {
    BinStats s;
    for (auto r : rows) s.add_row(f.y[r], f.w[r]);
    std::optional<SplitCandidate> per_node, per_fit;
    search_diagonal_splits(cfg, d, f.y, f.w, rows, sse(s), {}, per_node);
    search_diagonal_splits(cfg, d, f.y, f.w, rows, sse(s), {}, per_fit, orders.get());
    ASSERT_TRUE(per_node && per_fit);
    expect_same_diagonal_candidate(*per_node, *per_fit);
    EXPECT_EQ(per_fit->left_rows.size() + per_fit->right_rows.size(), rows.size());
  }
  // Orders of another dataset are never used.
  auto other = *Dataset::from_row_vectors({{0.0, 1.0}, {1.0, 0.0}});
  auto other_orders = presort_diagonal_projections(other, splitters);
  std::optional<SplitCandidate> per_node, mismatched;
  auto rows = all_rows(3000);
  search_diagonal_splits(cfg, d, f.y, f.w, rows, 0.0, {}, per_node);
  search_diagonal_splits(cfg, d, f.y, f.w, rows, 0.0, {}, mismatched, other_orders.get());
  ASSERT_TRUE(per_node && mismatched);
  expect_same_diagonal_candidate(*per_node, *mismatched);
}

TEST(SpatialSearch, ChildrenFilterTheirParentsListsIntoTheListsOfTheirRows) {
  // A node's oblique lists handed to its children and theirs to their own:
  // every node chooses what it chooses from its own rows alone, and keeps the
  // lists (rows, values, terms) a search from scratch keeps. Past the chunked
  // length and below it, with unit and with varied weights, overflowing and
  // tied projections, and a node too small to read its parent's list.
  for (std::size_t n : {40000u, 3000u}) {
    auto f = planted(31, n, 3);
    std::vector<std::vector<double>> values;
    for (std::uint64_t r = 0; r < n; ++r) values.push_back({f.d.value(r, 0), f.d.value(r, 1), f.d.value(r, 2)});
    values[7] = {1e200, 5e199, 0.0};
    values[8] = {-1e308, -1e308, 1.0};
    for (std::uint64_t r = 100; r < 140; ++r) values[r] = {0.25, -0.25, 0.5};
    auto d = with_kinds(*Dataset::from_row_vectors(values), {spatial(), spatial(), spatial()});
    const auto orders = presort_diagonal_projections(d, std::vector<SplitterKind>{{Diagonal2DSplitter{}}});
    for (bool unit : {true, false}) {
      std::vector<double> w = unit ? std::vector<double>(n, 1.0) : f.w;
      auto cfg = l2_config(10);
      auto search = [&](std::span<const std::uint64_t> rows, const ObliqueCarry* from_parent,
                        std::shared_ptr<const ObliqueCarry>* keep) {
        BinStats s;
        for (auto r : rows) s.add_row(f.y[r], w[r]);
        return diagonal_fast_winner(cfg, d, f.y, w, rows, sse(s), {}, orders.get(), false, unit, from_parent, keep);
      };
      auto expect_same_lists = [&](const ObliqueCarry& a, const ObliqueCarry& b) {
        ASSERT_EQ(a.keys, b.keys);
        for (std::size_t k = 0; k < a.keys.size(); ++k) {
          const ObliqueNodeList &x = *a.lists[k], &y = *b.lists[k];
          ASSERT_EQ(x.list.size(), y.list.size());
          EXPECT_EQ(std::tuple(x.unit, x.lead, x.trail), std::tuple(y.unit, y.lead, y.trail));
          for (std::size_t i = 0; i < x.list.size(); ++i) {
            ASSERT_EQ(x.list[i].row, y.list[i].row) << i;
            ASSERT_EQ(std::bit_cast<std::uint64_t>(x.list[i].value), std::bit_cast<std::uint64_t>(y.list[i].value));
            const double xt = unit ? x.unit_entries[i].y : x.entries[i].y;
            const double yt = unit ? y.unit_entries[i].y : y.entries[i].y;
            ASSERT_EQ(std::bit_cast<std::uint64_t>(xt), std::bit_cast<std::uint64_t>(yt));
            if (!unit) {
              ASSERT_EQ(x.entries[i].w, y.entries[i].w);
            }
          }
        }
      };
      std::shared_ptr<const ObliqueCarry> root_lists;
      const auto root = search(all_rows(n), nullptr, &root_lists);
      ASSERT_TRUE(root && root_lists);
      // Directions 0 and 1 of three pairs, and direction 2 of pair (0, 1):
      // row 8's projection x - y is zero there, so that list is not mirrored.
      EXPECT_EQ(root_lists->keys.size(), 7u);
      // The root's two sides, and a node of one row in twenty.
      SplitMix64 rng(n + unit);
      std::vector<std::uint64_t> tiny;
      for (std::uint64_t r = 0; r < n; r += 20) tiny.push_back(r);
      for (const auto& rows : {root->left_rows, root->right_rows, tiny}) {
        std::shared_ptr<const ObliqueCarry> handed, fresh;
        auto from_lists = search(rows, root_lists.get(), &handed);
        auto from_scratch = search(rows, nullptr, &fresh);
        ASSERT_TRUE(from_lists && from_scratch && handed && fresh);
        expect_same_diagonal_candidate(*from_lists, *from_scratch);
        expect_same_lists(*handed, *fresh);
        // One level further down, from the lists this node handed on.
        if (from_lists->left_rows.size() < 20) continue;
        auto grandchild = search(from_lists->left_rows, handed.get(), nullptr);
        auto alone = search(from_lists->left_rows, nullptr, nullptr);
        ASSERT_TRUE(grandchild && alone);
        expect_same_diagonal_candidate(*grandchild, *alone);
      }
    }
  }
}

TEST(SpatialSearch, LongListsScoredByChunksKeepTheSinglePassWinner) {
  // Lists past the chunked length, with runs of tied values and flat stretches
  // where many boundaries score alike, gains that climb over most of the list,
  // a NaN target that makes every gain NaN, and a cut rule that refuses some
  // boundaries; the reference is one plain pass.
  SplitMix64 rng(23);
  // Refuses a boundary whose low value's thousandths are a multiple of 3.
  auto refusing = [](double low, double high) -> std::optional<double> {
    if (static_cast<long long>(std::floor(std::fabs(low) * 1000.0)) % 3 == 0) return std::nullopt;
    return separating_cut(low, high);
  };
  for (std::size_t n : {40000u, 70001u}) {
    for (bool refuse : {false, true}) {
      for (int shape = 0; shape < 5; ++shape) {
        std::vector<ValueRow> list;
        std::vector<double> y(n), w(n);
        for (std::size_t i = 0; i < n; ++i) {
          const double v = shape == 0 || shape >= 3 ? rng.next_f64()
                                                    : std::floor(rng.next_f64() * (shape == 1 ? 500.0 : 3.0));
          list.push_back({v, (i * 7919) % n});
        }
        for (std::size_t r = 0; r < n; ++r) {
          y[r] = shape == 2 ? 1.0 : rng.next_f64();  // constant targets: every gain is zero
          w[r] = 0.5 + rng.next_f64();
        }
        if (shape == 3)  // the target rises with the value: each boundary's gain beats the last
          for (const ValueRow& e : list) y[e.row] = e.value + 0.01 * rng.next_f64();
        if (shape == 4) y[5] = std::numeric_limits<double>::quiet_NaN();
        auto cut_rule = [&](double low, double high) {
          return refuse ? refusing(low, high) : separating_cut(low, high);
        };
        sort_value_rows(list);
        BinStats extra;
        extra.add_row(2.0, 1.0);
        const std::uint64_t m = 20;
        auto make = [](double t) { return Split{Diagonal2DSplit{0, 1, 1.0, 1.0, t, true}}; };
        auto got = scan_sorted_values(list, extra, y, w, m, 0.0, cut_rule, make);
        // The plain pass.
        BinStats totals;
        for (const auto& e : list) totals.add_row(y[e.row], w[e.row]);
        totals += extra;
        const double parent = sse(totals);
        BinStats left;
        std::optional<std::size_t> at;
        double best = 0.0;
        BinStats best_left;
        for (std::size_t i = 0; i + 1 < n; ++i) {
          left.add_row(y[list[i].row], w[list[i].row]);
          if (list[i].value == list[i + 1].value || i + 1 < m || totals.count - (i + 1) < m) continue;
          const double gain = parent - sse(left) - sse(totals - left);
          if (at && !(gain > best + 1e-12)) continue;
          if (!cut_rule(list[i].value, list[i + 1].value)) continue;
          at = i;
          best = gain;
          best_left = left;
        }
        ASSERT_TRUE(got && at) << n << " " << shape;
        EXPECT_EQ(got->split_position, *at) << n << " " << shape;
        EXPECT_EQ(std::bit_cast<std::uint64_t>(got->gain), std::bit_cast<std::uint64_t>(best)) << n << " " << shape;
        EXPECT_EQ(got->left_count, *at + 1);
        EXPECT_EQ(got->right_count, n + 1 - (*at + 1));
        EXPECT_EQ(std::bit_cast<std::uint64_t>(got->left.sum_wy), std::bit_cast<std::uint64_t>(best_left.sum_wy));
        EXPECT_EQ(std::bit_cast<std::uint64_t>(got->right.sum_w),
                  std::bit_cast<std::uint64_t>((totals - best_left).sum_w));
        EXPECT_EQ(std::get<Diagonal2DSplit>(got->split.value).threshold,
                  *cut_rule(list[*at].value, list[*at + 1].value));
      }
    }
  }
}

TEST(SpatialSearch, FamiliesSearchedSideBySideOfferAsOneAfterTheOther) {
  // Columns: two coordinates, an hour, an identifier code (numeric without
  // sparse lists). Targets: a
  // noisy mix where no family is perfect, then a half-plane the oblique
  // family splits perfectly (the search stops there), then an hour window,
  // then one identifier's effect. The families defer their row lists; the
  // kept candidate must come back with the lists and sums an eager search gives.
  auto f = planted(31, 600, 2);
  SplitMix64 rng(8);
  std::vector<std::vector<double>> values;
  for (std::uint64_t r = 0; r < 600; ++r)
    values.push_back({f.d.value(r, 0), f.d.value(r, 1), static_cast<double>(rng.next_u64() % 24),
                      static_cast<double>(rng.next_u64() % 9)});
  auto d = with_kinds(*Dataset::from_row_vectors(values),
                      {spatial(), spatial(), periodic(), numeric_kind()});
  std::vector<double> mixed = f.y, plane(600), window(600), code(600);
  for (std::uint64_t r = 0; r < 600; ++r) {
    mixed[r] += 0.4 * (values[r][2] >= 20.0) + 0.3 * (values[r][3] == 4.0);
    plane[r] = values[r][0] + values[r][1] > 0.3 ? 1.0 : 0.0;
    window[r] = (values[r][2] >= 22.0 || values[r][2] <= 1.0) ? 2.0 : 0.1 * rng.next_f64();
    code[r] = (values[r][3] == 4.0 ? 3.0 : 0.0) + 0.1 * rng.next_f64();
  }
  auto cfg = l2_config(5);
  cfg.tree.splitters = {{Diagonal2DSplitter{}}, {Gaussian2DSplitter{}}, {PeriodicSplitter{24.0}}, {SparseSetSplitter{}}};
  const auto ctx = prepare_split_search(d, cfg.tree.splitters);
  auto rows = all_rows(600);
  auto same_sums = [](const NodeStatistics& a, const NodeStatistics& b) {
    return a.has_value() == b.has_value() &&
           (!a || (a->count == b->count && std::bit_cast<std::uint64_t>(a->sum_w) == std::bit_cast<std::uint64_t>(b->sum_w) &&
                   std::bit_cast<std::uint64_t>(a->sum_wy) == std::bit_cast<std::uint64_t>(b->sum_wy) &&
                   std::bit_cast<std::uint64_t>(a->sum_wy2) == std::bit_cast<std::uint64_t>(b->sum_wy2)));
  };
  for (const auto* y : {&mixed, &plane, &window, &code}) {
    auto together = find_best_split(cfg, d, *y, f.w, rows, ctx, nullptr, true, {}, {});
    // One family after the other, with the early stop after each.
    const double parent = node_loss(cfg, *y, f.w, rows);
    std::optional<SplitCandidate> alone;
    auto stop = [&] { return alone && alone->gain >= std::max(parent, 0.0) - 1e-12; };
    search_diagonal_splits(cfg, d, *y, f.w, rows, parent, {}, alone);
    if (!stop()) search_gaussian_splits(cfg, d, *y, f.w, rows, parent, {}, alone);
    if (!stop()) search_periodic_splits(cfg, d, *y, f.w, rows, parent, 24.0, {}, alone);
    if (!stop()) search_sparse_set_splits(cfg, d, *y, f.w, rows, parent, {}, alone);
    ASSERT_TRUE(together) << "together";
    ASSERT_TRUE(alone) << "alone";
    EXPECT_EQ(together->split.value.index(), alone->split.value.index());
    EXPECT_EQ(std::bit_cast<std::uint64_t>(together->gain), std::bit_cast<std::uint64_t>(alone->gain));
    EXPECT_FALSE(together->pending_rows);
    EXPECT_EQ(together->left_rows, alone->left_rows);
    EXPECT_EQ(together->right_rows, alone->right_rows);
    EXPECT_TRUE(same_sums(together->left_statistics, alone->left_statistics));
    EXPECT_TRUE(same_sums(together->right_statistics, alone->right_statistics));
  }
  // The planted half-plane is found by the oblique family and ends the search.
  auto plane_best = find_best_split(cfg, d, plane, f.w, rows, ctx, nullptr, true, {}, {});
  ASSERT_TRUE(plane_best);
  EXPECT_TRUE(std::holds_alternative<Diagonal2DSplit>(plane_best->split.value));
  auto window_best = find_best_split(cfg, d, window, f.w, rows, ctx, nullptr, true, {}, {});
  ASSERT_TRUE(window_best);
  EXPECT_TRUE(std::holds_alternative<PeriodicIntervalSplit>(window_best->split.value));
  auto code_best = find_best_split(cfg, d, code, f.w, rows, ctx, nullptr, true, {}, {});
  ASSERT_TRUE(code_best);
  EXPECT_TRUE(std::holds_alternative<SparseSetContainsAnySplit>(code_best->split.value));
}

TEST(SpatialSearch, HistogramSearchedBesideTheFamiliesKeepsItsRowsAndChildHistograms) {
  // A step on the hour column that the histogram splits exactly; the spatial
  // families search beside it. The kept candidate must carry the row lists,
  // sums and child histograms the histogram search gives alone.
  auto f = planted(12, 3000, 2);
  SplitMix64 rng(21);
  std::vector<std::vector<double>> values;
  std::vector<double> step(3000);
  for (std::uint64_t r = 0; r < 3000; ++r) {
    values.push_back({f.d.value(r, 0), f.d.value(r, 1), static_cast<double>(rng.next_u64() % 24),
                      rng.next_f64()});
    step[r] = (values[r][3] < 0.37 ? 3.0 : 0.0) + 0.01 * rng.next_f64();
  }
  auto d = with_kinds(*Dataset::from_row_vectors(values), {spatial(), spatial(), periodic(), numeric_kind()});
  auto rows = all_rows(3000);
  auto run = [&](std::vector<SplitterKind> splitters) {
    auto cfg = l2_config(5);
    cfg.tree.splitters = std::move(splitters);
    const auto ctx = prepare_split_search(d, cfg.tree.splitters);
    return find_best_split(cfg, d, step, f.w, rows, ctx, nullptr, true, {}, {});
  };
  const SplitterKind h{AxisHistogramSplitter{64}};
  auto beside = run({h, {Diagonal2DSplitter{}}, {Gaussian2DSplitter{}}, {PeriodicSplitter{24.0}}});
  auto alone = run({h});
  ASSERT_TRUE(beside && alone);
  ASSERT_TRUE(std::holds_alternative<AxisSplit>(beside->split.value));
  // Alone, the histogram derives the parent loss from itself; beside the
  // families the node's loss is computed, so the gains differ in the last bits.
  EXPECT_NEAR(beside->gain, alone->gain, 1e-9 * std::fabs(alone->gain));
  EXPECT_EQ(std::get<AxisSplit>(beside->split.value).feature, std::get<AxisSplit>(alone->split.value).feature);
  EXPECT_EQ(std::get<AxisSplit>(beside->split.value).threshold, std::get<AxisSplit>(alone->split.value).threshold);
  EXPECT_FALSE(beside->pending_rows);
  EXPECT_EQ(beside->left_rows, alone->left_rows);
  EXPECT_EQ(beside->right_rows, alone->right_rows);
  ASSERT_FALSE(beside->left_rows.empty());
  ASSERT_TRUE(beside->left_histogram && alone->left_histogram && beside->right_histogram);
  ASSERT_EQ(beside->left_histogram->size(), alone->left_histogram->size());
  std::uint64_t left_count = 0;
  for (std::size_t k = 0; k < beside->left_histogram->size(); ++k) {
    const BinStats& a = (*beside->left_histogram)[k];
    const BinStats& b = (*alone->left_histogram)[k];
    EXPECT_EQ(a.count, b.count);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(a.sum_wy), std::bit_cast<std::uint64_t>(b.sum_wy));
    if (k < 64) left_count += a.count;  // the first feature's bins hold every left row
  }
  EXPECT_EQ(left_count, beside->left_rows.size());
  // One child's histogram is the parent's minus the other's: the node's
  // histogram must still be alive when the kept candidate writes its children.
  std::uint64_t right_count = 0;
  for (std::size_t k = 0; k < 64; ++k) right_count += (*beside->right_histogram)[k].count;
  EXPECT_EQ(right_count, beside->right_rows.size());
}

TEST(SpatialSearch, BlockGainsAreTheScalarFormulaBitForBit) {
  // Every block length, sides with zero, negative and NaN weight, and an
  // infinite sum: each gain is parent - sse(left) - sse(totals - left) as
  // one boundary at a time forms it, and the flag says whether one exceeds top.
  SplitMix64 rng(23);
  const BinStats totals{0, 40.0, 12.5, 90.0};
  const double parent = 31.25;
  for (std::size_t count = 1; count <= kGainBlock; ++count) {
    GainBlock b;
    for (std::size_t j = 0; j < count; ++j) {
      const std::uint64_t pick = rng.next_u64() % 8;
      b.w[j] = pick == 0 ? 0.0 : pick == 1 ? 40.0 : pick == 2 ? -1.0 : rng.next_f64() * 40.0;
      if (pick == 3) b.w[j] = std::numeric_limits<double>::quiet_NaN();
      b.wy[j] = (rng.next_f64() - 0.5) * 20.0;
      b.wy2[j] = pick == 4 ? std::numeric_limits<double>::infinity() : rng.next_f64() * 90.0;
    }
    for (double top : {-std::numeric_limits<double>::infinity(), 5.0, 1e300}) {
      const bool above = block_gains(b, count, totals, parent, top);
      bool want_above = false;
      for (std::size_t j = 0; j < count; ++j) {
        const BinStats left{j + 1, b.w[j], b.wy[j], b.wy2[j]};
        const double want = parent - sse(left) - sse(totals - left);
        ASSERT_EQ(std::bit_cast<std::uint64_t>(b.gain[j]), std::bit_cast<std::uint64_t>(want)) << count << " " << j;
        want_above |= want > top;
      }
      EXPECT_EQ(above, want_above) << count << " " << top;
    }
  }
}

TEST(SpatialSearch, MirroredObliqueListIsTheSortedListOfTheOppositeNormal) {
  // Ties, a long run of one value, differences that overflow to infinities and
  // tiny ones; then both kinds of zero, which the mirror must refuse: x = +0,
  // y = -0 gives +0 along (1, -1) but -0 along (-1, 1), unlike x = y = 1.
  const double big = 1.5e308;
  std::vector<std::pair<double, double>> points = {{2.0, 1.0}, {1.0, 2.0}, {3.0, 2.0}, {big, -big}, {-big, big},
                                                   {0.1, 0.3}, {0.3, 0.1}, {1e-310, 0.0}, {0.0, 1e-310}};
  SplitMix64 rng(4);
  for (int i = 0; i < 200; ++i) {
    const double x = static_cast<double>(rng.next_u64() % 7) * 0.5, y = 3.25 + static_cast<double>(rng.next_u64() % 7);
    points.push_back({i % 5 == 0 ? -x : x, y});
  }
  auto projected = [&](std::size_t direction) {
    const auto [nx, ny] = kDiagonalNormals[direction];
    std::vector<ValueRow> list;
    for (std::size_t r = 0; r < points.size(); ++r) list.push_back({nx * points[r].first + ny * points[r].second, r});
    sort_value_rows(list);
    return list;
  };
  auto check_mirror = [&] {
    const std::vector<ValueRow> one = projected(1), two = projected(2);
    std::vector<ValueRow> got(one.size());
    ASSERT_TRUE(visit_mirrored(std::span<const ValueRow>(one),
                               [&](std::size_t at, std::size_t k, double v) { got[at] = {v, one[k].row}; }));
    ASSERT_EQ(got.size(), two.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      ASSERT_EQ(std::bit_cast<std::uint64_t>(got[i].value), std::bit_cast<std::uint64_t>(two[i].value)) << i;
      ASSERT_EQ(got[i].row, two[i].row) << i;
    }
  };
  check_mirror();
  // A list long enough to be mirrored in parallel chunks, on a coarse grid:
  // runs of one value cross the chunk edges.
  const std::size_t small = points.size();
  for (int i = 0; i < 70000; ++i)
    points.push_back({static_cast<double>(rng.next_u64() % 40) * 0.25, 20.0 + static_cast<double>(rng.next_u64() % 9)});
  venlora::parallel::Pool(4).run([&] { check_mirror(); });
  points.resize(small);
  for (auto zero : {std::pair{0.0, -0.0}, std::pair{1.0, 1.0}, std::pair{-0.0, 0.0}}) {
    points.push_back(zero);
    const std::vector<ValueRow> with_zero = projected(1);
    EXPECT_FALSE(visit_mirrored(std::span<const ValueRow>(with_zero), [](std::size_t, std::size_t, double) {}));
    points.pop_back();
  }
}

TEST(SpatialSearch, EqualGainsKeepTheEarlierKey) {
  // The best line is along (1, -1); direction 2 gives the same partition
  // mirrored and must not displace direction 1.
  auto d = *Dataset::from_row_vectors({{0, 1, 0}, {1, 0, 1}, {0, 2, 0}, {2, 0, 2}, {1, 1, 1}, {3, 0, 3}});
  std::vector<double> y{0, 1, 0, 1, 0, 1}, w(6, 1.0);
  auto rows = all_rows(6);
  auto cfg = l2_config(2);
  std::optional<SplitCandidate> best;
  search_diagonal_splits(cfg, d, y, w, rows, node_sse(y), {}, best);
  ASSERT_TRUE(best);
  const auto& s = std::get<Diagonal2DSplit>(best->split.value);
  EXPECT_EQ(std::pair(s.normal_x, s.normal_y), std::pair(1.0, -1.0));
  EXPECT_EQ(sorted(best->left_rows), (std::vector<std::uint64_t>{0, 2, 4}));
  // Column 2 repeats column 0: with three coordinate columns the pair (0, 1) stays ahead of (1, 2).
  auto three = with_kinds(d, {spatial(), spatial(), spatial()});
  for (bool exact : {false, true}) {
    auto c = cfg;
    if (exact) c.monotonic_constraints = {0, 0, 0};
    std::optional<SplitCandidate> b3;
    search_diagonal_splits(c, three, y, w, rows, node_sse(y), {}, b3);
    ASSERT_TRUE(b3);
    const auto& t = std::get<Diagonal2DSplit>(b3->split.value);
    EXPECT_EQ(std::tuple(t.x_feature, t.y_feature, t.normal_x, t.normal_y), std::tuple(0u, 1u, 1.0, -1.0)) << exact;
  }
}

TEST(SpatialSearch, AnOverflowingDistanceRoutesRightAndKeepsItsRow) {
  auto f = planted(9, 80);
  std::vector<std::vector<double>> rows;
  for (std::uint64_t r = 0; r < 80; ++r) rows.push_back({f.d.value(r, 0), f.d.value(r, 1)});
  rows[13] = {1e200, -1e200};
  auto d = *Dataset::from_row_vectors(rows);
  auto all = all_rows(80);
  auto cfg = l2_config(3);
  std::optional<SplitCandidate> best;
  search_gaussian_splits(cfg, d, f.y, f.w, all, 0.0, {}, best);
  ASSERT_TRUE(best);
  EXPECT_EQ(best->left_rows.size() + best->right_rows.size(), 80u);
  EXPECT_NE(std::find(best->right_rows.begin(), best->right_rows.end(), 13u), best->right_rows.end());
  EXPECT_FALSE(best->split.goes_left(d, 13));
  BinStats right;
  for (auto r : best->right_rows) right.add_row(f.y[r], f.w[r]);
  EXPECT_EQ(best->right_statistics->count, right.count);
  EXPECT_NEAR(best->right_statistics->sum_w, right.sum_w, 1e-9);
}

TEST(SpatialSearch, InadmissibleItemsOfferNothing) {
  auto f = planted(2, 50, 3);
  auto rows = all_rows(50);
  auto cfg = l2_config(1);
  // A periodic column is never a coordinate, even beside a numeric one.
  auto d = with_kinds(f.d, {periodic(), numeric_kind(), FeatureKind{CategoricalKind{}}});
  std::optional<SplitCandidate> best;
  search_diagonal_splits(cfg, d, f.y, f.w, rows, node_sse(f.y), {}, best);
  search_gaussian_splits(cfg, d, f.y, f.w, rows, node_sse(f.y), {}, best);
  EXPECT_FALSE(best);
  // Interaction constraints that keep the pair apart.
  cfg.interaction_constraints = {{0}, {1}};
  search_diagonal_splits(cfg, f.d, f.y, f.w, rows, node_sse(f.y), {}, best);
  EXPECT_FALSE(best);
  // Identical projections: no boundary.
  auto flat = *Dataset::from_row_vectors({{1, 1}, {1, 1}, {1, 1}, {1, 1}});
  std::vector<double> y{0, 1, 0, 1}, w(4, 1.0);
  auto c1 = l2_config(1);
  search_diagonal_splits(c1, flat, y, w, all_rows(4), 1.0, {}, best);
  search_gaussian_splits(c1, flat, y, w, all_rows(4), 1.0, {}, best);
  EXPECT_FALSE(best);
}

TEST(ValueOrder, SortMatchesTheTotalOrderWithRowTies) {
  SplitMix64 rng(77);
  const double specials[] = {0.0, -0.0, kInf, -kInf, std::numeric_limits<double>::quiet_NaN(),
                             -std::numeric_limits<double>::quiet_NaN(), 1e-310, -1e308};
  // Value families: few distinct values (ties by row everywhere), values a few
  // units in the last place apart (they agree on every leading bit), and
  // spread-out squared distances with a far-out value.
  auto few = [&](std::size_t) {
    const std::uint64_t pick = rng.next_u64() % 10;
    return pick < 8 ? specials[pick] : static_cast<double>(rng.next_u64() % 50) - 25.0;
  };
  auto ulps = [&](std::size_t) {
    const double base = (rng.next_u64() % 2) ? 1.0 : -3.5;
    return std::bit_cast<double>(std::bit_cast<std::uint64_t>(base) + rng.next_u64() % 40);
  };
  auto spread = [&](std::size_t i) {
    if (i == 3) return 1e300;
    const double x = rng.next_f64() * 10.0 - 5.0, y = rng.next_f64() * 10.0 - 5.0;
    return x * x + y * y;
  };
  const std::function<double(std::size_t)> families[] = {few, ulps, spread};
  for (const auto& value_of : families) {
    for (std::size_t n : {100u, 5000u, 70000u}) {
      std::vector<ValueRow> list;
      // Rows arrive shuffled.
      for (std::size_t i = 0; i < n; ++i) list.push_back({value_of(i), (i * 7919) % n});
      auto reference = list;
      std::sort(reference.begin(), reference.end(), [](const ValueRow& a, const ValueRow& b) {
        const auto ka = std::bit_cast<std::int64_t>(a.value), kb = std::bit_cast<std::int64_t>(b.value);
        // The total order on the bit patterns: flip the magnitude bits of negatives.
        const auto fa = ka < 0 ? ka ^ std::numeric_limits<std::int64_t>::max() : ka;
        const auto fb = kb < 0 ? kb ^ std::numeric_limits<std::int64_t>::max() : kb;
        return fa < fb || (fa == fb && a.row < b.row);
      });
      sort_value_rows(list);
      ASSERT_EQ(list.size(), reference.size());
      for (std::size_t i = 0; i < n; ++i) {
        ASSERT_EQ(std::bit_cast<std::uint64_t>(list[i].value), std::bit_cast<std::uint64_t>(reference[i].value))
            << n << " " << i;
        ASSERT_EQ(list[i].row, reference[i].row) << n << " " << i;
      }
    }
  }
}

TEST(SpatialSearch, DiscListsOfLargeNodesAreTheSortedDistancePairs) {
  // Past the lengths where the sort and the scan go parallel, with duplicated
  // points (tied distances), rows arriving shuffled, and one row far out whose
  // squared distance overflows. The reference sorts (squared distance, row)
  // pairs by comparison and scans them.
  // 70001 and 40000 rows are long enough for the linear sort key: the first
  // with distances a unit in the last place apart, which only the exact
  // order tells apart; the second with one row in forty far out but finite,
  // which crowds the key's sample so that the total-order key is used.
  for (std::size_t n : {3000u, 70001u, 5000u, 40000u}) {
    auto f = planted(41, n);
    // The last length with every weight 1, which the disc scan reads without them.
    if (n == 5000u) std::fill(f.w.begin(), f.w.end(), 1.0);
    std::vector<std::vector<double>> values;
    for (std::uint64_t r = 0; r < n; ++r) values.push_back({f.d.value(r, 0), f.d.value(r, 1)});
    for (std::uint64_t r = 200; r < 1200; ++r) values[r] = values[r % 7];
    for (std::uint64_t r = 1200; r < 1400; ++r)
      values[r] = {std::nextafter(values[r % 7][0], 9.0), values[r % 7][1]};
    if (n == 40000u)
      for (std::uint64_t r = 2000; r < n; r += 40) values[r] = {1e100, 1e100};
    values[5] = {1e200, -1e200};
    auto d = with_kinds(*Dataset::from_row_vectors(values), {spatial(), spatial()});
    SplitMix64 rng(6);
    std::vector<std::uint64_t> rows = all_rows(n);
    for (std::size_t i = rows.size(); i > 1; --i) std::swap(rows[i - 1], rows[rng.next_u64() % i]);
    auto cfg = l2_config(20);
    const auto points = gather_node_points(d, f.y, f.w, rows, 0, 1);
    std::optional<SortedProposal> reference;
    for (const auto& [cx, cy] : gaussian_centers(20, points)) {
      SortedProposal sp;
      BinStats extra;
      for (std::uint64_t r : rows) {
        const double dx = values[r][0] - cx, dy = values[r][1] - cy, q = dx * dx + dy * dy;
        if (std::isfinite(q)) {
          sp.list.push_back({q, r});
        } else {
          sp.always_right.push_back(r);
          extra.add_row(f.y[r], f.w[r]);
        }
      }
      std::sort(sp.list.begin(), sp.list.end(),
                [](const ValueRow& a, const ValueRow& b) { return value_row_less(a.value, a.row, b.value, b.row); });
      auto p = scan_sorted_values(sp.list, extra, f.y, f.w, 20, 0.0, separating_radius, [&](double radius) {
        return Split{Gaussian2DSplit{0, 1, cx, cy, radius, true}};
      });
      if (!p) continue;
      sp.proposal = std::move(*p);
      offer_spatial_proposal(reference, std::move(sp));
    }
    auto fast = gaussian_fast(cfg, d, f.y, f.w, rows, 0.0, 0, 1);
    ASSERT_TRUE(fast && reference);
    auto got = materialize_sorted_proposal(std::move(*fast));
    auto want = materialize_sorted_proposal(std::move(*reference));
    const auto& a = std::get<Gaussian2DSplit>(got.split.value);
    const auto& b = std::get<Gaussian2DSplit>(want.split.value);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(a.center_x), std::bit_cast<std::uint64_t>(b.center_x));
    EXPECT_EQ(std::bit_cast<std::uint64_t>(a.center_y), std::bit_cast<std::uint64_t>(b.center_y));
    EXPECT_EQ(std::bit_cast<std::uint64_t>(a.radius), std::bit_cast<std::uint64_t>(b.radius));
    EXPECT_EQ(std::bit_cast<std::uint64_t>(got.gain), std::bit_cast<std::uint64_t>(want.gain));
    EXPECT_EQ(got.left_rows, want.left_rows);  // the same rows in the same order
    EXPECT_EQ(got.right_rows, want.right_rows);
    EXPECT_EQ(got.left_rows.size() + got.right_rows.size(), n);
    ASSERT_TRUE(got.left_statistics && want.left_statistics);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(got.left_statistics->sum_wy),
              std::bit_cast<std::uint64_t>(want.left_statistics->sum_wy));
    EXPECT_EQ(std::bit_cast<std::uint64_t>(got.right_statistics->sum_wy2),
              std::bit_cast<std::uint64_t>(want.right_statistics->sum_wy2));
  }
}

TEST(SpatialSearch, UnitWeightEntriesGiveTheObliqueCandidatesOfWeightedOnes) {
  // Every weight 1, in a node large enough for the parallel gathers and the
  // mirrored third direction: the scans without weights choose the same split
  // with the same gain and sums.
  for (std::size_t n : {4000u, 70000u}) {
    auto f = planted(43, n);
    std::fill(f.w.begin(), f.w.end(), 1.0);
    std::vector<std::uint64_t> rows;
    for (std::uint64_t r = 0; r < n; ++r)
      if (r % 5 != 2) rows.push_back(r);
    auto cfg = l2_config(20);
    const std::vector<SplitterKind> splitters = {{Diagonal2DSplitter{}}};
    const auto orders = presort_diagonal_projections(f.d, splitters);
    auto narrow = diagonal_fast_winner(cfg, f.d, f.y, f.w, rows, 0.0, {}, orders.get(), false, true);
    auto wide = diagonal_fast_winner(cfg, f.d, f.y, f.w, rows, 0.0, {}, orders.get(), false, false);
    ASSERT_TRUE(narrow && wide);
    const auto& x = std::get<Diagonal2DSplit>(narrow->split.value);
    const auto& y = std::get<Diagonal2DSplit>(wide->split.value);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(x.threshold), std::bit_cast<std::uint64_t>(y.threshold)) << n;
    EXPECT_EQ(x.normal_x, y.normal_x);
    EXPECT_EQ(x.normal_y, y.normal_y);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(narrow->gain), std::bit_cast<std::uint64_t>(wide->gain)) << n;
    EXPECT_EQ(narrow->left_rows, wide->left_rows) << n;
    ASSERT_TRUE(narrow->left_statistics && wide->left_statistics);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(narrow->left_statistics->sum_wy2),
              std::bit_cast<std::uint64_t>(wide->left_statistics->sum_wy2));
    for (std::uint64_t dir = 0; dir < 3; ++dir) {
      auto a = diagonal_fast(cfg, f.d, f.y, f.w, rows, 0.0, 0, 1, dir, nullptr, {}, nullptr, true);
      auto b = diagonal_fast(cfg, f.d, f.y, f.w, rows, 0.0, 0, 1, dir, nullptr, {}, nullptr, false);
      ASSERT_TRUE(a && b);
      EXPECT_EQ(std::bit_cast<std::uint64_t>(a->proposal.gain), std::bit_cast<std::uint64_t>(b->proposal.gain));
      EXPECT_EQ(a->proposal.split_position, b->proposal.split_position);
    }
  }
}

TEST(ValueOrder, LinearDistanceKeyIsMonotoneAndRefusesCrowdedSamples) {
  SplitMix64 rng(23);
  const std::size_t n = 20000;
  std::vector<double> spread(n);
  for (double& q : spread) q = rng.next_f64() * 50.0;
  auto key = LinearDistanceKey::of(n, [&](std::size_t i) { return spread[i]; });
  ASSERT_TRUE(key);
  // Every value, the sample's extremes and beyond them, and the
  // non-finite ones, in ascending order: the keys never fall.
  std::vector<double> probes = spread;
  for (double q : {-1.0, 0.0, 1e-300, 49.999999, 50.0, 51.0, 1e300, std::numeric_limits<double>::infinity()})
    probes.push_back(q);
  for (std::size_t i = 0; i < 200; ++i) probes.push_back(std::nextafter(spread[i], 100.0));
  std::sort(probes.begin(), probes.end());
  for (std::size_t i = 1; i < probes.size(); ++i) ASSERT_LE((*key)(probes[i - 1]), (*key)(probes[i])) << probes[i];
  EXPECT_EQ((*key)(-1.0), 0u);
  EXPECT_EQ((*key)(1e300), LinearDistanceKey::kMax);
  EXPECT_EQ((*key)(std::numeric_limits<double>::quiet_NaN()), LinearDistanceKey::kMax);
  // Spread over the key: few values share its sorted bits.
  std::size_t ties = 0;
  std::vector<std::uint64_t> lead;
  for (double q : spread) lead.push_back((*key)(q) >> (LinearDistanceKey::kBits - kShortSortedLeadingBits));
  std::sort(lead.begin(), lead.end());
  for (std::size_t i = 1; i < n; ++i) ties += lead[i] == lead[i - 1];
  EXPECT_LT(ties, n / 50);
  // Refused: all equal; one value in forty far out; too short a list.
  std::vector<double> crowded = spread;
  for (std::size_t i = 0; i < n; i += 40) crowded[i] = 1e200;
  EXPECT_FALSE(LinearDistanceKey::of(n, [&](std::size_t) { return 3.0; }));
  EXPECT_FALSE(LinearDistanceKey::of(n, [&](std::size_t i) { return crowded[i]; }));
  EXPECT_FALSE(LinearDistanceKey::of(LinearDistanceKey::kMinRows - 1, [&](std::size_t i) { return spread[i]; }));
}

TEST(ValueOrder, LeadingBitSortIsStableOnTheLeadingBits) {
  // Words sharing their leading bits keep their input order; the reference is
  // a stable comparison sort on those bits.
  // Both lengths of leading bits, three counting passes and two.
  SplitMix64 rng(19);
  for (unsigned bits : {kSortedLeadingBits, kShortSortedLeadingBits}) {
    for (std::size_t n : {10u, 300u, 5000u, 70000u, 200000u, 90000u}) {
      const unsigned shift = 64 - bits;
      std::vector<std::uint64_t> words(n);
      for (std::size_t i = 0; i < n; ++i) {
        // Few distinct leading parts, so that many words tie on them; the last
        // length has all its words in one bucket of the leading 16 bits.
        const std::uint64_t below_16 = std::uint64_t{1} << (bits - 16);
        const std::uint64_t lead = n == 90000u ? (std::uint64_t{0xABCD} << (bits - 16)) | (rng.next_u64() % below_16)
                                               : (rng.next_u64() % 97) * 0x9E3779B97ull % (std::uint64_t{1} << bits);
        words[i] = (lead << shift) | (rng.next_u64() >> bits);
      }
      auto reference = words;
      std::stable_sort(reference.begin(), reference.end(),
                       [shift](std::uint64_t a, std::uint64_t b) { return (a >> shift) < (b >> shift); });
      ScratchArray<std::uint64_t> stretched(n);
      std::copy(words.begin(), words.end(), stretched.begin());
      sort_by_leading_bits(words, bits);
      EXPECT_EQ(words, reference) << n << " " << bits;
      // By stretches, side by side: the same order, and every stretch handed
      // over once, with all words of its leading bits.
      std::vector<std::pair<std::size_t, std::size_t>> stretches;
      std::mutex mutex;
      venlora::parallel::Pool(4).run([&] {
        sort_by_leading_bits(
            stretched, true,
            [&](std::size_t lo, std::size_t hi) {
              std::lock_guard lock(mutex);
              stretches.emplace_back(lo, hi);
            },
            bits);
      });
      EXPECT_TRUE(std::equal(stretched.begin(), stretched.end(), reference.begin(), reference.end())) << n << " " << bits;
      std::sort(stretches.begin(), stretches.end());
      std::size_t next = 0;
      for (const auto& [lo, hi] : stretches) {
        EXPECT_EQ(lo, next);
        EXPECT_LT(lo, hi);
        if (lo > 0) {
          EXPECT_NE(reference[lo - 1] >> shift, reference[lo] >> shift);
        }
        next = hi;
      }
      EXPECT_EQ(next, n);
    }
  }
}

TEST(SpatialSearch, NodeTermsGiveTheDiscAndIdentifierCandidatesOfTheRows) {
  // A node's targets and weights gathered once, in a scattered row order (a
  // large node, and a small one as nodes with unit weights gather them): the
  // disc and the identifier searches that read those terms choose what
  // reading the rows gives.
  for (const std::size_t n : {50000u, 3000u}) {
    PlantedRows f = planted(71, n);
    SplitMix64 rng(72);
    SparseSetColumn lists;
    for (std::size_t r = 0; r < n; ++r) lists.push_back({rng.next_u64() % 50});
    auto d = *Dataset::with_sparse_sets(f.d, {lists});
    std::vector<std::uint64_t> rows;
    for (std::uint64_t r = 0; r < n; ++r)
      if (r % 9 != 4) rows.push_back(r);
    for (std::size_t i = rows.size(); i > 1; --i) std::swap(rows[i - 1], rows[rng.next_u64() % i]);
    std::vector<NodeTerm> terms;
    for (std::uint64_t r : rows) terms.push_back({f.y[r], f.w[r]});
    auto cfg = l2_config(20);
    const std::vector<SplitterKind> splitters = {{Gaussian2DSplitter{}}, {SparseSetSplitter{}}};
    const auto orders = presort_diagonal_projections(d, splitters);
    const double parent = squared_node_loss(f.y, f.w, rows);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(squared_node_loss(terms)), std::bit_cast<std::uint64_t>(parent));
    // With the terms, without them, and without the fit's copies of the
    // coordinates (read from the dataset instead).
    auto disc_with = gaussian_fast(cfg, d, f.y, f.w, rows, parent, 0, 1, orders.get(), terms);
    ASSERT_TRUE(disc_with);
    for (const auto* fit : {orders.get(), static_cast<const DiagonalOrders*>(nullptr)}) {
      auto disc_without = gaussian_fast(cfg, d, f.y, f.w, rows, parent, 0, 1, fit);
      ASSERT_TRUE(disc_without);
      const auto& a = std::get<Gaussian2DSplit>(disc_with->proposal.split.value);
      const auto& b = std::get<Gaussian2DSplit>(disc_without->proposal.split.value);
      EXPECT_EQ(std::tuple(a.center_x, a.center_y, a.radius), std::tuple(b.center_x, b.center_y, b.radius));
      EXPECT_EQ(std::bit_cast<std::uint64_t>(disc_with->proposal.gain),
                std::bit_cast<std::uint64_t>(disc_without->proposal.gain));
      EXPECT_EQ(disc_with->proposal.split_position, disc_without->proposal.split_position);
    }
    auto ids_with = sparse_set_offers(cfg, d, f.y, f.w, rows, parent, {}, orders.get(), false, terms);
    auto ids_without = sparse_set_offers(cfg, d, f.y, f.w, rows, parent, {}, orders.get(), false);
    ASSERT_EQ(ids_with.size(), 1u);
    ASSERT_EQ(ids_without.size(), 1u);
    EXPECT_EQ(std::get<SparseListContainsAnySplit>(ids_with[0].split.value).ids,
              std::get<SparseListContainsAnySplit>(ids_without[0].split.value).ids);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(ids_with[0].gain), std::bit_cast<std::uint64_t>(ids_without[0].gain));
    EXPECT_EQ(ids_with[0].left_rows, ids_without[0].left_rows);
    EXPECT_EQ(ids_with[0].right_rows, ids_without[0].right_rows);
  }
}
