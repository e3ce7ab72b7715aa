/*
 * Tests the periodic and sparse-set candidate searches on nodes small enough to work out by hand
 * or drawn from fixed seeds. It starts with the helpers the searches rest on, such as boundaries,
 * periods and identifiers, and goes on to whole searches. Those are checked by running one node
 * two ways, fast against exact, ordered against shuffled rows, or with per-fit data against
 * without, and comparing the candidates. Where both runs should perform the same additions the
 * sums are compared by bits; fast and exact gains are compared within a tolerance.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <limits>

#include "split_test_data.hpp"
#include "core/tree/candidates/keyed_search.hpp"
#include "core/tree/candidates/periodic_sparse.hpp"
#include "core/tree/candidates/spatial.hpp"
#include "support/random.hpp"

using namespace venlora;
using namespace venlora::core;

namespace {

using split_test::all_rows;
using split_test::l2_config;

Dataset one_column(const std::vector<double>& v) {
  std::vector<std::vector<double>> rows;
  for (double x : v) rows.push_back({x});
  return *Dataset::from_row_vectors(rows);
}

// Takes the dataset by value, so a caller can attach several schemas to the same one. kinds needs
// one entry per column; the names f0, f1 and so on are counted from it before it is moved away.
Dataset with_schema(Dataset d, std::vector<FeatureKind> kinds) {
  FeatureSchema s;
  for (std::size_t i = 0; i < kinds.size(); ++i) s.names.push_back("f" + std::to_string(i));
  s.kinds = std::move(kinds);
  return *Dataset::attach_feature_schema(std::move(d), std::move(s));
}

// Squared error about the plain mean, without weights. It stands for a node's parent loss where
// every weight is 1.
double sum_loss(const std::vector<double>& y) {
  double m = 0.0;
  for (double v : y) m += v;
  m /= static_cast<double>(y.size());
  double s = 0.0;
  for (double v : y) s += (v - m) * (v - m);
  return s;
}

// Hour-like value families drawn from `rng`: hours; hours from outside the
// cycle; a value within 1e-12 of another; `distinct` values `step` apart.
std::vector<std::function<double()>> hour_families(SplitMix64& rng, std::uint64_t distinct, double step) {
  return {
      [&rng] { return static_cast<double>(rng.next_u64() % 24); },
      [&rng] {
        return static_cast<double>(rng.next_u64() % 24) + 24.0 * (static_cast<double>(rng.next_u64() % 5) - 2.0);
      },
      [&rng] { return rng.next_u64() % 7 == 0 ? 5.0 + 4e-13 : static_cast<double>(rng.next_u64() % 12); },
      [&rng, distinct, step] { return static_cast<double>(rng.next_u64() % distinct) * step; },
  };
}

}  // namespace

TEST(PeriodicBoundaries, ValuesThenCircularMidpoints) {
  const double hours[] = {0.0, 6.0, 12.0, 18.0};
  // The values come first, then the midpoint of each gap, the last gap running over the end of the
  // cycle: 18 to 24 gives 21.
  EXPECT_EQ(periodic_boundaries(hours, 24.0), (std::vector<double>{0, 6, 12, 18, 3, 9, 15, 21}));
  const double ends[] = {1.0, 23.0};
  // From 23 over midnight to 1 is a gap of 2, whose midpoint 24 is reported as 0.
  EXPECT_EQ(periodic_boundaries(ends, 24.0), (std::vector<double>{1, 23, 12, 0}));
  // Negative values wrap upwards, and whole cycles drop out: 49 is two cycles and 1.
  EXPECT_EQ(reduce_into_cycle(-1.0, 24.0), 23.0);
  EXPECT_EQ(reduce_into_cycle(49.0, 24.0), 1.0);
}

TEST(PeriodicAdmissibility, RangeRulesWithoutSchemaAndTheSchemaPeriod) {
  struct Case {
    std::vector<double> values;
    std::optional<double> period;
  };
  // For a period of 24 the limits are 6, a quarter, and 18, three quarters. The case {6, 18} sits
  // on both and is accepted, so the limits themselves are allowed.
  const Case cases[] = {
      {{0, 5, 12, 23}, 24.0},
      {{7, 10, 15, 20}, std::nullopt},  // smallest above a quarter of the cycle
      {{0, 3, 5, 12}, std::nullopt},    // largest below three quarters
      {{0, 12, 23, 25}, std::nullopt},  // beyond the period
      {{-1, 12, 23}, std::nullopt},
      {{6, 18}, 24.0},
      {{3}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto d = one_column(c.values);
    EXPECT_EQ(periodic_period(d, all_rows(c.values.size()), 0, 24.0), c.period) << c.values.size();
  }
  // A schema decides alone: its period replaces the splitter's, and a
  // non-periodic kind offers nothing whatever the values.
  auto d = one_column({7, 10, 15, 20});
  // The values fail the range rule and three of them exceed 7, yet the schema's period is
  // returned.
  EXPECT_EQ(periodic_period(with_schema(d, {FeatureKind{PeriodicKind{7}}}), all_rows(4), 0, 24.0), 7.0);
  EXPECT_EQ(periodic_period(with_schema(d, {numeric_kind()}), all_rows(4), 0, 24.0), std::nullopt);
}

TEST(PeriodicSearch, EqualGainsKeepTheShorterArcOnBothPaths) {
  // Hour 0 stands apart: every interval holding only hour 0 (or only the
  // other three) has the same gain; [0, 3] is the first of the shortest.
  std::vector<double> h, y;
  for (double v : {0.0, 6.0, 12.0, 18.0})
    for (int k = 0; k < 2; ++k) {
      h.push_back(v);
      y.push_back(v == 0.0 ? 1.0 : 0.0);
    }
  auto d = one_column(h);
  std::vector<double> w(h.size(), 1.0);
  auto rows = all_rows(h.size());
  // Two targets of 1 among eight rows give 1.5. Cutting out hour 0 leaves both sides constant, so
  // the best gain equals the parent loss.
  const double parent = sum_loss(y);
  auto cfg = l2_config();
  for (bool exact : {false, true}) {
    auto r = exact ? search_periodic_exact(cfg, d, y, w, rows, {}, 0, parent, 24.0)
                   : search_periodic_fast(cfg, d, y, w, rows, {}, 0, parent, 24.0);
    ASSERT_TRUE(r) << exact;
    const auto& s = std::get<PeriodicIntervalSplit>(r->second.split.value);
    // The arc from 21 to 3 also holds hour 0 alone, but it is 6 long against 3, so the tie goes to
    // [0, 3].
    EXPECT_EQ(std::pair(s.start, s.end), std::pair(0.0, 3.0)) << exact;
    EXPECT_EQ(r->second.left_rows, (std::vector<std::uint64_t>{0, 1}));
    EXPECT_NEAR(r->second.gain, parent, 1e-12);
  }
}

TEST(PeriodicSearch, FastAndExactChooseTheSamePartitionUnderL2) {
  SplitMix64 rng(41);
  for (int trial = 0; trial < 4; ++trial) {
    std::vector<double> h, y;
    for (int i = 0; i < 60; ++i) {
      // Even hours from 0 to 22, twelve in all. Hours 20, 22, 0 and 2 carry the effect, so the
      // natural interval crosses midnight, and the noise stays below the effect of 1.
      double v = static_cast<double>(rng.next_u64() % 12) * 2.0;
      h.push_back(v);
      y.push_back((v >= 20.0 || v <= 2.0 ? 1.0 : 0.0) + static_cast<double>(rng.next_u64() % 1000) * 1e-3);
    }
    auto d = one_column(h);
    std::vector<double> w(h.size(), 1.0);
    auto rows = all_rows(h.size());
    auto cfg = l2_config(3);
    auto fast = search_periodic_fast(cfg, d, y, w, rows, {}, 0, sum_loss(y), 24.0);
    auto exact = search_periodic_exact(cfg, d, y, w, rows, {}, 0, sum_loss(y), 24.0);
    ASSERT_TRUE(fast && exact);
    const auto& a = std::get<PeriodicIntervalSplit>(fast->second.split.value);
    const auto& b = std::get<PeriodicIntervalSplit>(exact->second.split.value);
    EXPECT_EQ(std::pair(a.start, a.end), std::pair(b.start, b.end));
    EXPECT_EQ(fast->second.left_rows, exact->second.left_rows);
    EXPECT_EQ(fast->second.right_rows, exact->second.right_rows);
    // The two paths need not reach the gain through the same arithmetic, so a tolerance is used
    // here while interval and rows must agree exactly.
    EXPECT_NEAR(fast->second.gain, exact->second.gain, 1e-9);
  }
}

TEST(PeriodicSearch, GroupSumsDoNotDependOnTheNodeRowOrder) {
  // Hours; hours reduced from outside the cycle; a value within 1e-12 of
  // another (they share a group); many distinct fractional values.
  SplitMix64 rng(17);
  // The last family reaches 299 * 0.08 = 23.92, so its 300 values stay inside one cycle and remain
  // distinct.
  const auto families = hour_families(rng, 300, 0.08);
  for (const auto& value_of : families) {
    std::vector<double> h, y, w;
    for (int i = 0; i < 900; ++i) {
      h.push_back(value_of());
      // The second fmod handles negative input: -1 stays -1 after the first, becomes 23 with the
      // added 24 and stays 23.
      const double phase = std::fmod(std::fmod(h.back(), 24.0) + 24.0, 24.0);
      y.push_back((phase >= 21.0 || phase < 3.0 ? 1.0 : 0.0) + 0.3 * rng.next_f64());
      w.push_back(0.5 + rng.next_f64());
    }
    // Values such as -48 or 71 break the range rule, so the column is declared periodic by schema
    // instead.
    auto d = with_schema(one_column(h), {FeatureKind{PeriodicKind{24}}});
    std::vector<std::uint64_t> ascending = all_rows(h.size());
    ascending.push_back(41);  // a row listed twice counts twice
    std::sort(ascending.begin(), ascending.end());
    std::vector<std::uint64_t> shuffled = ascending;
    // Swaps each place, from the back, with a random one at or before it. The result is a
    // permutation, so the repeated row stays in twice.
    for (std::size_t i = shuffled.size(); i > 1; --i) std::swap(shuffled[i - 1], shuffled[rng.next_u64() % i]);
    auto cfg = l2_config(5);
    auto in_order = search_periodic_fast(cfg, d, y, w, ascending, {}, 0, 0.0, 24.0);
    auto any_order = search_periodic_fast(cfg, d, y, w, shuffled, {}, 0, 0.0, 24.0);
    ASSERT_TRUE(in_order && any_order);
    const auto& a = std::get<PeriodicIntervalSplit>(in_order->second.split.value);
    const auto& b = std::get<PeriodicIntervalSplit>(any_order->second.split.value);
    EXPECT_EQ(std::pair(a.start, a.end), std::pair(b.start, b.end));
    // Floating-point addition depends on order, so equal bits here require sums that are formed in
    // an order independent of how the node lists its rows.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(in_order->second.gain), std::bit_cast<std::uint64_t>(any_order->second.gain));
    // Pointers to members let one loop body check both sides. The statistics are dereferenced, so
    // the fast path has to supply them.
    for (auto side : {&SplitCandidate::left_statistics, &SplitCandidate::right_statistics}) {
      const BinStats& p = *(in_order->second.*side);
      const BinStats& q = *(any_order->second.*side);
      EXPECT_EQ(p.count, q.count);
      EXPECT_EQ(std::bit_cast<std::uint64_t>(p.sum_w), std::bit_cast<std::uint64_t>(q.sum_w));
      EXPECT_EQ(std::bit_cast<std::uint64_t>(p.sum_wy), std::bit_cast<std::uint64_t>(q.sum_wy));
      EXPECT_EQ(std::bit_cast<std::uint64_t>(p.sum_wy2), std::bit_cast<std::uint64_t>(q.sum_wy2));
    }
    // The children hold the node's rows in node order, split as the routing sends them.
    const auto& cand = any_order->second;
    EXPECT_EQ(cand.left_rows.size() + cand.right_rows.size(), shuffled.size());
    EXPECT_EQ(cand.left_statistics->count, cand.left_rows.size());
    // One cursor per side: each row of the node must be the next entry on the side the split sends
    // it to. Together with the size check above this proves that no row is lost, added or
    // reordered. The ASSERT_LT lines stop the test before a cursor can run past its list.
    std::size_t li = 0, ri = 0;
    for (std::uint64_t r : shuffled) {
      if (cand.split.goes_left(d, r)) {
        ASSERT_LT(li, cand.left_rows.size());
        EXPECT_EQ(cand.left_rows[li++], r);
      } else {
        ASSERT_LT(ri, cand.right_rows.size());
        EXPECT_EQ(cand.right_rows[ri++], r);
      }
    }
  }
}

TEST(PeriodicSearch, TooFewValuesOrABadPeriodOfferNothing) {
  auto cfg = l2_config(3);
  auto d = one_column({0, 6, 12, 18, 23});  // 2 * 3 - 1 finite values
  std::vector<double> y{1, 0, 0, 0, 1}, w(5, 1.0);
  // The 1.2 is the node's squared error: two ones among five rows have mean 0.4, and 2 - 0.8 =
  // 1.2.
  EXPECT_FALSE(search_periodic_fast(cfg, d, y, w, all_rows(5), {}, 0, 1.2, 24.0));
  // With a minimum leaf of 1 the five rows suffice, so the leaf size cannot be the reason for an
  // empty result below.
  auto cfg1 = l2_config(1);
  for (double p : {0.0, -24.0, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
    std::optional<SplitCandidate> best;
    search_periodic_splits(cfg1, d, y, w, all_rows(5), 1.2, p, {}, best);
    EXPECT_FALSE(best) << p;
  }
}

TEST(SparseIdentifiers, OnlyExactNonNegativeIntegersAreIdentifiers) {
  // 9007199254740992 is 2^53 and is accepted. The refused 18446744073709551616 is 2^64, one more
  // than the largest 64-bit unsigned integer.
  const std::pair<double, std::optional<std::uint64_t>> cases[] = {
      {3.0, 3},
      {3.5, std::nullopt},
      {-1.0, std::nullopt},
      {-0.0, 0},
      {9007199254740992.0, 9007199254740992ull},
      {18446744073709551616.0, std::nullopt},  // would saturate onto an identifier no row routes to
      {std::numeric_limits<double>::infinity(), std::nullopt},
  };
  for (const auto& [v, id] : cases) EXPECT_EQ(dense_identifier(v), id) << v;
}

TEST(SparseSetSearch, DenseColumnOffersOnlyItsIdentifiersOnBothPaths) {
  auto d = one_column({3.0, 3.5, -1.0, 3.0, 3.5, -1.0});
  std::vector<double> y{5, 1, 1, 5, 1, 2}, w(6, 1.0);
  auto rows = all_rows(6);
  BinStats totals;
  for (auto r : rows) totals.add_row(y[r], w[r]);
  auto cfg = l2_config();
  // The fast path takes the node's sums, the exact path just its loss. Neither 3.5 nor -1 is an
  // identifier, so {3} is the one set that can be offered, and the rows with the other values must
  // land on the right.
  auto fast = search_sparse_set_fast(cfg, d, y, w, rows, {}, 0, totals);
  auto exact = search_sparse_set_exact(cfg, d, y, w, rows, {}, 0, sse(totals));
  for (const auto* r : {&fast, &exact}) {
    ASSERT_TRUE(*r);
    EXPECT_EQ(std::get<SparseSetContainsAnySplit>((*r)->second.split.value).ids, (std::vector<std::uint64_t>{3}));
    EXPECT_EQ((*r)->second.left_rows, (std::vector<std::uint64_t>{0, 3}));
    EXPECT_EQ((*r)->second.right_rows, (std::vector<std::uint64_t>{1, 2, 4, 5}));
  }
  // Hand value: parent 24.8333..., left {5, 5} loses nothing, right {1,1,1,2} keeps 0.75.
  EXPECT_NEAR(fast->second.gain, sum_loss(y) - 0.75, 1e-12);
  EXPECT_NEAR(exact->second.gain, fast->second.gain, 1e-12);
}

TEST(SparseSetSearch, ListPassGoesFirstAndTheLowerKeyWinsTies) {
  // Column 0 and column 1 carry the same identifiers, and so does the list
  // column: equal gains everywhere.
  std::vector<std::vector<double>> values;
  SparseSetColumn lists;
  std::vector<double> y;
  for (int i = 0; i < 12; ++i) {
    // Four rows for each of the identifiers 0, 1 and 2. Identifier 2 has target 4 and the others
    // 1, so setting {2} apart leaves both sides constant and is the best choice in each column.
    double id = static_cast<double>(i % 3);
    values.push_back({id, id});
    lists.push_back({static_cast<std::uint64_t>(i % 3)});
    y.push_back(i % 3 == 2 ? 4.0 : 1.0);
  }
  auto dense = *Dataset::from_row_vectors(values);
  auto with_lists = *Dataset::with_sparse_sets(dense, {lists});
  std::vector<double> w(12, 1.0);
  auto rows = all_rows(12);
  for (bool exact_loss : {false, true}) {
    auto cfg = l2_config();
    // The largest distance between targets is 3, far below the threshold of 100, so residuals stay
    // in the quadratic part of the Huber loss and the same set should win.
    if (exact_loss) cfg.loss = LossConfig{HuberLossConfig{100.0}};
    std::optional<SplitCandidate> best;
    search_sparse_set_splits(cfg, with_lists, y, w, rows, sum_loss(y), {}, best);
    ASSERT_TRUE(best);
    const auto* list = std::get_if<SparseListContainsAnySplit>(&best->split.value);
    ASSERT_TRUE(list) << exact_loss;
    EXPECT_EQ(list->ids, (std::vector<std::uint64_t>{2}));
    // best carries over from call to call, and a candidate left in it competes with new ones.
    // Without the reset the list split would stay on an equal gain and the dense column would not
    // be tested.
    best.reset();
    search_sparse_set_splits(cfg, dense, y, w, rows, sum_loss(y), {}, best);
    ASSERT_TRUE(best);
    // Columns 0 and 1 are identical, so the feature number is all that separates their candidates.
    EXPECT_EQ(std::get<SparseSetContainsAnySplit>(best->split.value).feature, 0u);
  }
}

TEST(AscendingRows, EveryPathGivesTheSortedRowsWithRepeats) {
  // Already ascending; a few rows with a repeat (counts); a large shuffled
  // node (one bit per row) touching both ends of a bit word and the last row;
  // a large node listing rows twice (counts); and a node tiny against its
  // dataset (sorted directly).
  SplitMix64 rng(31);
  const std::uint64_t n_rows = 1000;
  auto shuffled = [&](std::vector<std::uint64_t> v) {
    for (std::size_t i = v.size(); i > 1; --i) std::swap(v[i - 1], v[rng.next_u64() % i]);
    return v;
  };
  // Two thirds of the rows, 669 with the two extras. The rule r % 3 != 1 would drop 64 and 127, so
  // they are let in by name: they are the first and last bit of the second 64-bit word. Row 999,
  // the last, passes the rule.
  std::vector<std::uint64_t> large;
  for (std::uint64_t r = 0; r < n_rows; ++r)
    if (r % 3 != 1 || r == 64 || r == 127) large.push_back(r);
  // 63, 64 and 999 are in large already, so afterwards the first two occur twice and 999 three
  // times.
  std::vector<std::uint64_t> repeated = large;
  repeated.insert(repeated.end(), {63, 64, 999, 999});
  const std::vector<std::vector<std::uint64_t>> cases = {
      all_rows(n_rows), shuffled({900, 5, 77, 5, 0, 999}), shuffled(large), shuffled(repeated)};
  for (const auto& rows : cases) {
    std::vector<std::uint64_t> expected = rows;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ascending_rows(rows, n_rows), expected);
  }
  // Five rows against 2^24, with a repeat and values on both sides of 2^16.
  const std::vector<std::uint64_t> tiny = {70000, 3, 65535, 3, 12};
  EXPECT_EQ(ascending_rows(tiny, std::uint64_t{1} << 24), (std::vector<std::uint64_t>{3, 3, 12, 65535, 70000}));
}

TEST(SparseListSearch, PerFitCopyGivesTheCandidateOfTheDatasetLists) {
  // One identifier on every row (the copy reads it without offsets), and a
  // column where some rows hold none or several.
  SplitMix64 rng(47);
  for (bool one_each : {true, false}) {
    std::vector<std::vector<double>> values;
    SparseSetColumn lists;
    std::vector<double> y, w;
    for (int i = 0; i < 400; ++i) {
      values.push_back({rng.next_f64()});
      // Identifiers 0 to 39 go to every row at first. In the mixed column each seventh row is
      // emptied before each fifth row gains one of 40 to 42, so a row divisible by 35 ends with
      // exactly one and no row holds the same identifier twice.
      std::vector<std::uint64_t> ids{rng.next_u64() % 40};
      if (!one_each && i % 7 == 0) ids.clear();
      if (!one_each && i % 5 == 0) ids.push_back(40 + rng.next_u64() % 3);
      std::sort(ids.begin(), ids.end());
      lists.push_back(ids);
      auto holds = [&](std::uint64_t id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); };
      // Identifier 41 occurs in the mixed column alone; with one identifier per row, just the rows
      // holding 11 carry the effect.
      const bool effect = holds(11) || holds(41);
      y.push_back((effect ? 3.0 : 0.0) + rng.next_f64());
      w.push_back(0.5 + rng.next_f64());
    }
    auto d = *Dataset::with_sparse_sets(*Dataset::from_row_vectors(values), {lists});
    const std::vector<SplitterKind> splitters = {{SparseSetSplitter{}}};
    const auto orders = presort_diagonal_projections(d, splitters);
    ASSERT_TRUE(orders && orders->sparse_lists.size() == 1);
    EXPECT_EQ(orders->sparse_lists[0].one_each, one_each);
    // 300 of the 400 rows form the node. The copy is built from the whole dataset, so it has to be
    // read by row number and not by position in the node.
    std::vector<std::uint64_t> rows;
    for (std::uint64_t r = 0; r < 400; ++r)
      if (r % 4 != 3) rows.push_back(r);
    BinStats totals;
    for (std::uint64_t r : rows) totals.add_row(y[r], w[r]);
    auto cfg = l2_config(5);
    // The two calls differ in the last argument alone: with orders the per-fit copy is available,
    // with nullptr the dataset's own lists have to serve.
    auto copied = search_sparse_list_fast(cfg, d, y, w, rows, {}, 0, totals, orders.get());
    auto direct = search_sparse_list_fast(cfg, d, y, w, rows, {}, 0, totals, nullptr);
    ASSERT_TRUE(copied && direct);
    EXPECT_EQ(std::get<SparseListContainsAnySplit>(copied->second.split.value).ids,
              std::get<SparseListContainsAnySplit>(direct->second.split.value).ids);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(copied->second.gain), std::bit_cast<std::uint64_t>(direct->second.gain));
    EXPECT_EQ(copied->second.left_rows, direct->second.left_rows);
    EXPECT_EQ(copied->second.right_rows, direct->second.right_rows);
    EXPECT_EQ(copied->second.left_rows.size() + copied->second.right_rows.size(), rows.size());
  }
}

TEST(PeriodicCodes, CodesRankTheDistinctReducedValues) {
  // Hours from outside the cycle, both zeros, the period itself, non-finite
  // values; then columns of 255 and 256 distinct values.
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  const std::vector<double> hours = {25.0, -1.0, 1.0, 23.0, 0.0, -0.0, 24.0, nan, inf, 12.5, 1.0, -25.0};
  std::vector<std::uint8_t> code;
  std::vector<double> values;
  build_cycle_codes(hours, 24.0, code, values);
  // The expected values are worked out separately: reduce, drop what is not finite, sort by total
  // order and remove repeats. std::unique removes adjacent repeats only, hence the sort before it.
  std::vector<std::uint64_t> keys;
  for (double v : hours) {
    const double u = reduce_into_cycle(v, 24.0);
    if (std::isfinite(u)) keys.push_back(total_order_key(u));
  }
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  ASSERT_EQ(values.size(), keys.size());
  // The position in values is the code, so the order has to match as well as the contents.
  for (std::size_t k = 0; k < keys.size(); ++k) EXPECT_EQ(total_order_key(values[k]), keys[k]);
  ASSERT_EQ(code.size(), hours.size());
  for (std::size_t r = 0; r < hours.size(); ++r) {
    const double u = reduce_into_cycle(hours[r], 24.0);
    if (!std::isfinite(u)) {
      EXPECT_EQ(code[r], DiagonalOrders::kNoCycleCode);
      continue;
    }
    // Decoding a row must return its reduced value to the bit; values is indexed by the code
    // itself.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(values[code[r]]), std::bit_cast<std::uint64_t>(u)) << r;
  }
  // A code is one byte, and kNoCycleCode takes one of its 256 values, which leaves room for 255
  // ranks. The vectors are reused, so the call with 256 values must also clear the codes left by
  // the one before.
  for (std::size_t distinct : {std::size_t{255}, std::size_t{256}}) {
    std::vector<double> many;
    // Each value occurs twice, and the largest is 255 * 0.05 = 12.75, so reduction into the cycle
    // merges none of them.
    for (std::size_t i = 0; i < 2 * distinct; ++i) many.push_back(static_cast<double>(i % distinct) * 0.05);
    build_cycle_codes(many, 24.0, code, values);
    EXPECT_EQ(code.empty(), distinct > DiagonalOrders::kMaxCycleCodes) << distinct;
  }
}

TEST(PeriodicSearch, PerFitCodesGiveTheCandidateOfTheNodeValues) {
  // Hours; hours from outside the cycle; a value within 1e-12 of another (the
  // codes give way to sorting); too many distinct values for codes.
  SplitMix64 rng(53);
  // The last family has 260 possible values, a few more than codes can hold. 1200 random draws may
  // miss some of them, so another seed or row count could bring the column back under the limit
  // and change what the check on cycle_codes finds.
  const auto families = hour_families(rng, 260, 0.09);
  // Counts the position in hour_families; 3 is the family with too many distinct values.
  int family = 0;
  for (const auto& value_of : families) {
    std::vector<double> h, y, w;
    for (int i = 0; i < 1200; ++i) {
      h.push_back(value_of());
      const double phase = reduce_into_cycle(h.back(), 24.0);
      y.push_back((phase >= 21.0 || phase < 3.0 ? 1.0 : 0.0) + 0.3 * rng.next_f64());
      w.push_back(0.5 + rng.next_f64());
    }
    auto d = with_schema(one_column(h), {FeatureKind{PeriodicKind{24}}});
    const std::vector<SplitterKind> splitters = {{PeriodicSplitter{24.0}}};
    const auto orders = presort_diagonal_projections(d, splitters);
    ASSERT_TRUE(orders && orders->cycle_codes.size() == 1);
    EXPECT_EQ(orders->cycle_codes[0].code.empty(), family == 3) << family;
    std::vector<std::uint64_t> rows;
    for (std::uint64_t r = 0; r < h.size(); ++r)
      if (r % 5 != 2) rows.push_back(r);
    rows.push_back(17);  // a row listed twice counts twice
    for (std::size_t i = rows.size(); i > 1; --i) std::swap(rows[i - 1], rows[rng.next_u64() % i]);
    // The shuffled order is tested first because the sort works in place and the shuffle is gone
    // afterwards.
    for (bool ascending : {false, true}) {
      if (ascending) std::sort(rows.begin(), rows.end());
      auto cfg = l2_config(5);
      // With orders the search can use the per-fit codes, with nullptr it works from the node's
      // values. For the last family the codes are empty, so the first call has to manage without
      // them too.
      auto coded = search_periodic_fast(cfg, d, y, w, rows, {}, 0, 0.0, 24.0, orders.get());
      auto plain = search_periodic_fast(cfg, d, y, w, rows, {}, 0, 0.0, 24.0, nullptr);
      ASSERT_TRUE(coded && plain) << family;
      const auto& a = std::get<PeriodicIntervalSplit>(coded->second.split.value);
      const auto& b = std::get<PeriodicIntervalSplit>(plain->second.split.value);
      EXPECT_EQ(std::pair(a.start, a.end), std::pair(b.start, b.end)) << family;
      EXPECT_EQ(std::bit_cast<std::uint64_t>(coded->second.gain), std::bit_cast<std::uint64_t>(plain->second.gain));
      for (auto side : {&SplitCandidate::left_statistics, &SplitCandidate::right_statistics}) {
        const BinStats& p = *(coded->second.*side);
        const BinStats& q = *(plain->second.*side);
        EXPECT_EQ(p.count, q.count);
        EXPECT_EQ(std::bit_cast<std::uint64_t>(p.sum_wy), std::bit_cast<std::uint64_t>(q.sum_wy));
        EXPECT_EQ(std::bit_cast<std::uint64_t>(p.sum_wy2), std::bit_cast<std::uint64_t>(q.sum_wy2));
      }
      EXPECT_EQ(coded->second.left_rows, plain->second.left_rows) << family;
      EXPECT_EQ(coded->second.right_rows, plain->second.right_rows) << family;
    }
    ++family;
  }
}
