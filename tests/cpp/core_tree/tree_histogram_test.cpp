#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "numbers.hpp"
#include "core/tree/axis_candidates.hpp"
#include "core/tree/histogram/histogram.hpp"
#include "support/parallel.hpp"
#include "support/random.hpp"

using namespace venlora::core;

namespace {
using venlora::testing::kNaN;
}

TEST(TreeHistogram, ThresholdRules) {
  EXPECT_TRUE(compute_bin_thresholds({1, 2, 3}, 1).empty());
  EXPECT_TRUE(compute_bin_thresholds({1}, 64).empty());
  EXPECT_TRUE(compute_bin_thresholds({5, 5, 5, 5, 5}, 64).empty());
  EXPECT_EQ(compute_bin_thresholds({4, 1, 2}, 64), (std::vector<double>{1.5, 3.0}));

  // Many rows over few distinct integers: equal width, each as i / (a / (hi - lo)) + lo.
  std::vector<double> ints;
  for (int i = 0; i < 1000; ++i) ints.push_back(static_cast<double>((i * 7) % 20) - 3.0);
  std::vector<double> expected;
  for (int i = 1; i < 8; ++i) expected.push_back(static_cast<double>(i) / (8.0 / 19.0) + -3.0);
  EXPECT_EQ(compute_bin_thresholds(ints, 8), expected);

  // 100 distinct non-integral values, 4 bins: quantile midpoints.
  std::vector<double> x;
  venlora::SplitMix64 rng(7);
  for (int i = 0; i < 100; ++i) x.push_back(rng.next_f64() * 10.0 + 0.5);
  std::vector<double> sorted = x;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(compute_bin_thresholds(x, 4),
            (std::vector<double>{(sorted[24] + sorted[25]) * 0.5, (sorted[49] + sorted[50]) * 0.5,
                                 (sorted[74] + sorted[75]) * 0.5}));
}

TEST(TreeHistogram, MidpointsStayBetweenNeighbours) {
  // Neighbouring doubles: the midpoint rounds onto the upper value, so the lower one is used.
  double a = 1.0, b = std::nextafter(1.0, 2.0);
  EXPECT_EQ(split_midpoint(a, b), a);
  EXPECT_EQ(compute_bin_thresholds({a, b}, 64), (std::vector<double>{a}));
  // The sum overflows: the halves are added instead.
  double m = split_midpoint(1e308, 1.7e308);
  EXPECT_TRUE(std::isfinite(m));
  EXPECT_GE(m, 1e308);
  EXPECT_LT(m, 1.7e308);
  EXPECT_EQ(compute_bin_thresholds({1e308, 1.7e308}, 64).size(), 1u);
  EXPECT_EQ(split_midpoint(-1.7e308, -1e308), -1.35e308);
}

TEST(TreeHistogram, CodesAndPresort) {
  std::vector<double> t{1.0, 2.0};
  struct Case {
    double x;
    std::uint16_t code;
  };
  for (const Case& c : std::vector<Case>{{0.5, 0}, {1.0, 0}, {1.5, 1}, {2.0, 1}, {2.5, 2}, {kNaN, 0xFFFF},
                                         {INFINITY, 0xFFFF}, {-INFINITY, 0xFFFF}})
    EXPECT_EQ(bin_code(c.x, t), c.code) << c.x;
  auto d = *Dataset::from_row_major(4, 1, {2.0, -0.0, 0.0, 2.0});
  EXPECT_EQ(*presorted_feature_rows(d, 0), (std::vector<std::uint64_t>{1, 2, 0, 3}));
  EXPECT_EQ(column_bin_codes(d, 0, 1, 4, t), (std::vector<std::uint16_t>{0, 0, 1}));
}

// Quantile thresholds of the rule, from an ordinary sort of the values.
std::vector<double> reference_quantile_thresholds(std::vector<double> x, std::uint64_t a) {
  std::sort(x.begin(), x.end());
  const std::uint64_t n = x.size();
  std::vector<double> out;
  for (std::uint64_t j = 1; j < a; ++j) {
    std::uint64_t p = (n * j < a) ? 1 : std::min<std::uint64_t>((n * j) / a, n - 1);
    while (p < n && x[p - 1] == x[p]) ++p;
    if (p >= n) break;
    double t = split_midpoint(x[p - 1], x[p]);
    if (out.empty() || t > out.back()) out.push_back(t);
  }
  return out;
}

