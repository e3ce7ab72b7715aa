// The pair-scoring head (CPU and offload paths, its checks), the predictors'
// commit-on-success fits and the artifact readers' messages.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "fake_device.hpp"
#include "neural/standalone/link_artifacts_json.hpp"
#include "neural/standalone/link_predictor.hpp"
#include "neural/standalone/pair_scores.hpp"
#include "result_text.hpp"
#include "support/parallel.hpp"

namespace venlora::neural::standalone {
namespace {

using venlora::testing::text;

accelerator::BackendSelection cpu() { return accelerator::cpu_backend_selection(); }

// n rows of width d with small distinct values.
Rows table(std::size_t n, std::size_t d) {
  // Values are multiples of 1/16 from -0.25 to 0.375, so float holds them exactly. Row 1, column 2
  // gives 13 % 11 = 2, hence 2 * 0.0625 - 0.25 = -0.125. Rows i and i + 11 are equal, because 7 *
  // 11 is divisible by 11.
  Rows rows(n, std::vector<float>(d));
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t k = 0; k < d; ++k) rows[i][k] = static_cast<float>((i * 7 + k * 3) % 11) * 0.0625f - 0.25f;
  return rows;
}

// Both ids are reduced modulo n, so they are in range for a table of n rows; n must not be zero.
// With n = 40, p = 3 gives the pair (3, 16). The list repeats after n entries.
std::vector<NodePair> pairs_of(std::size_t count, std::size_t n) {
  std::vector<NodePair> pairs;
  for (std::size_t p = 0; p < count; ++p) pairs.emplace_back(p % n, (p * 5 + 1) % n);
  return pairs;
}

// The formula written out: f64 products summed in index order.
double reference(const Rows& e, NodePair p) {
  // Both factors are widened to double before they are multiplied, and the sum then goes through
  // the logistic function. A sum of 0 gives 0.5.
  double x = 0.0;
  for (std::size_t k = 0; k < e[p.first].size(); ++k)
    x += static_cast<double>(e[p.first][k]) * static_cast<double>(e[p.second][k]);
  return 1.0 / (1.0 + std::exp(-x));
}

TEST(PairScores, MatchTheFormulaAndKeepPairOrder) {
  const Rows e = table(40, 5);
  const auto pairs = pairs_of(9000, 40);  // enough for several tasks of the CPU loop
  auto got = score_link_pairs(e, pairs, cpu());
  ASSERT_TRUE(got);
  // The sizes must agree before the loop below indexes both vectors with the same p.
  ASSERT_EQ(got->size(), pairs.size());
  // The comparison is exact, with no tolerance. The score at p must belong to pairs[p], so a task
  // that writes its block at the wrong offset shows up here.
  for (std::size_t p = 0; p < pairs.size(); ++p) EXPECT_EQ((*got)[p], reference(e, pairs[p])) << p;
  // Orthogonal rows, and a row with itself.
  const Rows o = {{1.0f, 0.0f}, {0.0f, 2.0f}};
  // The dot product of rows 0 and 1 is 1 * 0 + 0 * 2 = 0, which gives 0.5. Row 1 with itself gives
  // 4, or about 0.982.
  auto s = score_link_pairs(o, std::vector<NodePair>{{0, 1}, {1, 1}}, cpu());
  ASSERT_TRUE(s);
  EXPECT_EQ((*s)[0], 0.5);
  EXPECT_EQ((*s)[1], 1.0 / (1.0 + std::exp(-4.0)));
}

TEST(PairScores, ChecksInOrder) {
  const std::vector<NodePair> none;
  const std::vector<NodePair> one = {{0, 1}};
  struct Case {
    Rows rows;
    std::vector<NodePair> pairs;
    std::string message;
  };
  // Embeddings are judged before pairs: with no rows at all the "empty" message wins, whether
  // there are no pairs or one whose ids are out of range. The last two cases use id 2 with two
  // rows, the first id past the end, once as the target and once as the source.
  const Case cases[] = {
      {{}, none, "invalid argument: pair scoring embeddings cannot be empty"},
      {{}, one, "invalid argument: pair scoring embeddings cannot be empty"},
      {{{}, {}}, one, "invalid argument: pair scoring embeddings must have nonzero width"},
      {{{1.0f}, {1.0f, 2.0f}}, one, "invalid argument: pair scoring embeddings must be finite and rectangular"},
      {{{1.0f}, {NAN}}, one, "invalid argument: pair scoring embeddings must be finite and rectangular"},
      {{{1.0f}, {2.0f}}, {{0, 2}}, "invalid argument: source or target node id exceeds node count"},
      {{{1.0f}, {2.0f}}, {{2, 0}}, "invalid argument: source or target node id exceeds node count"},
  };
  for (const auto& c : cases) {
    auto got = score_link_pairs(c.rows, c.pairs, cpu());
    ASSERT_FALSE(got) << c.message;
    EXPECT_EQ(text(got.error()), c.message);
  }
  // Having no pairs is not an error once the embeddings pass their checks; the result is an empty
  // list.
  auto empty = score_link_pairs({{1.0f}}, none, cpu());
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

// The fake "webgpu" device runs the CPU kernel and counts its calls.
TEST(PairScores, OffloadFromSixteenThousandThreeHundredEightyFour) {
  venlora::testing::FakeDevice fake;
  // The width of 16 puts the threshold at a whole number of pairs: 1023 * 16 = 16368 stays on the
  // CPU, while 1024 * 16 = 16384 goes to the device.
  const Rows e = table(64, 16);
  for (std::size_t count : {1000u, 1023u, 1024u, 2000u}) {
    // The counter runs on through the whole test, so each step compares the difference from its
    // own starting value.
    const int before = fake.state->pair_calls;
    auto got = score_link_pairs(e, pairs_of(count, 64), fake.selection());
    ASSERT_TRUE(got) << text(got.error());
    EXPECT_EQ(fake.state->pair_calls - before, count >= 1024 ? 1 : 0) << count;
    auto want = score_link_pairs(e, pairs_of(count, 64), cpu());
    EXPECT_EQ(*got, *want);
  }
  // A "cpu" selection never offloads, however large the work.
  const int before = fake.state->pair_calls;
  ASSERT_TRUE(score_link_pairs(e, pairs_of(4096, 64), cpu()));
  EXPECT_EQ(fake.state->pair_calls, before);
  // The accelerated path's range message is the predictors' own.
  auto bad = pairs_of(1024, 64);
  // With 64 rows, 64 is the first invalid id. The list still has 1024 pairs, so the call stays at
  // the offload size and it is the accelerated path that has to report the range error.
  bad.back().second = 64;
  auto got = score_link_pairs(e, bad, fake.selection());
  ASSERT_FALSE(got);
  EXPECT_EQ(text(got.error()), "invalid argument: source or target node id exceeds node count");
  // Other device failures pass through unchanged.
  fake.state->fail = true;
  // The failure flag is set only after the other checks, because it stays set. The 1024 pairs
  // again reach the threshold, so the call gets as far as the device, and its error comes back
  // instead of a CPU result.
  auto lost = score_link_pairs(e, pairs_of(1024, 64), fake.selection());
  ASSERT_FALSE(lost);
  EXPECT_EQ(text(lost.error()), "invalid argument: fake device lost");
}

TEST(PairScores, SameOnOneAndEightThreads) {
  const Rows e = table(500, 33);
  const auto pairs = pairs_of(50000, 500);
  // Scores the same pairs inside a pool of the given size and passes the result out through a
  // captured vector. The result is dereferenced without a check, so the input has to be valid.
  auto on = [&](std::size_t threads) {
    std::vector<double> out;
    parallel::Pool(threads).run([&] { out = *score_link_pairs(e, pairs, cpu()); });
    return out;
  };
  // Exact equality means that the way the pairs are split among threads must not change a single
  // bit of a score.
  EXPECT_EQ(on(1), on(8));
}

TEST(PairScores, BackendNamesAndHeader) {
  for (const char* name : {"cpu", "hip", "dml", "cuda", "rocm", "metal", "webgpu", "directml"})
    EXPECT_TRUE(ensure_pair_scoring_backend({"x", name, {}})) << name;
  for (const char* name : {"auto", "CPU", "", "vulkan"}) {
    // The match is exact and case-sensitive, so "CPU" is refused although "cpu" passes. "auto" is
    // refused too: a selection has to carry a concrete backend name by the time it gets here.
    auto got = ensure_pair_scoring_backend({"x", name, {}});
    ASSERT_FALSE(got) << name;
    EXPECT_EQ(text(got.error()),
              "invalid argument: backend " + std::string(name) + " does not implement link-prediction pair scoring");
  }
  // Type and version are both wrong in this call, and the type message wins, so the type is
  // compared first. The next call has the right type and gets as far as the version.
  EXPECT_EQ(text(check_artifact_header("a", 2, "b").error()), "invalid argument: unexpected artifact type: a");
  EXPECT_EQ(text(check_artifact_header("b", 2, "b").error()), "invalid argument: unsupported artifact version: 2");
  EXPECT_TRUE(check_artifact_header("b", 1, "b"));
}

// Builds an unfitted predictor with one hidden layer of 4 and 3 epochs, which keeps the fits below
// short. Creation is assumed to succeed, since the result is dereferenced unchecked.
GraphSageLinkPredictor sage(std::uint64_t input_dim) {
  GraphSageLinkPredictor p;
  p.input_dim = input_dim;
  p.config.hidden_dims = {4};
  p.config.epochs = 3;
  return *create_link_predictor(std::move(p), "cpu");
}

TEST(LinkPredictors, FailedRefitKeepsEncoderAndGraph) {
  GraphSageLinkPredictor p = sage(2);
  const Rows rows = table(6, 2);
  std::vector<Edge> edges = {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 0}};
  ASSERT_TRUE(fit_link_predictor(p, {rows, edges}));
  const std::vector<NodePair> pairs = {{0, 1}, {2, 5}};
  // The scores are copied out before the bad refit, so they can't change along with the predictor.
  const auto before = *predict_link_scores(p, rows, pairs);
  Rows poisoned = rows;
  // A single infinite feature is enough to make the refit fail.
  poisoned[3][1] = INFINITY;
  auto failed = fit_link_predictor(p, {poisoned, {{0, 1}}});
  ASSERT_FALSE(failed);
  // The failed call brought a one-edge list, so a predictor that stored its inputs before the fit
  // succeeded would now hold one edge instead of six. The scores on the next line would show a
  // change in the encoder.
  EXPECT_EQ(p.edges, edges);
  EXPECT_EQ(*predict_link_scores(p, rows, pairs), before);
}

TEST(LinkPredictors, Node2VecFailedRefitKeepsEmbeddings) {
  Node2VecLinkPredictor p;
  p.config.walks_per_node = 2;
  p.config.epochs = 1;
  p = *create_link_predictor(std::move(p), std::nullopt);
  // The inputs are the node count, the edges and optional edge weights; this first fit has no
  // weights.
  ASSERT_TRUE(fit_link_predictor(p, {4, {{0, 1}, {1, 2}, {2, 3}}, std::nullopt}));
  const auto before = *predict_link_scores(p, std::vector<NodePair>{{0, 3}});
  // Two edges come with one weight, so the refit is refused. The scores from the first fit must
  // survive it unchanged.
  auto failed = fit_link_predictor(p, {4, {{0, 1}, {1, 2}}, std::vector<double>{1.0}});
  ASSERT_FALSE(failed);
  EXPECT_EQ(text(failed.error()), "invalid argument: edge_weights length must match edge count");
  EXPECT_EQ(*predict_link_scores(p, std::vector<NodePair>{{0, 3}}), before);
}

TEST(LinkArtifacts, WrittenPrettyEveryMemberNoFinalNewline) {
  GraphSageLinkPredictor p = sage(2);
  ASSERT_TRUE(fit_link_predictor(p, {table(3, 2), {{0, 1}, {2, 0}}}));
  const std::string written = write_link_artifact(to_link_artifact(p));
  EXPECT_EQ(written.back(), '}');
  // Pins the layout byte for byte: two spaces per level, and every number of an edge on its own
  // line.
  EXPECT_NE(written.find("\"edges\": [\n    [\n      0,\n      1\n    ],\n    [\n      2,\n      0\n    ]\n  ]"),
            std::string::npos)
      << written;
  auto back = parse_link_artifact<GraphSageLinkPredictorArtifact>(written);
  ASSERT_TRUE(back);
  // Reading the text and writing it again must give the same bytes, so the encoder's numbers have
  // to be printed with enough digits to be read back unchanged.
  EXPECT_EQ(write_link_artifact(*back), written);
  Node2VecLinkPredictor n;
  n = *create_link_predictor(std::move(n), "cpu");
  // A predictor that was never fitted can be written as well. The newline and two spaces in the
  // search text pin "backend" to the top level of the object.
  const std::string unfitted = write_link_artifact(to_link_artifact(n));
  EXPECT_NE(unfitted.find("\n  \"backend\": {"), std::string::npos) << unfitted;
  EXPECT_EQ(unfitted.back(), '}');
}

// Reader messages that callers see; the texts' positions are the reader's.
TEST(LinkArtifacts, ReaderMessages) {
  const std::string encoder = write_link_artifact(to_link_artifact(sage(2)));
  // Cuts the encoder object out of the written text, to be reused in hand-made documents. 11 is
  // the length of the key with its quotes, colon and space. The cut relies on "edges" following
  // "encoder" at the top level.
  const std::string inner = encoder.substr(encoder.find("\"encoder\": ") + 11,
                                           encoder.find(",\n  \"edges\"") - encoder.find("\"encoder\": ") - 11);
  const std::string type = "\"venlora.neural.standalone_graphsage_link_predictor\"";
  struct Case {
    std::string text;
    std::string starts;
  };
  // The array form needs five elements: four give the length error, and a sixth is left over as
  // trailing characters. Among missing members the first in declaration order is named, so
  // "input_dim" comes before "edges". A version of 1.0 has the wrong type, while -1 and 4294967296
  // = 2^32 do not fit an unsigned 32-bit integer; these bad values are reported before the members
  // that are missing after them.
  const Case cases[] = {
      {"[" + type + ", 1, 2, " + inner + "]",
       "json error: invalid length 4, expected struct GraphSageLinkPredictorArtifact with 5 elements"},
      {"[" + type + ", 1, 2, " + inner + ", [], 7]", "json error: trailing characters"},
      {"{\"artifact_type\": " + type + ", \"artifact_type\": " + type + "}", "json error: duplicate field `artifact_type`"},
      {"{\"artifact_type\": " + type + ", \"artifact_version\": 1}", "json error: missing field `input_dim`"},
      {"{\"artifact_type\": " + type + ", \"artifact_version\": 1, \"input_dim\": 2, \"encoder\": " + inner + "}",
       "json error: missing field `edges`"},
      {"{\"artifact_type\": " + type + ", \"artifact_version\": 1.0}", "json error: invalid type"},
      {"{\"artifact_type\": " + type + ", \"artifact_version\": -1}", "json error: invalid value"},
      {"{\"artifact_type\": " + type + ", \"artifact_version\": 4294967296}", "json error: invalid value"},
      {"{\"artifact_type\": " + type + ", \"artifact_version\": 1, \"input_dim\": 2, \"encoder\": " + inner +
           ", \"edges\": [[0, 1, 2]]}",
       "json error: trailing characters"},
      {"\"text\"", "json error: invalid type"},
  };
  for (const auto& c : cases) {
    auto got = parse_link_artifact<GraphSageLinkPredictorArtifact>(c.text);
    ASSERT_FALSE(got) << c.starts;
    // rfind with start position 0 can match only at the beginning, so this is a prefix test. The
    // rest of the message is not compared.
    EXPECT_EQ(text(got.error()).rfind(c.starts, 0), 0u) << text(got.error());
  }
  // Unknown members are skipped whatever they hold; order does not matter.
  auto ok = parse_link_artifact<GraphSageLinkPredictorArtifact>(
      "{\"edges\": [], \"x\": {\"y\": [1, null]}, \"encoder\": " + inner + ", \"input_dim\": 2, "
      "\"artifact_version\": 1, \"artifact_type\": " + type + "}");
  ASSERT_TRUE(ok) << text(ok.error());
}

TEST(LinkArtifacts, Node2VecBackendDefaultsButNullIsRefused) {
  Node2VecLinkPredictor n;
  n = *create_link_predictor(std::move(n), "cpu");
  const std::string written = write_link_artifact(to_link_artifact(n));
  // The same cut as in the test above, except that here "backend" is the member after "encoder".
  const std::string encoder = written.substr(written.find("\"encoder\": ") + 11,
                                             written.find(",\n  \"backend\"") - written.find("\"encoder\": ") - 11);
  const std::string head = "\"artifact_type\": \"venlora.neural.standalone_node2vec_link_predictor\", "
                           "\"artifact_version\": 1, \"encoder\": " + encoder;
  auto absent = parse_link_artifact<Node2VecLinkPredictorArtifact>("{" + head + "}");
  ASSERT_TRUE(absent) << text(absent.error());
  EXPECT_EQ(absent->backend, accelerator::default_backend_selection());
  // The array form may stop before the backend, so three elements are enough here, whereas the
  // GraphSAGE reader above refuses a short array.
  auto three = parse_link_artifact<Node2VecLinkPredictorArtifact>(
      "[\"venlora.neural.standalone_node2vec_link_predictor\", 1, " + encoder + "]");
  ASSERT_TRUE(three) << text(three.error());
  // An explicit null does not count as an absent member: it fails as a JSON error instead of
  // selecting the default.
  auto null = parse_link_artifact<Node2VecLinkPredictorArtifact>("{" + head + ", \"backend\": null}");
  ASSERT_FALSE(null);
  EXPECT_TRUE(null.error().is_json());
}

TEST(LinkArtifacts, HinSageFieldIndex) {
  const char* names[] = {"artifact_type", "artifact_version", "input_dim", "node_type_count",
                         "edge_type_triples", "node_types", "encoder", "edges"};
  // The result is the position counted from 1, so "input_dim" at i = 2 gives 3. That leaves 0 free
  // to mean no match, and a different case or a trailing space is already no match.
  for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(HinSageLinkPredictorArtifact::match_field_name(names[i]), i + 1);
  for (const char* other : {"", "Edges", "edges ", "relation_count"}) EXPECT_EQ(HinSageLinkPredictorArtifact::match_field_name(other), 0u);
}

}  // namespace
}  // namespace venlora::neural::standalone
