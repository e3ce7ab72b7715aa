#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <string>

#include <fmt/format.h>

#include "core/tree/build.hpp"
#include "core/tree/histogram/histogram.hpp"
#include "core/tree/search.hpp"
#include "core/tree/histogram/row_partition.hpp"
#include "support/parallel.hpp"
#include "support/random.hpp"

using namespace venlora::core;

namespace {

// One feature of 40 distinct values, and optionally a constant second one,
// which gets no binned column and leaves the context without
// all_features_binned.
Dataset partition_data(std::uint64_t n, bool unbinned_column) {
  const std::uint64_t cols = unbinned_column ? 2 : 1;
  std::vector<double> v(n * cols, 1.0);
  venlora::SplitMix64 rng(29);
  for (std::uint64_t r = 0; r < n; ++r) v[r * cols] = std::floor(rng.next_f64() * 40.0);
  return *Dataset::from_row_major(n, cols, std::move(v));
}

template <class Id>
class RowPartition : public ::testing::Test {};
using IdTypes = ::testing::Types<std::uint32_t, std::uint64_t>;
TYPED_TEST_SUITE(RowPartition, IdTypes);

// Each side in the node's order and every row in exactly one side, against a
// plain filter of the node's rows and against the list partition, on the
// sequential path (small nodes, or a context with an unbinned feature) and the
// parallel one; the node's own range is left as it was.
TYPED_TEST(RowPartition, StableSidesInTheTwinRange) {
  using Id = TypeParam;
  struct Case {
    std::uint64_t n;
    bool unbinned_column;
    std::uint64_t stride;  // every stride-th row of the dataset is in the node
    std::uint32_t bin;
  };
  const Case cases[] = {
      {200, false, 1, 17}, {200, false, 3, 0},   {200, false, 1, 39},      {100000, false, 1, 20},
      {100000, false, 2, 5}, {100000, true, 1, 20}, {100000, false, 1, 1023},
  };
  venlora::parallel::Pool pool(4);
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("n={} unbinned={} stride={} bin={}", c.n, c.unbinned_column, c.stride, c.bin));
    const Dataset d = partition_data(c.n, c.unbinned_column);
    const std::vector<SplitterKind> s{{AxisHistogramSplitter{64}}};
    const auto ctx = prepare_split_search(d, s);
    ASSERT_EQ(ctx.all_features_binned, !c.unbinned_column);
    const BinnedColumn& column = *ctx.binned_columns[0];
    std::vector<Id> rows, scratch;
    std::vector<std::uint64_t> wide;
    for (std::uint64_t r = 0; r < c.n; r += c.stride) {
      rows.push_back(static_cast<Id>(r));
      wide.push_back(r);
    }
    scratch.assign(rows.size(), Id{0xAB});
    std::vector<std::uint64_t> left, right;
    for (std::uint64_t r : wide) {
      const double x = d.values()[r * d.n_cols()];
      // Codes count the thresholds below the value: at most `bin` means at or
      // below threshold `bin`, when there is one.
      const bool goes_left = c.bin >= column.thresholds.size() || x <= column.thresholds[c.bin];
      (goes_left ? left : right).push_back(r);
    }
    const std::vector<Id> before = rows;
    const std::size_t n_left = pool.run([&] {
      return partition_rows_in_place(ctx, RowRange<Id>{rows, scratch}, column, c.bin);
    });
    EXPECT_EQ(rows, before);
    ASSERT_EQ(n_left, left.size());
    std::vector<std::uint64_t> got_left(scratch.begin(), scratch.begin() + n_left);
    std::vector<std::uint64_t> got_right(scratch.begin() + n_left, scratch.end());
    EXPECT_EQ(got_left, left);
    EXPECT_EQ(got_right, right);
    auto [list_left, list_right] = partition_rows_by_bin(ctx, wide, column, c.bin, 0, 0);
    EXPECT_EQ(list_left, left);
    EXPECT_EQ(list_right, right);
  }
}

TYPED_TEST(RowPartition, RowOutsideTheCodesIsRefused) {
  using Id = TypeParam;
  const Dataset d = partition_data(50, false);
  const std::vector<SplitterKind> s{{AxisHistogramSplitter{16}}};
  const auto ctx = prepare_split_search(d, s);
  std::vector<Id> rows{0, 3, 50}, scratch(3, 0);
  EXPECT_THROW(partition_rows_in_place(ctx, RowRange<Id>{rows, scratch}, *ctx.binned_columns[0], 3),
               venlora::InternalFailure);
}

