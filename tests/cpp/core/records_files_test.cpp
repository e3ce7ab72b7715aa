/*
 * Exercises saving and loading of model and weights files on a real directory, comparing bytes and
 * exact error texts. Each test gets its own empty directory from the fixture and starts from
 * `small_model`. The round trip covers both formats, the replacement test covers what a failed
 * save leaves behind, and two tables of damaged texts cover the loaders. Expected texts are built
 * from the in-memory JSON writers, so file output and string output must agree.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/booster/model_files.hpp"
#include "core/booster/model_records.hpp"

namespace venlora::core {
namespace {

namespace fs = std::filesystem;

// The test's name is part of the directory name, so tests of this fixture do not share files when
// run side by side.
class RecordsFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("venlora_records_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an interrupted run may have left under the same name; stale files would upset
    // the count of directory entries.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  static std::string slurp(const std::string& p) {
    // Binary mode on both reading and writing keeps line ends as they are, which the byte
    // comparisons and the column numbers depend on.
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static void put(const std::string& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary);
    out << text;
  }

  fs::path dir_;
};

// The smallest model that still fills the schema, backend, history and a split tree. Splits use
// feature 1 of 2, so the record is valid as it stands, and each test damages its own copy.
Model small_model() {
  Model m;
  m.metadata = ModelMetadata{"venlora-core", "0.3.11", std::nullopt};
  m.init_prediction = 1.5;
  m.learning_rate = 0.1;
  m.feature_count = 2;
  m.feature_schema = FeatureSchema{{"a", "b"}, {{NumericKind{}}, {NumericKind{}}}};
  m.training_config.backend = accelerator::BackendSelection{"auto", "cpu", {"cpu"}};
  m.training_config.config.splitters = {SplitterKind{AxisSplitter{}}};
  m.training_history = {{0, "l2", 0.5}};
  m.trees = {Tree{Node{Branch{Split{AxisSplit{1, 0.0, true}}, Box<Node>(Node{Leaf{-1.0, 1.0, 0.0}}),
                              Box<Node>(Node{Leaf{1.0, 1.0, 0.0}}), 2.0, 2.0}}}};
  return m;
}

// Takes any result type; the marker for success lets tables compare one string for both outcomes.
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
  // Models are compared through their compact JSON, so equality here means that every field the
  // writer puts out survived the trip.
  EXPECT_EQ(model_compact_json(*back), model_compact_json(m));
  // The weights loader takes a plain model file too.
  auto plain = load_weights_file(path("m.json"));
  ASSERT_TRUE(plain) << error_text(plain);
  EXPECT_EQ(model_compact_json(*plain), model_compact_json(m));

  ASSERT_TRUE(save_weights_file(m, path("w.json")));
  std::string weights = slurp(path("w.json"));
  const std::string head =
      "{\n  \"artifact_type\": \"venlora.weights\",\n  \"weights_artifact_version\": 1,\n  \"model_artifact_version\": 1,\n"
      "  \"backend\": \"cpu\",\n  \"model\": {\n    \"artifact_version\": 1,";
  EXPECT_EQ(weights.substr(0, head.size()), head);
  auto w = load_weights_file(path("w.json"));
  ASSERT_TRUE(w) << error_text(w);
  EXPECT_EQ(model_compact_json(*w), model_compact_json(m));
  // No selection recorded: the fixed default name.
  Model no_backend = m;
  // With the backend removed the envelope must still carry a `backend` field, because the loader
  // refuses an envelope without one.
  no_backend.training_config.backend.reset();
  ASSERT_TRUE(save_weights_file(no_backend, path("w2.json")));
  EXPECT_NE(slurp(path("w2.json")).find("\"backend\": \"native\",\n  \"model\": {"), std::string::npos);
  // No temporary file is left beside the targets.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 3);
}

TEST_F(RecordsFiles, SavesReplaceWholeFilesAndFailedSavesKeepThePreviousOne) {
  // The old file is made far longer than the new one, so a save that overwrote in place without
  // truncating would leave a tail and fail the comparison.
  put(path("m.json"), std::string(100000, ' ') + "old");
  ASSERT_TRUE(save_model_file(small_model(), path("m.json")));
  EXPECT_EQ(slurp(path("m.json")), model_pretty_json(small_model()));
  Model bad = small_model();
  // JSON has no NaN, so the save must be refused, and the file from the save before must still be
  // there byte for byte.
  bad.learning_rate = std::nan("");
  auto refused = save_model_file(bad, path("m.json"));
  EXPECT_EQ(error_text(refused), "invalid input: model holds a non-finite `learning_rate`, which cannot be saved");
  EXPECT_EQ(slurp(path("m.json")), model_pretty_json(small_model()));
  // Saving does not create parent directories: the error is an IO error, and not even the first
  // missing level appears.
  auto missing_dir = save_model_file(small_model(), path("no/such/dir/m.json"));
  ASSERT_FALSE(missing_dir);
  EXPECT_TRUE(missing_dir.error().is_io());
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
    SCOPED_TRACE(c.text.substr(0, 60));
    put(path("x.json"), c.text);
    auto r = load_model_file(path("x.json"));
    EXPECT_EQ(c.message.empty() ? std::string("<no error>") : c.message, error_text(r));
  }
}

TEST_F(RecordsFiles, WeightsEnvelopeChecksInOrder) {
  const std::string model = model_compact_json(small_model());
  // `type` and `version` are pasted in as raw JSON, so strings bring their own quotes and a number
  // can stand where a string belongs. The model artifact version is 5 throughout, yet the first
  // case loads, so the loader does not hold that field against the model's own version 1.
  auto envelope = [&](const std::string& type, const std::string& version, bool with_backend) {
    return "{\"artifact_type\":" + type + ",\"weights_artifact_version\":" + version +
           ",\"model_artifact_version\":5" + (with_backend ? ",\"backend\":\"cpu\"" : "") + ",\"model\":" + model + "}";
  };
  struct Case {
    std::string text;
    std::string message;
  };
  // The type is judged before the version, and both before the missing `backend`. A value of the
  // wrong form, such as 7 for the type or 1.0 and -1 for the version, is reported as missing,
  // while a well-formed 2 is reported as unsupported. Cutting at 40 characters ends the text
  // inside the second key, after `"weig`, hence the unfinished string at column 40.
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
