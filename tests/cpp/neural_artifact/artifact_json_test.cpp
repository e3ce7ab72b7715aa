/*
 * Tests reading and writing embedding table artifacts as JSON, in memory and on disk. The first
 * tests splice a fallback or id type into a small artifact text, parse it, and compare a
 * one-string summary that is either the parsed fallback or the error message. The later ones write
 * whole artifacts and read them back, check the layout and the array form, and confirm that a
 * refused write leaves the earlier file readable.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "neural/artifact/artifact_json.hpp"

namespace venlora::neural {
namespace {

// The artifact text with `fallback` (a JSON text, or nothing) in its metadata.
std::string artifact_text(const std::string& fallback, const std::string& id_type = "\"u64\"") {
  // An empty argument drops the fallback key altogether, which reads differently from passing the
  // text null: the first gives the default, the second is an error.
  std::string f = fallback.empty() ? "" : ", \"fallback\": " + fallback;
  // The checksum "c" could not match any rows, yet these texts parse, so parsing alone does not
  // verify it.
  return "{\"metadata\": {\"artifact_type\": \"venlora.neural.embedding_table\", \"artifact_version\": 1, "
         "\"dim\": 2, \"id_type\": " + id_type + ", \"row_count\": 1, \"checksum\": \"c\"" + f +
         "}, \"rows\": [{\"id\": 4, \"values\": [0.5, -1]}]}";
}

// Folds success and failure into one string so that the tables below can compare plain text. A
// parent cell fallback with resolution 7 becomes "parent_cell/7", a strategy without parameters is
// just its name, and a failed parse yields its message.
std::string fallback_of(const std::string& fallback, const std::string& id_type = "\"u64\"") {
  auto parsed = parse_embedding_table_artifact(artifact_text(fallback, id_type));
  if (!parsed) return parsed.error().message();
  const auto& k = parsed->metadata.fallback;
  std::string out(k.name());
  if (auto p = k.parent_cell_params()) out += "/" + std::to_string(p->parent_resolution);
  return out;
}

TEST(EmbeddingTableJson, FallbackFormsThatRead) {
  struct Case {
    std::string text, expected;
  };
  // Strategy and params may come in either order, and unknown keys are skipped, nested ones
  // included. For a strategy without parameters, null params count as absent. A two-element array
  // gives the strategy first and its params second. Resolutions 0 and 255 are both accepted; 256
  // and -1 are refused in the next test.
  const std::vector<Case> cases = {
      {"", "global_mean_vector"},
      {R"({"strategy": "zero_vector"})", "zero_vector"},
      {R"({"strategy": "zero_vector", "params": null})", "zero_vector"},
      {R"({"params": null, "strategy": "zero_vector"})", "zero_vector"},
      {R"(["zero_vector", null])", "zero_vector"},
      {R"({"strategy": {"global_mean_vector": null}, "other": [1, {"a": 2}]})", "global_mean_vector"},
      {R"({"strategy": "parent_cell", "params": {"parent_resolution": 7}})", "parent_cell/7"},
      {R"({"params": {"x": 1, "parent_resolution": 255}, "strategy": "parent_cell"})", "parent_cell/255"},
      {R"(["parent_cell", {"parent_resolution": 0}])", "parent_cell/0"},
  };
  for (const auto& c : cases) EXPECT_EQ(fallback_of(c.text), c.expected) << c.text;
  // The id type, like the strategy above, may also be written as an object whose single key is the
  // name and whose value is null.
  EXPECT_EQ(fallback_of("", R"({"u64": null})"), "global_mean_vector");
}

TEST(EmbeddingTableJson, FallbackFormsThatAreRefused) {
  struct Case {
    std::string text, starts_with;
  };
  const std::string j = "json error: ";
  // Absent and null params give different errors for parent_cell: leaving the key out is a missing
  // field, while null is a wrong type. The array form needs exactly its two elements, so the
  // strategy alone is refused even where it takes no parameters. Names match case-sensitively, and
  // a repeated key is an error even when both values are identical.
  const std::vector<Case> cases = {
      {"null", j + "invalid type: null, expected adjacently tagged enum ArtifactFallbackKind"},
      {R"("zero_vector")", j + "invalid type: string \"zero_vector\", expected adjacently tagged enum ArtifactFallbackKind"},
      {R"(["zero_vector"])", j + "invalid length 1, expected adjacently tagged enum ArtifactFallbackKind"},
      {R"([])", j + "invalid length 0, expected adjacently tagged enum ArtifactFallbackKind"},
      {R"({"strategy": "parent_cell"})", j + "missing field `params`"},
      {R"({"params": null})", j + "missing field `strategy`"},
      {R"({"strategy": "parent_cell", "params": {"parent_resolution": 256}})", j + "invalid value: integer `256`"},
      {R"({"strategy": "parent_cell", "params": {"parent_resolution": -1}})", j + "invalid value: integer `-1`"},
      {R"({"strategy": "parent_cell", "params": {}})", j + "missing field `parent_resolution`"},
      {R"({"strategy": "parent_cell", "params": [7]})",
       j + "invalid type: sequence, expected struct variant ArtifactFallbackKind::ParentCell"},
      {R"({"params": null, "strategy": "parent_cell"})",
       j + "invalid type: null, expected struct variant ArtifactFallbackKind::ParentCell"},
      {R"({"strategy": "zero_vector", "params": 0})",
       j + "invalid type: integer `0`, expected unit variant ArtifactFallbackKind::ZeroVector"},
      {R"({"params": 0, "strategy": "global_mean_vector"})",
       j + "invalid type: integer `0`, expected unit variant ArtifactFallbackKind::GlobalMeanVector"},
      {R"({"strategy": "Zero_Vector"})",
       j + "unknown variant `Zero_Vector`, expected one of `zero_vector`, `global_mean_vector`, `parent_cell`"},
      {R"({"strategy": "zero_vector", "strategy": "zero_vector"})", j + "duplicate field `strategy`"},
      {R"({"params": null, "params": null, "strategy": "zero_vector"})", j + "duplicate field `params`"},
  };
  for (const auto& c : cases) {
    const std::string got = fallback_of(c.text);
    EXPECT_TRUE(got.starts_with(c.starts_with)) << c.text << " -> " << got;
    EXPECT_NE(got.find(" at line 1 column "), std::string::npos) << got;
  }
  // Fifty-one characters reach one letter past `u64`, so what follows is not pinned.
  EXPECT_EQ(fallback_of("", "\"u32\"").substr(0, 51), "json error: unknown variant `u32`, expected `u64` a");
  EXPECT_TRUE(fallback_of("", "\"U64\"").starts_with("json error: unknown variant `U64`"));
}

TEST(EmbeddingTableJson, RecordsReadInBothFormsAndWriteInOrder) {
  // The rows are deliberately out of id order: the comparison after the round trip also requires
  // that order to survive. Values such as 0.1f and 1e-7f have no exact binary form, so the writer
  // must emit enough digits to recover the same float.
  auto a = make_embedding_table_artifact(2, {{3, {0.1f, -2.5f}}, {1, {1e-7f, 3.0f}}}, ArtifactFallbackKind::parent_cell(7));
  const std::string text = write_embedding_table_artifact_text(a);
  EXPECT_NE(text.find("  \"metadata\": {\n    \"artifact_type\": \"venlora.neural.embedding_table\",\n"),
            std::string::npos)
      << text;
  // No comma follows the closing brace, which makes the fallback the last member of the metadata.
  EXPECT_NE(text.find("    \"fallback\": {\n      \"strategy\": \"parent_cell\",\n      \"params\": {\n"
                      "        \"parent_resolution\": 7\n      }\n    }\n"),
            std::string::npos)
      << text;
  auto back = parse_embedding_table_artifact(text);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, a);

  // The sequence form: the metadata may stop after the checksum.
  auto seq = parse_embedding_table_artifact(
      R"([["venlora.neural.embedding_table", 1, 2, "u64", 0, "x"], []])");
  ASSERT_TRUE(seq) << seq.error().message();
  // Six elements are enough, since the seventh, the fallback, takes the same default as a missing
  // key in the object form.
  EXPECT_EQ(seq->metadata.fallback, ArtifactFallbackKind::global_mean_vector());
  // With five elements the checksum is missing too, and it has no default. Column 51 is the
  // bracket that closes the metadata array.
  EXPECT_EQ(parse_embedding_table_artifact(R"([["venlora.neural.embedding_table", 1, 2, "u64", 0]])").error().message(),
            "json error: invalid length 5, expected struct EmbeddingTableMetadata with 7 elements at line 1 column 51");
  EXPECT_TRUE(parse_embedding_table_artifact(artifact_text("") + " x").error().message().starts_with(
      "json error: trailing characters"));
  // The pattern "-1" occurs just once in this text, as the row's second value, so the replacement
  // touches nothing else. A null there is not read as zero or NaN.
  EXPECT_TRUE(parse_embedding_table_artifact(std::regex_replace(artifact_text(""), std::regex("-1"), "null"))
                  .error()
                  .message()
                  .starts_with("json error: invalid type: null, expected f32"));
}

TEST(EmbeddingTableJson, FilesRoundTripAndAFailedWriteKeepsTheOldFile) {
  // The process id in the name keeps test processes that run at the same time out of each other's
  // directory.
  const auto dir = std::filesystem::temp_directory_path() / ("embedding_table_test_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "table.json").string();
  auto a = make_embedding_table_artifact(2, {{3, {0.25f, -2.5f}}}, ArtifactFallbackKind::zero_vector());
  ASSERT_TRUE(write_embedding_table_artifact(a, path));
  auto t = read_embedding_table_artifact(path);
  ASSERT_TRUE(t) << t.error().message();
  EXPECT_EQ(t->rows, a.rows);
  EXPECT_EQ(t->metadata, a.metadata);

  // JSON has no way to write infinity, so the writer must refuse it. The target is the path of the
  // good table, which shows that the refusal comes without damage to the existing file.
  auto bad = make_embedding_table_artifact(2, {{3, {std::numeric_limits<float>::infinity(), 0.0f}}},
                                           ArtifactFallbackKind::zero_vector());
  auto refused = write_embedding_table_artifact(bad, path);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message().starts_with("json error: artifact member rows[0].values is not finite"));
  EXPECT_TRUE(read_embedding_table_artifact(path));  // the previous table is intact

  EXPECT_TRUE(read_embedding_table_artifact((dir / "missing.json").string()).error().message().starts_with("io error: "));
  // The directory "no" does not exist, and the writer reports that instead of creating it.
  EXPECT_TRUE(write_embedding_table_artifact(a, (dir / "no" / "such.json").string()).error().message().starts_with(
      "io error: "));
  {
    // The inner block closes the stream, and so flushes it, before the file is read again. The
    // stray brace after a complete document must make the read fail.
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << write_embedding_table_artifact_text(a) << "}";
  }
  EXPECT_TRUE(read_embedding_table_artifact(path).error().message().starts_with("json error: "));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace venlora::neural
