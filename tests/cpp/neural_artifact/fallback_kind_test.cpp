/*
 * Tests the reader that turns a fallback strategy's JSON string into an index, 0 to 2, through a
 * helper that returns "ok" or the error text. Names must match exactly once escapes are decoded,
 * and errors carry the position where reading stopped.
 */
#include <gtest/gtest.h>

#include <string>

#include "neural/artifact/fallback_kind.hpp"
#include "support/json/reader.hpp"

namespace venlora::neural {
namespace {

std::string read(std::string_view text, std::size_t* kind = nullptr) {
  json::Reader r(text);
  auto got = read_artifact_fallback_kind(r);
  if (!got) return got.error().message();
  if (kind) *kind = *got;
  return "ok";
}

TEST(ArtifactFallbackKind, ReadsItsThreeTagsAndNothingElse) {
  // Starts at 9, outside the valid indexes, so the first check cannot pass unless the reader
  // stored a result.
  std::size_t kind = 9;
  EXPECT_EQ(read(" \n\t\"global_mean_vector\"", &kind), "ok");
  EXPECT_EQ(kind, 1u);
  EXPECT_EQ(read(R"("zero\u005fvector")", &kind), "ok");
  EXPECT_EQ(kind, 0u);
  EXPECT_EQ(read(R"("parent_cell")", &kind), "ok");
  EXPECT_EQ(kind, 2u);
  const std::string expected = "expected one of `zero_vector`, `global_mean_vector`, `parent_cell`";
  EXPECT_EQ(read(R"("Zero_Vector")"), "unknown variant `Zero_Vector`, " + expected + " at line 1 column 13");
  // An empty string is still a string, so it is an unknown name and not a type error.
  EXPECT_EQ(read(R"("")"), "unknown variant ``, " + expected + " at line 1 column 2");
  EXPECT_EQ(read("null"), "invalid type: null, expected variant identifier at line 1 column 4");
  EXPECT_EQ(read("3"), "invalid type: integer `3`, expected variant identifier at line 1 column 1");
  EXPECT_EQ(read("  "), "EOF while parsing a value at line 1 column 2");
}

}  // namespace
}  // namespace venlora::neural
