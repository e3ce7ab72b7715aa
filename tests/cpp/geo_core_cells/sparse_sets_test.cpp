#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "geo_core/cells/cell_ids.hpp"
#include "geo_core/cells/sparse_sets.hpp"
#include "support/parallel.hpp"

namespace cg = venlora::geo_core::cells;
using Rows = std::vector<std::vector<std::uint64_t>>;

namespace {

template <class Fn>
auto with_threads(std::size_t threads, Fn&& fn) {
  venlora::parallel::Pool pool(threads);
  return pool.run(std::forward<Fn>(fn));
}

// The cell without its digits p + 1 ... 15, whatever its resolution r.
std::uint64_t scaffold(std::uint64_t v, unsigned /*r*/, unsigned p) {
  return (v >> (3 * (15 - p))) | (std::uint64_t{p} << 56) | (1ULL << 63);
}

TEST(SparseSets, ExpansionIsTheSortedSetOfCellsAndScaffoldParents) {
  const std::uint64_t v = 0x8928308280fffffULL;
  const std::vector<std::uint8_t> parents{5, 7};
  auto one = cg::expand_sparse_cell_set(std::vector<std::uint64_t>{v}, 9, parents).value();
  EXPECT_EQ(one, (std::vector<std::uint64_t>{v, scaffold(v, 9, 5), scaffold(v, 9, 7)}));
  // Repeated inputs, and siblings sharing a parent, appear once.
  auto siblings = cg::expand_sparse_cell_set(std::vector<std::uint64_t>{v, v, v ^ 1}, 9, parents).value();
  EXPECT_EQ(siblings, (std::vector<std::uint64_t>{v ^ 1, v, scaffold(v, 9, 5), scaffold(v, 9, 7)}));
  EXPECT_TRUE(cg::expand_sparse_cell_set({}, 9, parents).value().empty());
  auto no_parents = cg::expand_sparse_cell_set(std::vector<std::uint64_t>{9, 3, 9}, 9, {}).value();
  EXPECT_EQ(no_parents, (std::vector<std::uint64_t>{3, 9}));
  EXPECT_EQ(cg::expand_sparse_cell_set(std::vector<std::uint64_t>{v}, 9, std::vector<std::uint8_t>{5, 9})
                .error()
                .message(),
            "invalid input: parent_resolutions must be less than resolution");
}

// Large enough for the chunked sort and the pairwise merges: the result must
// equal a std::set of the same ids, whatever the thread count.
TEST(SparseSets, ParallelExpansionEqualsTheSequentialSetOnAnyThreadCount) {
  std::mt19937_64 rng(5);
  std::vector<std::uint64_t> values(300'000);
  // Few distinct high bits so that parents collide a lot.
  for (auto& v : values) v = (rng() % 50'000) << 9 | 0x0890000000000000ULL;
  const std::vector<std::uint8_t> parents{5, 7};
  std::set<std::uint64_t> expected;
  for (auto v : values) {
    expected.insert(v);
    for (unsigned p : parents) expected.insert(scaffold(v, 9, p));
  }
  const std::vector<std::uint64_t> reference(expected.begin(), expected.end());
  // Full 64-bit ids (every radix pass runs), with repeats.
  std::vector<std::uint64_t> wide(700'000);
  for (auto& v : wide) v = rng();
  for (std::size_t i = 0; i < wide.size(); i += 7) wide[i] = wide[i / 2];
  std::set<std::uint64_t> wide_set(wide.begin(), wide.end());
  const std::vector<std::uint64_t> wide_reference(wide_set.begin(), wide_set.end());
  for (std::size_t threads : {1, 3, 8}) {
    auto got = with_threads(threads, [&] { return cg::expand_sparse_cell_set(values, 9, parents).value(); });
    EXPECT_EQ(got, reference) << threads << " threads";
    auto plain = with_threads(threads, [&] { return cg::expand_sparse_cell_set(wide, 9, {}).value(); });
    EXPECT_EQ(plain, wide_reference) << threads << " threads";
  }
}

TEST(SparseSets, RowsColumnsAndRoutes) {
  EXPECT_EQ(cg::assemble_sparse_row(5, std::vector<std::uint64_t>{9, 5, 1}), (std::vector<std::uint64_t>{1, 5, 9}));
  EXPECT_EQ(cg::assemble_sparse_row(UINT64_MAX, std::vector<std::uint64_t>{0}), (std::vector<std::uint64_t>{0, UINT64_MAX}));

  const std::vector<std::uint64_t> children{3, 4};
  EXPECT_EQ(cg::assemble_sparse_column(children, Rows{{1, 2}, {3, 3}}).value(), (Rows{{1, 3}, {2, 3, 4}}));
  EXPECT_EQ(cg::assemble_sparse_column(children, Rows{}).value(), (Rows{{3}, {4}}));
  EXPECT_TRUE(cg::assemble_sparse_column({}, Rows{}).value().empty());
  EXPECT_EQ(cg::assemble_sparse_column(children, Rows{{1, 2}, {1, 2, 3}, {1}}).error().message(),
            "invalid input: parent cell column has 3 rows, expected 2");
  EXPECT_EQ(cg::assemble_sparse_column(std::vector<std::uint64_t>{1, 2, 3}, Rows{{1, 2}}).error().message(),
            "invalid input: parent cell column has 2 rows, expected 3");

  EXPECT_EQ(cg::assemble_route_sparse_rows(Rows{{7, 7, 2}, {5}}).value(), (Rows{{2, 7}, {5}}));
  EXPECT_TRUE(cg::assemble_route_sparse_rows(Rows{}).value().empty());
  EXPECT_EQ(cg::assemble_route_sparse_rows(Rows{{1}, {}}).error().message(),
            "invalid input: route cell row 1 must contain at least one cell");
  // Of several empty rows the lowest is reported.
  Rows many(5000, std::vector<std::uint64_t>{1});
  many[4000].clear();
  many[2500].clear();
  many[4999].clear();
  for (std::size_t threads : {1, 8})
    EXPECT_EQ(with_threads(threads, [&] { return cg::assemble_route_sparse_rows(many).error().message(); }),
              "invalid input: route cell row 2500 must contain at least one cell");
}

TEST(SparseSets, ColumnAndRouteRowsDoNotDependOnTheThreadCount) {
  std::mt19937_64 rng(9);
  const std::size_t m = 20'000;
  std::vector<std::uint64_t> children(m);
  Rows columns(3, std::vector<std::uint64_t>(m)), routes(m);
  for (std::size_t i = 0; i < m; ++i) {
    children[i] = rng() % 1000;
    for (auto& c : columns) c[i] = rng() % 1000;
    routes[i].resize(1 + rng() % 6);
    for (auto& id : routes[i]) id = rng() % 8;
  }
  auto run = [&](std::size_t threads) {
    return with_threads(threads, [&] {
      return std::pair{cg::assemble_sparse_column(children, columns).value(), cg::assemble_route_sparse_rows(routes).value()};
    });
  };
  auto one = run(1);
  EXPECT_EQ(one, run(8));
  for (std::size_t i = 0; i < m; ++i) {
    std::set<std::uint64_t> row{children[i], columns[0][i], columns[1][i], columns[2][i]};
    ASSERT_EQ(one.first[i], std::vector<std::uint64_t>(row.begin(), row.end()));
    std::set<std::uint64_t> route(routes[i].begin(), routes[i].end());
    ASSERT_EQ(one.second[i], std::vector<std::uint64_t>(route.begin(), route.end()));
  }
}

}  // namespace
