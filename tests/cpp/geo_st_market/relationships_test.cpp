/*
 * Runs search_lane_relationships on small hand-built panels and checks which lanes it lists for a
 * source, with which kinds, in what order and with what weights. Search builds the panel, the
 * tests then change its members directly, and run passes whatever they hold at that moment, so one
 * panel can serve several searches. Expected weights are scores divided by the sum of the list,
 * which is why a list of one has weight 1. The last test generates a larger panel and compares
 * whole results between thread counts.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "geo_st/market/lanes/relationships.hpp"
#include "support/parallel.hpp"

using namespace venlora;
using namespace venlora::geo_st;

namespace {

using Kind = MarketRelationshipKind;

struct Lane {
  std::string id, origin, destination;
  // All zeros stands for a lane that is not placed, so a test that wants a lane at a chosen spot
  // needs at least one non-zero coordinate.
  LaneCoordinates at{0, 0, 0, 0};
};

// Lanes far apart unless placed together; residual rows left flat (no
// correlation) unless a test fills them.
struct Search {
  MarketPanelFrame frame;
  ValueRows residuals;
  FlagRows observed;
  std::uint64_t top_k = 8;
  double floor = 0.5;
  explicit Search(const std::vector<Lane>& lanes, std::size_t steps = 10) {
    // Grows by 100 for each lane, placed or not, so an unplaced third lane goes to 200 on all four
    // axes. That is far beyond the distances of 0 and 1 at which these tests expect a geographic
    // kind.
    double far = 0.0;
    for (const Lane& l : lanes) {
      frame.lane_ids.push_back(l.id);
      frame.origin_ids.push_back(l.origin);
      frame.destination_ids.push_back(l.destination);
      const bool placed = l.at != LaneCoordinates{0, 0, 0, 0};
      frame.coordinates.push_back(placed ? l.at : LaneCoordinates{far, far, far, far});
      far += 100.0;
    }
    for (std::size_t t = 0; t < steps; ++t) {
      frame.timestamps.push_back(static_cast<std::int64_t>(t));
      residuals.push_back(std::vector<double>(lanes.size(), 0.0));
      observed.push_back(std::vector<bool>(lanes.size(), true));
    }
  }
  // Priors keep the order of the calls, which matters when two of them name the same pair.
  // Direction counts as well.
  void prior(std::string source, std::string target, bool allowed, double weight) {
    frame.expert_priors.push_back({"v", std::move(source), std::move(target), allowed, weight});
  }
  std::vector<std::vector<MarketRelationship>> run(const std::vector<std::vector<float>>* embeddings = nullptr) const {
    auto r = search_lane_relationships(frame, residuals, observed, top_k, floor, embeddings);
    EXPECT_TRUE(r.has_value()) << r.error().message();
    return r ? *r : std::vector<std::vector<MarketRelationship>>{};
  }
};

std::vector<std::string> targets(const std::vector<MarketRelationship>& list) {
  std::vector<std::string> out;
  for (const auto& r : list) out.push_back(r.target_lane_id);
  return out;
}

}  // namespace

TEST(LaneRelationships, SharedEndsAndPlaceAddUp) {
  Search s({{"ab1", "A", "B", {1, 1, 2, 2}}, {"ab2", "A", "B", {1, 1, 2, 2}}, {"ac", "A", "C"}, {"xy", "X", "Y"}});
  const auto lists = s.run();
  ASSERT_EQ(lists.size(), 4u);
  ASSERT_EQ(targets(lists[0]), (std::vector<std::string>{"ab2", "ac"}));
  const auto& top = lists[0][0];
  EXPECT_EQ(top.source_lane_id, "ab1");
  EXPECT_EQ(top.kinds, (std::vector{Kind::shared_origin, Kind::shared_destination, Kind::geographic}));
  // 0.35 + 0.35 + 0.2 / (0 + 1) = 0.9 against the shared origin's 0.35.
  EXPECT_DOUBLE_EQ(top.weight, 0.9 / 1.25);
  EXPECT_DOUBLE_EQ(lists[0][1].weight, 0.35 / 1.25);
  EXPECT_EQ(lists[0][1].kinds, (std::vector{Kind::shared_origin}));
  EXPECT_TRUE(lists[3].empty());  // shares nothing, names no prior; never its own relationship
  for (const auto& list : lists)
    for (const auto& r : list) {
      EXPECT_NE(r.source_lane_id, r.target_lane_id);
      EXPECT_EQ(r.periodic_weights, std::vector<double>(7, 0.5));  // flat residuals: base 0, c 0
    }
}

TEST(LaneRelationships, ReverseLaneAndGeographicDistance) {
  // Distance sqrt((1 + 1 + 0 + 0) / 2) = 1: 0.2 / 2 = 0.1.
  Search s({{"ab", "A", "B", {0, 0, 5, 5}}, {"ba", "B", "A", {1, 1, 5, 5}}, {"bc", "B", "C", {0, 0, 5, 7.9}}});
  const auto lists = s.run();
  // The 7.9 puts ab and bc sqrt(2.9^2 / 2), about 2.05, apart, just too far for a geographic kind,
  // which leaves ba as ab's only entry.
  ASSERT_EQ(targets(lists[0]), (std::vector<std::string>{"ba"}));
  EXPECT_EQ(lists[0][0].kinds, (std::vector{Kind::reverse_lane, Kind::geographic}));
  // bc and ba share origin B; ab is not bc's reverse (C != A); dist(ba, bc) = sqrt((1 + 1 + 0 + 2.9^2) / 2) >= 2.
  ASSERT_EQ(targets(lists[2]), (std::vector<std::string>{"ba"}));
  EXPECT_EQ(lists[2][0].kinds, (std::vector{Kind::shared_origin}));
  EXPECT_EQ(lists[1][0].target_lane_id, "ab");
  // From ba the reverse lane ab scores 0.45 + 0.1 = 0.55 and bc, by its shared origin, 0.35, so ab
  // gets 0.55 / 0.9, about 0.61.
  EXPECT_DOUBLE_EQ(lists[1][0].weight, 0.55 / (0.55 + 0.35));
}

TEST(LaneRelationships, ExpertPriors) {
  Search s({{"a1", "A", "B"}, {"a2", "A", "C"}, {"x", "X", "Y"}, {"z", "Z", "W"}});
  s.prior("x", "z", true, 0.0);  // expert only, weight 0: score 0.01, its list's only entry
  s.prior("a1", "a2", false, 1.0);  // removes the shared origin
  s.prior("a2", "a1", false, 1.0);
  s.prior("a2", "a1", true, 0.25);  // the later prior for the pair decides
  const auto lists = s.run();
  EXPECT_TRUE(lists[0].empty());
  ASSERT_EQ(lists[1].size(), 1u);
  EXPECT_EQ(lists[1][0].kinds, (std::vector{Kind::shared_origin, Kind::expert}));
  EXPECT_EQ(lists[1][0].weight, 1.0);
  ASSERT_EQ(lists[2].size(), 1u);
  EXPECT_EQ(lists[2][0].kinds, (std::vector{Kind::expert}));
  EXPECT_EQ(lists[2][0].weight, 1.0);
  EXPECT_TRUE(lists[3].empty());
}

TEST(LaneRelationships, ExpertWeightsAndScores) {
  Search s({{"a", "A", "B"}, {"b", "P", "Q"}, {"c", "R", "S"}});
  s.prior("a", "b", true, 0.0);
  s.prior("a", "c", true, 0.03);
  const auto lists = s.run();
  // A prior of weight 0 still scores 0.01, while 0.03 counts as it is: the two add up to 0.04 and
  // become 0.25 and 0.75, the heavier target first.
  ASSERT_EQ(targets(lists[0]), (std::vector<std::string>{"c", "b"}));
  EXPECT_DOUBLE_EQ(lists[0][0].weight, 0.03 / 0.04);
  EXPECT_DOUBLE_EQ(lists[0][1].weight, 0.01 / 0.04);
}

TEST(LaneRelationships, TiesGoToTheSmallerIdAndTopKCuts) {
  Search s({{"z", "A", "B"}, {"m2", "A", "C"}, {"m1", "A", "D"}, {"m10", "A", "E"}});
  auto lists = s.run();
  // Each target shares only the origin and scores 0.35, so the ids decide. They compare as text,
  // which puts m10 before m2.
  EXPECT_EQ(targets(lists[0]), (std::vector<std::string>{"m1", "m10", "m2"}));
  s.top_k = 1;
  lists = s.run();
  EXPECT_EQ(targets(lists[0]), (std::vector<std::string>{"m1"}));
  // Weights are divided after the cut: the one target left has 1, not the third it had among
  // three.
  EXPECT_EQ(lists[0][0].weight, 1.0);
}

TEST(LaneRelationships, UnknownPriorLanesSourceFirst) {
  Search s({{"a", "A", "B"}, {"b", "A", "C"}});
  s.prior("a", "b", true, 1.0);
  s.prior("nope", "also-nope", true, 1.0);
  auto r = search_lane_relationships(s.frame, s.residuals, s.observed, 8, 0.1);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "invalid graph temporal frame: unknown expert source");
  // Both ends were unknown and only the source was reported. Once it names a real lane, the check
  // reaches the target.
  s.frame.expert_priors.back().source_lane_id = "a";
  r = search_lane_relationships(s.frame, s.residuals, s.observed, 8, 0.1);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "invalid graph temporal frame: unknown expert target");
}

TEST(LaneRelationships, ARepeatedIdNamesTheLaterLane) {
  Search s({{"d", "A", "B"}, {"q", "P", "Q"}, {"d", "X", "Y"}});
  s.prior("q", "d", true, 1.0);
  const auto lists = s.run();
  ASSERT_EQ(lists[1].size(), 1u);
  EXPECT_EQ(lists[1][0].kinds, (std::vector{Kind::expert}));
  // Found through the prior to lane 2 only: lane 0 shares nothing with q.
  s.prior("d", "q", true, 1.0);
  const auto again = s.run();
  // As a source, too, d means lane 2: its list gets q, while lane 0 with the same id stays empty.
  EXPECT_TRUE(again[0].empty());
  EXPECT_EQ(targets(again[2]), (std::vector<std::string>{"q"}));
}

TEST(LaneRelationships, CorrelationKindAndWeekdayBase) {
  // Twenty-eight steps give four points to each weekday. The second lane rises linearly with the
  // first, so the correlation is 1 over the whole span and within each weekday.
  Search s({{"a", "A", "B"}, {"b", "A", "C"}}, 28);
  for (std::size_t t = 0; t < 28; ++t) {
    const double x = static_cast<double>((t * 5) % 11) - 5.0;
    s.residuals[t] = {x, 2.0 * x + 1.0};
  }
  s.floor = 0.5;
  auto lists = s.run();
  ASSERT_EQ(lists[0].size(), 1u);
  EXPECT_EQ(lists[0][0].kinds, (std::vector{Kind::shared_origin, Kind::residual_correlation}));
  EXPECT_NEAR(observed_pair_correlation(s.residuals, s.observed, 0, 1), 1.0, 1e-12);
  for (double w : lists[0][0].periodic_weights) EXPECT_NEAR(w, 1.0, 1e-12);
  // Two joint observations: r = 0, a kind only when the floor allows 0.
  for (std::size_t t = 2; t < 28; ++t) s.observed[t][1] = false;
  EXPECT_EQ(observed_pair_correlation(s.residuals, s.observed, 0, 1), 0.0);
  lists = s.run();
  EXPECT_EQ(lists[0][0].kinds, (std::vector{Kind::shared_origin}));
  s.floor = 0.0;
  lists = s.run();
  EXPECT_EQ(lists[0][0].kinds, (std::vector{Kind::shared_origin, Kind::residual_correlation}));
  EXPECT_EQ(lists[0][0].weight, 1.0);
  EXPECT_EQ(lists[0][0].periodic_weights, std::vector<double>(7, 0.5));
}

TEST(LaneRelationships, EmbeddingsAddTheNeuralKindAndAShortListIsNotReadPast) {
  Search s({{"a", "A", "B"}, {"b", "A", "C"}, {"c", "A", "D"}});
  // b carries a third entry that a lacks. Were its 5 counted in the norm, the cosine would be 1 /
  // sqrt(27), about 0.19, in place of 0.71. The cosine of a and c is -1, which earns no neural
  // kind.
  const std::vector<std::vector<float>> full{{1.0f, 0.0f}, {1.0f, 1.0f, 5.0f}, {-1.0f, 0.0f}};
  auto lists = s.run(&full);
  ASSERT_EQ(targets(lists[0]), (std::vector<std::string>{"b", "c"}));
  // Cosine over the first two entries: 1 / sqrt(2).
  EXPECT_EQ(lists[0][0].kinds, (std::vector{Kind::shared_origin, Kind::neural_kernel}));
  EXPECT_EQ(lists[0][1].kinds, (std::vector{Kind::shared_origin}));
  const double score = 0.35 + 0.2 / std::sqrt(2.0);
  EXPECT_DOUBLE_EQ(lists[0][0].weight, score / (score + 0.35));
  const std::vector<std::vector<float>> shorter{{1.0f, 0.0f}, {1.0f, 1.0f}};
  lists = s.run(&shorter);
  EXPECT_EQ(lists[0][0].kinds, (std::vector{Kind::shared_origin, Kind::neural_kernel}));
  for (const auto& r : lists[2]) EXPECT_EQ(r.kinds, (std::vector{Kind::shared_origin}));
  const std::vector<std::vector<float>> none;
  lists = s.run(&none);
  for (const auto& list : lists)
    for (const auto& r : list) EXPECT_EQ(r.kinds, (std::vector{Kind::shared_origin}));
}

TEST(LaneRelationships, OneAndEightThreadsGiveTheSameLists) {
  // 500 lanes over 25 cities and 120 days, with gaps and expert priors.
  const std::size_t lanes = 500, steps = 120;
  Search s({}, 0);
  // A fixed seed makes the panel the same in each run. The top 53 bits of the state divided by
  // 2^53 give a value in [0, 1) that a double holds exactly.
  std::uint64_t state = 12345;
  auto next = [&] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(state >> 11) / 9007199254740992.0;
  };
  for (std::size_t k = 0; k < lanes; ++k) {
    const std::size_t o = k % 25, d = (k * 7 + 3) % 25;
    // The last 20 lanes, 480 to 499, repeat the ids of lanes 0 to 19, so repeated ids are part of
    // the comparison.
    s.frame.lane_ids.push_back("lane" + std::to_string(k % 480));
    s.frame.origin_ids.push_back("c" + std::to_string(o));
    s.frame.destination_ids.push_back("c" + std::to_string(d));
    s.frame.coordinates.push_back({double(o % 5), double(o / 5), double(d % 5), double(d / 5)});
  }
  std::vector<double> market(steps);
  for (auto& m : market) m = next() - 0.5;
  for (std::size_t t = 0; t < steps; ++t) {
    // Starting at -3 brings negative days into the weekday grouping.
    s.frame.timestamps.push_back(static_cast<std::int64_t>(t) - 3);
    std::vector<double> row(lanes);
    std::vector<bool> seen(lanes);
    for (std::size_t k = 0; k < lanes; ++k) {
      seen[k] = next() > 0.1;
      // A market move scaled by 0, 1 or 2 plus separate noise makes correlations differ between
      // pairs. About one value in ten is a gap stored as 0.
      row[k] = seen[k] ? market[t] * double(k % 3) + next() - 0.5 : 0.0;
    }
    s.residuals.push_back(std::move(row));
    s.observed.push_back(std::move(seen));
  }
  for (std::size_t i = 0; i < 60; ++i)
    s.prior("lane" + std::to_string((i * 37) % 480), "lane" + std::to_string((i * 91 + 5) % 480), i % 4 != 0,
            next());
  s.floor = 0.05;
  std::vector<std::vector<float>> embeddings;
  for (std::size_t k = 0; k < lanes; ++k) embeddings.push_back({float(next() - 0.5), float(next() - 0.5)});
  // Both runs search the same unchanged panel, and the comparison below is exact, weights
  // included, with no tolerance for sums taken in a different order.
  const auto one = parallel::cached_pool(1).run([&] { return s.run(&embeddings); });
  const auto eight = parallel::cached_pool(8).run([&] { return s.run(&embeddings); });
  ASSERT_EQ(one.size(), lanes);
  EXPECT_TRUE(one == eight);
  std::size_t kept = 0;
  for (const auto& list : one) {
    kept += list.size();
    EXPECT_LE(list.size(), 8u);
  }
  // Two sets of empty lists would be equal as well, so the test also asks for more than 4 entries
  // per lane on average.
  EXPECT_GT(kept, lanes * 4);
}
