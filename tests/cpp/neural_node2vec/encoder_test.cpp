// Training paths, the finite-result rule and the artifact checks.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "fake_device.hpp"
#include "neural/node2vec/artifact_json.hpp"
#include "neural/node2vec/encoder.hpp"
#include "support/parallel.hpp"

namespace venlora::neural::node2vec {
namespace {

// A directed cycle walked two nodes at a time with window 1: every walk gives
// exactly two pairs, so P = 2 x node_count x walks_per_node.
struct CycleJob {
  std::uint64_t nodes;
  std::vector<Edge> edges;
  Node2VecConfig config;

  CycleJob(std::uint64_t n, std::uint64_t walks_per_node, std::uint64_t negatives, std::uint64_t epochs) : nodes(n) {
    for (std::uint64_t v = 0; v < n; ++v) edges.emplace_back(v, (v + 1) % n);
    // Two nodes per walk give one neighbouring pair, counted in both directions, which is where
    // the factor 2 comes from.
    config.walk_length = 2;
    config.window_size = 1;
    config.walks_per_node = walks_per_node;
    config.negative_samples = negatives;
    config.epochs = epochs;
  }
};

TEST(Node2VecTraining, WorkBelowTheThresholdStaysOnTheCpu) {
  testing::FakeDevice device;
  struct Case {
    CycleJob job;
    bool on_device;
  };
  // P (K + 1) epochs = 16380 and 16384: pairs come in mirrored couples, so
  // the work is always even and 16380 is the largest such job below 16384.
  const Case cases[] = {{CycleJob(63, 65, 1, 1), false}, {CycleJob(64, 64, 1, 1), true}};
  // The 63-node job has 2 x 63 x 65 = 8190 pairs, doubled by one negative each to 16380. The
  // 64-node job has 2 x 64 x 64 = 8192 pairs and reaches 16384 exactly.
  for (const auto& c : cases) {
    // Both cases share the fake device, so its counter has to start again from zero.
    device.state->scalar_graph_train_calls = 0;
    auto e = Node2VecEncoder::initialize(c.job.config, "webgpu").value();
    // The device is selected in both cases; the small job goes to the CPU during training, not
    // through a different selection here.
    ASSERT_EQ(e.backend.selected, "webgpu");
    auto rows = e.train(c.job.nodes, c.job.edges, std::nullopt);
    ASSERT_TRUE(rows.has_value()) << rows.error().message();
    EXPECT_EQ(device.state->scalar_graph_train_calls > 0, c.on_device);
    EXPECT_EQ(e.loss_curve.size(), 1u);
  }
}

TEST(Node2VecTraining, BatchLossStartsAtAQuarter) {
  // One batch of 128 examples per epoch; the context rows start at zero, so
  // every example's squared error is (0.5 - label)^2 before the first step.
  testing::FakeDevice device;
  // 2 x 32 pairs with one negative each make 128 examples per epoch, and 128 epochs bring the work
  // to 16384. The threshold thus counts all epochs together, while each epoch is one device call.
  CycleJob job(32, 1, 1, 128);
  auto e = Node2VecEncoder::initialize(job.config, "webgpu").value();
  ASSERT_TRUE(e.train(job.nodes, job.edges, std::nullopt).has_value());
  EXPECT_EQ(device.state->scalar_graph_train_calls, 128);
  ASSERT_EQ(e.loss_curve.size(), 128u);
  // A zero context row gives a score of 0 and a sigmoid of 0.5, so labels 0 and 1 both cost 0.25,
  // which a float holds exactly.
  EXPECT_EQ(e.loss_curve[0], 0.25f);
  EXPECT_LT(e.loss_curve.back(), 0.25f);
  for (const auto& row : e.embeddings) {
    // The sum of squares must be 1: rows come out scaled to unit length under the default config.
    float ss = 0.0f;
    for (float x : row) ss += x * x;
    EXPECT_NEAR(ss, 1.0f, 1e-5);
  }
}

TEST(Node2VecTraining, FailingStepLeavesTheEncoderUnchanged) {
  testing::FakeDevice device;
  CycleJob job(64, 64, 1, 1);
  auto e = Node2VecEncoder::initialize(job.config, "webgpu").value();
  ASSERT_TRUE(e.train(job.nodes, job.edges, std::nullopt).has_value());
  const auto before = e.to_artifact();
  // Kept separately because the artifact does not carry the context rows, so comparing artifacts
  // alone would miss a change to them.
  const auto context = e.context_embeddings;
  // The first training succeeded, so the encoder now holds real results that a half-finished
  // second run could overwrite.
  device.state->fail = true;
  auto failed = e.train(job.nodes, job.edges, std::nullopt);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "invalid argument: fake device lost");
  EXPECT_EQ(e.to_artifact(), before);
  EXPECT_EQ(e.context_embeddings, context);
}

TEST(Node2VecTraining, InfiniteRatesAreRefusedAfterTraining) {
  CycleJob job(20, 4, 2, 2);
  const float inf = std::numeric_limits<float>::infinity();
  // The unary plus turns each lambda into a plain function pointer. Without it the three would
  // have different types and the list could not be looped over.
  for (auto set : {+[](Node2VecConfig& c, float v) { c.learning_rate = v; },
                   +[](Node2VecConfig& c, float v) { c.min_learning_rate = v; },
                   +[](Node2VecConfig& c, float v) { c.l2_regularization = v; }}) {
    Node2VecConfig c = job.config;
    set(c, inf);
    // initialize accepts the infinite rate, so the refusal comes from the finite check on the
    // training result.
    auto e = Node2VecEncoder::initialize(c, "cpu").value();
    auto r = e.train(job.nodes, job.edges, std::nullopt);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "invalid argument: training diverged: the embeddings or the loss are not finite");
    // Results are stored after that check has passed; a diverged first run leaves the encoder as
    // unfitted as before.
    EXPECT_FALSE(e.is_fitted());
    EXPECT_TRUE(e.embeddings.empty());
  }
}