// Large columns of every shape: spread, skewed (most values in a few of the
// value buckets), heavy ties (yet too many distinct values for equal widths),
// one far outlier, negative zeros among zeros.
TEST(TreeHistogram, LargeColumnsMatchASortedReference) {
  venlora::SplitMix64 rng(11);
  struct Case {
    const char* name;
    double (*draw)(venlora::SplitMix64&, std::size_t);
  };
  const Case cases[] = {
      {"uniform", [](venlora::SplitMix64& r, std::size_t) { return r.next_f64() * 2.0 - 1.0; }},
      {"skewed", [](venlora::SplitMix64& r, std::size_t) { return std::exp(20.0 * r.next_f64()); }},
      {"ties", [](venlora::SplitMix64& r, std::size_t) { return std::floor(r.next_f64() * 6000.0) * 0.37; }},
      {"outlier", [](venlora::SplitMix64& r, std::size_t i) { return i == 17 ? 1e300 : r.next_f64(); }},
      // Nearly every value lands in one bucket of the first levels.
      {"heavy tail", [](venlora::SplitMix64& r, std::size_t) { return std::tan(3.14159 * (r.next_f64() - 0.5)); }},
      {"exponents",
       [](venlora::SplitMix64& r, std::size_t) {
         return std::ldexp(1.0 + r.next_f64(), static_cast<int>(r.next_f64() * 2000.0) - 1000);
       }},
      {"zeros",
       [](venlora::SplitMix64& r, std::size_t i) { return i % 3 == 0 ? (i % 2 ? -0.0 : 0.0) : r.next_f64() - 0.5; }},
  };
  for (const auto& c : cases) {
    std::vector<double> x(50000);
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = c.draw(rng, i);
    for (std::uint64_t a : {16u, 512u})
      EXPECT_EQ(compute_bin_thresholds(x, a), reference_quantile_thresholds(x, a)) << c.name << " " << a;
  }
}

// Codes read through the table equal a plain count of the thresholds below
// each value, at the thresholds themselves, between them and outside them.
TEST(TreeHistogram, CodesCountTheThresholdsBelow) {
  venlora::SplitMix64 rng(5);
  for (std::size_t m : {1u, 7u, 8u, 100u, 1023u}) {
    std::vector<double> t;
    double v = -3.0;
    for (std::size_t i = 0; i < m; ++i) t.push_back(v += 0.001 + rng.next_f64() * (i % 9 == 0 ? 5.0 : 0.01));
    std::vector<double> values;
    for (double th : t)
      values.insert(values.end(), {th, std::nextafter(th, -INFINITY), std::nextafter(th, INFINITY)});
    for (int i = 0; i < 2000; ++i) values.push_back(-4.0 + rng.next_f64() * (t.back() + 5.0));
    values.insert(values.end(), {-1e300, 1e300, -0.0});
    auto d = *Dataset::from_row_major(values.size(), 1, values);
    const auto codes = column_bin_codes(d, 0, 0, values.size(), t);
    for (std::size_t i = 0; i < values.size(); ++i) {
      const double x = values[i];
      const auto expected =
          static_cast<std::uint16_t>(std::count_if(t.begin(), t.end(), [&](double th) { return th < x; }));
      ASSERT_EQ(codes[i], expected) << "m=" << m << " x=" << x;
    }
  }
}

