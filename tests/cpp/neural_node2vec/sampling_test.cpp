// The alias sampler, the walk graph and the biased walks.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "neural/node2vec/alias.hpp"
#include "neural/node2vec/encoder.hpp"
#include "neural/node2vec/graph.hpp"
#include "neural/node2vec/walks.hpp"
#include "support/parallel.hpp"
#include "support/random.hpp"

namespace venlora::neural::node2vec {
namespace {

std::string text_of(const NeuralError& e) { return e.message(); }

// |count - n p| within five standard deviations of a binomial count.
void expect_binomial(std::uint64_t count, std::uint64_t n, double p) {
  const double sd = std::sqrt(static_cast<double>(n) * p * (1.0 - p));
  EXPECT_NEAR(static_cast<double>(count), static_cast<double>(n) * p, 5.0 * sd);
}

TEST(AliasTable, RefusesWeightsWithTheirTexts) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    std::vector<float> weights;
    std::string_view text;
  };
  const Case cases[] = {
      {{}, kAliasNoWeights},
      {{0.0f, 0.0f}, kAliasNoMass},
      {{0.0f, -0.0f}, kAliasNoMass},
      {{1.0f, -1.0f}, kAliasBadWeight},
      {{1.0f, nan}, kAliasBadWeight},
      {{inf, 1.0f}, kAliasBadWeight},
      // Finite weights whose total overflows single precision.
      {{3e38f, 3e38f}, kAliasBadWeight},
  };
  for (const auto& c : cases) {
    auto t = AliasTable::build(c.weights);
    ASSERT_FALSE(t.has_value());
    EXPECT_EQ(t.error(), c.text);
  }
}

TEST(AliasTable, WorklistsPopFromTheEndAndLeftoversYieldThemselves) {
  // scaled = [0.4, 0.8, 1.2, 1.6]: 1 pairs with 3, then 0 with 3 (now 1.4),
  // then 3 (now 0.8) with 2, which ends at 1 and stays itself.
  auto t = AliasTable::build(std::vector<float>{1, 2, 3, 4}).value();
  EXPECT_EQ(t.alias, (std::vector<std::uint64_t>{3, 3, 2, 2}));
  EXPECT_NEAR(t.prob[0], 0.4f, 1e-6);
  EXPECT_NEAR(t.prob[1], 0.8f, 1e-6);
  EXPECT_EQ(t.prob[2], 1.0f);
  EXPECT_NEAR(t.prob[3], 0.8f, 1e-6);
  // A weight exactly at the mean goes to the large list and keeps itself.
  auto even = AliasTable::build(std::vector<float>{1, 1}).value();
  EXPECT_EQ(even.prob, (std::vector<float>{1.0f, 1.0f}));
  EXPECT_EQ(even.alias, (std::vector<std::uint64_t>{0, 1}));
}

TEST(AliasTable, SamplesInProportion) {
  auto single = AliasTable::build(std::vector<float>{2.5f}).value();
  auto even = AliasTable::build(std::vector<float>{1, 1}).value();
  auto skewed = AliasTable::build(std::vector<float>{1, 3}).value();
  SplitMix64 rng(7);
  std::uint64_t ones = 0, skewed_ones = 0;
  const std::uint64_t n = 20000;
  for (std::uint64_t i = 0; i < n; ++i) {
    const std::uint64_t a = rng.next_u64(), b = rng.next_u64();
    EXPECT_EQ(single.sample(a, b), 0u);
    ones += even.sample(a, b);
    skewed_ones += skewed.sample(rng.next_u64(), rng.next_u64());
  }
  expect_binomial(ones, n, 0.5);
  expect_binomial(skewed_ones, n, 0.75);
  // The column is z1 mod n; a threshold draw of 2^64 - 1 rounds u to 1.
  EXPECT_EQ(skewed.sample(0, ~std::uint64_t{0}), skewed.alias[0]);
}