TEST(Node2VecTraining, SameOnOneAndEightThreads) {
  std::vector<Edge> edges;
  for (std::uint64_t v = 0; v < 200; ++v) {
    edges.emplace_back(v, (v * 7 + 3) % 200);
    edges.emplace_back(v, (v * 13 + 1) % 200);
  }
  Node2VecConfig c;
  c.q = 0.5f;
  auto fit = [&](std::size_t threads) {
    // Training runs inside the pool, so its parallel parts use that pool's thread count. The
    // artifacts are compared whole, so embeddings and losses must match exactly, not
    // approximately.
    return parallel::Pool(threads).run([&] {
      auto e = Node2VecEncoder::initialize(c, "cpu").value();
      EXPECT_TRUE(e.train(200, edges, std::nullopt).has_value());
      return e.to_artifact();
    });
  };
  EXPECT_EQ(fit(1), fit(8));
}

TEST(Node2VecArtifact, RebuildChecksInOrder) {
  // A valid artifact of two rows, 16 wide to match the default dim, made by filling the fields
  // directly instead of training.
  auto base = [] {
    auto e = Node2VecEncoder::initialize(Node2VecConfig{}, "cpu").value();
    e.embeddings = Rows(2, std::vector<float>(16, 0.5f));
    e.loss_curve = {1.0f};
    return e.to_artifact();
  };
  // Most edits break a later rule too, so the message shows which check runs first: type, version,
  // config, output_dim, node_count, row width. Setting dim to 0 and output_dim to 3, for example,
  // must report dim.
  struct Case {
    void (*edit)(Node2VecEncoderArtifact&);
    std::string text;
  };
  const Case cases[] = {
      {[](auto& a) { a.artifact_type = "venlora.neural.graphsage_encoder"; a.artifact_version = 2; },
       "unexpected node2vec artifact type: venlora.neural.graphsage_encoder"},
      {[](auto& a) { a.artifact_version = 2; a.config.dim = 0; }, "unsupported node2vec artifact version: 2"},
      {[](auto& a) { a.config.dim = 0; a.output_dim = 3; }, "dim must be positive"},
      {[](auto& a) { a.output_dim = 8; a.node_count = 5; }, "node2vec artifact output_dim must match config.dim"},
      {[](auto& a) { a.node_count = 5; a.embeddings[1].pop_back(); },
       "node2vec artifact node_count must match embeddings length"},
      {[](auto& a) { a.embeddings[1].pop_back(); }, "node2vec artifact embedding row width mismatch"},
  };
  for (const auto& c : cases) {
    auto a = base();
    c.edit(a);
    auto e = Node2VecEncoder::from_artifact(std::move(a));
    ASSERT_FALSE(e.has_value());
    EXPECT_EQ(e.error().message(), "invalid argument: " + c.text);
  }
  auto a = base();
  // The backend is optional in an artifact; without it the encoder falls back to the CPU selection
  // for this operation.
  a.backend.reset();
  auto e = Node2VecEncoder::from_artifact(std::move(a)).value();
  EXPECT_EQ(e.backend, accelerator::select_backend_for_operation(
                           "cpu", accelerator::AcceleratorOperation::ScalarGraphTraining).value());
  EXPECT_TRUE(e.context_embeddings.empty());
}