// Every bin holds the sums of its rows added one by one in row order: the
// blocked accumulation must give those very numbers, sequential or in pieces,
// for every feature (also past the first block) and every row list, and the
// same numbers on every thread count.
TEST(TreeHistogram, AccumulationEqualsRowOrderSums) {
  const std::uint64_t n = 150000, f = 19;
  venlora::SplitMix64 rng(3);
  std::vector<double> values(n * f), y(n), w(n);
  for (auto& v : values) v = std::floor(rng.next_f64() * 300.0) / 7.0;
  for (std::uint64_t r = 0; r < n; ++r) {
    y[r] = rng.next_f64() * 4.0 - 2.0;
    w[r] = 0.25 + rng.next_f64();
  }
  auto d = *Dataset::from_row_major(n, f, values);
  std::vector<SplitterKind> s{{AxisHistogramSplitter{64}}};
  auto ctx = prepare_split_search(d, s);
  ASSERT_TRUE(ctx.all_features_binned);
  // The whole run, scattered lists in pieces and not, and one too small for
  // the scattered rows to be gathered once for all blocks.
  std::vector<std::uint64_t> all(n), sparse, medium, small;
  for (std::uint64_t r = 0; r < n; ++r) {
    all[r] = r;
    if (r % 3 != 1) sparse.push_back(r);
    if (r % 7 == 2) medium.push_back(r);
    if (r % 97 == 5) small.push_back(r);
  }
  for (const auto* rows : {&all, &sparse, &medium, &small}) {
    const bool in_pieces = rows->size() >= kParallelHistogramRows;
    // The reference: piece partials as the row count cuts them (at most
    // kHistogramPieces of them and a remainder, none under
    // kMinHistogramChunk rows), each added row by row, then merged in order.
    const std::size_t piece =
        in_pieces ? std::max<std::size_t>(kMinHistogramChunk, rows->size() / kHistogramPieces) : rows->size();
    Histogram expected(f * 64);
    for (std::size_t lo = 0; lo < rows->size(); lo += piece) {
      Histogram part(f * 64);
      for (std::size_t i = lo; i < std::min(rows->size(), lo + piece); ++i) {
        const std::uint64_t r = (*rows)[i];
        for (std::uint64_t c = 0; c < f; ++c) {
          auto& b = part[c * 64 + bin_code(values[r * f + c], ctx.binned_columns[c]->thresholds)];
          b.count += 1;
          b.sum_w += w[r];
          b.sum_wy += w[r] * y[r];
          b.sum_wy2 += y[r] * (w[r] * y[r]);
        }
      }
      for (std::size_t i = 0; i < expected.size(); ++i) expected[i] += part[i];
    }
    for (std::size_t threads : {1, 3, 8}) {
      venlora::parallel::Pool pool(threads);
      Histogram h(f * 64);
      pool.run([&] { accumulate_node_histogram(ctx, *rows, 64, y, w, h); });
      for (std::size_t i = 0; i < h.size(); ++i) {
        ASSERT_EQ(h[i].count, expected[i].count) << threads << " threads, entry " << i;
        ASSERT_EQ(h[i].sum_w, expected[i].sum_w) << threads << " threads, entry " << i;
        ASSERT_EQ(h[i].sum_wy, expected[i].sum_wy) << threads << " threads, entry " << i;
        ASSERT_EQ(h[i].sum_wy2, expected[i].sum_wy2) << threads << " threads, entry " << i;
      }
    }
  }
}

