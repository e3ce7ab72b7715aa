/*
 * Pins the rules for lane ids: how an id splits into origin and destination, which fallback keys
 * it yields, how names are hashed and embedded, and how a bias is found for a lane that has none.
 * The functions are called directly with plain values and keep no state between calls. Many
 * comparisons are exact, so a reordered floating-point expression can fail them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "neural/forecasting/neural_panel/lanes/lane_rules.hpp"

namespace venlora::neural::panel {
namespace {

TEST(LaneRules, IdentifierSplits) {
  struct Case {
    const char* id;
    bool lane;
    const char* origin;
    const char* destination;
  };
  // A colon takes priority over an arrow wherever it stands, so A->B:C splits into A->B and C. The
  // split is at the first colon, and either side may be empty. An id with neither separator is not
  // a lane.
  const Case cases[] = {
      {"A:B", true, "A", "B"},         {"A->B", true, "A", "B"},   {"A:B->C", true, "A", "B->C"},
      {"A->B:C", true, "A->B", "C"},   {"a:b:c", true, "a", "b:c"}, {":", true, "", ""},
      {"A:", true, "A", ""},           {"->", true, "", ""},        {"AB", false, "", ""},
      {"A-B>", false, "", ""},         {"", false, "", ""},
  };
  for (const auto& c : cases) {
    const auto parts = parse_lane_id(c.id);
    ASSERT_EQ(parts.has_value(), c.lane) << c.id;
    // Ids that are not lanes have no parts to read.
    if (!parts) continue;
    EXPECT_EQ(parts->first, c.origin) << c.id;
    EXPECT_EQ(parts->second, c.destination) << c.id;
  }
}

TEST(LaneRules, FallbackKeysInOrder) {
  const std::vector<std::string> lane{"pair:A:B",  "origin_parent:A", "destination_parent:B",
                                      "origin:A", "destination:B",   "global"};
  EXPECT_EQ(lane_fallback_keys("A:B"), lane);
  // Both spellings give the same keys because they are built from the parsed parts, joined again
  // with a colon.
  EXPECT_EQ(lane_fallback_keys("A->B"), lane);
  EXPECT_EQ(lane_fallback_keys("A"), std::vector<std::string>{"global"});
  EXPECT_EQ(lane_fallback_keys("A:B->C").front(), "pair:A:B->C");
}

// FNV-1a by hand from the lane start, 64-bit wrap-around.
std::uint64_t reference_run(const std::string& text) {
  std::uint64_t h = 1469598103934665603ULL;
  // Bytes are read as unsigned: the non-ASCII letter in Zürich has bytes above 0x7F, which a
  // signed char would extend into the high bits of h and change the result.
  for (unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ULL;
  }
  return h;
}

TEST(LaneRules, HashFromTheLaneStart) {
  EXPECT_EQ(lane_feature_hash(""), 0.5603);
  for (const std::string text : {"A", "origin", "Zürich", "a much longer place name"}) {
    const double h = lane_feature_hash(text);
    // Only the last four decimal digits of the hash are kept, so results are steps of 0.0001 from
    // 0 up to 0.9999.
    EXPECT_EQ(h, static_cast<double>(reference_run(text) % 10000) / 10000.0) << text;
    EXPECT_GE(h, 0.0);
    EXPECT_LT(h, 1.0);
  }
}

TEST(LaneRules, EmbeddingMultipliesBeforeTheXor) {
  // "ab" from start 5: ((5 * p) ^ 'a') * p ^ 'b', p = 16777619.
  std::uint64_t h = 5;
  // 5 * 16777619 = 83888095, and the XOR with 0x61 gives 83888062. XOR first, as in reference_run,
  // would give another value.
  h = (h * 16777619ULL) ^ 0x61;
  h = (h * 16777619ULL) ^ 0x62;
  const double d = static_cast<double>(h) + 1.0;
  const auto v = lane_embedding_vector("ab", 5, 3);
  ASSERT_EQ(v.size(), 3u);
  // The factors are spelled out in this order, and 0.01 * 100.0 is not folded away, because
  // rounding depends on it and the comparison is exact.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(v[i], std::sin((double(i + 1) * d) * 0.037) * 0.01 * 100.0);
  EXPECT_TRUE(lane_embedding_vector("ab", 5, 0).empty());
  EXPECT_EQ(lane_embedding_vector("ab", 5, 3), v);
  // A different start value separates the two roles, so one place name gets different vectors as
  // origin and as destination.
  EXPECT_NE(lane_embedding_vector("ab", 5 ^ kDestinationStartMix, 3), v);
}

TEST(LaneRules, GeneratedNamesForTwoPositions) {
  EXPECT_EQ(generated_lane_feature_names(2),
            (std::vector<std::string>{"lane_origin_embedding_0", "lane_destination_embedding_0", "lane_embedding_0",
                                      "lane_origin_embedding_1", "lane_destination_embedding_1", "lane_embedding_1",
                                      "lane_graph_origin_hash", "lane_graph_destination_hash",
                                      "lane_graph_direction_hash_delta", "lane_graph_observed_lane_mean"}));
  // Three names per position plus four graph names: 3 * 1 + 4 = 7.
  EXPECT_EQ(generated_lane_feature_names(1).size(), 7u);
}

TEST(LaneRules, DirectionalFeaturesAndBias) {
  const auto f = lane_directional_features("X", "X", 4.5);
  EXPECT_EQ(f.at("direction_hash_delta"), 0.0);
  EXPECT_EQ(f.at("observed_lane_mean"), 4.5);
  // The delta is signed, so swapping the ends flips it.
  EXPECT_EQ(lane_directional_features("A", "B", 0).at("direction_hash_delta"),
            -lane_directional_features("B", "A", 0).at("direction_hash_delta"));
  // A twentieth of the mean residual, shrunk by local_l2.
  EXPECT_DOUBLE_EQ(lane_bias(2.0, 0.0), 0.1);
  EXPECT_DOUBLE_EQ(lane_bias(2.0, 1.0), 0.05);
  // 0.05 * -4 / (1 + 3) = -0.05; the sign of the residual is kept.
  EXPECT_DOUBLE_EQ(lane_bias(-4.0, 3.0), -0.05);
}

// An exact entry wins. Otherwise the result is the mean over lanes sharing the origin or the
// destination, and with no such lane the mean of the whole table. An empty table gives 0.
TEST(LaneRules, BiasLookupWalksOriginsThenDestinations) {
  EXPECT_EQ(lane_bias_for({}, "A:B"), 0.0);
  const std::map<std::string, double> biases{{"A:Y", 1.0}, {"X:B", 4.0}, {"Q:R", 100.0}};
  EXPECT_EQ(lane_bias_for(biases, "A:Y"), 1.0);
  // X:B shares the origin (4) and A:Y the destination (1), so the mean is 2.5.
  EXPECT_EQ(lane_bias_for(biases, "X:Y"), 2.5);
  EXPECT_EQ(lane_bias_for(biases, "X:B"), 4.0);
  EXPECT_EQ(lane_bias_for(biases, "X:Z"), 4.0);
  // Neither end is known, so the fallback is (1 + 4 + 100) / 3 = 35.
  EXPECT_EQ(lane_bias_for(biases, "M:N"), 35.0);
  EXPECT_EQ(lane_bias_for(biases, "nolane"), 35.0);
  const std::map<std::string, double> both{{"X:B", 4.0}, {"X:C", 1.0}, {"Y:B", 7.0}};
  // X:B and X:C match the origin, (4 + 1) / 2; Y:B shares neither end and is left out.
  EXPECT_EQ(lane_bias_for(both, "X:Q"), 2.5);
  // Origin walk (X:B, X:C) then destination walk (X:B, Y:B).
  EXPECT_EQ(lane_bias_for(std::map<std::string, double>{{"X:C", 1.0}, {"Y:B", 7.0}, {"X:Z", 3.0}}, "X:B"),
            (1.0 + 3.0 + 7.0) / 3.0);
}

}  // namespace
}  // namespace venlora::neural::panel