TEST(Node2VecArtifact, TextRoundTripAndShortArrayForm) {
  CycleJob job(12, 3, 2, 2);
  // Too large for a double to hold exactly, so writing or reading the seed through floating point
  // would change it and break the round trip.
  job.config.seed = 18446744073709551557ull;
  auto e = Node2VecEncoder::initialize(job.config, "cpu").value();
  ASSERT_TRUE(e.train(job.nodes, job.edges, std::nullopt).has_value());
  const auto artifact = e.to_artifact();
  const std::string text = write_node2vec_artifact(artifact);
  EXPECT_EQ(parse_node2vec_artifact(text).value(), artifact);

  // The integer 1 must be accepted for a float field, and the unknown key "Dim" must be ignored
  // instead of overriding "dim", so names are case-sensitive.
  const std::string config = R"({"dim": 2, "walk_length": 3, "walks_per_node": 1, "window_size": 1, "epochs": 1,
      "learning_rate": 1, "min_learning_rate": 0, "negative_samples": 1, "p": 1, "q": 1,
      "seed": 11723646991005258292, "l2_regularization": 0, "normalize": false, "Dim": "skipped"})";
  // In array form the fields go by position: type, version, node_count, output_dim, config,
  // embeddings, loss_curve, backend. Leaving off the last is allowed because it is optional.
  auto seven = parse_node2vec_artifact(R"(["venlora.neural.node2vec_encoder", 1, 1, 2, )" + config +
                                       R"(, [[0.5, -1]], [0.25]])")
                   .value();
  EXPECT_FALSE(seven.backend.has_value());
  EXPECT_EQ(seven.config.seed, 11723646991005258292ull);
  EXPECT_EQ(seven.config.learning_rate, 1.0f);
  // A missing backend is left out of the written text, not written as null.
  EXPECT_EQ(write_node2vec_artifact(seven).find("backend"), std::string::npos);
  // Six elements also lack the loss curve, which is required, so this is an error that names the
  // length found and the full count of 8.
  auto six = parse_node2vec_artifact(R"(["venlora.neural.node2vec_encoder", 1, 1, 2, )" + config + R"(, [[0.5, -1]]])");
  ASSERT_FALSE(six.has_value());
  EXPECT_NE(six.error().message().find("invalid length 6, expected struct Node2VecEncoderArtifact with 8 elements"),
            std::string::npos)
      << six.error().message();
}

}  // namespace
}  // namespace venlora::neural::node2vec