TEST(TreeHistogram, ContextAndAccumulation) {
  const std::uint64_t n = 40000;
  std::vector<double> values(n * 3), y(n), w(n);
  venlora::SplitMix64 rng(11);
  for (auto& v : values) v = std::floor(rng.next_f64() * 50.0);
  for (std::uint64_t r = 0; r < n; ++r) {
    y[r] = rng.next_f64();
    w[r] = 1.0 + rng.next_f64();
    values[r * 3 + 2] = 1.0;  // constant column: no thresholds, no binned column
  }
  auto d = *Dataset::from_row_major(n, 3, values);
  std::vector<SplitterKind> splitters{{AxisHistogramSplitter{1}}, {AxisSplitter{}}};
  auto ctx = prepare_split_search(d, splitters);
  EXPECT_TRUE(ctx.histogram_enabled);
  EXPECT_EQ(ctx.bins, 2u);
  EXPECT_EQ(ctx.presorted_rows.size(), 3u);
  EXPECT_EQ(ctx.histogram_feature_indices, (std::vector<std::uint64_t>{0, 1}));
  EXPECT_FALSE(ctx.all_features_binned);
  EXPECT_EQ(ctx.code(0, 2), kMissingBin);

  std::vector<SplitterKind> fine{{AxisHistogramSplitter{64}}};
  auto d2 = *Dataset::from_row_major(n, 2, std::vector<double>(values.begin(), values.begin() + 2 * n));
  auto c2 = prepare_split_search(d2, fine);
  EXPECT_TRUE(c2.all_features_binned);
  EXPECT_TRUE(c2.presorted_rows.empty());
  // 32,767 rows are added sequentially, 32,768 in chunks; counts agree with a direct tally.
  for (std::uint64_t rows_n : {32767ull, 32768ull}) {
    std::vector<std::uint64_t> rows(rows_n);
    for (std::uint64_t i = 0; i < rows_n; ++i) rows[i] = i;
    Histogram h(2 * 64);
    accumulate_node_histogram(c2, rows, 64, y, w, h);
    std::vector<std::uint64_t> tally(64, 0);
    for (std::uint64_t r : rows) tally[c2.code(r, 0)] += 1;
    for (int k = 0; k < 64; ++k) EXPECT_EQ(h[k].count, tally[k]);
  }
}

TEST(TreeHistogram, ChildHistogramsBySubtraction) {
  auto d = *Dataset::from_row_major(4, 1, {1, 2, 3, 4});
  std::vector<SplitterKind> s{{AxisHistogramSplitter{4}}};
  auto ctx = prepare_split_search(d, s);
  std::vector<double> y{1, 2, 3, 4}, w{1, 1, 1, 1};
  std::vector<std::uint64_t> rows{0, 1, 2, 3};
  Histogram parent(4);
  accumulate_node_histogram(ctx, rows, 4, y, w, parent);
  std::vector<std::uint64_t> left{0, 1}, right{2, 3};
  auto [lh, rh] = build_child_histograms(SmallerChild::Left, Histogram(4), left, right, ctx, 4, y, w, &parent);
  ASSERT_TRUE(lh && rh);
  EXPECT_EQ((*lh)[0].count, 1u);
  EXPECT_EQ((*lh)[2].count, 0u);
  EXPECT_EQ((*rh)[3].sum_wy, 4.0);
  EXPECT_EQ((*rh)[0].count, 0u);
  auto none = build_child_histograms(SmallerChild::Neither, std::nullopt, left, right, ctx, 4, y, w, &parent);
  EXPECT_FALSE(none.first || none.second);
  EXPECT_THROW(build_child_histograms(SmallerChild::Right, std::nullopt, left, right, ctx, 4, y, w, &parent),
               venlora::InternalFailure);
  auto [pl, pr] = partition_rows_by_bin(ctx, rows, *ctx.binned_columns[0], 1, 2, 2);
  EXPECT_EQ(pl, left);
  EXPECT_EQ(pr, right);
}

// A smaller child large enough for the chunked accumulation: its sibling is
// the parent minus the child entry by entry, as subtracting afterwards gives.
TEST(TreeHistogram, LargeChildHistogramsBySubtraction) {
  const std::uint64_t n = 90000, f = 11;
  venlora::SplitMix64 rng(17);
  std::vector<double> values(n * f), y(n), w(n);
  for (auto& v : values) v = rng.next_f64();
  for (std::uint64_t r = 0; r < n; ++r) {
    y[r] = rng.next_f64() - 0.5;
    w[r] = 0.5 + rng.next_f64();
  }
  auto d = *Dataset::from_row_major(n, f, values);
  std::vector<SplitterKind> s{{AxisHistogramSplitter{128}}};
  auto ctx = prepare_split_search(d, s);
  const std::size_t size = f * ctx.bins;
  std::vector<std::uint64_t> rows(n), left, right;
  for (std::uint64_t r = 0; r < n; ++r) {
    rows[r] = r;
    (r % 5 < 2 ? left : right).push_back(r);
  }
  venlora::parallel::Pool pool(3);
  pool.run([&] {
    Histogram parent(size), small(size);
    accumulate_node_histogram(ctx, rows, ctx.bins, y, w, parent);
    accumulate_node_histogram(ctx, left, ctx.bins, y, w, small);
    auto [lh, rh] =
        build_child_histograms(SmallerChild::Left, Histogram(size), left, right, ctx, ctx.bins, y, w, &parent);
    ASSERT_TRUE(lh && rh);
    ASSERT_EQ(rh->size(), size);
    for (std::size_t i = 0; i < size; ++i) {
      const BinStats expected = parent[i] - small[i];
      ASSERT_EQ((*lh)[i].sum_wy, small[i].sum_wy) << i;
      ASSERT_EQ((*rh)[i].count, expected.count) << i;
      ASSERT_EQ((*rh)[i].sum_w, expected.sum_w) << i;
      ASSERT_EQ((*rh)[i].sum_wy, expected.sum_wy) << i;
      ASSERT_EQ((*rh)[i].sum_wy2, expected.sum_wy2) << i;
    }
  });
}