// Children's ranges: left takes the front of the twin, its own twin the
// front of the node's range; the right side the rest of both.
TEST(RowPartition, ChildRangesSwapTheBuffers) {
  std::vector<std::uint32_t> a(10), b(10);
  RowRange<std::uint32_t> node{a, b};
  auto left = node.left_child(4), right = node.right_child(4);
  EXPECT_EQ(left.rows.data(), b.data());
  EXPECT_EQ(left.scratch.data(), a.data());
  EXPECT_EQ(left.size(), 4u);
  EXPECT_EQ(right.rows.data(), b.data() + 4);
  EXPECT_EQ(right.scratch.data(), a.data() + 4);
  EXPECT_EQ(right.size(), 6u);
}

// Histograms handed back to the fit's pool come out zeroed when asked, and
// only histograms of the context's size are pooled.
TEST(RowPartition, PooledHistogramsComeBackZeroed) {
  const Dataset d = partition_data(100, false);
  const std::vector<SplitterKind> s{{AxisHistogramSplitter{8}}};
  const auto ctx = prepare_split_search(d, s);
  const std::size_t size = ctx.n_features * ctx.bins;
  Histogram dirty(size);
  for (auto& b : dirty) b.add_row(2.0, 0.5);
  const BinStats* storage = dirty.data();
  give_histogram(ctx, std::move(dirty));
  Histogram zeroed = take_histogram(ctx, size, true);
  EXPECT_EQ(zeroed.data(), storage);
  ASSERT_EQ(zeroed.size(), size);
  for (const auto& b : zeroed) {
    EXPECT_EQ(b.count, 0u);
    EXPECT_EQ(b.sum_w, 0.0);
    EXPECT_EQ(b.sum_wy, 0.0);
    EXPECT_EQ(b.sum_wy2, 0.0);
  }
  give_histogram(ctx, Histogram(size + 1, BinStats{1, 1.0, 1.0, 1.0}));
  Histogram other = take_histogram(ctx, size + 1, false);
  ASSERT_EQ(other.size(), size + 1);
  EXPECT_EQ(other.front().count, 0u);
}

// Every value of a tree in exact hexadecimal form.
std::string describe_every_value(const Node& n) {
  if (const auto* l = std::get_if<Leaf>(&n.value))
    return fmt::format("L({:a},{:a},{:a})", l->value, l->sample_weight_sum, l->training_loss);
  if (const auto* l = std::get_if<LinearLeaf>(&n.value))
    return fmt::format("LIN({:a},{:a})", l->sample_weight_sum, l->training_loss);
  const auto& b = std::get<Branch>(n.value);
  const auto& a = std::get<AxisSplit>(b.split.value);
  return fmt::format("B(f{} t{:a} g{:a} w{:a} {} {})", a.feature, a.threshold, b.gain, b.sample_weight_sum,
                     describe_every_value(*b.left), describe_every_value(*b.right));
}

struct TreeCase {
  const char* name;
  std::uint64_t depth, min_leaf, bins;
  double min_gain;
  bool linear = false;
  std::vector<std::vector<std::uint64_t>> interactions = {};
  std::uint64_t histogram_splitters = 1;
};

