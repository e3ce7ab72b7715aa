/*
 * Checks the booster's configuration: its defaults, its validation, its backend request and its
 * JSON form. Validation cases start from the defaults, apply an edit and read the first message
 * through first_violation, so they pin the order of the checks as well as their wording. The
 * backend test takes a configuration through booster_operations and resolve_backend, with a
 * FakeDevice present only for the last step. The JSON tests compare compact text, so key order,
 * number format and the treatment of non-finite values count.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "available_list.hpp"
#include "fake_device.hpp"
#include "numbers.hpp"
#include "core/booster/config.hpp"
#include "core/booster/model.hpp"
#include "support/json/write.hpp"

using namespace venlora::core;
namespace va = venlora::accelerator;

namespace {

using venlora::testing::kNaN;
using venlora::testing::kInf;

// A graph without edges. CSR row pointers need one entry more than there are nodes, so two nodes
// give {0, 0, 0}.
CsrGraph empty_graph(std::uint64_t nodes) { return CsrGraph{nodes, std::vector<std::uint64_t>(nodes + 1, 0), {}, {}}; }

// The message of the first violated check on a 10-row, 3-dense, 1-sparse data set.
std::string first_violation(const BoosterConfig& c) {
  // Ten rows fix the node count a graph must have. The three dense columns set the length of
  // monotonic_constraints, while interaction groups also count the sparse column, which makes 0 to
  // 3 valid and 4 out of range.
  auto r = check_booster_config(c, 10, 3, 1);
  return r ? std::string("ok") : std::get<InvalidInput>(r.error().value).message;
}

}  // namespace

TEST(BoosterConfig, DefaultsMatchTheDocumentedTable) {
  auto c = BoosterConfig::defaults();
  EXPECT_EQ(c.n_estimators, 100u);
  EXPECT_EQ(c.learning_rate, 0.05);
  EXPECT_EQ(c.tree.max_depth, 4u);
  EXPECT_EQ(c.tree.min_samples_leaf, 20u);
  EXPECT_EQ(c.tree.min_gain, 1e-8);
  ASSERT_EQ(c.tree.splitters.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<AutoSplitter>(c.tree.splitters[0].value));
  EXPECT_EQ(c.tree.leaf_predictor, LeafPredictorKind::Constant);
  EXPECT_EQ(c.tree.linear_lambda_l2, 1.0);
  EXPECT_EQ(c.tree.constant_lambda_l2, 0.0);
  EXPECT_FALSE(c.tree.fuzzy);
  EXPECT_EQ(c.tree.fuzzy_bandwidth, 0.0);
  EXPECT_EQ(c.tree.fuzzy_kernel, FuzzyKernel::Linear);
  EXPECT_TRUE(std::holds_alternative<L2Loss>(c.loss.value));
  EXPECT_TRUE(c.monotonic_constraints.empty() && c.interaction_constraints.empty() && c.tree.linear_leaf_features.empty());
  EXPECT_FALSE(c.graph_split_regularization || c.graph_leaf_smoothing);
}

TEST(BoosterConfig, LearningRateCheck) {
  auto c = BoosterConfig::defaults();
  // Zero and negative rates pass here, unlike in classifier_fit, which refuses 0.0; this check
  // rules out only values that are not finite.
  for (double ok : {0.0, -1.0, 0.3}) {
    c.learning_rate = ok;
    EXPECT_TRUE(check_learning_rate(c));
  }
  for (double bad : {kNaN, kInf, -kInf}) {
    c.learning_rate = bad;
    EXPECT_EQ(check_learning_rate(c).error().message(), "invalid input: learning_rate must be finite");
  }
}

TEST(BoosterConfig, EveryCheckFiresWithItsMessage) {
  struct Case {
    const char* what;
    std::function<void(BoosterConfig&)> edit;
    std::string expected;
  };
  // Table entries capture this lambda by reference, so it has to be declared ahead of the table
  // and outlive the loop. Linear leaves pass with the default L2 loss, so a case that applies them
  // needs another setting to provoke an error.
  auto linear = [](BoosterConfig& c) { c.tree.leaf_predictor = LeafPredictorKind::Linear; };
  // The group {3, 1, 9} is both unsorted and out of range, and the range message shows that a
  // group's indices are checked before its order. {1, 0} followed by an empty group shows that one
  // group is finished before the next. Negative zero is refused as a huber delta, which must be
  // above 0, but passes as a smoothing lambda, which may equal 0.
  const std::vector<Case> cases = {
      {"L2 has no loss checks", [&](BoosterConfig& c) { linear(c); }, "ok"},
      {"C2", [&](BoosterConfig& c) { c.loss = {L1Loss{}}; linear(c); }, "l1 loss currently requires constant leaves"},
      {"C3 zero", [](BoosterConfig& c) { c.loss = {HuberLossConfig{0.0}}; }, "huber delta must be positive and finite"},
      {"C3 -0", [](BoosterConfig& c) { c.loss = {HuberLossConfig{-0.0}}; }, "huber delta must be positive and finite"},
      {"C3 nan", [](BoosterConfig& c) { c.loss = {HuberLossConfig{kNaN}}; }, "huber delta must be positive and finite"},
      {"C3 subnormal passes", [](BoosterConfig& c) { c.loss = {HuberLossConfig{4.9e-324}}; }, "ok"},
      {"C4", [&](BoosterConfig& c) { c.loss = {HuberLossConfig{1.0}}; linear(c); },
       "huber loss currently requires constant leaves"},
      {"C5 within tolerance", [](BoosterConfig& c) { c.loss = {LogL2LossConfig{1.0 + 1e-13}}; }, "ok"},
      {"C5", [](BoosterConfig& c) { c.loss = {LogL2LossConfig{1.1}}; }, "log_l2 currently supports offset=1.0"},
      {"C5 before C6", [&](BoosterConfig& c) { c.loss = {LogL2LossConfig{2.0}}; linear(c); },
       "log_l2 currently supports offset=1.0"},
      {"C6", [&](BoosterConfig& c) { c.loss = {LogL2LossConfig{1.0}}; linear(c); },
       "log_l2 loss currently requires constant leaves"},
      {"C7", [](BoosterConfig& c) { c.loss = {QuantileLossConfig{1.0}}; }, "quantile alpha must be finite and in (0, 1)"},
      {"C8", [&](BoosterConfig& c) { c.loss = {QuantileLossConfig{0.5}}; linear(c); },
       "quantile loss currently requires constant leaves"},
      {"C9 before C10", [](BoosterConfig& c) { c.monotonic_constraints = {1, 2}; },
       "monotonic_constraints has length 2, but X has 3 features"},
      {"C10", [](BoosterConfig& c) { c.monotonic_constraints = {1, 2, 0}; },
       "monotonic_constraints values must be -1, 0, or 1"},
      {"C11", [&](BoosterConfig& c) { c.monotonic_constraints = {1, -1, 0}; linear(c); },
       "monotonic constraints currently require constant leaves"},
      {"C12", [](BoosterConfig& c) { c.monotonic_constraints = {1, -1, 0}; c.tree.fuzzy = true; },
       "monotonic constraints currently require hard routing"},
      {"C13", [](BoosterConfig& c) {
         // Three values within -1 to 1 pass the length and value checks, so the splitter check is
         // reached. One periodic splitter beside an axis splitter is enough for a refusal.
         c.monotonic_constraints = {1, -1, 0};
         c.tree.splitters = {SplitterKind{AxisSplitter{}}, SplitterKind{PeriodicSplitter{24.0}}};
       },
       "monotonic constraints currently support only axis splitters"},
      {"C13 auto passes", [](BoosterConfig& c) { c.monotonic_constraints = {1, -1, 0}; }, "ok"},
      {"C14", [](BoosterConfig& c) { c.interaction_constraints = {{0, 1}, {}}; },
       "interaction constraint groups must not be empty"},
      {"C15", [](BoosterConfig& c) { c.interaction_constraints = {{0, 4}}; },
       "interaction constraint feature index out of range"},
      {"C15 before C16 in one group", [](BoosterConfig& c) { c.interaction_constraints = {{3, 1, 9}}; },
       "interaction constraint feature index out of range"},
      {"C16 unsorted", [](BoosterConfig& c) { c.interaction_constraints = {{1, 0}}; },
       "interaction constraint groups must be sorted and deduplicated"},
      {"C16 repeat", [](BoosterConfig& c) { c.interaction_constraints = {{0, 0}}; },
       "interaction constraint groups must be sorted and deduplicated"},
      {"C16 group before a later C14", [](BoosterConfig& c) { c.interaction_constraints = {{1, 0}, {}}; },
       "interaction constraint groups must be sorted and deduplicated"},
      {"sparse column counts", [](BoosterConfig& c) { c.interaction_constraints = {{0, 3}}; }, "ok"},
      {"C17 node count", [](BoosterConfig& c) { c.graph_split_regularization = GraphSplitRegularization{empty_graph(9), 1.0}; },
       "graph split regularization node_count 9 must match training row count 10"},
      {"C17 lambda", [](BoosterConfig& c) { c.graph_split_regularization = GraphSplitRegularization{empty_graph(10), -1.0}; },
       "graph split regularization lambda must be finite and non-negative"},
      {"C18 node count", [](BoosterConfig& c) { c.graph_leaf_smoothing = GraphLeafSmoothing{empty_graph(11), 1.0, 1}; },
       "graph leaf smoothing node_count 11 must match training row count 10"},
      {"C18 lambda", [](BoosterConfig& c) { c.graph_leaf_smoothing = GraphLeafSmoothing{empty_graph(10), kNaN, 1}; },
       "graph leaf smoothing lambda must be finite and non-negative"},
      {"C18 -0 passes", [](BoosterConfig& c) { c.graph_leaf_smoothing = GraphLeafSmoothing{empty_graph(10), -0.0, 1}; }, "ok"},
      {"C19 before C20", [&](BoosterConfig& c) {
         // A matching node count and a lambda of 0 pass the graph's own checks. That leaves the
         // linear leaves and the fuzzy routing as two violations, of which the leaves are
         // reported.
         c.graph_leaf_smoothing = GraphLeafSmoothing{empty_graph(10), 0.0, 1};
         linear(c);
         c.tree.fuzzy = true;
       },
       "graph_leaf_smoothing requires constant leaves"},
      {"C20", [](BoosterConfig& c) {
         c.graph_leaf_smoothing = GraphLeafSmoothing{empty_graph(10), 0.0, 1};
         c.tree.fuzzy = true;
       },
       "graph_leaf_smoothing requires hard routing"},
      {"loss checks before constraints", [](BoosterConfig& c) {
         // {9} breaks both the length and the value rule for three features, yet the quantile
         // message is expected because loss checks run first. NaN lies in no interval, so it is
         // refused like 1.0.
         c.loss = {QuantileLossConfig{kNaN}};
         c.monotonic_constraints = {9};
       },
       "quantile alpha must be finite and in (0, 1)"},
  };
  for (const auto& tc : cases) {
    auto c = BoosterConfig::defaults();
    tc.edit(c);
    EXPECT_EQ(first_violation(c), tc.expected) << tc.what;
  }
}

TEST(BoosterConfig, ResolveBackendAsksForTheFitsOperations) {
  auto c = BoosterConfig::defaults();
  // Dense is requested even for a default configuration, and leaf smoothing appends CsrDiffusion
  // after it. The vectors are compared element by element, so the order counts.
  EXPECT_EQ(booster_operations(c), std::vector<va::AcceleratorOperation>{va::AcceleratorOperation::Dense});
  c.graph_leaf_smoothing = GraphLeafSmoothing{empty_graph(2), 1.0, 1};
  EXPECT_EQ(booster_operations(c), (std::vector<va::AcceleratorOperation>{va::AcceleratorOperation::Dense,
                                                                          va::AcceleratorOperation::CsrDiffusion}));
  // The name is accepted in capitals and reported in lower case. The resolved value carries the
  // configuration along, graph included.
  auto resolved = c.resolve_backend(std::string_view("CPU"));
  ASSERT_TRUE(resolved);
  EXPECT_EQ(resolved->backend.selected, "cpu");
  EXPECT_EQ(resolved->config.graph_leaf_smoothing->graph.node_count, 2u);
  auto bad = c.resolve_backend(std::string_view("cuda"));
  EXPECT_EQ(bad.error().message(), "invalid input: " + venlora::testing::unavailable_message("cuda"));
  {
    // The fake device lives only inside this block, so the cuda check above runs without it. With
    // no backend named, webgpu is expected while it exists.
    venlora::testing::FakeDevice fake;
    EXPECT_EQ(c.resolve_backend(std::nullopt)->backend.selected, "webgpu");
  }
}

TEST(ConfigJson, DefaultConfigurationValue) {
  // Keys come out in alphabetical order, with the tree settings on the same level as the rest.
  // Floating-point values keep a decimal point or an exponent, as in 1.0 and 1e-8, while counts
  // such as 20 do not. An unset graph option is written as null, not left out.
  auto text = venlora::json::write_compact(BoosterConfig::defaults().to_json_value());
  EXPECT_EQ(text,
            "{\"constant_lambda_l2\":0.0,\"fuzzy\":false,\"fuzzy_bandwidth\":0.0,\"fuzzy_kernel\":\"Linear\","
            "\"graph_leaf_smoothing\":null,\"graph_split_regularization\":null,\"interaction_constraints\":[],"
            "\"leaf_predictor\":\"Constant\",\"learning_rate\":0.05,\"linear_lambda_l2\":1.0,\"linear_leaf_features\":[],"
            "\"loss\":\"L2\",\"max_depth\":4,\"min_gain\":1e-8,\"min_samples_leaf\":20,\"monotonic_constraints\":[],"
            "\"n_estimators\":100,\"splitters\":[\"Auto\"]}");
}

TEST(ConfigJson, ValuesOfTheEnumerationsAndSettings) {
  using venlora::json::write_compact;
  auto c = BoosterConfig::defaults();
  // JSON has no infinity or NaN, so both become null and the text no longer tells which it was.
  // Writing does not validate, which is why a rate that check_learning_rate refuses gets this far.
  c.learning_rate = kInf;
  c.monotonic_constraints = {1, -1, 0};
  c.loss = {QuantileLossConfig{0.9}};
  // Alternatives without parameters are written as a plain string, those with parameters as an
  // object whose single key is the name.
  c.tree.splitters = {SplitterKind{AutoSplitter{}}, SplitterKind{PeriodicSplitter{7.0}},
                 SplitterKind{AxisHistogramSplitter{64}}};
  c.interaction_constraints = {{0, 2}, {1}};
  // Row pointers {0, 1, 1} give node 0 one edge, to node 1, and node 1 none. The NaN weight is
  // written as null in its place, so the weights array stays as long as indices.
  c.graph_leaf_smoothing = GraphLeafSmoothing{CsrGraph{2, {0, 1, 1}, {1}, {kNaN}}, 0.5, 3};
  auto v = c.to_json_value();
  EXPECT_TRUE(v.find("learning_rate")->is_null());
  EXPECT_EQ(write_compact(*v.find("monotonic_constraints")), "[1,-1,0]");
  EXPECT_EQ(write_compact(*v.find("loss")), "{\"Quantile\":{\"alpha\":0.9}}");
  EXPECT_EQ(write_compact(*v.find("splitters")),
            "[\"Auto\",{\"Periodic\":{\"period\":7.0}},{\"AxisHistogram\":{\"bins\":64}}]");
  EXPECT_EQ(write_compact(*v.find("interaction_constraints")), "[[0,2],[1]]");
  EXPECT_EQ(write_compact(*v.find("graph_leaf_smoothing")),
            "{\"graph\":{\"indices\":[1],\"indptr\":[0,1,1],\"node_count\":2,\"weights\":[null]},\"iterations\":3,"
            "\"lambda\":0.5}");
  EXPECT_EQ(write_compact(loss_json_value({HuberLossConfig{kInf}})), "{\"Huber\":{\"delta\":null}}");
  EXPECT_EQ(write_compact(loss_json_value({LogL2LossConfig{1.0}})), "{\"LogL2\":{\"offset\":1.0}}");
  EXPECT_EQ(write_compact(loss_json_value({L1Loss{}})), "\"L1\"");
  EXPECT_EQ(write_compact(splitter_json_value({PeriodicSplitter{kInf}})), "{\"Periodic\":{\"period\":null}}");
  EXPECT_EQ(write_compact(splitter_json_value({SparseSetSplitter{}})), "\"SparseSet\"");
  EXPECT_EQ(write_compact(fuzzy_kernel_json_value(FuzzyKernel::Epanechnikov)), "\"Epanechnikov\"");
  EXPECT_EQ(write_compact(scaler_json_value(2.5, kNaN)), "{\"mean\":2.5,\"scale\":null}");
}

TEST(ConfigJson, ModelMetadataValue) {
  using venlora::json::write_compact;
  auto meta = default_model_metadata();
  // An absent description drops its key altogether, unlike the graph options of the configuration,
  // which appear as null. Once set, it sorts ahead of library_name.
  EXPECT_EQ(write_compact(model_metadata_json_value(meta)),
            "{\"library_name\":\"venlora-core\",\"library_version\":\"0.3.11\"}");
  meta.description = "demo";
  EXPECT_EQ(write_compact(model_metadata_json_value(meta)),
            "{\"description\":\"demo\",\"library_name\":\"venlora-core\",\"library_version\":\"0.3.11\"}");
}
