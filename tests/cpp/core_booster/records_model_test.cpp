/*
 * Checks the JSON form of models and training configurations in memory: exact output text, round
 * trips, defaults for absent members, error messages, and the checks run before saving and before
 * predicting. Two builders, full_config and full_model, fill the optional members so that a lost
 * one changes the output. Input goes through three routes, from text, from a file and from an
 * already parsed value, and the tests expect the same model from each. Error texts differ in that
 * the value route has no line and column to report.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/booster/model_json.hpp"
#include "core/tree/node_json.hpp"
#include "support/json/record.hpp"
#include "records_test_util.hpp"

namespace venlora::core {
namespace {

using records_test::error_of;
using records_test::read_file;
using records_test::read_text;
using records_test::read_value;
using records_test::write_with;

// The tree is valid for models with more than the given number of features. The closing 5.0 of the
// branch equals the sample weights of its leaves, 2.0 + 3.0.
Tree stump(std::uint64_t feature) {
  return Tree{Node{Branch{Split{AxisSplit{feature, 0.5, true}}, Box<Node>(Node{Leaf{-1.0, 2.0, 0.5}}),
                          Box<Node>(Node{Leaf{1.0, 3.0, 0.25}}), 4.0, 5.0}}};
}

// Members are set mostly away from their defaults, because empty constraint lists and unset graph
// members are left out of the output and would then go untested. The three monotonic constraints
// fit the three features of full_model.
TrainingConfigMetadata full_config() {
  TrainingConfigMetadata t;
  t.backend = accelerator::BackendSelection{"auto", "cpu", {"cpu"}};
  BoosterConfig& c = t.config;
  c.n_estimators = 3;
  c.learning_rate = 0.1;
  c.tree.max_depth = 2;
  c.tree.min_samples_leaf = 1;
  c.tree.min_gain = 0.0;
  c.tree.splitters = {SplitterKind{AxisHistogramSplitter{64}}, SplitterKind{PeriodicSplitter{24.0}}};
  c.tree.leaf_predictor = LeafPredictorKind::Linear;
  c.tree.linear_leaf_features = {0, 2};
  c.tree.linear_lambda_l2 = 1.0;
  c.tree.constant_lambda_l2 = 0.5;
  c.tree.fuzzy = true;
  c.tree.fuzzy_bandwidth = 0.25;
  c.tree.fuzzy_kernel = FuzzyKernel::Tricube;
  c.loss = LossConfig{QuantileLossConfig{0.9}};
  c.monotonic_constraints = {1, 0, -1};
  // The empty second group must survive as [] and not be dropped.
  c.interaction_constraints = {{0, 1}, {}};
  // Row i of the graph owns the indices from indptr[i] up to indptr[i + 1]. Here node 0 owns
  // indices[0], which is node 1, and node 1 owns indices[1], which is node 0. The smoothing graph
  // below is the smallest edge case: one node, no edges, and indptr {0, 0}.
  c.graph_split_regularization = GraphSplitRegularization{CsrGraph{2, {0, 1, 2}, {1, 0}, {1.0, 1.0}}, 0.5};
  c.graph_leaf_smoothing = GraphLeafSmoothing{CsrGraph{1, {0, 0}, {}, {}}, 2.0, 3};
  return t;
}

// stump(2) uses the highest index that feature_count 3 allows, which SaveAndLoadChecks relies on
// when it lowers the count to 2.
Model full_model() {
  Model m;
  m.metadata = ModelMetadata{"venlora-core", "0.3.11", std::string("test model")};
  m.init_prediction = 2.5;
  m.learning_rate = 0.1;
  m.feature_count = 3;
  m.feature_schema = FeatureSchema{{"a", "b", "c"}, {{NumericKind{}}, {PeriodicKind{24}}, {NumericKind{}}}};
  m.target_name = "y";
  m.training_config = full_config();
  // The infinite second metric stands for a diverged run. It is written as null and reads back as
  // NaN, so the round-trip test looks at it separately.
  m.training_history = {{0, "l2", 1.5}, {1, "l2", std::numeric_limits<double>::infinity()}};
  m.prediction_transform = PredictionTransform::Expm1;
  m.trees = {stump(0), stump(2)};
  return m;
}

TEST(RecordsModel, GoldenTexts) {
  Model m;
  m.metadata = ModelMetadata{"venlora-core", "0.3.11", std::nullopt};
  m.init_prediction = 1.0;
  m.learning_rate = 0.5;
  m.feature_count = 1;
  m.training_config = TrainingConfigMetadata{};
  m.training_config->config = BoosterConfig{};
  m.training_config->config.tree.splitters = {SplitterKind{AxisSplitter{}}};
  m.trees = {Tree{Node{Leaf{0.25, 4.0, 0.0}}}};
  // Unset members are not treated alike: target_name appears as null, while the schema, history,
  // backend and constraint keys are missing altogether. The learning rate occurs twice with
  // separate values, 0.5 for the model and the default 0.05 in its configuration.
  EXPECT_EQ(model_compact_json(m),
            R"({"artifact_version":1,"metadata":{"library_name":"venlora-core","library_version":"0.3.11"},)"
            R"("init_prediction":1.0,"learning_rate":0.5,"feature_count":1,"target_name":null,)"
            R"("training_config":{"n_estimators":100,"learning_rate":0.05,"max_depth":4,"min_samples_leaf":20,)"
            R"("min_gain":1e-8,"splitters":["Axis"],"leaf_predictor":"Constant","linear_leaf_features":[],)"
            R"("linear_lambda_l2":1.0,"constant_lambda_l2":0.0,"fuzzy":false,"fuzzy_bandwidth":0.0,)"
            R"("fuzzy_kernel":"Linear","loss":"L2"},"prediction_transform":"Identity",)"
            R"("trees":[{"root":{"Leaf":{"value":0.25,"sample_weight_sum":4.0,"training_loss":0.0}}}]})");
  // A description that is set is written; the model above, without one, shows the key left out.
  ModelMetadata meta{"venlora-core", "0.3.11", std::string("d")};
  EXPECT_EQ(write_with([&](json::Writer& w) { json::Codec<ModelMetadata>::write(w, meta); }, json::Layout::pretty),
            "{\n  \"library_name\": \"venlora-core\",\n  \"library_version\": \"0.3.11\",\n  \"description\": \"d\"\n}");
  TrainingConfigMetadata t = full_config();
  // Choices without parameters are plain strings, such as "Tricube", while those with parameters
  // are objects with one key, such as {"Periodic":{"period":24.0}}. The booster and tree settings
  // sit in one flat object beside backend.
  EXPECT_EQ(training_config_compact_json(t),
            R"({"backend":{"requested":"auto","selected":"cpu","available":["cpu"]},"n_estimators":3,)"
            R"("learning_rate":0.1,"max_depth":2,"min_samples_leaf":1,"min_gain":0.0,)"
            R"("splitters":[{"AxisHistogram":{"bins":64}},{"Periodic":{"period":24.0}}],"leaf_predictor":"Linear",)"
            R"("linear_leaf_features":[0,2],"linear_lambda_l2":1.0,"constant_lambda_l2":0.5,"fuzzy":true,)"
            R"("fuzzy_bandwidth":0.25,"fuzzy_kernel":"Tricube","loss":{"Quantile":{"alpha":0.9}},)"
            R"("monotonic_constraints":[1,0,-1],"interaction_constraints":[[0,1],[]],)"
            R"("graph_split_regularization":{"graph":{"node_count":2,"indptr":[0,1,2],"indices":[1,0],"weights":[1.0,1.0]},"lambda":0.5},)"
            R"("graph_leaf_smoothing":{"graph":{"node_count":1,"indptr":[0,0],"indices":[],"weights":[]},"lambda":2.0,"iterations":3}})");
}

TEST(RecordsModel, RoundTripsInBothLayoutsOnEveryPath) {
  const Model m = full_model();
  const std::string expected = model_compact_json(m);
  // Each layout is read by the three routes, and the result is always written compactly, so one
  // expected string serves the six combinations.
  for (const std::string& text : {model_compact_json(m), model_pretty_json(m)}) {
    for (const auto& back : {read_text<Model>(text, json::Codec<Model>::read), read_file<Model>(text, json::Codec<Model>::read),
                             read_value<Model>(text, json::Codec<Model>::from_value)}) {
      ASSERT_TRUE(back) << error_of(back);
      EXPECT_EQ(model_compact_json(*back), expected);
      // Compared as fields as well, since a member that the writer skipped would be absent from
      // both texts and go unnoticed there.
      EXPECT_EQ(back->training_config->backend, m.training_config->backend);
      EXPECT_EQ(back->training_config->config.monotonic_constraints, m.training_config->config.monotonic_constraints);
      EXPECT_EQ(back->feature_schema->kinds, m.feature_schema->kinds);
      EXPECT_EQ(back->metadata->description, m.metadata->description);
      // A diverged metric is the one float written as null that reads back, as NaN.
      EXPECT_TRUE(std::isnan(back->training_history[1].value));
    }
  }
  EXPECT_NE(model_pretty_json(m).find("\n  \"trees\": [\n    {\n      \"root\": {"), std::string::npos);
  // The first space or newline in the compact text must be the one inside "test model", four
  // characters after its start, so no layout whitespace comes before it.
  EXPECT_EQ(model_compact_json(m).find_first_of(" \n"), model_compact_json(m).find("test model") + 4);
}

TEST(RecordsModel, DefaultsOfAbsentMembers) {
  // Only the required keys of the training configuration.
  auto t = parse_training_config_text(
      R"({"n_estimators":5,"learning_rate":1,"max_depth":3,"min_samples_leaf":1,"min_gain":0,"splitters":[],)"
      R"("leaf_predictor":"Constant","linear_leaf_features":[],"linear_lambda_l2":1,"fuzzy":false,"fuzzy_bandwidth":0,)"
      R"("l2_regularization":3,"backend":null})");
  ASSERT_TRUE(t) << error_of(t);
  EXPECT_FALSE(t->backend);
  EXPECT_EQ(t->config.learning_rate, 1.0);
  EXPECT_EQ(t->config.tree.constant_lambda_l2, 0.0);
  EXPECT_EQ(t->config.tree.fuzzy_kernel, FuzzyKernel::Linear);
  EXPECT_TRUE(std::holds_alternative<L2Loss>(t->config.loss.value));
  EXPECT_TRUE(t->config.monotonic_constraints.empty());
  EXPECT_FALSE(t->config.graph_leaf_smoothing);
  // Defaults that were filled in on reading are now written out, and integers given for
  // floating-point members come back as 1.0 or 0.0.
  EXPECT_EQ(training_config_compact_json(*t),
            R"({"n_estimators":5,"learning_rate":1.0,"max_depth":3,"min_samples_leaf":1,"min_gain":0.0,"splitters":[],)"
            R"("leaf_predictor":"Constant","linear_leaf_features":[],"linear_lambda_l2":1.0,"constant_lambda_l2":0.0,)"
            R"("fuzzy":false,"fuzzy_bandwidth":0.0,"fuzzy_kernel":"Linear","loss":"L2"})");
  // The shortest array form reaches fuzzy_bandwidth.
  auto arr = parse_training_config_text(R"([null,5,0.1,3,1,0,["Axis"],"Linear",[1],1,0,true,0.5])");
  ASSERT_TRUE(arr) << error_of(arr);
  EXPECT_TRUE(arr->config.tree.fuzzy);
  EXPECT_EQ(arr->config.tree.linear_leaf_features, (std::vector<std::uint64_t>{1}));
  // A model with every optional member absent or null.
  auto m = parse_model_text(
      R"({"artifact_version":1,"metadata":null,"init_prediction":0,"learning_rate":1,"feature_count":2,)"
      R"("feature_schema":null,"training_config":null,"comment":{"a":[1]},"trees":[]})");
  ASSERT_TRUE(m) << error_of(m);
  EXPECT_EQ(m->prediction_transform, PredictionTransform::Identity);
  EXPECT_TRUE(m->training_history.empty());
  EXPECT_FALSE(m->target_name);
  EXPECT_FALSE(m->feature_schema);
  EXPECT_FALSE(m->metadata);
  // Absent stays absent; a present but empty schema or metadata is kept.
  EXPECT_EQ(model_compact_json(*m).find("metadata"), std::string::npos);
  // Default-constructed members are present but hold empty strings and lists, which the output
  // must keep apart from members that are not there.
  Model empty_members = *m;
  empty_members.metadata = ModelMetadata{};
  empty_members.feature_schema = FeatureSchema{};
  const std::string kept = model_compact_json(empty_members);
  EXPECT_NE(kept.find(R"("metadata":{"library_name":"","library_version":""})"), std::string::npos) << kept;
  EXPECT_NE(kept.find(R"("feature_schema":{"names":[],"kinds":[]})"), std::string::npos) << kept;
  auto again = parse_model_text(kept);
  ASSERT_TRUE(again && again->metadata && again->feature_schema);
  EXPECT_EQ(model_compact_json(*again), kept);
  // The third element, the description, may be missing from the array form. One element is too
  // few, as a case in DamagedInputsFailWithExactMessages shows.
  auto meta = read_text<ModelMetadata>(R"(["n","v"])", json::Codec<ModelMetadata>::read);
  ASSERT_TRUE(meta) << error_of(meta);
  EXPECT_FALSE(meta->description);
}

using records_test::Damaged;

// An entry holds the input, the message expected from the text and file routes, and the message
// expected from the value route. Reading stops at the first problem, so most inputs are cut down
// to the faulty member and never reach the report of missing fields.
TEST(RecordsModel, DamagedInputsFailWithExactMessages) {
  // For arrays, the reported length is the index of the first required element that is missing,
  // not the array's size. [1,null,0,1,2] has five elements; indexes 5 to 9 may be absent, but
  // trees at index 10 may not, so the message says 10. In the same way an empty training_config
  // reports 1, because backend at index 0 is optional. A missing field is placed at the brace
  // closing its object, and a duplicate at the colon after the second key.
  const std::vector<Damaged> cases = {
      {R"({"artifact_version":1,"init_prediction":0,"learning_rate":1,"feature_count":2})",
       "missing field `trees` at line 1 column 78", "missing field `trees`"},
      {R"({"init_prediction":0,"learning_rate":1,"feature_count":2})", "missing field `artifact_version` at line 1 column 57",
       "missing field `artifact_version`"},
      {R"({"learning_rate":1,"learning_rate":1})", "duplicate field `learning_rate` at line 1 column 35", ""},
      {R"({"artifact_version":1.0})", "invalid type: floating point `1.0`, expected u32 at line 1 column 23",
       "invalid type: floating point `1.0`, expected u32"},
      {R"({"artifact_version":1,"init_prediction":null})", "invalid type: null, expected f64 at line 1 column 44",
       "invalid type: null, expected f64"},
      {R"({"training_history":null})", "invalid type: null, expected a sequence at line 1 column 24",
       "invalid type: null, expected a sequence"},
      {R"([1,null,0,1,2])", "invalid length 10, expected struct Model with 11 elements at line 1 column 14",
       "invalid length 10, expected struct Model with 11 elements"},
      {R"({"metadata":["n"]})", "invalid length 1, expected struct ModelMetadata with 3 elements at line 1 column 17",
       "invalid length 1, expected struct ModelMetadata with 3 elements"},
      {R"({"training_history":[{"iteration":0,"name":"l2"}]})", "missing field `value` at line 1 column 48",
       "missing field `value`"},
      {R"({"prediction_transform":"expm1"})",
       "unknown variant `expm1`, expected `Identity` or `Expm1` at line 1 column 31",
       "unknown variant `expm1`, expected `Identity` or `Expm1`"},
      {R"({"training_config":[]})",
       "invalid length 1, expected struct TrainingConfigMetadata with 19 elements at line 1 column 21",
       "invalid length 1, expected struct TrainingConfigMetadata with 19 elements"},
      {R"({"training_config":{"n_estimators":1,"fuzzy":true}})",
       "missing field `learning_rate` at line 1 column 50", "missing field `learning_rate`"},
      {R"({"training_config":{"n_estimators":100.0}})",
       "invalid type: floating point `100.0`, expected usize at line 1 column 40",
       "invalid type: floating point `100.0`, expected usize"},
      {R"({"training_config":{"monotonic_constraints":[128]}})",
       "invalid value: integer `128`, expected i8 at line 1 column 48", "invalid value: integer `128`, expected i8"},
      {R"({"training_config":{"monotonic_constraints":null}})",
       "invalid type: null, expected a sequence at line 1 column 48", "invalid type: null, expected a sequence"},
      {R"({"training_config":{"backend":null,"backend":null}})", "duplicate field `backend` at line 1 column 45", ""},
      {R"({"training_config":{"leaf_predictor":1}})", "expected value at line 1 column 38",
       "invalid type: integer `1`, expected string or map"},
      {R"({"target_name":5})", "invalid type: integer `5`, expected a string at line 1 column 16",
       "invalid type: integer `5`, expected a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(error_of(parse_model_text(c.text)), c.text_error);
    EXPECT_EQ(error_of(read_file<Model>(c.text, json::Codec<Model>::read)), c.text_error);
    // An empty entry means the value route is not compared; the two such cases are the ones with
    // duplicate keys.
    if (!c.value_error.empty()) {
      EXPECT_EQ(error_of(read_value<Model>(c.text, json::Codec<Model>::from_value)), c.value_error);
    }
  }
}

TEST(RecordsModel, SaveAndLoadChecks) {
  // Passes although the history holds an infinite metric, since a metric may be written as null.
  // The floats changed below have no such form and must be finite.
  EXPECT_TRUE(check_model_writable(full_model()));
  Model m = full_model();
  m.init_prediction = std::nan("");
  EXPECT_EQ(check_model_writable(m).error().message(),
            "invalid input: model holds a non-finite `init_prediction`, which cannot be saved");
  m = full_model();
  // The message names the whole graph_leaf_smoothing member, not the lambda inside it.
  m.training_config->config.graph_leaf_smoothing->lambda = std::numeric_limits<double>::infinity();
  EXPECT_EQ(check_model_writable(m).error().message(),
            "invalid input: training configuration holds a non-finite `graph_leaf_smoothing`, which cannot be saved");
  m = full_model();
  // Reaches the left leaf under the root of the second tree, which the message gives as tree 1 and
  // root.left.
  std::get<Leaf>(std::get<Branch>(m.trees[1].root.value).left->value).value = std::nan("");
  EXPECT_EQ(check_model_writable(m).error().message(),
            "invalid input: tree 1 of the model: tree holds a non-finite `value` in the leaf at root.left, which "
            "cannot be saved");
  // Depth: 61 branch levels read back from a model file, 62 do not.
  auto chain = [](int depth) {
    Node node{Leaf{0.0, 1.0, 0.0}};
    for (int d = 0; d < depth; ++d)
      node = Node{Branch{Split{AxisSplit{0, 0.5, true}}, Box<Node>(std::move(node)), Box<Node>(Node{Leaf{1.0, 1.0, 0.0}}), 0.0, 2.0}};
    return Tree{std::move(node)};
  };
  // Writing and reading must share the same limit; otherwise a model could be saved that no longer
  // loads.
  for (auto [depth, ok] : {std::pair{61, true}, std::pair{62, false}}) {
    m = full_model();
    m.trees = {chain(depth)};
    EXPECT_EQ(static_cast<bool>(check_model_writable(m)), ok);
    EXPECT_EQ(static_cast<bool>(parse_model_text(model_pretty_json(m))), ok);
  }
  // Inside a weights artifact one more object encloses the model.
  m.trees = {chain(61)};
  EXPECT_FALSE(check_model_writable(m, 1));
  m.trees = {chain(60)};
  EXPECT_TRUE(check_model_writable(m, 1));
  // Loaded models are checked against their feature count.
  EXPECT_TRUE(validate_model_for_prediction(full_model()));
  m = full_model();
  // Valid indexes are now 0 and 1. The first tree splits on feature 0 and passes; the second
  // splits on feature 2 and is reported.
  m.feature_count = 2;
  EXPECT_EQ(validate_model_for_prediction(m).error().message(),
            "invalid input: tree 1 of the model: tree node at root uses feature 2 in `feature`, but the model has 2 "
            "features");
}

}  // namespace
}  // namespace venlora::core
