// What a long/short fusion fit starts from: the dense blocks that
// supervision trains drawn at the scale of their fan-in, so that a node's
// recent values reach its own forecast; and the fusion's representation
// left unrectified in new states, so that a node whose units are all
// closed is not held at the head's bias. States stored without the rule
// keep the rectifier.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "geo_st/transformer/lsttn/lsttn.hpp"
#include "geo_st/transformer/state/state_json.hpp"
#include "geo_st/transformer/tape/forward.hpp"
#include "support/json/record.hpp"

namespace venlora::geo_st {
namespace {

using Profile = PaperGraphTransformerProfile;
constexpr std::size_t kNodes = 6, kHidden = 8, kLookback = 12, kHorizons = 3;

TrainableGraphTransformerState drawn_state() {
  return TrainableGraphTransformerState::initialize(kNodes, kHidden, 2, 1, 4, kLookback, kHorizons, 4, 2);
}

TrainableGraphTransformerState scaled_state() {
  TrainableGraphTransformerState s = drawn_state();
  scale_lsttn_supervised_draws(s);
  s.linear_fusion_output = true;
  return s;
}

// Six nodes near one level, each its own wiggle; a chain graph.
Rows chain_window(double bump_at_node3 = 0.0) {
  Rows w(kLookback, std::vector<double>(kNodes));
  for (std::size_t t = 0; t < kLookback; ++t)
    for (std::size_t n = 0; n < kNodes; ++n) w[t][n] = 0.6 * std::sin(0.9 * static_cast<double>(t) + 1.7 * n);
  w[kLookback - 1][3] += bump_at_node3;
  return w;
}

CsrAdjacency chain_graph() {
  return CsrAdjacency::validate({0, 0, 1, 2, 3, 4, 5}, {0, 1, 2, 3, 4}, {1.0, 1.0, 1.0, 1.0, 1.0}, kNodes)
      ->row_normalized();
}

// The one-step forecast of every node in inference.
std::vector<double> forecast(const TrainableGraphTransformerState& s, const Rows& w) {
  const CsrAdjacency g = chain_graph();
  const PatchRepresentations cache = *encode_frozen_mst_patches(s, w, nullptr);
  ForwardPassInputs in;
  in.profile = Profile::LongShortFusion;
  in.window_rows = w;
  in.graph = &g;
  in.frozen_patch_cache = &cache;
  const ForwardPassOutput pass = record_forward_pass(s, in);
  std::vector<double> out;
  for (const NodeList& row : pass.predictions) out.push_back(pass.tape.value(row[0]));
  return out;
}

double spread(const std::vector<double>& v) {
  double lo = v[0], hi = v[0];
  for (double x : v) lo = std::min(lo, x), hi = std::max(hi, x);
  return hi - lo;
}

TEST(LsttnFreshState, ScalesEachTrainedDenseBlockToItsFanInAndNothingElse) {
  const TrainableGraphTransformerState drawn = drawn_state(), scaled = scaled_state();
  const auto lay = drawn.layout();
  const std::uint64_t H = kHidden, stride = 12 * H * H + 6 * H, b18 = lay.block(18);
  // (first entry, entries, fan-in) of a few blocks, the bias with its weights.
  struct Span {
    std::uint64_t from, count, fan_in;
  };
  const std::vector<Span> spans = {
      {lay.block(17), 3 * H * H + H, 3 * H},                          // first trend level
      {b18, 3 * H, 2},                                                // signal and phase into the short branch
      {b18 + 3 * H + 5 * stride + 4 * H * H + 2 * H, 7 * H * H + H, 7 * H},  // a short layer's graph convolution
      {b18 + 3 * H + 8 * stride, 2 * (H * H + H), H},                 // the short branch's output head
      {lay.block(26) + H * (7 * H + 1), H * (7 * H + 1), 7 * H},      // second periodic reference
      {lay.block(27) + 4 * H * H + 2 * H, 2 * H * H + H, 2 * H},      // the fusion's last layer
      {lay.block(30), kHorizons * (H + 1), H},                        // the forecast head
  };
  std::vector<bool> covered(drawn.parameters.size(), false);
  for (const Span& sp : spans) {
    const double bound = 1.0 / std::sqrt(static_cast<double>(sp.fan_in));
    double largest = 0.0;
    for (std::uint64_t i = sp.from; i < sp.from + sp.count; ++i) {
      EXPECT_NEAR(scaled.parameters[i], drawn.parameters[i] * bound / 0.04, 1e-15) << i;
      EXPECT_LT(std::abs(scaled.parameters[i]), bound);
      largest = std::max(largest, std::abs(scaled.parameters[i]));
      covered[i] = true;
    }
    EXPECT_GT(largest, 0.8 * bound) << sp.from;  // the draws fill their range
  }
  // The normalisation gains and biases of the short layers, the node
  // embeddings of the adaptive graphs and every block pretraining trains
  // keep their draws.
  for (std::uint64_t l = 0; l < 8; ++l)
    for (std::uint64_t i = b18 + 3 * H + l * stride + 12 * H * H + 4 * H; i < b18 + 3 * H + (l + 1) * stride; ++i)
      EXPECT_EQ(scaled.parameters[i], drawn.parameters[i]);
  for (std::uint64_t i = lay.block(20); i < lay.block(26); ++i) EXPECT_EQ(scaled.parameters[i], drawn.parameters[i]);
  for (std::uint64_t i = 0; i < lay.block(17); ++i) EXPECT_EQ(scaled.parameters[i], drawn.parameters[i]);
  for (std::uint64_t i = lay.block(31); i < lay.total(); ++i) EXPECT_EQ(scaled.parameters[i], drawn.parameters[i]);
  EXPECT_EQ(scaled.first_moment, drawn.first_moment);
  EXPECT_EQ(scaled.second_moment, drawn.second_moment);
}

TEST(LsttnFreshState, ANodesRecentValueReachesItsOwnForecast) {
  // A step of 1 in node 3's last value, a sixth of the level's spread in
  // normalised units: at the draws of +-0.04 it moves the forecast by about
  // a millionth, at the fan-in's scale by a sizeable part of itself.
  for (const bool fan_in : {false, true}) {
    const TrainableGraphTransformerState s = fan_in ? scaled_state() : drawn_state();
    const std::vector<double> before = forecast(s, chain_window()), after = forecast(s, chain_window(1.0));
    if (fan_in) {
      EXPECT_GT(std::abs(after[3] - before[3]), 1e-2);
      EXPECT_GT(spread(before), 1e-2);
    } else {
      EXPECT_LT(std::abs(after[3] - before[3]), 1e-4);
      EXPECT_LT(spread(before), 1e-4);
    }
  }
}

TEST(LsttnFreshState, ClosedFusionUnitsHoldEveryNodeAtTheHeadBiasOnlyUnderTheStoredRule) {
  TrainableGraphTransformerState s = scaled_state();
  const auto lay = s.layout();
  const std::uint64_t H = kHidden;
  // Every unit of the fusion's last layer closed at every node.
  for (std::uint64_t k = 0; k < H; ++k) s.parameters[lay.block(27) + 4 * H * H + 2 * H + 2 * H * H + k] = -100.0;
  const double head_bias = s.parameters[lay.block(30) + H];
  s.linear_fusion_output.reset();
  for (double v : forecast(s, chain_window())) EXPECT_EQ(v, head_bias);
  s.linear_fusion_output = false;
  for (double v : forecast(s, chain_window())) EXPECT_EQ(v, head_bias);
  s.linear_fusion_output = true;
  const std::vector<double> open = forecast(s, chain_window());
  EXPECT_GT(spread(open), 1e-3);
}

TEST(LsttnFreshState, TheRuleIsWrittenOnlyWhenSet) {
  TrainableGraphTransformerState s = drawn_state();
  const std::string stored = json::to_json(s);
  EXPECT_EQ(stored.find("linear_fusion_output"), std::string::npos);
  EXPECT_FALSE(json::parse_json_text<TrainableGraphTransformerState>(stored)->linear_fusion_output);
  s.linear_fusion_output = true;
  const std::string marked = json::to_json(s);
  EXPECT_TRUE(marked.ends_with(",\"linear_fusion_output\":true}")) << marked.substr(marked.size() - 80);
  EXPECT_EQ(json::parse_json_text<TrainableGraphTransformerState>(marked)->linear_fusion_output, true);
  const auto refused = json::parse_json_text<TrainableGraphTransformerState>(
      marked.substr(0, marked.size() - 5) + "1}");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message().find("expected a boolean"), std::string::npos) << refused.error().message();
}

}  // namespace
}  // namespace venlora::geo_st
