/*
 * Checks what prepare_split_search builds from a list of splitters: histogram codes, presorted row
 * lists, both or neither. A small dataset with ties and a negative zero serves both tests, one for
 * sizes and flags, the other for the exact presorted order.
 */
#include <gtest/gtest.h>

#include <bit>

#include "core/tree/histogram/histogram.hpp"

using namespace venlora::core;

namespace {

Dataset two_columns() { return *Dataset::from_row_vectors({{0.0, 3.0}, {-0.0, 1.0}, {2.0, 2.0}, {0.0, 1.0}}); }
SplitterKind hist(std::uint64_t bins) { return SplitterKind{AxisHistogramSplitter{bins}}; }

}  // namespace

TEST(SplitSearchPrecomputation, BinCountsAndWhatIsBuilt) {
  auto x = two_columns();
  struct Case {
    std::vector<SplitterKind> splitters;
    bool histogram;
    std::uint32_t bins;
    bool presorted;
  };
  // Requested bins are held between 2 and 1024: 1 becomes 2 and 5000 becomes 1024. Given 16 and
  // then 64, the first wins.
  const Case cases[] = {
      {{hist(1)}, true, 2, false},
      {{hist(5000)}, true, 1024, false},
      {{hist(16), hist(64)}, true, 16, false},
      {{SplitterKind{Diagonal2DSplitter{}}}, false, 0, false},
      {{SplitterKind{AutoSplitter{}}, hist(64)}, true, 64, true},
      {{SplitterKind{AxisSplitter{}}}, false, 0, true},
  };
  for (const auto& c : cases) {
    auto ctx = prepare_split_search(x, c.splitters);
    EXPECT_EQ(ctx.histogram_enabled, c.histogram);
    if (c.histogram) {
      EXPECT_EQ(ctx.bins, c.bins);
    }
    EXPECT_EQ(!ctx.presorted_rows.empty(), c.presorted);
    // The size is rows times block width: both features share one block per row.
    EXPECT_EQ(ctx.codes.size(), c.histogram ? 4u * kCodeBlockWidth : 0u);
    EXPECT_EQ(ctx.all_features_binned, c.histogram);
  }
}

TEST(SplitSearchPrecomputation, PresortUsesTheTotalOrderThenRowIndex) {
  auto x = two_columns();
  std::vector<SplitterKind> axis{SplitterKind{AxisSplitter{}}};
  auto ctx = prepare_split_search(x, axis);
  ASSERT_EQ(ctx.presorted_rows.size(), 2u);
  // -0.0 (row 1) before +0.0 (rows 0 and 3, by index), then 2.0.
  EXPECT_EQ(*ctx.presorted_rows[0], (std::vector<std::uint64_t>{1, 0, 3, 2}));
  // Rows 1 and 3 tie at 1.0 and stay in index order.
  EXPECT_EQ(*ctx.presorted_rows[1], (std::vector<std::uint64_t>{1, 3, 2, 0}));
}