TEST(TreeHistogram, ParallelPartitionKeepsOrder) {
  const std::uint64_t n = 70000;
  std::vector<double> v(n);
  venlora::SplitMix64 rng(3);
  for (auto& x : v) x = rng.next_f64();
  auto d = *Dataset::from_row_major(n, 1, v);
  std::vector<SplitterKind> s{{AxisHistogramSplitter{16}}};
  auto ctx = prepare_split_search(d, s);
  std::vector<std::uint64_t> rows;
  for (std::uint64_t r = 0; r < n; r += 1) rows.push_back((r * 7919) % n);
  auto [l, r] = partition_rows_by_bin(ctx, rows, *ctx.binned_columns[0], 7, 0, 0);
  std::vector<std::uint64_t> el, er;
  for (auto row : rows) (ctx.binned_columns[0]->codes[row] <= 7 ? el : er).push_back(row);
  EXPECT_EQ(l, el);
  EXPECT_EQ(r, er);
}

TEST(TreeCandidates, KeepBetterRule) {
  auto cand = [](Split s, double gain) {
    SplitCandidate c;
    c.split = std::move(s);
    c.gain = gain;
    return c;
  };
  // The best slot's splits use feature 0, the offered ones feature 1.
  Split axis0{AxisSplit{0, 0.0, true}}, axis1{AxisSplit{1, 0.0, true}};
  Split diag0{Diagonal2DSplit{0, 2, 1, 1, 0, true}}, diag1{Diagonal2DSplit{1, 2, 1, 1, 0, true}};
  Split arc6_0{PeriodicIntervalSplit{0, 24, 1, 7, true}}, arc4_1{PeriodicIntervalSplit{1, 24, 22, 2, true}};
  Split arc4_0{PeriodicIntervalSplit{0, 24, 22, 2, true}}, arc6_1{PeriodicIntervalSplit{1, 24, 1, 7, true}};
  struct Case {
    Split best;
    double best_gain;
    Split offered;
    double gain;
    bool replaces;
  };
  std::vector<Case> cases = {
      {axis0, 1.0, axis1, 1.0 + 2e-12, true},  {axis0, 1.0, axis1, 1.0 + 1e-12, false},
      {axis0, 1.0, diag1, 1.09, false},        {axis0, 1.0, diag1, 1.11, true},
      {diag0, 1.0, axis1, 1.0 + 2e-12, true},  {arc6_0, 1.0, arc4_1, 1.0, true},
      {arc4_0, 1.0, arc6_1, 1.0, false},
  };
  auto first_feature = [](const Split& s) {
    if (auto* a = std::get_if<AxisSplit>(&s.value)) return a->feature;
    if (auto* d = std::get_if<Diagonal2DSplit>(&s.value)) return d->x_feature;
    return std::get<PeriodicIntervalSplit>(s.value).feature;
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    std::optional<SplitCandidate> best = cand(cases[i].best, cases[i].best_gain);
    offer_split_candidate(best, cand(cases[i].offered, cases[i].gain));
    EXPECT_EQ(first_feature(best->split), cases[i].replaces ? 1u : 0u) << i;
  }
  std::optional<SplitCandidate> empty;
  offer_split_candidate(empty, cand(axis0, -5.0));
  EXPECT_EQ(empty->gain, -5.0);
  offer_split_candidate(empty, std::nullopt);
  EXPECT_EQ(empty->gain, -5.0);
}