// Trees grown on row ranges (both id widths) against the per-node row lists
// they replace: the same tree bit for bit and the same training predictions,
// on one and on several threads, across the stops and leaf kinds the
// histogram path meets.
TEST(RowPartition, RangeTreesMatchListTrees) {
  const std::uint64_t n = 80000, cols = 9;
  venlora::SplitMix64 rng(41);
  std::vector<double> v(n * cols), y(n), w(n);
  for (std::uint64_t r = 0; r < n; ++r) {
    for (std::uint64_t c = 0; c < cols; ++c) {
      double x = rng.next_f64() * 2.0 - 1.0;
      if (c == 3) x = std::round(x * 4.0);
      v[r * cols + c] = x;
    }
    const double* row = &v[r * cols];
    y[r] = std::sin(3.0 * row[0]) + row[1] * row[2] + 0.1 * (rng.next_f64() - 0.5);
    w[r] = 0.5 + rng.next_f64();
  }
  const Dataset binned = *Dataset::from_row_major(n, cols, v);
  // A constant last column has no bins: no histogram reaches the children
  // and every partition runs on one thread.
  for (std::uint64_t r = 0; r < n; ++r) v[r * cols + cols - 1] = 2.5;
  const Dataset partly = *Dataset::from_row_major(n, cols, std::move(v));
  const std::vector<TreeCase> cases{
      {"depth4", 4, 20, 512, 0.0},
      {"deep_small_leaves", 7, 2, 64, 0.0},
      {"gain_stop", 5, 20, 128, 50.0},
      {"root_only", 0, 20, 256, 0.0},
      {"linear_leaves", 3, 100, 64, 0.0, true},
      {"interactions", 4, 20, 128, 0.0, false, {{0, 1}, {2, 3, 4}}},
      {"two_splitters", 3, 20, 32, 0.0, false, {}, 2},
  };
  for (const Dataset* dp : {&binned, &partly}) {
    for (const TreeCase& tc : cases) {
      const Dataset& d = *dp;
      SCOPED_TRACE(fmt::format("{} {}", tc.name, dp == &binned ? "binned" : "partly binned"));
      TreeConfig c;
      c.loss = LossConfig{L2Loss{}};
      c.tree.max_depth = tc.depth;
      c.tree.min_samples_leaf = tc.min_leaf;
      c.tree.min_gain = tc.min_gain;
      c.tree.splitters.assign(tc.histogram_splitters, SplitterKind{AxisHistogramSplitter{tc.bins}});
      if (tc.linear) c.tree.leaf_predictor = LeafPredictorKind::Linear;
      c.interaction_constraints = tc.interactions;
      const auto ctx = prepare_split_search(d, c.tree.splitters);
      ASSERT_TRUE(histogram_splits_in_place(c, ctx));
      auto grow = [&](RowStorage storage, std::size_t threads) {
        return venlora::parallel::Pool(threads).run([&] {
          auto [tree, predictions] = build_tree_with_predictions(c, d, y, w, ctx, storage);
          std::string plain = describe_every_value(build_tree(c, d, y, w, ctx, storage).root);
          return std::make_tuple(describe_every_value(tree.root), std::move(predictions), std::move(plain));
        });
      };
      // The accumulation's chunks follow the thread count, so each count has
      // its own reference.
      for (std::size_t threads : {std::size_t{1}, std::size_t{6}}) {
        const auto reference = grow(RowStorage::NodeLists, threads);
        EXPECT_EQ(std::get<0>(reference), std::get<2>(reference));
        for (RowStorage storage : {RowStorage::NarrowRange, RowStorage::WideRange, RowStorage::Automatic}) {
          SCOPED_TRACE(fmt::format("storage={} threads={}", static_cast<int>(storage), threads));
          const auto got = grow(storage, threads);
          EXPECT_EQ(std::get<0>(got), std::get<0>(reference));
          EXPECT_EQ(std::get<2>(got), std::get<0>(reference));
          ASSERT_EQ(std::get<1>(got).size(), n);
          EXPECT_EQ(0, std::memcmp(std::get<1>(got).data(), std::get<1>(reference).data(), n * sizeof(double)));
        }
      }
    }
  }
}

// Configurations whose candidates are not all from the shared histogram pass
// keep their row lists, and ranges cannot be forced on them.
TEST(RowPartition, OtherSearchesKeepRowLists) {
  const Dataset d = partition_data(300, false);
  std::vector<double> y(300), w(300, 1.0);
  std::iota(y.begin(), y.end(), 0.0);
  TreeConfig l1;
  l1.loss = LossConfig{L1Loss{}};
  l1.tree.splitters = {SplitterKind{AxisHistogramSplitter{16}}};
  TreeConfig exact;
  exact.loss = LossConfig{L2Loss{}};
  exact.tree.splitters = {SplitterKind{AxisSplitter{}}, SplitterKind{AxisHistogramSplitter{16}}};
  TreeConfig monotone = exact;
  monotone.tree.splitters = {SplitterKind{AxisHistogramSplitter{16}}};
  monotone.monotonic_constraints = {1};
  for (const TreeConfig* c : {&l1, &exact, &monotone}) {
    const auto ctx = prepare_split_search(d, c->tree.splitters);
    EXPECT_FALSE(histogram_splits_in_place(*c, ctx));
    EXPECT_THROW(build_tree(*c, d, y, w, ctx, RowStorage::NarrowRange), venlora::InternalFailure);
    EXPECT_EQ(describe_every_value(build_tree(*c, d, y, w, ctx).root), describe_every_value(build_tree(*c, d, y, w, ctx, RowStorage::NodeLists).root));
  }
}

}  // namespace
