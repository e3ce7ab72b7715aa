/*
 * Checks the ranking metrics against values worked by hand and the input checks against exact
 * error texts. The success table sends each case through compute_ranking_metrics, which returns
 * NDCG, MAP and MRR together, and then through the three single-metric functions, which have to
 * agree exactly. Some failing inputs break two rules at once, so that table also fixes which rule
 * is reported first.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "numbers.hpp"
#include "core/metrics/ranking.hpp"

using namespace venlora::core;
using namespace venlora::core::metrics;

namespace {

using V = std::vector<double>;
using G = std::vector<std::uint64_t>;
using venlora::testing::kNaN;
using venlora::testing::kInf;

// Throws std::bad_variant_access if the error holds another alternative than InvalidInput, so a
// wrong kind of error fails the test too.
std::string message_of(const CoreError& e) { return std::get<InvalidInput>(e.value).message; }

}  // namespace

TEST(RankingMetrics, WorkedValues) {
  struct Case {
    const char* what;
    V y, s;
    G groups;
    double ndcg, map, mrr;
  };
  const double l3 = std::log2(3.0);
  // In the second case the first group scores 1 and the second, whose labels 0 and -1 hold nothing
  // relevant, scores 0, so each mean is 0.5.
  const Case cases[] = {
      {"one row", {3}, {-7}, {1}, 1, 1, 1},
      {"group without relevant rows", {1, 0, 0, -1}, {2, 1, 0, 5}, {2, 2}, 0.5, 0.5, 0.5},
      {"tie keeps input order", {0, 1}, {1, 1}, {2}, 1 / l3, 0.5, 0.5},
      {"-0.0 below +0.0", {0, 1}, {-0.0, 0.0}, {2}, 1, 1, 1},
      {"labels 2, 1 scored 0, 1", {2, 1}, {0, 1}, {2}, (1 / 1.0 + 3 / l3) / (3 / 1.0 + 1 / l3), 1, 1},
      {"label 0.5 is relevant", {0, 0.5}, {1, 0}, {2},
       ((std::sqrt(2.0) - 1) / l3) / (std::sqrt(2.0) - 1), 0.5, 0.5},
  };
  for (const auto& c : cases) {
    auto m = compute_ranking_metrics(c.y, c.s, c.groups);
    ASSERT_TRUE(m) << c.what;
    EXPECT_NEAR(m->ndcg, c.ndcg, 1e-15) << c.what;
    EXPECT_NEAR(m->map, c.map, 1e-15) << c.what;
    EXPECT_NEAR(m->mrr, c.mrr, 1e-15) << c.what;
    EXPECT_EQ(*ranking_ndcg(c.y, c.s, c.groups), m->ndcg);
    EXPECT_EQ(*ranking_map(c.y, c.s, c.groups), m->map);
    EXPECT_EQ(*ranking_mrr(c.y, c.s, c.groups), m->mrr);
  }
  // Row 1 ranks first: (1 + 3 / 1.58496) / (3 + 1 / 1.58496) = 2.89279 / 3.63093 = 0.79671.
  EXPECT_NEAR(compute_ranking_metrics(V{2, 1}, V{0, 1}, G{2})->ndcg, 0.79671, 1e-5);
}

TEST(RankingMetrics, MessagesInOrder) {
  const std::uint64_t big = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    V y, s;
    G groups;
    std::string message;
  };
  // The last case adds 2^64 - 1 and 3: a 64-bit sum would wrap to 2 and match the two rows, so the
  // total must be kept wider.
  const Case cases[] = {
      {{}, {kNaN}, {}, "ranking targets must not be empty"},
      {{1, kInf}, {0}, {}, "ranking targets must be finite"},
      {{1, 1024}, {0, 0}, {2}, "ranking targets must not exceed 960, the largest grade whose gain stays finite"},
      {{1, 0, 0, 0, 0}, {0, 0, kNaN, 0}, {}, "ranking scores length must match target length"},
      {{1, 0}, {0, kNaN}, {}, "ranking scores must be finite"},
      {{1, 0, 0}, {0, 0, 0}, {}, "ranking groups must not be empty"},
      {{1, 0, 0}, {0, 0, 0}, {3, 0}, "ranking group sizes must be positive"},
      {{1, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, {0, 5}, "ranking group sizes must be positive"},
      {{1, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, {2, 2}, "ranking group sizes sum to 4, but there are 5 rows"},
      {{1, 0}, {0, 0}, {big, 3}, "ranking group sizes sum to 18446744073709551618, but there are 2 rows"},
  };
  for (const auto& c : cases) {
    auto m = compute_ranking_metrics(c.y, c.s, c.groups);
    ASSERT_FALSE(m) << c.message;
    EXPECT_EQ(message_of(m.error()), c.message);
  }
}
