/*
 * Runs the save and load functions for models, weights envelopes and classifier models against
 * real files, and compares the bytes and messages they produce. Helper functions build small
 * models in memory; the round-trip tests save them, load them back and compare the JSON text of
 * both. The failure tables go the other way: they write hand-made text with put, load it and match
 * the message. A "serialization error" means the text could not be read into the record, while
 * "invalid input" means a check refused what it held.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/booster/model_files.hpp"
#include "core/booster/model_json.hpp"

namespace venlora::core {
namespace {

namespace fs = std::filesystem;

// SetUp creates dir_ before the test body and TearDown deletes it with its contents, so tests can
// reuse short names such as m.json or c.json without seeing one another's files.
class RecordsFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The seed belongs to the whole run and would not separate two tests by itself; the test name
    // does, which matters when tests run in parallel processes.
    dir_ = fs::temp_directory_path() /
           ("venlora_records_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // The name can repeat between runs, so leftovers of a run that ended before TearDown are
    // cleared first. The entry count in ModelAndWeightsFilesRoundTrip needs an empty start.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  // Binary mode keeps line endings as stored, so comparisons are byte for byte. A file that can't
  // be opened yields an empty string, not an error, and then shows up as a failed comparison.
  static std::string slurp(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Opening truncates, so the case loops can rewrite one name with shorter text. The stream's
  // destructor flushes and closes the file before put returns, which the load that follows depends
  // on.
  static void put(const std::string& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary);
    out << text;
  }

  fs::path dir_;
};

// One branch on feature 1 with two leaves, so feature_count must be at least 2 for the model to
// pass the load check. A leaf lists value, sample weight sum and training loss; the branch's
// closing 2.0 equals the weights of its leaves, 1.0 + 1.0.
Model small_model() {
  Model m;
  m.metadata = ModelMetadata{"venlora-core", "0.3.11", std::nullopt};
  m.init_prediction = 1.5;
  m.learning_rate = 0.1;
  m.feature_count = 2;
  m.feature_schema = FeatureSchema{{"a", "b"}, {{NumericKind{}}, {NumericKind{}}}};
  m.training_config = TrainingConfigMetadata{};
  // Requested "auto" differs from selected "cpu", so the weights test can tell that the envelope
  // does not carry the requested name.
  m.training_config->backend = accelerator::BackendSelection{"auto", "cpu", {"cpu"}};
  m.training_config->config.tree.splitters = {SplitterKind{AxisSplitter{}}};
  m.training_history = {{0, "l2", 0.5}};
  m.trees = {Tree{Node{Branch{Split{AxisSplit{1, 0.0, true}}, Box<Node>(Node{Leaf{-1.0, 1.0, 0.0}}),
                              Box<Node>(Node{Leaf{1.0, 1.0, 0.0}}), 2.0, 2.0}}}};
  return m;
}

// Takes any of the load or save results used here. Success maps to a fixed text, so comparing with
// an expected message fails readably instead of asking a successful result for its error.
std::string error_text(const auto& r) { return r ? std::string("<no error>") : r.error().message(); }

TEST_F(RecordsFiles, ModelAndWeightsFilesRoundTrip) {
  const Model m = small_model();
  ASSERT_TRUE(save_model_file(m, path("m.json")));
  std::string text = slurp(path("m.json"));
  EXPECT_EQ(text, model_pretty_json(m));
  // The file ends at the closing brace, with no newline after it.
  EXPECT_EQ(text.back(), '}');
  auto back = load_model_file(path("m.json"));
  ASSERT_TRUE(back) << error_text(back);
  // Models are compared through their compact text, so equality here covers what the writer emits.
  EXPECT_EQ(model_compact_json(*back), model_compact_json(m));
  // The weights loader takes a plain model file too.
  auto plain = load_weights_file(path("m.json"));
  ASSERT_TRUE(plain) << error_text(plain);
  EXPECT_EQ(model_compact_json(*plain), model_compact_json(m));

  ASSERT_TRUE(save_weights_file(m, path("w.json")));
  std::string weights = slurp(path("w.json"));
  // Pins the key order and the indentation of the nested model, whose own keys sit one level
  // deeper than in a plain model file.
  const std::string head =
      "{\n  \"artifact_type\": \"venlora.weights\",\n  \"weights_artifact_version\": 1,\n  \"model_artifact_version\": 1,\n"
      "  \"backend\": \"cpu\",\n  \"model\": {\n    \"artifact_version\": 1,";
  EXPECT_EQ(weights.substr(0, head.size()), head);
  auto w = load_weights_file(path("w.json"));
  ASSERT_TRUE(w) << error_text(w);
  EXPECT_EQ(model_compact_json(*w), model_compact_json(m));
  // No selection recorded: the fixed default name.
  Model no_backend = m;
  // Drops the backend selection but keeps the rest of the training configuration, so the fallback
  // name is tied to the selection alone.
  no_backend.training_config->backend.reset();
  ASSERT_TRUE(save_weights_file(no_backend, path("w2.json")));
  EXPECT_NE(slurp(path("w2.json")).find("\"backend\": \"native\",\n  \"model\": {"), std::string::npos);
  // No temporary file is left beside the targets.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 3);
}

TEST_F(RecordsFiles, SavesReplaceWholeFilesAndFailedSavesKeepThePreviousOne) {
  // The old content is 100003 bytes, longer than the new model text. A save that wrote over it
  // without shortening the file would leave spaces and "old" at the end, and the comparison below
  // would fail.
  put(path("m.json"), std::string(100000, ' ') + "old");
  ASSERT_TRUE(save_model_file(small_model(), path("m.json")));
  EXPECT_EQ(slurp(path("m.json")), model_pretty_json(small_model()));
  Model bad = small_model();
  // JSON has no NaN, so the save must refuse this model. The file from the successful save above
  // has to stay unchanged, which the slurp after the refusal confirms.
  bad.learning_rate = std::nan("");
  auto refused = save_model_file(bad, path("m.json"));
  EXPECT_EQ(error_text(refused), "invalid input: model holds a non-finite `learning_rate`, which cannot be saved");
  EXPECT_EQ(slurp(path("m.json")), model_pretty_json(small_model()));
  // Saving does not create parent directories: the result is an IO error and not even the first
  // level, "no", appears.
  auto missing_dir = save_model_file(small_model(), path("no/such/dir/m.json"));
  ASSERT_FALSE(missing_dir);
  EXPECT_TRUE(missing_dir.error().is_io());
  // Searching backwards from position 0 can match at index 0 only, so this is a prefix test; the
  // system's wording after the prefix is left open.
  EXPECT_EQ(missing_dir.error().message().rfind("model IO error: ", 0), 0u);
  EXPECT_FALSE(fs::exists(path("no")));
  auto unreadable = load_model_file(path("absent.json"));
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().message(), "model IO error: No such file or directory (os error 2)");
}

TEST_F(RecordsFiles, LoadFailures) {
  std::string good = model_pretty_json(small_model());
  struct Case {
    std::string text;
    std::string message;  // empty: loads
  };
  const std::vector<Case> cases = {
      {good + "\n \t\r\n", ""},
      {"", "serialization error: EOF while parsing a value at line 1 column 0"},
      {good + "\n{}", "serialization error: trailing characters at line " +
                          std::to_string(std::count(good.begin(), good.end(), '\n') + 2) + " column 1"},
      {"{\"artifact_version\":2,\"init_prediction\":0,\"learning_rate\":1,\"feature_count\":1,\"trees\":[]}",
       "invalid input: unsupported model artifact version 2"},
      {"{\"artifact_version\":1,\"init_prediction\":0,\"learning_rate\":1,\"feature_count\":1,"
       "\"trees\":[{\"root\":{\"LinearLeaf\":{\"model\":[0,[1],[1]],\"sample_weight_sum\":1,\"training_loss\":0}}}]}",
       "invalid input: tree 0 of the model: tree node at root uses feature 1 in `features`, but the model has 1 features"},
  };
  for (const auto& c : cases) {
    // Shows just the start of the text, since the good model would flood the failure output.
    SCOPED_TRACE(c.text.substr(0, 60));
    put(path("x.json"), c.text);
    auto r = load_model_file(path("x.json"));
    EXPECT_EQ(c.message.empty() ? std::string("<no error>") : c.message, error_text(r));
  }
}

TEST_F(RecordsFiles, WeightsEnvelopeChecksInOrder) {
  const std::string model = model_compact_json(small_model());
  // Type and version are pasted in as raw JSON, so a case can pass a number where a string
  // belongs. The model_artifact_version of 5 does not match the model's own version 1, yet the
  // first case loads, so that key is not compared.
  auto envelope = [&](const std::string& type, const std::string& version, bool with_backend) {
    return "{\"artifact_type\":" + type + ",\"weights_artifact_version\":" + version +
           ",\"model_artifact_version\":5" + (with_backend ? ",\"backend\":\"cpu\"" : "") + ",\"model\":" + model + "}";
  };
  struct Case {
    std::string text;
    std::string message;
  };
  // The bare array lacks type, version and backend, and the type is what gets reported. 1.0 and -1
  // count as a missing version, while the integer 2 counts as an unsupported one. Cutting at 40
  // characters ends inside the second key, just after "weig, hence the unfinished string at column
  // 40.
  const std::vector<Case> cases = {
      {envelope("\"venlora.weights\"", "1", true), ""},
      {envelope("\"venlora.categorical_encoder\"", "1", true),
       "invalid input: unsupported weights artifact type venlora.categorical_encoder"},
      {envelope("7", "1", true), "invalid input: missing weights artifact type"},
      {"[" + model + "]", "invalid input: missing weights artifact type"},
      {envelope("\"venlora.weights\"", "1.0", true), "invalid input: missing weights artifact version"},
      {envelope("\"venlora.weights\"", "-1", true), "invalid input: missing weights artifact version"},
      {envelope("\"venlora.weights\"", "2", true), "invalid input: unsupported weights artifact version 2"},
      {envelope("\"venlora.weights\"", "1", false), "serialization error: missing field `backend`"},
      {envelope("\"venlora.weights\"", "1", true).substr(0, 40), "serialization error: EOF while parsing a string at line 1 column 40"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 80));
    put(path("w.json"), c.text);
    auto r = load_weights_file(path("w.json"));
    EXPECT_EQ(c.message.empty() ? std::string("<no error>") : c.message, error_text(r));
  }
}

}  // namespace
}  // namespace venlora::core

namespace venlora::core {
namespace {

// The outputs argument sets both the number of starting margins and the trees in a round. One
// output means two classes; any other count gets the fixed list of three, so callers pass 1 or 3.
// With 3, a round holds leaves of 0.1, 0.2 and 0.1 * 3, which as a double is 0.30000000000000004
// and so tests full-precision number output.
ClassifierModel small_classifier(ClassifierObjective objective, std::size_t outputs) {
  ClassifierModel m;
  m.metadata = ModelMetadata{"venlora-core", "0.3.11", std::nullopt};
  m.objective = objective;
  m.init_margins.assign(outputs, 0.25);
  m.learning_rate = 0.1;
  m.feature_count = 2;
  m.feature_schema = FeatureSchema{{"a", "b"}, {{NumericKind{}}, {NumericKind{}}}};
  m.class_values = outputs == 1 ? std::vector<double>{0.0, 1.0} : std::vector<double>{0.0, 1.0, 2.0};
  ClassifierTrainingConfigMetadata t;
  t.backend = accelerator::BackendSelection{"cpu", "cpu", {"cpu"}};
  t.settings.objective = objective;
  t.settings.class_count = m.class_values.size();
  t.settings.class_weights = {1.0, 2.0};
  m.training_config = t;
  m.training_history = {{0, "logloss", 0.69}};
  for (int r = 0; r < 2; ++r) {
    std::vector<Tree> round;
    for (std::size_t k = 0; k < outputs; ++k) round.push_back(Tree{Node{Leaf{0.1 * static_cast<double>(k + 1), 3.0, 0.5}}});
    m.trees.push_back(std::move(round));
  }
  return m;
}

TEST_F(RecordsFiles, ClassifierFilesRoundTrip) {
  // Both pairs must have the same type for the braced list to deduce, hence the explicit
  // std::size_t values. The second pass overwrites the c.json of the first.
  for (auto [objective, outputs] : {std::pair{ClassifierObjective::of<BinaryLogLossObjective>(), std::size_t{1}},
                                    std::pair{ClassifierObjective::of<MulticlassLogLossObjective>(), std::size_t{3}}}) {
    const ClassifierModel m = small_classifier(objective, outputs);
    ASSERT_TRUE(save_classifier_model_file(m, path("c.json")));
    EXPECT_EQ(slurp(path("c.json")), classifier_model_pretty_json(m));
    auto back = load_classifier_model_file(path("c.json"));
    ASSERT_TRUE(back) << error_text(back);
    EXPECT_EQ(classifier_model_pretty_json(*back), classifier_model_pretty_json(m));
    // Matching text alone would miss a member the writer leaves out on both sides, so these lines
    // look at the loaded fields themselves.
    EXPECT_EQ(back->objective, objective);
    EXPECT_EQ(back->trees.size(), 2u);
    EXPECT_EQ(back->trees[1].size(), outputs);
    EXPECT_EQ(back->training_config->settings.class_weights, (std::vector<double>{1.0, 2.0}));
  }
}

TEST_F(RecordsFiles, ClassifierGoldenTextAndFailures) {
  // With the optional members cleared, their keys vanish from the expected text instead of
  // appearing as null.
  ClassifierModel m = small_classifier(ClassifierObjective::of<BinaryLogLossObjective>(), 1);
  m.metadata.reset();
  m.feature_schema.reset();
  m.training_config.reset();
  m.training_history.clear();
  m.trees = {{Tree{Node{Leaf{0.5, 1.0, 0.0}}}}};
  EXPECT_EQ(classifier_model_pretty_json(m),
            "{\n"
            "  \"artifact_version\": 1,\n"
            "  \"objective\": \"BinaryLogLoss\",\n"
            "  \"init_margins\": [\n"
            "    0.25\n"
            "  ],\n"
            "  \"learning_rate\": 0.1,\n"
            "  \"feature_count\": 2,\n"
            "  \"class_values\": [\n"
            "    0.0,\n"
            "    1.0\n"
            "  ],\n"
            "  \"trees\": [\n"
            "    [\n"
            "      {\n"
            "        \"root\": {\n"
            "          \"Leaf\": {\n"
            "            \"value\": 0.5,\n"
            "            \"sample_weight_sum\": 1.0,\n"
            "            \"training_loss\": 0.0\n"
            "          }\n"
            "        }\n"
            "      }\n"
            "    ]\n"
            "  ]\n"
            "}");
  // Shared middle part of the cases. It is 75 characters long, which the expected columns count
  // on: 22 characters before it plus the closing brace give column 98 for the missing objective.
  const std::string base = R"("init_margins":[0],"learning_rate":1,"feature_count":1,"class_values":[0,1])";
  struct Case {
    std::string text;
    std::string message;
  };
  // The first case shows accepted variations: objective as the last key and as a one-key object, a
  // leaf as an array, and integers for floats. The ten-element array stops before trees, the
  // eleventh. An empty round parses but is refused, as one output needs one tree. A missing
  // class_count is reported at the brace that closes the configuration, not at the end of the
  // document.
  const std::vector<Case> cases = {
      {"{\"artifact_version\":1," + base + ",\"training_history\":[],\"trees\":[[{\"root\":{\"Leaf\":[1,1,0]}}]],\"objective\":{\"BinaryLogLoss\":null}}", ""},
      {"{\"artifact_version\":1," + base + "}", "serialization error: missing field `objective` at line 1 column 98"},
      {"{\"artifact_version\":2,\"objective\":\"BinaryLogLoss\"," + base + ",\"trees\":[]}",
       "invalid input: unsupported classifier model artifact version 2"},
      {"{\"artifact_version\":1,\"objective\":\"binary_logloss\"," + base + ",\"trees\":[]}",
       "serialization error: unknown variant `binary_logloss`, expected `BinaryLogLoss` or `MulticlassLogLoss` at line 1 "
       "column 50"},
      {"{\"artifact_version\":1,\"objective\":\"BinaryLogLoss\"," + base + ",\"trees\":[{\"root\":{\"Leaf\":[1,1,0]}}]}",
       "serialization error: invalid type: map, expected a sequence at line 1 column 136"},
      {"[1,null,\"BinaryLogLoss\",[0],1,1,null,[0,1],null,[]]",
       "serialization error: invalid length 10, expected struct ClassifierModel with 11 elements at line 1 column 51"},
      {"{\"artifact_version\":1,\"objective\":\"BinaryLogLoss\"," + base + ",\"trees\":[[]]}",
       "invalid input: round 0 of the classifier model has 0 trees for 1 outputs"},
      {"{\"artifact_version\":1,\"objective\":\"BinaryLogLoss\"," + base +
           ",\"training_config\":{\"n_estimators\":1,\"learning_rate\":1,\"max_depth\":1,\"min_samples_leaf\":1,"
           "\"min_gain\":0,\"splitters\":[],\"leaf_predictor\":\"Constant\",\"linear_leaf_features\":[],"
           "\"linear_lambda_l2\":1,\"fuzzy\":false,\"fuzzy_bandwidth\":0,\"objective\":\"BinaryLogLoss\"},\"trees\":[]}",
       "serialization error: missing field `class_count` at line 1 column 380"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 80));
    put(path("c.json"), c.text);
    auto r = load_classifier_model_file(path("c.json"));
    EXPECT_EQ(c.message.empty() ? std::string("<no error>") : c.message, error_text(r));
  }
  ClassifierModel bad = small_classifier(ClassifierObjective::of<BinaryLogLossObjective>(), 1);
  // The message names the member but not the index of the bad entry.
  bad.init_margins[0] = std::nan("");
  EXPECT_EQ(error_text(save_classifier_model_file(bad, path("c.json"))),
            "invalid input: classifier model holds a non-finite `init_margins` value, which cannot be saved");
}

}  // namespace
}  // namespace venlora::core