TEST(TreeHistogram, ScanRules) {
  // One feature, four bins holding 1, 1, 1, 1 rows with targets 0, 0, 1, 1.
  auto d = *Dataset::from_row_major(4, 1, {1, 2, 3, 4});
  std::vector<SplitterKind> s{{AxisHistogramSplitter{4}}};
  auto ctx = prepare_split_search(d, s);
  std::vector<double> y{0, 0, 1, 1}, w{1, 1, 1, 1};
  std::vector<std::uint64_t> rows{0, 1, 2, 3};
  Histogram h(4);
  accumulate_node_histogram(ctx, rows, 4, y, w, h);
  TreeConfig c;
  c.tree.min_samples_leaf = 1;
  auto best = scan_histogram_feature(0, 4, h, std::nullopt, 0.0, ctx, c);
  ASSERT_TRUE(best);
  EXPECT_EQ(best->bin, 1u);
  EXPECT_EQ(best->gain, 1.0);  // parent SSE derived from the block: 1
  EXPECT_EQ(std::get<AxisSplit>(best->split.value).threshold, 2.5);
  // A given parent SSE is used as it is.
  EXPECT_EQ(scan_histogram_feature(0, 4, h, std::nullopt, 3.0, ctx, c)->gain, 3.0);
  c.tree.min_samples_leaf = 3;
  EXPECT_FALSE(scan_histogram_feature(0, 4, h, std::nullopt, 0.0, ctx, c));
  c.tree.min_samples_leaf = 2;
  EXPECT_EQ(scan_histogram_feature(0, 4, h, std::nullopt, 0.0, ctx, c)->bin, 1u);
  // Equal gains keep the lower bin: targets 0, 1, 0 over three bins.
  auto d3 = *Dataset::from_row_major(3, 1, {1, 2, 3});
  auto ctx3 = prepare_split_search(d3, s);
  std::vector<double> y3{0, 1, 0}, w3{1, 1, 1};
  Histogram h3(4);
  accumulate_node_histogram(ctx3, std::vector<std::uint64_t>{0, 1, 2}, 4, y3, w3, h3);
  c.tree.min_samples_leaf = 1;
  EXPECT_EQ(scan_histogram_feature(0, 4, h3, std::nullopt, 0.0, ctx3, c)->bin, 0u);
  // The pass keeps a candidate only when it beats the search's current best.
  std::optional<HistogramSplitCandidate> pass;
  std::optional<SplitCandidate> current = SplitCandidate{};
  current->split = Split{AxisSplit{0, 0.0, true}};
  current->gain = 1.0;
  histogram_all_features(ctx, 4, h, 0.0, {}, current, pass, c);
  EXPECT_FALSE(pass);
  current->gain = 0.5;
  histogram_all_features(ctx, 4, h, 0.0, {}, current, pass, c);
  EXPECT_TRUE(pass);
}

TEST(TreeHistogram, EqualWidthOverAnOverflowingRange) {
  // Integral values spanning more than the largest double still get their thresholds.
  std::vector<double> v;
  for (int i = 0; i < 40; ++i) v.push_back(i % 2 ? 1e308 : -1e308);
  for (int i = 0; i < 4; ++i) v.push_back(static_cast<double>(i));
  auto t = compute_bin_thresholds(v, 4);
  ASSERT_EQ(t.size(), 3u);
  for (double x : t) EXPECT_TRUE(std::isfinite(x));
  EXPECT_LT(t[0], t[1]);
  EXPECT_LT(t[1], t[2]);
  // lo + i * (hi / 4 - lo / 4) with lo = -1e308, hi = 1e308.
  EXPECT_EQ(t, (std::vector<double>{-5e307, 0.0, 5e307}));
}
