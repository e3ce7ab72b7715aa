// Construction of forecast hierarchies: the checks in their order, bottom
// positions by input order, summing rows, depths and bottom-up sums.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "forecasting/hierarchy/hierarchy.hpp"

namespace venlora::forecasting::hierarchy {
namespace {

// A success becomes "<ok>", so an unexpected success shows up as a plain string mismatch. std::get
// also pins the kind of error, since it throws when the error holds any other alternative than
// InvalidInput.
std::string error_of(const CoreResult<ForecastHierarchy>& r) {
  return r ? std::string("<ok>") : std::get<InvalidInput>(r.error().value).message;
}

// Reduces each summing row to its bottom positions, without sorting them, so the expected lists
// below also pin the order of the entries. The weights are checked here and dropped from the
// result.
std::vector<std::vector<std::size_t>> positions(const ForecastHierarchy& h) {
  std::vector<std::vector<std::size_t>> out;
  for (const auto& row : h.summing_rows()) {
    std::vector<std::size_t> p;
    for (const auto& e : row.entries) {
      EXPECT_EQ(e.weight, 1.0);
      p.push_back(e.position);
    }
    out.push_back(p);
  }
  return out;
}

TEST(ForecastHierarchy, RefusesBadNodeListsInCheckOrder) {
  using N = std::vector<HierarchyNode>;
  // A case that breaks several rules expects the message of the check that comes first. The
  // two-node cycle A, B has no node without a parent and so stops at the root check. With R added
  // that check passes, and the cycle itself is reported. The parent "a " is not trimmed to match
  // "a".
  const std::vector<std::pair<N, std::string>> cases = {
      {{}, "hierarchy must contain at least one node"},
      {{{" \t\u00a0", std::nullopt}}, "hierarchy node ids must be non-empty"},
      {{{"a", std::nullopt}, {"a", std::nullopt}}, "duplicate hierarchy node id 'a'"},
      // The blank id is found before the later duplicate.
      {{{"a", std::nullopt}, {"\u3000", std::nullopt}, {"a", std::nullopt}}, "hierarchy node ids must be non-empty"},
      {{{"a", std::nullopt}, {"b", "a "}}, "hierarchy parent 'a ' for node 'b' is missing"},
      {{{"a", "a"}}, "hierarchy node 'a' cannot be its own parent"},
      {{{"A", "B"}, {"B", "A"}}, "hierarchy must contain at least one root"},
      {{{"A", "B"}, {"B", "A"}, {"R", std::nullopt}}, "hierarchy must be acyclic"},
  };
  for (const auto& [nodes, message] : cases) EXPECT_EQ(error_of(ForecastHierarchy::create(nodes)), message);
}

TEST(ForecastHierarchy, RowsPositionsAndLevels) {
  // The nodes get indices 0, 1, 2 in input order, and the bottom nodes X and Y take positions 0
  // and 1. The bottom values {2, 3} therefore give R = 2 + 3 = 5, and the sums come back in node
  // order.
  auto h = ForecastHierarchy::create({{"R", std::nullopt}, {"X", "R"}, {"Y", "R"}}).value();
  EXPECT_EQ(h.bottom_nodes(), (std::vector<std::size_t>{1, 2}));
  EXPECT_EQ(positions(h), (std::vector<std::vector<std::size_t>>{{0, 1}, {0}, {1}}));
  EXPECT_EQ(*h.aggregate_bottom(std::vector<double>{2, 3}), (std::vector<double>{5, 2, 3}));
  EXPECT_EQ(h.roots(), (std::vector<std::size_t>{0}));
  EXPECT_EQ(h.nodes_at_level(1), (std::vector<std::size_t>{1, 2}));
  // A level below the deepest node gives an empty list, not an error.
  EXPECT_TRUE(h.nodes_at_level(2).empty());

  // Input order decides bottom positions; a child may precede its parent.
  auto y_first = ForecastHierarchy::create({{"Y", "R"}, {"R", std::nullopt}, {"X", "R"}}).value();
  // Y is node 0 and X is node 2, so they hold positions 0 and 1. R, node 1, sums both.
  EXPECT_EQ(y_first.bottom_nodes(), (std::vector<std::size_t>{0, 2}));
  EXPECT_EQ(positions(y_first), (std::vector<std::vector<std::size_t>>{{0}, {0, 1}, {1}}));

  // Two trees: positions interleave by input order, rows come out ascending.
  auto forest = ForecastHierarchy::create(
                    {{"A", std::nullopt}, {"a1", "A"}, {"B", std::nullopt}, {"b1", "B"}, {"a2", "A"}, {"b2", "B"}})
                    .value();
  // a1, b1, a2, b2 take positions 0, 1, 2, 3 in input order, so A sums {0, 2} and B sums {1, 3}.
  EXPECT_EQ(positions(forest), (std::vector<std::vector<std::size_t>>{{0, 2}, {0}, {1, 3}, {1}, {2}, {3}}));
  EXPECT_EQ(forest.roots(), (std::vector<std::size_t>{0, 2}));

  // total → {a, b}, a → {a1, a2}: b, a1, a2 are the bottom nodes, in that order.
  auto three = ForecastHierarchy::create({{"total", std::nullopt}, {"a", "total"}, {"b", "total"}, {"a1", "a"}, {"a2", "a"}})
                   .value();
  EXPECT_EQ(three.nodes_at_level(0), (std::vector<std::size_t>{0}));
  EXPECT_EQ(three.nodes_at_level(1), (std::vector<std::size_t>{1, 2}));
  EXPECT_EQ(three.nodes_at_level(2), (std::vector<std::size_t>{3, 4}));
  // The values 2, 3, 5 belong to b, a1, a2: a = 3 + 5 = 8 and total = 2 + 8 = 10.
  EXPECT_EQ(*three.aggregate_bottom(std::vector<double>{2, 3, 5}), (std::vector<double>{10, 8, 2, 3, 5}));
}

TEST(ForecastHierarchy, SingleNodeAndAggregationChecks) {
  auto one = ForecastHierarchy::create({{"only", std::nullopt}}).value();
  EXPECT_EQ(positions(one), (std::vector<std::vector<std::size_t>>{{0}}));
  EXPECT_EQ(one.nodes_at_level(0), (std::vector<std::size_t>{0}));
  EXPECT_EQ(*one.aggregate_bottom(std::vector<double>{-0.0}), (std::vector<double>{-0.0}));
  // The equality above can't tell -0.0 from 0.0, hence the sign test. A sum started from positive
  // zero would lose the sign.
  EXPECT_TRUE(std::signbit((*one.aggregate_bottom(std::vector<double>{-0.0}))[0]));

  auto h = ForecastHierarchy::create({{"R", std::nullopt}, {"X", "R"}, {"Y", "R"}}).value();
  auto short_list = h.aggregate_bottom(std::vector<double>{1});
  EXPECT_EQ(std::get<InvalidInput>(short_list.error().value).message, "expected 2 bottom values, got 1");
  auto nan = h.aggregate_bottom(std::vector<double>{1, std::numeric_limits<double>::quiet_NaN()});
  EXPECT_EQ(std::get<InvalidInput>(nan.error().value).message, "bottom values must be finite");
}

// A chain deep enough to overflow a recursive walk: built and summed in
// linear time.
TEST(ForecastHierarchy, LongChain) {
  // Each node has one child, so the last node is the one bottom node, at depth n - 1, and its
  // value 4.0 passes unchanged up to the first.
  const std::size_t n = 200000;
  std::vector<HierarchyNode> nodes;
  nodes.push_back({"n0", std::nullopt});
  for (std::size_t i = 1; i < n; ++i) nodes.push_back({"n" + std::to_string(i), "n" + std::to_string(i - 1)});
  auto h = ForecastHierarchy::create(nodes).value();
  EXPECT_EQ(h.bottom_nodes(), (std::vector<std::size_t>{n - 1}));
  EXPECT_EQ(h.nodes_at_level(n - 1), (std::vector<std::size_t>{n - 1}));
  auto sums = h.aggregate_bottom(std::vector<double>{4.0}).value();
  EXPECT_EQ(sums.front(), 4.0);
  // Hanging the first node under the last closes the chain into a cycle. The extra root is needed
  // because without it the list would already fail the root check.
  nodes.front().parent = "n" + std::to_string(n - 1);
  nodes.push_back({"root", std::nullopt});
  EXPECT_EQ(error_of(ForecastHierarchy::create(nodes)), "hierarchy must be acyclic");
}

}  // namespace
}  // namespace venlora::forecasting::hierarchy
