// Shard rounds through the fit driver on the fake device: local adaptation
// trains on the CPU with the shared segments frozen, whatever the configured
// back end, which the configuration keeps.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <string>
#include <vector>

#include "fake_device.hpp"
#include "geo_st/transformer/shards/round.hpp"
#include "geo_st/transformer/shards/shared_state_json.hpp"

namespace venlora::geo_st {
namespace {

// Drives shard rounds on a small synthetic frame and checks which parts of a model each phase may
// change. The first test chains two rounds on one model: a supervised round returns a record, its
// shared state is written to shared.json, and the adaptation round is then compared with that
// record and with a state copy taken between the two, so the order of those steps carries the
// test. The second test skips the files and hands ShardRunInputs straight to fit, first without an
// identity, then with one in the pretraining phase.
GraphTemporalFrame round_frame(std::size_t nodes) {
  std::vector<std::uint64_t> indptr{0}, indices;
  std::vector<double> data;
  for (std::size_t i = 0; i < nodes; ++i) {
    // Row i of the CSR matrix holds one edge, to the next node, and the last node closes the ring.
    // Three nodes give indices 1, 2, 0, weights 1.0, 1.5, 2.0 and row bounds 0, 1, 2, 3.
    indices.push_back((i + 1) % nodes);
    data.push_back(1.0 + 0.5 * i);
    indptr.push_back(indices.size());
  }
  Rows target(12, std::vector<double>(nodes));
  for (std::size_t t = 0; t < 12; ++t)
    for (std::size_t n = 0; n < nodes; ++n) target[t][n] = 10.0 + std::sin(0.7 * t + n) * (1.0 + n);
  std::vector<std::string> ids;
  for (std::size_t n = 0; n < nodes; ++n) ids.push_back("n" + std::to_string(n));
  std::vector<std::int64_t> stamps(12);
  std::iota(stamps.begin(), stamps.end(), 0);
  auto adjacency = CsrAdjacency::validate(indptr, indices, data, nodes);
  return *GraphTemporalFrame::from_numpy(ids, stamps, target, std::nullopt, *adjacency, 2, "hourly", std::nullopt,
                                         std::nullopt, std::nullopt, std::nullopt, std::nullopt);
}

TEST(ShardRound, LocalAdaptationTrainsOnTheCpuWithSharedSegmentsFrozen) {
  testing::FakeDevice device;
  PaperGraphTransformerConfig c;
  c.profile = PaperGraphTransformerProfile::GatedGraphTemporal;
  c.lookback = 3;
  c.hidden_size = 4;
  c.attention_heads = 2;
  c.graph_order = 1;
  c.experts = 2;
  c.periodicity = 4;
  c.epochs = 1;
  c.backend = device.selection();
  auto model = PaperGraphTransformerForecaster::create(c);
  ASSERT_TRUE(model.has_value());
  const auto dir = std::filesystem::path(::testing::TempDir()) / "shard_round_test";
  // A shared.json left by an aborted run could give the first round a base, and the base hash of 0
  // expected below would no longer hold.
  std::filesystem::remove_all(dir);
  const std::string shared_path = (dir / "shared.json").string();
  const std::string identity =
      R"({"backbone_id":"b","equipment_category":"e","target_unit":"u","node_registry_fingerprint":"r",)"
      R"("graph_cutoff":"c","shard_policy_fingerprint":"p","epoch":1})";
  ShardRoundRequest first{shared_path, (dir / "c1.json").string(), identity, 1.0, "supervised", std::nullopt};
  const GraphTemporalFrame frame = round_frame(3);
  const auto r1 = run_fit_shard_round(*model, frame, first);
  ASSERT_TRUE(r1.has_value()) << r1.error().message();
  EXPECT_GT(device.state->scalar_graph_train_calls, 0);
  const LsttnSharedRound round = *parse_shared_round(*r1);
  EXPECT_EQ(round.base_shared_hash, 0u);
  // The device's own step counts no shard segments.
  EXPECT_EQ(model->trainable_state->shared_steps, 0u);
  {
    // The inner scope closes the stream, and so flushes it, before the adaptation round reads the
    // file. The test creates no directory itself, so the write depends on the first round having
    // left dir in place.
    std::ofstream out(shared_path, std::ios::binary);
    out << write_shared_state(round.shared);
  }
  // The fake device's counter runs on across rounds, so the value held here must be found
  // unchanged after the adaptation round; a check for zero would fail because of the supervised
  // one.
  const int calls = device.state->scalar_graph_train_calls;
  ShardRoundRequest adapt{shared_path, (dir / "c2.json").string(), identity, 1.0, "local_adaptation", std::nullopt};
  // Copied by value, since the next round updates the model's state in place.
  const auto before = *model->trainable_state;
  const auto r2 = run_fit_shard_round(*model, frame, adapt);
  ASSERT_TRUE(r2.has_value()) << r2.error().message();
  EXPECT_EQ(device.state->scalar_graph_train_calls, calls);
  EXPECT_EQ(device.state->adamw_calls, 0);
  EXPECT_EQ(model->config.backend.selected, "webgpu");
  const LsttnSharedRound adapted = *parse_shared_round(*r2);
  ASSERT_EQ(adapted.shared.segments.size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(adapted.shared.segments[i].parameters, round.shared.segments[i].parameters);
    EXPECT_EQ(adapted.shared.segments[i].first_moment, round.shared.segments[i].first_moment);
  }
  EXPECT_EQ(model->trainable_state->shared_steps, round.shared.steps);  // frozen: not counted
  EXPECT_GT(model->trainable_state->local_steps, before.local_steps);
  EXPECT_NE(model->trainable_state->parameters, before.parameters);  // the local part trained
  std::filesystem::remove_all(dir);
}

TEST(ShardRound, PhaseOtherThanBothNeedsAnIdentityAtTheDriver) {
  PaperGraphTransformerConfig c;
  c.lookback = 3;
  c.hidden_size = 4;
  c.attention_heads = 2;
  c.graph_order = 1;
  c.experts = 2;
  c.periodicity = 4;
  c.epochs = 1;
  c.backend = {"cpu", "cpu", {"cpu"}};
  auto model = PaperGraphTransformerForecaster::create(c);
  ShardRunInputs inputs;
  inputs.phase = LsttnShardPhase::Supervised;
  EXPECT_EQ(model->fit(round_frame(3), std::nullopt, nullptr, &inputs).error().message(),
            "invalid graph temporal frame: shared LSTTN shard training requires an explicit backbone/shard identity");
  EXPECT_FALSE(model->is_fitted());
  // Pretraining trains nothing on the per-origin profiles.
  inputs.identity = LsttnShardIdentity{"b", "e", "u", "r", "c", "p", 0};
  inputs.phase = LsttnShardPhase::Pretrain;
  ASSERT_TRUE(model->fit(round_frame(3), std::nullopt, nullptr, &inputs).has_value());
  // Built apart from the model, so the comparison rests on initialize giving equal parameters for
  // equal arguments; a training step in fit would make the two differ.
  const auto fresh = TrainableGraphTransformerState::initialize(3, 4, 2, 4, 12, 3, 2, 2, 1);
  EXPECT_EQ(model->trainable_state->parameters, fresh.parameters);
  EXPECT_EQ(model->trainable_state->steps, 0u);
}

}  // namespace
}  // namespace venlora::geo_st
