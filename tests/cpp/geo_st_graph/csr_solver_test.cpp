/*
 * Checks the compressed sparse row graph and the small dense solver on hand-worked numbers.
 * Validation turns raw arrays into an adjacency or a message, and its order of checks decides
 * which message a doubly broken input gets. The other graph tests build the struct directly, which
 * skips validation, so their arrays must already be well formed.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "numbers.hpp"
#include "geo_st/graph/csr_adjacency.hpp"
#include "geo_st/graph/solver.hpp"

using namespace venlora::geo_st;

namespace {
// Gives the message of the first check that fails, or an empty string when the arrays are
// accepted.
std::string refusal(std::vector<std::uint64_t> indptr, std::vector<std::uint64_t> indices, std::vector<double> data,
                    std::uint64_t n) {
  auto r = CsrAdjacency::validate(std::move(indptr), std::move(indices), std::move(data), n);
  return r ? "" : r.error().message();
}
using venlora::testing::kNaN;
}  // namespace

TEST(CsrAdjacency, ChecksInOrder) {
  EXPECT_EQ(refusal({0, 1, 1}, {1}, {0.5}, 2), "");
  struct Case {
    std::vector<std::uint64_t> indptr, indices;
    std::vector<double> data;
    std::uint64_t n;
    const char* message;
  };
  // Several cases break more than one rule on purpose, so reordering the checks changes the
  // message. The order is lengths, end offsets, monotone offsets, indices, then weights.
  const Case cases[] = {
      {{0, 1}, {1}, {0.5}, 2, "CSR indptr length must equal node_count + 1"},
      // Lengths before the offsets' values.
      {{1, 1, 1}, {1}, {}, 2, "CSR indices and weights must have the same length"},
      {{1, 1, 1}, {}, {}, 2, "CSR indptr must start at 0 and end at the edge count"},
      {{0, 1, 1}, {1, 0}, {1.0, 1.0}, 2, "CSR indptr must start at 0 and end at the edge count"},
      {{0, 2, 1, 2}, {1, 2}, {1.0, 1.0}, 3, "CSR indptr must be nondecreasing"},
      {{0, 1, 1}, {2}, {1.0}, 2, "CSR edge index exceeds node count"},
      // Indices before weights.
      {{0, 1, 1}, {2}, {kNaN}, 2, "CSR edge index exceeds node count"},
      {{0, 1, 1}, {1}, {kNaN}, 2, "CSR weights must be finite"},
      {{0, 1, 1}, {1}, {-std::numeric_limits<double>::infinity()}, 2, "CSR weights must be finite"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(refusal(c.indptr, c.indices, c.data, c.n), std::string("invalid graph temporal frame: ") + c.message);
}

TEST(CsrAdjacency, RowNormalisationUsesAbsoluteSums) {
  // Row 0 sums to 0 with signs but to 4 in absolute value, giving 0.5 and -0.5. Row 1 sums to 0
  // either way and keeps its zeros instead of becoming NaN.
  CsrAdjacency a{{0, 2, 4, 5}, {1, 2, 0, 2, 0}, {2.0, -2.0, 0.0, 0.0, 4.0}};
  CsrAdjacency n = a.row_normalized();
  EXPECT_EQ(n.indptr, a.indptr);
  EXPECT_EQ(n.indices, a.indices);
  EXPECT_EQ(n.data, (std::vector<double>{0.5, -0.5, 0.0, 0.0, 1.0}));
}

TEST(CsrAdjacency, StableTransposeThenNormalised) {
  // 0 -> 1 (3) and 2 -> 1 (1) over three nodes.
  CsrAdjacency a{{0, 1, 1, 2}, {1, 1}, {3.0, 1.0}};
  // Reversing gathers both edges in row 1, from sources 0 and 2 in ascending order. The division
  // comes after the transpose, so the row sum is 3 + 1 = 4.
  CsrAdjacency t = a.reverse_row_normalized(3);
  EXPECT_EQ(t.indptr, (std::vector<std::uint64_t>{0, 0, 2, 2}));
  EXPECT_EQ(t.indices, (std::vector<std::uint64_t>{0, 2}));
  EXPECT_EQ(t.data, (std::vector<double>{0.75, 0.25}));
  // Entries of one source keep their given order.
  CsrAdjacency dup{{0, 2, 2}, {1, 1}, {1.0, 3.0}};
  // The two parallel edges are kept apart, not merged, and give 1/4 and 3/4.
  EXPECT_EQ(dup.reverse_row_normalized(2).data, (std::vector<double>{0.25, 0.75}));
}

TEST(CsrAdjacency, MultiplyVector) {
  CsrAdjacency a{{0, 2, 3, 3}, {1, 2, 0}, {2.0, 0.5, -1.0}};
  // The filler 99 shows that results overwrite the output: row 2 has no edges and must still write
  // 0.
  std::vector<double> out(3, 99.0);
  a.multiply_vector(std::vector<double>{1.0, 10.0, 100.0}, out);
  EXPECT_EQ(out, (std::vector<double>{70.0, -1.0, 0.0}));
  // An output shorter than the node count receives the leading rows, with nothing written past its
  // end.
  std::vector<double> two(2, 99.0);
  a.multiply_vector(std::vector<double>{1.0, 10.0, 100.0}, two);
  EXPECT_EQ(two, (std::vector<double>{70.0, -1.0}));
}

TEST(DenseSolver, WorkedExamples) {
  // The leading pivot is 0, so the rows must be swapped before elimination can go on.
  EXPECT_EQ(solve_dense_system({{0, 1}, {1, 0}}, {2, 3}), (std::vector<double>{3, 2}));
  // A pivot this close to zero is not divided by, so the right side comes back as 5 and not 5e13.
  EXPECT_EQ(solve_dense_system({{1e-13}}, {5}), (std::vector<double>{5}));
  EXPECT_TRUE(solve_dense_system({}, {}).empty());
  // A row with a zero multiplier is left alone, so an infinity in the pivot
  // row does not spread into it.
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(solve_dense_system({{1, inf}, {0, 1}}, {1, 1})[1], 1.0);
  // A NaN pivot is divided by, not skipped.
  EXPECT_TRUE(std::isnan(solve_dense_system({{kNaN}}, {1})[0]));
}