TEST(Node2VecGraph, ChecksEndpointsBeforeWeightsAndDropsZeroWeights) {
  const std::vector<Edge> edges{{0, 1}, {1, 2}, {0, 2}, {0, 1}};
  const std::vector<float> weights{1.0f, -0.0f, 0.0f, 2.0f};
  auto g = Node2VecGraph::build(3, edges, weights).value();
  EXPECT_EQ(g.degree(0), 2u);
  EXPECT_EQ(g.degree(1), 0u);
  EXPECT_EQ(g.targets, (std::vector<std::uint64_t>{1, 1}));
  EXPECT_EQ(g.weights, (std::vector<float>{1.0f, 2.0f}));
  EXPECT_TRUE(g.adjacent(1, 0));
  EXPECT_FALSE(g.adjacent(1, 2));  // its only edge weighs -0
  EXPECT_FALSE(g.adjacent(0, 2));

  const std::vector<Edge> out_of_range{{0, 1}, {0, 3}};
  auto bad = Node2VecGraph::build(3, out_of_range, std::vector<float>{1.0f, 0.0f});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(text_of(bad.error()), "invalid argument: edge endpoint must be in [0, node_count)");
}

TEST(Node2VecGraph, ResolvesWeightsLengthFirst) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(text_of(resolve_edge_weights(1, std::vector<double>{nan, 1.0}).error()),
            "invalid argument: edge_weights length must match edge count");
  EXPECT_EQ(text_of(resolve_edge_weights(2, std::vector<double>{1.0, nan}).error()),
            "invalid argument: edge_weights must be finite and non-negative");
  EXPECT_EQ(resolve_edge_weights(2, std::nullopt).value(), (std::vector<float>{1.0f, 1.0f}));
  EXPECT_EQ(resolve_edge_weights(1, std::vector<double>{-0.0}).value().size(), 1u);
}

// Single precision holds positive weights from 2^-149 to its largest finite
// value; a positive weight it would round to 0 or to infinity is refused, a
// negative one is refused first, and the weights it holds keep their rounding.
TEST(Node2VecGraph, RefusesPositiveWeightsSinglePrecisionCannotHold) {
  const std::string range =
      "invalid argument: positive edge_weights must lie within single precision's range, about 1e-45 to 3.4e38; "
      "rescale them";
  for (double w : {1e-300, 0x1p-150, 1e-46, 1e39, 1e300})
    EXPECT_EQ(text_of(resolve_edge_weights(2, std::vector<double>{1.0, w}).error()), range) << w;
  EXPECT_EQ(text_of(resolve_edge_weights(2, std::vector<double>{-1e-300, 1e300}).error()),
            "invalid argument: edge_weights must be finite and non-negative");
  const std::vector<double> held{0.0, 0x1p-149, 1e-40, 0.1, 3.4e38};
  const auto kept = resolve_edge_weights(held.size(), held).value();
  for (std::size_t j = 0; j < held.size(); ++j) EXPECT_EQ(kept[j], static_cast<float>(held[j])) << held[j];
}

Node2VecGraph graph_of(std::uint64_t n, const std::vector<Edge>& edges) {
  return Node2VecGraph::build(n, edges, std::vector<float>(edges.size(), 1.0f)).value();
}

TEST(Walks, LengthOneSinksAndStartNodes) {
  const auto g = graph_of(4, {{0, 1}, {1, 2}, {3, 0}});
  Node2VecConfig c;
  c.walks_per_node = 2;
  c.walk_length = 1;
  auto ones = generate_walks(c, g).value();
  ASSERT_EQ(ones.count(), 8u);
  for (std::uint64_t w = 0; w < 8; ++w)
    EXPECT_EQ(std::vector<std::uint64_t>(ones.walk(w).begin(), ones.walk(w).end()),
              std::vector<std::uint64_t>{w % 4});
  c.walk_length = 10;
  auto walks = generate_walks(c, g).value();
  // Node 2 is a sink: every walk ends there; a walk starting there is [2].
  EXPECT_EQ(std::vector<std::uint64_t>(walks.walk(0).begin(), walks.walk(0).end()),
            (std::vector<std::uint64_t>{0, 1, 2}));
  EXPECT_EQ(walks.lengths[2], 1u);
  EXPECT_EQ(std::vector<std::uint64_t>(walks.walk(7).begin(), walks.walk(7).end()),
            (std::vector<std::uint64_t>{3, 0, 1, 2}));
  // The one-walk entry point gives the same walks.
  for (std::uint64_t w = 0; w < 8; ++w) {
    auto one = generate_biased_walk(c, g, w).value();
    EXPECT_EQ(one, std::vector<std::uint64_t>(walks.walk(w).begin(), walks.walk(w).end()));
  }
}

