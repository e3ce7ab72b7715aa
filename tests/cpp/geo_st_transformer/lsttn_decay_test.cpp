// Why a long/short fusion fit keeps the nodes' own forecasts under weight
// decay: the masked pretraining's Adam steps move only the encoder and
// decoder blocks, so the blocks it does not read (trend, periodic
// references, short branch, fusion, head) keep their initial draws and
// zero moments, and supervision starts from nodes whose representations
// differ. The tape's gradients stay right (central differences) at the
// fresh and at the pretrained state.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>
#include <vector>

#include "geo_st/transformer/forecaster.hpp"
#include "geo_st/transformer/lsttn/lsttn.hpp"
#include "geo_st/transformer/tape/forward.hpp"
#include "transformer_test_util.hpp"

namespace venlora::geo_st {
namespace {

using Profile = PaperGraphTransformerProfile;

// Four nodes at levels 10, 13, 16 and 19 with a little noise, on a ring.
GraphTemporalFrame level_frame() {
  const std::size_t N = 4, T = 60;
  std::vector<std::string> ids{"a", "b", "c", "d"};
  std::vector<std::int64_t> stamps(T);
  std::iota(stamps.begin(), stamps.end(), 0);
  Rows y(T, std::vector<double>(N));
  for (std::size_t t = 0; t < T; ++t)
    for (std::size_t n = 0; n < N; ++n) y[t][n] = 10.0 + 3.0 * n + 0.1 * std::sin(12.9898 * t + 78.233 * n);
  const CsrAdjacency ring = *CsrAdjacency::validate({0, 1, 2, 3, 4}, {1, 2, 3, 0}, {1.0, 1.0, 1.0, 1.0}, N);
  return *GraphTemporalFrame::from_numpy(ids, stamps, y, std::nullopt, ring, 1, "hourly", std::nullopt, std::nullopt,
                                         std::nullopt, std::nullopt, std::nullopt);
}

PaperGraphTransformerConfig level_config(double weight_decay) {
  PaperGraphTransformerConfig c;
  c.profile = Profile::LongShortFusion;
  c.lookback = 12;
  c.hidden_size = 8;
  c.attention_heads = 2;
  c.periodicity = 1;
  c.recent_window = 12;
  c.epochs = 30;
  c.weight_decay = weight_decay;
  c.backend = transformer_test::cpu();
  return c;
}

struct LevelFit {
  PaperGraphTransformerForecaster model;
  TrainableGraphTransformerState pretrained;  // before the first supervised batch
  std::vector<std::string> losses;            // the supervised progress lines' losses
};

LevelFit fit_levels(double weight_decay) {
  LevelFit out{*PaperGraphTransformerForecaster::create(level_config(weight_decay)), {}, {}};
  GraphTransformerFitHooks hooks;
  hooks.progress = [&](const std::string& line) {
    if (auto at = line.find("loss="); at != std::string::npos) out.losses.push_back(line.substr(at));
  };
  hooks.checkpoint = [&](const TrainableGraphTransformerState& s, std::uint64_t, std::uint64_t batches) -> GeoStStatus {
    if (batches == 0) out.pretrained = s;
    return {};
  };
  EXPECT_TRUE(out.model.fit(level_frame(), std::nullopt, nullptr, hooks, nullptr).has_value());
  return out;
}

// The state a fit starts from: the draws, those of the supervised dense
// blocks at the scale of their fan-in.
TrainableGraphTransformerState fresh_state(const LevelFit& fit) {
  auto s = TrainableGraphTransformerState::initialize(4, 8, 2, 1, 12, 12, 1, fit.model.config.experts,
                                                      fit.model.config.graph_order);
  scale_lsttn_supervised_draws(s);
  s.linear_fusion_output = true;
  s.target_scale = fit.model.target_scale;
  s.normalized_zero = -fit.model.target_mean / fit.model.target_scale;
  return s;
}

// The blocks the supervised pass reads and the pretraining does not.
constexpr int kSupervisedBlocks[] = {17, 18, 20, 21, 22, 23, 24, 25, 26, 27, 30};

// The pass of the first origin as the supervised step records it, and the
// sum of its predictions with its gradient.
struct OriginPass {
  double sum = 0.0;
  std::vector<double> gradient;
  double spread = 0.0;  // largest difference between two nodes' representations
};

OriginPass origin_pass(const TrainableGraphTransformerState& s, const LevelFit& fit) {
  const Rows window(fit.model.history.begin(), fit.model.history.begin() + 12);
  const PatchRepresentations cache = *encode_frozen_mst_patches(s, window, nullptr);
  ForwardPassInputs in;
  in.profile = Profile::LongShortFusion;
  in.window_rows = window;
  in.graph = &*fit.model.adjacency;
  in.frozen_patch_cache = &cache;
  in.training = true;
  ForwardPassOutput pass = record_forward_pass(s, in);
  OriginPass out;
  for (std::size_t k = 0; k < s.hidden; ++k)
    for (std::size_t i = 1; i < s.nodes; ++i)
      out.spread = std::max(out.spread, std::abs(pass.tape.value(pass.representations[i][k]) -
                                                 pass.tape.value(pass.representations[0][k])));
  NodeId acc = pass.tape.constant(0.0);
  for (const NodeList& row : pass.predictions) acc = pass.tape.add(acc, row[0]);
  out.sum = pass.tape.value(acc);
  out.gradient = pass.tape.backward(acc, s.parameters.size());
  return out;
}

double block_norm(const TrainableGraphTransformerState& s, const std::vector<double>& v, std::initializer_list<int> blocks) {
  const auto lay = s.layout();
  double sq = 0.0;
  for (int b : blocks)
    for (std::uint64_t i = lay.block(b); i < lay.block(b + 1); ++i) sq += v[i] * v[i];
  return std::sqrt(sq);
}

// The largest magnitude over the supervised blocks' drawn entries (the
// short branch's normalisation gains start at 1 and are left out), and the
// smallest of those gains.
std::pair<double, double> drawn_and_gains(const TrainableGraphTransformerState& s,
                                          const TrainableGraphTransformerState& fresh) {
  const auto lay = s.layout();
  double drawn = 0.0, gain = 1.0;
  for (int b : kSupervisedBlocks)
    for (std::uint64_t i = lay.block(b); i < lay.block(b + 1); ++i) {
      if (fresh.parameters[i] == 1.0) gain = std::min(gain, s.parameters[i]);
      else drawn = std::max(drawn, std::abs(s.parameters[i]));
    }
  return {drawn, gain};
}

double historical_spread(const PaperGraphTransformerForecaster& m) {
  const auto fits = m.historical_fits();
  double spread = 0.0;
  for (const auto& row : fits->second)
    spread = std::max(spread, *std::max_element(row.begin(), row.end()) - *std::min_element(row.begin(), row.end()));
  return spread;
}

bool same_supervised_blocks(const TrainableGraphTransformerState& a, const TrainableGraphTransformerState& b) {
  const auto lay = a.layout();
  for (int blk : kSupervisedBlocks)
    for (std::uint64_t i = lay.block(blk); i < lay.block(blk + 1); ++i)
      if (a.parameters[i] != b.parameters[i]) return false;
  return true;
}

// Every entry the pretraining does not train, parameter and both moments,
// as the fresh state drew it.
bool untrained_entries_as_drawn(const TrainableGraphTransformerState& a, const TrainableGraphTransformerState& fresh) {
  const auto lay = a.layout();
  for (std::uint64_t i = 0; i < a.parameters.size(); ++i) {
    if ((i >= lay.block(5) && i < lay.block(8)) || i >= lay.block(31)) continue;
    if (a.parameters[i] != fresh.parameters[i] || a.first_moment[i] != 0.0 || a.second_moment[i] != 0.0) return false;
  }
  return true;
}

TEST(LsttnPretrainingDecay, LeavesTheSupervisedBlocksAsDrawnAndEveryNodeKeepsItsForecast) {
  const LevelFit decayed = fit_levels(1e-5);
  const TrainableGraphTransformerState fresh = fresh_state(decayed);
  ASSERT_EQ(decayed.pretrained.steps, 35u);  // 7 epochs of 5 windows
  // 35 steps of learning rate 0.01 would wear the draws down if the decay
  // reached these blocks; they are as drawn, gains of 1 included.
  const auto [drawn_before, gain_before] = drawn_and_gains(fresh, fresh);
  const auto [drawn_after, gain_after] = drawn_and_gains(decayed.pretrained, fresh);
  EXPECT_GT(drawn_before, 0.039);
  EXPECT_EQ(drawn_after, drawn_before);
  EXPECT_EQ(gain_after, 1.0);
  EXPECT_TRUE(same_supervised_blocks(decayed.pretrained, fresh));
  EXPECT_TRUE(untrained_entries_as_drawn(decayed.pretrained, fresh));
  EXPECT_NE(decayed.pretrained.parameters, fresh.parameters);  // the encoder and decoder did train
  // So the nodes' representations differ after pretraining as before it,
  // and the gradient that reaches the branches keeps its size next to the
  // head bias's.
  const OriginPass before = origin_pass(fresh, decayed), after = origin_pass(decayed.pretrained, decayed);
  const std::initializer_list<int> branches{17, 18, 20, 21, 22, 23, 24, 25, 26};
  EXPECT_GT(before.spread, 1e-5);
  EXPECT_GT(after.spread, 1e-5);
  EXPECT_GT(block_norm(fresh, after.gradient, branches) / block_norm(fresh, after.gradient, {30}), 1e-3);
  // What a user sees: the losses change from epoch to epoch and the one-step
  // fits tell the nodes apart (levels 10 to 19).
  ASSERT_EQ(decayed.losses.size(), 60u);
  EXPECT_NE(decayed.losses[2], decayed.losses[0]);
  EXPECT_GT(historical_spread(decayed.model), 5.0);

  // Without the decay the pretraining left these blocks as drawn already.
  const LevelFit plain = fit_levels(0.0);
  EXPECT_TRUE(same_supervised_blocks(plain.pretrained, fresh));
  EXPECT_TRUE(untrained_entries_as_drawn(plain.pretrained, fresh));
  EXPECT_NE(plain.losses[2], plain.losses[0]);
  EXPECT_GT(historical_spread(plain.model), 5.0);
}

TEST(LsttnPretrainingDecay, FusionGradientsMatchCentralDifferencesAtTheFreshAndThePretrainedState) {
  const LevelFit decayed = fit_levels(1e-5);
  for (TrainableGraphTransformerState s : {fresh_state(decayed), decayed.pretrained}) {
    const OriginPass pass = origin_pass(s, decayed);
    const auto lay = s.layout();
    int nonzero = 0, checked = 0;
    for (int b : kSupervisedBlocks) {
      const std::uint64_t lo = lay.block(b), size = lay.block(b + 1) - lo;
      for (std::uint64_t k = 0; k < 8 && k < size; ++k) {
        const std::uint64_t i = lo + (k * 7919 + 13) % size;
        const double keep = s.parameters[i], h = 1e-6;
        s.parameters[i] = keep + h;
        const double up = origin_pass(s, decayed).sum;
        s.parameters[i] = keep - h;
        const double down = origin_pass(s, decayed).sum;
        s.parameters[i] = keep;
        const double numeric = (up - down) / (2 * h);
        EXPECT_NEAR(pass.gradient[i], numeric, 1e-4 * std::abs(numeric) + 1e-10) << "block " << b << " entry " << i;
        nonzero += pass.gradient[i] != 0.0;
        ++checked;
      }
    }
    EXPECT_GT(nonzero, checked / 2);
  }
}

}  // namespace
}  // namespace venlora::geo_st
