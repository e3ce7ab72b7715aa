/*
 * Checks the fast and exact periodic searches against slow reference searches written out here.
 * The first two tests walk the table from interval_cases, turn each case into a one-column dataset
 * and hand the same values, targets and weights to both sides; the third draws its own small
 * nodes. plain_squared_search is the reference for search_periodic_fast, and plain_exact_search,
 * which is given a loss and a parent loss, is the one for search_periodic_exact. Doubles are
 * mostly compared by bit pattern, so the order of additions and of offers in the reference
 * searches is part of what is tested.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "split_test_data.hpp"
#include "core/tree/candidates/periodic_sparse.hpp"
#include "core/tree/candidates/spatial.hpp"
#include "core/tree/leaf.hpp"
#include "support/random.hpp"

using namespace venlora;
using namespace venlora::core;

// A table of nodes, each searched by both periodic paths and by the search
// written out the plain way: every ordered pair of boundaries, every interval's
// groups summed afresh (or every interval evaluated on the node's rows), each
// offered in turn under the keep-better rule. The paths must choose the very
// interval it chooses, with its gain to the bit and its rows on each side.

namespace {

using split_test::all_rows;
using split_test::l2_config;

// One node to search. The three vectors run in parallel by row number, and min_leaf is the least
// number of rows on either side. An empty planted means no particular partition is expected, while
// an engaged one lists the rows in ascending order.
struct IntervalCase {
  std::string name;
  std::vector<double> values, targets, weights;
  std::uint64_t min_leaf = 1;
  // The rows the chosen interval must hold, when the case plants them.
  std::optional<std::vector<std::uint64_t>> planted;
};

Dataset interval_case_column(const std::vector<double>& v) {
  std::vector<std::vector<double>> rows;
  for (double x : v) rows.push_back({x});
  return *Dataset::from_row_vectors(rows);
}

// Winner of the plain squared search. start and end are kept as they stand in the boundary list,
// before reduction into the cycle, because the tests compare their bits with the split's. The row
// lists stay empty until the search is over and are then filled for the winner alone.
struct PlainChoice {
  double start = 0.0, end = 0.0, gain = 0.0;
  BinStats left, right;
  std::vector<std::uint64_t> left_rows, right_rows;
};

// The squared-error search summing the groups inside every interval afresh.
std::optional<PlainChoice> plain_squared_search(const IntervalCase& c, double p) {
  struct Pair {
    double value;
    std::uint64_t row;
  };
  // Non-finite values take no part in the groups or the sums. Equal values are ordered by row,
  // which fixes the order in which a group's targets are added; floating-point sums depend on that
  // order, and std::sort alone does not keep ties in place.
  std::vector<Pair> pairs;
  for (std::uint64_t r = 0; r < c.values.size(); ++r)
    if (std::isfinite(c.values[r])) pairs.push_back({reduce_into_cycle(c.values[r], p), r});
  std::sort(pairs.begin(), pairs.end(), [](const Pair& a, const Pair& b) {
    const auto ka = total_order_key(a.value), kb = total_order_key(b.value);
    return ka != kb ? ka < kb : a.row < b.row;
  });
  // Two sides of min_leaf rows need twice that many finite values: with min_leaf 2, three values
  // end the search here.
  if (pairs.size() < 2 * c.min_leaf) return std::nullopt;
  std::vector<double> group_value;
  std::vector<BinStats> group_stats;
  for (const Pair& e : pairs) {
    // A value is measured against the first value of its group, not against its neighbour, so a
    // chain of close values cannot stretch a group. With 5.0 first, 5.0 + 4e-13 joins it, but 5.0
    // + 1.6e-12 opens a new group even if a value at 5.0 + 8e-13 lies between them.
    if (group_value.empty() || !(std::fabs(e.value - group_value.back()) <= 1e-12)) {
      group_value.push_back(e.value);
      group_stats.emplace_back();
    }
    group_stats.back().add_row(c.targets[e.row], c.weights[e.row]);
  }
  if (group_value.size() < 2) return std::nullopt;
  BinStats totals;
  // The totals are added up group by group, not row by row. The two ways may differ in the last
  // bits, and the parent error and the right side are both derived from this sum.
  for (const BinStats& g : group_stats) totals += g;
  const double parent = sse(totals);
  const std::vector<double> bounds = periodic_boundaries(group_value, p);
  std::optional<PlainChoice> best;
  std::optional<Split> best_split;
  // Ordered pairs give both arcs between two boundaries: start 22 with end 2 crosses midnight,
  // start 2 with end 22 does not. Start in the outer loop and end in the inner one is also the
  // order of offers, which matters when gains tie.
  for (double start : bounds)
    for (double end : bounds) {
      if (std::fabs(start - end) < 1e-12) continue;
      // Membership is tested with the reduced ends, while the split offered below keeps the
      // boundaries unreduced.
      const double s = reduce_into_cycle(start, p), e = reduce_into_cycle(end, p);
      // Starting from zero for each interval keeps rounding from one interval out of the next,
      // which a running sum with additions and removals would not.
      BinStats left;
      for (std::size_t g = 0; g < group_value.size(); ++g)
        if (in_periodic_interval(s, e, group_value[g])) left += group_stats[g];
      if (left.count < c.min_leaf || totals.count - left.count < c.min_leaf) continue;
      // The right side comes from subtraction, not from adding its groups. The tests compare its
      // sums by bits, so adding the groups here instead could break them without any change in the
      // search.
      const BinStats right = totals - left;
      const double gain = parent - sse(left) - sse(right);
      Split split{PeriodicIntervalSplit{0, p, start, end, true}};
      // The first interval that meets the leaf size is taken whatever its gain, even zero. From
      // then on best and best_split are set together, so testing best also guards the use of
      // best_split.
      if (best && !candidate_beats(split, gain, *best_split, best->gain)) continue;
      best = PlainChoice{start, end, gain, left, right, {}, {}};
      best_split = std::move(split);
    }
  if (!best) return best;
  // Rows are assigned from their own values, not from the groups. A non-finite value goes right
  // here although it is in neither side's sums, so right_rows can be longer than right.count.
  const double s = reduce_into_cycle(best->start, p), e = reduce_into_cycle(best->end, p);
  for (std::uint64_t r = 0; r < c.values.size(); ++r) {
    const double v = c.values[r];
    const bool left = std::isfinite(v) && in_periodic_interval(s, e, reduce_into_cycle(v, p));
    (left ? best->left_rows : best->right_rows).push_back(r);
  }
  return best;
}

// The exact search: every interval evaluated on the node's rows and offered in turn.
std::optional<SplitCandidate> plain_exact_search(const TreeConfig& cfg, const Dataset& d, const IntervalCase& c,
                                                 double parent, double p) {
  // Repeats the grouping of the squared search but keeps just the first value of each group, since
  // no sums are taken here. Row numbers are therefore not needed to break ties in the sort.
  std::vector<double> values;
  for (double v : c.values)
    if (std::isfinite(v)) values.push_back(reduce_into_cycle(v, p));
  std::sort(values.begin(), values.end(), [](double a, double b) { return total_order_key(a) < total_order_key(b); });
  std::vector<double> distinct;
  for (double v : values)
    if (distinct.empty() || !(std::fabs(v - distinct.back()) <= 1e-12)) distinct.push_back(v);
  if (distinct.size() < 2) return std::nullopt;
  const std::vector<double> bounds = periodic_boundaries(distinct, p);
  // The leaf size is not tested in this function; the callers put it into cfg, which goes to
  // evaluate_split with every interval. With n boundaries there are n(n - 1) evaluations, offered
  // with the start in the outer loop as in the squared search.
  const auto rows = all_rows(c.values.size());
  std::optional<SplitCandidate> best;
  for (std::size_t i = 0; i < bounds.size(); ++i)
    for (std::size_t j = 0; j < bounds.size(); ++j)
      if (i != j)
        offer_split_candidate(best, evaluate_split(cfg, Split{PeriodicIntervalSplit{0, p, bounds[i], bounds[j], true}},
                                                   d, c.targets, c.weights, rows, parent));
  return best;
}

// Comparing bits is stricter than ==: it tells 0.0 from -0.0 and shows a difference in the last
// place.
std::uint64_t bits_of(double v) { return std::bit_cast<std::uint64_t>(v); }

void expect_same_stats(const BinStats& a, const BinStats& b, const std::string& what) {
  EXPECT_EQ(a.count, b.count) << what;
  EXPECT_EQ(bits_of(a.sum_w), bits_of(b.sum_w)) << what;
  EXPECT_EQ(bits_of(a.sum_wy), bits_of(b.sum_wy)) << what;
  EXPECT_EQ(bits_of(a.sum_wy2), bits_of(b.sum_wy2)) << what;
}

// Builds the node table: hour bands, exact ties, nodes with one or two values, constant targets
// and random nodes. Seeds are fixed, so each call returns the same table.
std::vector<IntervalCase> interval_cases() {
  std::vector<IntervalCase> out;
  // Makes 72 rows, three per hour, so hour h holds rows 3h to 3h + 2. Both ends of the band are
  // inside, and lo above hi wraps: 22 to 2 covers five hours, planting rows 0 to 8 and 66 to 71.
  auto hours_band = [](std::string name, double lo, double hi, double offset, double scale) {
    IntervalCase c{std::move(name), {}, {}, {}, 1, std::vector<std::uint64_t>{}};
    for (int h = 0; h < 24; ++h)
      for (int k = 0; k < 3; ++k) {
        const bool inside = lo <= hi ? (h >= lo && h <= hi) : (h >= lo || h <= hi);
        // The row number is the size of values before the push below, so this line has to come
        // first.
        if (inside) c.planted->push_back(c.values.size());
        c.values.push_back(h);
        // The 0.01 * k term spreads the targets within each hour, so neither side is pure and
        // rounding enters the sums.
        c.targets.push_back(offset + scale * (inside ? 1.0 : 0.0) + 0.01 * k);
        c.weights.push_back(1.0);
      }
    return c;
  };
  out.push_back(hours_band("wrapping band 22 to 2", 22, 2, 0.0, 1.0));
  out.push_back(hours_band("band 8 to 16", 8, 16, 0.0, 1.0));
  // Large targets: the gains of an interval and of its complement, which
  // split the rows alike, differ in bits well above the tie margin.
  out.push_back(hours_band("wrapping band on targets near 1e6", 21, 3, 1e6, 5.0));
  // Squares near 9e14 are stored in steps of 0.125, so the gain is a small difference of large
  // rounded sums.
  out.push_back(hours_band("band on targets near -3e7", 5, 11, -3e7, 2.0));
  {
    // Hour 0 apart from three others: an interval holding hour 0 alone and
    // the one holding the rest tie exactly; the shorter arc [0, 3] wins.
    IntervalCase c{"hour 0 apart: interval and complement tie", {}, {}, {}, 1, std::vector<std::uint64_t>{0, 1}};
    // Two targets of 1 among eight rows have mean 0.25 and squared error 1.5. Splitting off hour 0
    // leaves both sides constant, so the gain is the whole 1.5.
    for (double v : {0.0, 6.0, 12.0, 18.0})
      for (int k = 0; k < 2; ++k) {
        c.values.push_back(v);
        c.targets.push_back(v == 0.0 ? 1.0 : 0.0);
        c.weights.push_back(1.0);
      }
    out.push_back(c);
  }
  {
    // Equal gains from different partitions: 6 and 18 carry the same effect,
    // so holding either alone gains alike and the order of offers decides.
    IntervalCase c{"two partitions of equal gain", {}, {}, {}, 1, std::nullopt};
    // Four targets of 1 among eight rows give a squared error of 2. Splitting off 6 leaves 4/3 on
    // the other side, a gain of 2/3; splitting off 18, 0 or 12 alone gains as much.
    for (double v : {0.0, 6.0, 12.0, 18.0})
      for (int k = 0; k < 2; ++k) {
        c.values.push_back(v);
        c.targets.push_back(v == 6.0 || v == 18.0 ? 1.0 : 0.0);
        c.weights.push_back(1.0);
      }
    out.push_back(c);
  }
  // Passes the row count test but forms a single group, so neither path may return a candidate.
  out.push_back(IntervalCase{"one value", {5.0, 5.0, 5.0, 5.0}, {1, 2, 3, 4}, {1, 1, 1, 1}, 1, std::nullopt});
  out.push_back(
      IntervalCase{"two values across midnight", {1.0, 23.0, 1.0, 23.0}, {0, 1, 0.5, 1.5}, {1, 2, 1, 1}, 1, std::nullopt});
  out.push_back(IntervalCase{"two values, min leaf 2", {0.0, 12.0, 0.0, 12.0, 24.0}, {3, 1, 3, 1, 2}, {1, 1, 1, 1, 1}, 2,
                             std::nullopt});
  // No interval can lower the error, yet a candidate is expected, because the first eligible
  // interval is accepted without a test of its gain.
  out.push_back(IntervalCase{"constant targets", {0, 3, 6, 9, 12, 15, 18, 21, 23}, std::vector<double>(9, 7.25),
                             std::vector<double>(9, 1.0), 1, std::nullopt});
  {
    // Many fractional values, weights, a value within 1e-12 of another,
    // both ends of the cycle, large targets.
    SplitMix64 rng(7);
    // All four variants draw from one generator, so a change in the draws of one changes the nodes
    // after it. Variant 1 holds near-equal values, variant 2 large targets, variant 3 a minimum
    // leaf of 4 and both ends of the cycle.
    for (int variant = 0; variant < 4; ++variant) {
      IntervalCase c{"random node " + std::to_string(variant), {}, {}, {}, variant == 3 ? 4u : 1u, std::nullopt};
      const double offset = variant == 2 ? 4e5 : 0.0;
      for (int i = 0; i < 60; ++i) {
        // Multiples of 1/8 are exact in binary, so repeated values are truly equal. The draw is
        // made even when a line below replaces v, which keeps the stream in step.
        double v = std::round(rng.next_f64() * 24.0 * 8.0) / 8.0;
        if (variant == 1 && i % 17 == 0) v = 5.0 + 4e-13;
        if (variant == 3 && i == 0) v = 0.0;
        if (variant == 3 && i == 1) v = 24.0;
        const double phase = reduce_into_cycle(v, 24.0);
        c.values.push_back(v);
        c.targets.push_back(offset + (phase >= 20.5 || phase < 4.0 ? 1.0 : 0.0) + 0.5 * rng.next_f64());
        c.weights.push_back(variant == 0 ? 1.0 : 0.25 + rng.next_f64());
      }
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

TEST(PeriodicIntervalCases, FastPathChoosesThePlainSearchsIntervalGainAndRows) {
  for (const IntervalCase& c : interval_cases()) {
    const auto d = interval_case_column(c.values);
    const auto rows = all_rows(c.values.size());
    const auto plain = plain_squared_search(c, 24.0);
    auto cfg = l2_config(c.min_leaf);
    // A parent loss of 0 stands for the node's own squared error.
    auto fast = search_periodic_fast(cfg, d, c.targets, c.weights, rows, {}, 0, 0.0, 24.0);
    // Presence is compared before either result is read. Both may be absent, as for the node with
    // one value, and then nothing is left to compare.
    ASSERT_EQ(fast.has_value(), plain.has_value()) << c.name;
    if (!plain) continue;
    const auto& s = std::get<PeriodicIntervalSplit>(fast->second.split.value);
    EXPECT_EQ(bits_of(s.start), bits_of(plain->start)) << c.name << " start " << s.start << " vs " << plain->start;
    EXPECT_EQ(bits_of(s.end), bits_of(plain->end)) << c.name << " end " << s.end << " vs " << plain->end;
    EXPECT_EQ(bits_of(fast->second.gain), bits_of(plain->gain)) << c.name;
    EXPECT_EQ(fast->second.left_rows, plain->left_rows) << c.name;
    EXPECT_EQ(fast->second.right_rows, plain->right_rows) << c.name;
    expect_same_stats(*fast->second.left_statistics, plain->left, c.name + " left");
    expect_same_stats(*fast->second.right_statistics, plain->right, c.name + " right");
    // Either the interval or its complement may be the band. If the left rows are not the planted
    // ones, the right rows are tested, so the check fails just when neither side matches.
    if (c.planted) {
      // Planted band: its rows alone on one side, by the node's own means.
      const auto& side = fast->second.left_rows == *c.planted ? fast->second.left_rows : fast->second.right_rows;
      EXPECT_EQ(side, *c.planted) << c.name;
    }
    // The prediction of each side is the mean of its rows' targets.
    for (const auto* side : {&fast->second.left_rows, &fast->second.right_rows}) {
      // Sums run in the order of the side's rows, since the quotient has to match leaf_value to
      // the bit.
      double sw = 0.0, swy = 0.0;
      for (std::uint64_t r : *side) sw += c.weights[r], swy += c.weights[r] * c.targets[r];
      EXPECT_EQ(bits_of(leaf_value(cfg, c.targets, c.weights, *side)), bits_of(swy / sw)) << c.name;
    }
  }
}

TEST(PeriodicIntervalCases, ExactPathChoosesThePlainSearchsCandidateUnderEveryLoss) {
  const LossConfig losses[] = {LossConfig{L1Loss{}}, LossConfig{HuberLossConfig{0.3}}, LossConfig{QuantileLossConfig{0.8}},
                               LossConfig{L2Loss{}}};
  for (const IntervalCase& c : interval_cases()) {
    if (c.values.size() > 100) continue;  // the plain exact search is cubic
    const auto d = interval_case_column(c.values);
    const auto rows = all_rows(c.values.size());
    for (std::size_t l = 0; l < std::size(losses); ++l) {
      // With soft routing on, the skip below lets through just losses 0 and 3, L1 and L2, on cases
      // whose name lacks "targets near". Reordering losses or renaming cases therefore changes
      // what is covered.
      for (bool fuzzy : {false, true}) {
        // Soft routing makes the plain search slow: a few cases and losses suffice.
        if (fuzzy && (c.values.size() > 80 || c.name.find("targets near") != std::string::npos || l == 1 || l == 2))
          continue;
        auto cfg = l2_config(c.min_leaf);
        cfg.loss = losses[l];
        cfg.tree.fuzzy = fuzzy;
        cfg.tree.fuzzy_bandwidth = fuzzy ? 1.5 : 0.0;
        // The parent loss depends on the loss function, so it is computed anew for each
        // configuration and given to both searches; their gains are then differences from the same
        // number.
        const double parent = node_loss(cfg, c.targets, c.weights, rows);
        const auto plain = plain_exact_search(cfg, d, c, parent, 24.0);
        auto exact = search_periodic_exact(cfg, d, c.targets, c.weights, rows, {}, 0, parent, 24.0);
        const std::string what = c.name + " loss " + std::to_string(l);
        ASSERT_EQ(exact.has_value(), plain.has_value()) << what;
        if (!plain) continue;
        const auto& got = exact->second;
        // The interval is read through innermost() so that the std::get below finds it with soft
        // routing on as well as off.
        const Split& got_split = got.split.innermost();
        const Split& want_split = plain->split.innermost();
        const auto& a = std::get<PeriodicIntervalSplit>(got_split.value);
        const auto& b = std::get<PeriodicIntervalSplit>(want_split.value);
        EXPECT_EQ(bits_of(a.start), bits_of(b.start)) << what;
        EXPECT_EQ(bits_of(a.end), bits_of(b.end)) << what;
        EXPECT_EQ(bits_of(got.gain), bits_of(plain->gain)) << what;
        EXPECT_EQ(got.left_rows, plain->left_rows) << what;
        EXPECT_EQ(got.right_rows, plain->right_rows) << what;
        EXPECT_EQ(got.left_weights, plain->left_weights) << what;
        EXPECT_EQ(got.right_weights, plain->right_weights) << what;
      }
    }
  }
}

TEST(PeriodicIntervalCases, RandomSmallNodesMatchThePlainSearchOnBothPaths) {
  // Few distinct values spanning the cycle, so that intervals tie often: integer, offset
  // and two-valued targets, zero and integral weights, larger leaves.
  SplitMix64 rng(88);
  const LossConfig losses[] = {LossConfig{L1Loss{}}, LossConfig{QuantileLossConfig{0.3}},
                               LossConfig{HuberLossConfig{0.7}}};
  for (int node = 0; node < 88; ++node) {
    IntervalCase c{"random small node " + std::to_string(node), {}, {}, {}, 1 + rng.next_u64() % 3, std::nullopt};
    // Gives 4 to 15 distinct values and 6 to 46 rows. Six rows are just enough for the largest
    // minimum leaf drawn above, 2 * 3.
    const std::uint64_t distinct = 4 + rng.next_u64() % 12, rows = distinct + 2 + rng.next_u64() % 30;
    const double offset = node % 4 == 3 ? 2.5e6 : 0.0;
    for (std::uint64_t i = 0; i < rows; ++i) {
      // The first rows take each value once, so all of them occur; later rows repeat them at
      // random. With 5 distinct values the step is 4.8 and the largest is 19.2, so no value
      // reaches the period.
      const double v = static_cast<double>(i < distinct ? i : rng.next_u64() % distinct) * (24.0 / distinct);
      c.values.push_back(v);
      if (node % 8 == 5) {
        // Two target values under one weight, as a quantile fit's residuals are.
        c.targets.push_back(rng.next_u64() % 3 == 0 ? 0.7 : -0.3);
        c.weights.push_back(1.0);
        continue;
      }
      // Even nodes get whole targets from 0 to 3, odd ones fractions. Weights are 1 on every third
      // node and otherwise 0, 1 or 2.
      c.targets.push_back(offset + (node % 2 == 0 ? static_cast<double>(rng.next_u64() % 4) : rng.next_f64()));
      c.weights.push_back(node % 3 == 0 ? 1.0 : static_cast<double>(rng.next_u64() % 3));
    }
    const auto d = interval_case_column(c.values);
    const auto rows_all = all_rows(c.values.size());
    auto cfg = l2_config(c.min_leaf);
    const auto plain = plain_squared_search(c, 24.0);
    const auto fast = search_periodic_fast(cfg, d, c.targets, c.weights, rows_all, {}, 0, 0.0, 24.0);
    ASSERT_EQ(fast.has_value(), plain.has_value()) << c.name;
    if (plain) {
      const auto& s = std::get<PeriodicIntervalSplit>(fast->second.split.value);
      EXPECT_EQ(std::pair(bits_of(s.start), bits_of(s.end)), std::pair(bits_of(plain->start), bits_of(plain->end)))
          << c.name;
      EXPECT_EQ(bits_of(fast->second.gain), bits_of(plain->gain)) << c.name;
      EXPECT_EQ(fast->second.left_rows, plain->left_rows) << c.name;
    }
    // The fast search above has to run first, while cfg still holds the squared loss; from here on
    // the loop overwrites it.
    for (const LossConfig& loss : losses) {
      cfg.loss = loss;
      const double parent = node_loss(cfg, c.targets, c.weights, rows_all);
      const auto want = plain_exact_search(cfg, d, c, parent, 24.0);
      const auto got = search_periodic_exact(cfg, d, c.targets, c.weights, rows_all, {}, 0, parent, 24.0);
      ASSERT_EQ(got.has_value(), want.has_value()) << c.name;
      if (!want) continue;
      const auto& a = std::get<PeriodicIntervalSplit>(got->second.split.value);
      const auto& b = std::get<PeriodicIntervalSplit>(want->split.value);
      EXPECT_EQ(std::pair(bits_of(a.start), bits_of(a.end)), std::pair(bits_of(b.start), bits_of(b.end))) << c.name;
      EXPECT_EQ(bits_of(got->second.gain), bits_of(want->gain)) << c.name;
      EXPECT_EQ(got->second.left_rows, want->left_rows) << c.name;
    }
  }
}