TEST(Walks, FirstStepIgnoresPAndQ) {
  const auto g = graph_of(5, {{0, 1}, {0, 2}, {0, 3}, {1, 0}, {1, 4}, {2, 4}, {3, 1}});
  Node2VecConfig plain, biased;
  plain.walks_per_node = biased.walks_per_node = 200;
  plain.walk_length = biased.walk_length = 4;
  biased.p = 0.05f;
  biased.q = 20.0f;
  auto a = generate_walks(plain, g).value();
  auto b = generate_walks(biased, g).value();
  bool later_differs = false;
  for (std::uint64_t w = 0; w < a.count(); ++w) {
    if (a.lengths[w] > 1) {
      EXPECT_EQ(a.walk(w)[1], b.walk(w)[1]);
    }
    later_differs |= std::vector<std::uint64_t>(a.walk(w).begin(), a.walk(w).end()) !=
                     std::vector<std::uint64_t>(b.walk(w).begin(), b.walk(w).end());
  }
  EXPECT_TRUE(later_differs);
}

TEST(Walks, ReturnAndInOutBiasWeighTheSecondStep) {
  // From 1, having come from 0: back to 0 (1/p), to 2 which 0 also reaches
  // (1), or to 3 which is not adjacent to 0 (1/q).
  const auto g = graph_of(4, {{0, 1}, {0, 2}, {1, 0}, {1, 2}, {1, 3}});
  Node2VecConfig c;
  c.walk_length = 3;
  c.walks_per_node = 30000;
  c.p = 0.5f;   // back: weight 2
  c.q = 0.25f;  // outward: weight 4
  auto walks = generate_walks(c, g).value();
  std::uint64_t through = 0, back = 0, mid = 0, out = 0;
  for (std::uint64_t w = 0; w < walks.count(); w += 4) {
    auto walk = walks.walk(w);
    if (walk.size() < 3 || walk[1] != 1) continue;
    ++through;
    back += walk[2] == 0;
    mid += walk[2] == 2;
    out += walk[2] == 3;
  }
  expect_binomial(back, through, 2.0 / 7.0);
  expect_binomial(mid, through, 1.0 / 7.0);
  expect_binomial(out, through, 4.0 / 7.0);
}

TEST(Walks, ParallelEdgesDoubleTheirTargetsChance) {
  const auto g = graph_of(3, {{0, 1}, {0, 1}, {0, 2}});
  Node2VecConfig c;
  c.walk_length = 2;
  c.walks_per_node = 6000;
  auto walks = generate_walks(c, g).value();
  std::uint64_t starts = 0, to_one = 0;
  for (std::uint64_t w = 0; w < walks.count(); w += 3) {
    ++starts;
    to_one += walks.walk(w)[1] == 1;
  }
  expect_binomial(to_one, starts, 2.0 / 3.0);
}

TEST(Walks, OverflowingTransitionWeightsAreInvalidArguments) {
  const auto g = graph_of(3, {{0, 1}, {1, 0}, {1, 2}});
  Node2VecConfig c;
  c.walk_length = 3;
  c.q = 1e-39f;  // 1/q is infinite
  auto walks = generate_walks(c, g);
  ASSERT_FALSE(walks.has_value());
  EXPECT_EQ(text_of(walks.error()), "invalid argument: alias sampler weights must be finite and non-negative");

  const std::vector<Edge> heavy{{0, 1}, {0, 2}};
  auto h = Node2VecGraph::build(3, heavy, std::vector<float>{3e38f, 3e38f}).value();
  auto first = generate_walks(Node2VecConfig{}, h);
  ASSERT_FALSE(first.has_value());
  EXPECT_EQ(text_of(first.error()), "invalid argument: alias sampler weights must be finite and non-negative");
}

TEST(Walks, SameOnOneAndEightThreads) {
  std::vector<Edge> edges;
  SplitMix64 rng(3);
  for (int i = 0; i < 3000; ++i) edges.emplace_back(rng.next_u64() % 400, rng.next_u64() % 400);
  const auto g = graph_of(400, edges);
  for (float q : {1.0f, 0.5f}) {
    Node2VecConfig c;
    c.q = q;
    auto one = parallel::Pool(1).run([&] { return generate_walks(c, g).value(); });
    auto eight = parallel::Pool(8).run([&] { return generate_walks(c, g).value(); });
    EXPECT_EQ(one.nodes, eight.nodes);
    EXPECT_EQ(one.lengths, eight.lengths);
    Node2VecConfig other = c;
    other.seed = c.seed + 1;
    EXPECT_NE(generate_walks(other, g).value().nodes, one.nodes);
  }
}

TEST(Walks, NoSeedPutsTwoWalksOnOneStream) {
  // On a complete graph of 5 nodes every step picks one of 4 out-entries
  // with equal chance. Walks on independent streams agree on the entry
  // picked a quarter of the time, at any walk distance and step shift; one
  // walk replaying another's stream agrees every time. The seeds are the
  // walk-stream constant and seeds a few bits from it.
  std::vector<Edge> edges;
  for (std::uint64_t s = 0; s < 5; ++s)
    for (std::uint64_t t = 0; t < 5; ++t)
      if (s != t) edges.emplace_back(s, t);
  const auto g = graph_of(5, edges);
  auto entry = [](std::uint64_t from, std::uint64_t to) { return to < from ? to : to - 1; };
  constexpr std::uint64_t kConstant = 0xC0FFEE77D15A5EEDull;
  for (std::uint64_t seed : {kConstant, kConstant ^ 1, kConstant ^ 2, kConstant ^ 3, kConstant ^ 0x8000,
                             kConstant ^ (std::uint64_t{1} << 63), Node2VecConfig{}.seed}) {
    Node2VecConfig c;
    c.seed = seed;
    c.walks_per_node = 200;
    c.walk_length = 16;
    const auto walks = generate_walks(c, g).value();
    struct Offset {
      std::uint64_t walks, steps;
    };
    for (const Offset& o : {Offset{1, 0}, Offset{2, 1}, Offset{4, 2}, Offset{5, 0}}) {
      std::uint64_t compared = 0, agreed = 0;
      for (std::uint64_t w = 0; w + o.walks < walks.count(); ++w) {
        const auto a = walks.walk(w), b = walks.walk(w + o.walks);
        for (std::size_t j = 1; j + o.steps < a.size() && j < b.size(); ++j) {
          ++compared;
          agreed += entry(a[j + o.steps - 1], a[j + o.steps]) == entry(b[j - 1], b[j]);
        }
      }
      SCOPED_TRACE(::testing::Message() << std::hex << seed << std::dec << " walks +" << o.walks << " steps +"
                                        << o.steps);
      ASSERT_GT(compared, 10000u);
      expect_binomial(agreed, compared, 0.25);
    }
  }
}

TEST(SkipGram, PairsByPositionInWindowOrder) {
  EXPECT_EQ(skipgram_pairs(std::vector<std::uint64_t>{7, 8, 9}, 1),
            (std::vector<Edge>{{7, 8}, {8, 7}, {8, 9}, {9, 8}}));
  auto twice = skipgram_pairs(std::vector<std::uint64_t>{4, 5, 4}, 2);
  EXPECT_EQ(twice, (std::vector<Edge>{{4, 5}, {4, 4}, {5, 4}, {5, 4}, {4, 4}, {4, 5}}));
  EXPECT_TRUE(skipgram_pairs(std::vector<std::uint64_t>{3}, 5).empty());
  // A window wider than any walk, up to the largest count.
  EXPECT_EQ(skipgram_pairs(std::vector<std::uint64_t>{1, 2}, ~std::uint64_t{0}).size(), 2u);
}

}  // namespace
}  // namespace venlora::neural::node2vec
