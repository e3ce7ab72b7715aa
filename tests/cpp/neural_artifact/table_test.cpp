/*
 * Tests the embedding table from artifact to lookup. Making an artifact computes a checksum over
 * its metadata and rows; building a table validates the artifact, sorts the rows by id, indexes
 * them and derives the mean vector; lookups then return a row or the configured fallback. An
 * independent checksum written here guards the byte layout, and broken artifacts show which check
 * reports first. The last test covers plain named blocks of values.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include "neural/artifact/table.hpp"
#include "support/sha256.hpp"

namespace venlora::neural {
namespace {

// The checksum stream written out by hand, byte by byte.
std::string reference_checksum(std::uint64_t dim, const std::vector<EmbeddingRow>& sorted_rows,
                               std::uint64_t row_count, std::vector<std::uint8_t> fallback_bytes) {
  std::string s = "venlora.neural.embedding_table";
  auto le = [&](std::uint64_t v, int bytes) {
    // Emits the low byte first whatever the host's byte order: 0x0102 in two bytes becomes 02, 01.
    for (int i = 0; i < bytes; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  };
  le(1, 4);
  s.push_back('\0');
  le(dim, 8);
  le(row_count, 8);
  for (auto b : fallback_bytes) s.push_back(static_cast<char>(b));
  for (const auto& row : sorted_rows) {
    le(row.id, 8);
    // Hashes the bit pattern, not the numeric value, so -0.0f and 0.0f give different checksums
    // although they compare equal.
    for (float v : row.values) le(std::bit_cast<std::uint32_t>(v), 4);
  }
  return sha256_hex(s);
}

std::vector<EmbeddingRow> sample_rows() {
  // The ids are out of order, and the last is above 2^63: compared as signed it would be -16 and
  // sort first instead of last.
  return {{9, {0.5f, -1.0f}}, {2, {0.25f, 3.0f}}, {0xFFFFFFFFFFFFFFF0ull, {-0.0f, 1e-30f}}};
}

TEST(EmbeddingTable, ChecksumIsTheStreamInIdOrderAndLeavesRowsAlone) {
  auto rows = sample_rows();
  const auto before = rows;
  auto a = make_embedding_table_artifact(2, rows, ArtifactFallbackKind::parent_cell(7));
  EXPECT_EQ(a.rows, before);  // the given order is kept
  std::vector<EmbeddingRow> sorted = {before[1], before[0], before[2]};
  // The fallback adds its index and then any parameter: parent_cell with resolution 7 gives the
  // bytes 2 and 7, while the strategies without parameters add a single byte.
  EXPECT_EQ(a.metadata.checksum, reference_checksum(2, sorted, 3, {2, 7}));
  EXPECT_EQ(embedding_table_checksum(a.metadata, sorted), a.metadata.checksum);

  auto zero = make_embedding_table_artifact(2, rows, ArtifactFallbackKind::zero_vector());
  EXPECT_EQ(zero.metadata.checksum, reference_checksum(2, sorted, 3, {0}));
  auto empty = make_embedding_table_artifact(5, {}, ArtifactFallbackKind::global_mean_vector());
  EXPECT_EQ(empty.metadata.checksum, reference_checksum(5, {}, 0, {1}));
  // The stored row count, not a recount.
  auto m = a.metadata;
  m.row_count = 4;
  // The rows go in unsorted, yet the expected stream is sorted, so the checksum function does its
  // own ordering.
  EXPECT_EQ(embedding_table_checksum(m, a.rows), reference_checksum(2, sorted, 4, {2, 7}));
}

TEST(EmbeddingTable, BuildsSortedIndexedWithMeanInIdOrder) {
  auto built = build_entity_embedding_table(make_embedding_table_artifact(2, sample_rows(),
                                                                          ArtifactFallbackKind::global_mean_vector()));
  ASSERT_TRUE(built) << built.error().message();
  const EmbeddingTable& t = *built;
  ASSERT_EQ(t.rows.size(), 3u);
  EXPECT_EQ(t.rows[0].id, 2u);
  EXPECT_EQ(t.rows[1].id, 9u);
  EXPECT_EQ(t.rows[2].id, 0xFFFFFFFFFFFFFFF0ull);
  // The index holds positions in the sorted rows, so sorting has to come before indexing.
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(t.index.at(t.rows[i].id), i);
  // Sums in id order, 2 then 9 then the large id, in double, and narrows to float only at the end.
  // Floating-point addition depends on order, and the comparison below is exact, so adding in
  // stored order or in float could change the result.
  const double mean0 = (0.25 + 0.5 + -0.0) / 3.0;
  const double mean1 = (3.0 + -1.0 + static_cast<double>(1e-30f)) / 3.0;
  EXPECT_EQ(t.global_mean, (std::vector<float>{static_cast<float>(mean0), static_cast<float>(mean1)}));
  EXPECT_EQ(t.zero, (std::vector<float>{0.0f, 0.0f}));

  auto known = lookup_embedding(t, 9);
  ASSERT_TRUE(known);
  EXPECT_EQ(std::vector<float>(known->begin(), known->end()), (std::vector<float>{0.5f, -1.0f}));
  // lookup_embedding reports an unknown id as absent; applying the fallback is left to embed_ids
  // and lookup_row.
  EXPECT_FALSE(lookup_embedding(t, 3));
  const std::vector<std::uint64_t> ids = {3, 2, 3};
  const std::vector<float> block = embed_ids(t, ids);
  // The output follows the requested ids, repeats included: the unknown id 3 gives the mean both
  // times, around the stored row of id 2.
  EXPECT_EQ(block, (std::vector<float>{t.global_mean[0], t.global_mean[1], 0.25f, 3.0f, t.global_mean[0],
                                       t.global_mean[1]}));
  EXPECT_TRUE(embed_ids(t, {}).empty());
}

TEST(EmbeddingTable, FallbacksAnswerUnknownIds) {
  for (auto kind : {ArtifactFallbackKind::zero_vector(), ArtifactFallbackKind::global_mean_vector(),
                    ArtifactFallbackKind::parent_cell(7)}) {
    auto t = build_entity_embedding_table(make_embedding_table_artifact(2, {{1, {1.0f, 2.0f}}, {3, {3.0f, 6.0f}}}, kind));
    ASSERT_TRUE(t);
    auto got = fallback_embedding(*t, 42);
    // The column means are (1 + 3) / 2 = 2 and (2 + 6) / 2 = 4. With no resolver installed,
    // parent_cell gives the same mean as global_mean_vector.
    const std::vector<float> expected =
        kind == ArtifactFallbackKind::zero_vector() ? std::vector<float>{0, 0} : std::vector<float>{2, 4};
    EXPECT_EQ(std::vector<float>(got.begin(), got.end()), expected) << kind.name();
  }
  // A table without rows: every id falls back to zeros.
  auto empty = build_entity_embedding_table(make_embedding_table_artifact(3, {}, ArtifactFallbackKind::global_mean_vector()));
  ASSERT_TRUE(empty);
  // With no rows there is nothing to average, so the mean is zeros of the table's width and not
  // the NaN of 0 / 0.
  EXPECT_EQ(embed_ids(*empty, std::vector<std::uint64_t>{5}), (std::vector<float>{0, 0, 0}));
  // A parent resolver, where a caller installs one, answers with the parent's row.
  auto t = build_entity_embedding_table(
      make_embedding_table_artifact(2, {{10, {1.0f, 1.0f}}, {20, {3.0f, 3.0f}}}, ArtifactFallbackKind::parent_cell(1)));
  ASSERT_TRUE(t);
  t->parent_resolver = [](std::uint64_t id) -> std::optional<std::uint64_t> {
    // Id 21 has 21 / 10 = 2 and resolves to row 20, which holds {3, 3}. Id 31 resolves to nothing,
    // so lookup_row falls back to the mean of {1, 1} and {3, 3}, which is {2, 2}.
    if (id / 10 == 2) return 20;
    return std::nullopt;
  };
  auto child = lookup_row(*t, 21);
  EXPECT_EQ(std::vector<float>(child.begin(), child.end()), (std::vector<float>{3, 3}));
  auto orphan = lookup_row(*t, 31);
  EXPECT_EQ(std::vector<float>(orphan.begin(), orphan.end()), (std::vector<float>{2, 2}));
}

TEST(EmbeddingTable, BuildChecksFireInOrder) {
  auto base = [] { return make_embedding_table_artifact(3, {{1, {1, 2, 3}}, {2, {4, 5, 6}}},
                                                        ArtifactFallbackKind::zero_vector()); };
  struct Case {
    const char* what;
    // A plain function pointer is enough because the lambdas capture nothing.
    void (*mutate)(EmbeddingTableArtifact&);
    std::string message;
  };
  // Several cases break two things at once, so the message shows which check runs first: type,
  // version, dimension, row count, then the rows. An empty message stands for a checksum mismatch,
  // whose text is worked out in the loop.
  const std::vector<Case> cases = {
      {"type", [](EmbeddingTableArtifact& a) { a.metadata.artifact_type = "x"; a.metadata.artifact_version = 2; },
       "invalid argument: unsupported artifact type x"},
      {"version", [](EmbeddingTableArtifact& a) { a.metadata.artifact_version = 2; a.metadata.dim = 0; },
       "invalid argument: unsupported artifact version 2"},
      {"dim before rows", [](EmbeddingTableArtifact& a) { a.metadata.dim = 0; a.metadata.row_count = 9; },
       "invalid argument: embedding dimension must be greater than zero"},
      {"dim bound", [](EmbeddingTableArtifact& a) { a.metadata.dim = kMaxEmbeddingDim + 1; a.rows.clear(); },
       "invalid argument: embedding dimension must be at most 4096"},
      {"row count", [](EmbeddingTableArtifact& a) { a.metadata.row_count = 3; a.rows[0].values.pop_back(); },
       "row count mismatch: expected 3, got 2"},
      {"width before later duplicate",
       [](EmbeddingTableArtifact& a) {
         // Row 5 is too short and a repeat of id 1 follows it; the width error wins because rows
         // are checked in stored order. The next case has the reverse: the repeated id 1 comes
         // before the short last row.
         a.rows = {{1, {1, 2, 3}}, {5, {1, 2}}, {1, {1, 2, 3}}};
         a.metadata.row_count = 3;
       },
       "invalid argument: row 5 has 2 values but embedding dimension is 3"},
      {"duplicate", [](EmbeddingTableArtifact& a) { a.rows[1].id = 1; a.rows.push_back({7, {0, 0, 0}});
                                                    a.rows.push_back({7, {0, 0}}); a.metadata.row_count = 4; },
       "duplicate embedding id: 1"},
      {"value", [](EmbeddingTableArtifact& a) { a.rows[1].values[2] = 6.5f; }, ""},
      {"id", [](EmbeddingTableArtifact& a) { a.rows[1].id = 3; }, ""},
      {"fallback", [](EmbeddingTableArtifact& a) { a.metadata.fallback = ArtifactFallbackKind::global_mean_vector(); },
       ""},
  };
  for (const auto& c : cases) {
    auto a = base();
    // Saved before the change, because the expected message needs both this checksum and the one
    // recomputed from the altered contents.
    const std::string stored = a.metadata.checksum;
    c.mutate(a);
    std::string expected = c.message;
    if (expected.empty())
      expected = "checksum mismatch: expected " + stored + ", got " + embedding_table_checksum(a.metadata, a.rows);
    auto built = build_entity_embedding_table(a);
    ASSERT_FALSE(built) << c.what;
    EXPECT_EQ(built.error().message(), expected) << c.what;
  }
  // The checksum is compared as exact text.
  auto upper = base();
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF.
  for (char& ch : upper.metadata.checksum) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  auto refused = build_entity_embedding_table(upper);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message().starts_with("checksum mismatch: expected "));
  // Stored out of order but intact: the same checksum, and sorted rows.
  auto swapped = base();
  std::swap(swapped.rows[0], swapped.rows[1]);
  auto built = build_entity_embedding_table(swapped);
  ASSERT_TRUE(built);
  EXPECT_EQ(built->rows[0].id, 1u);
  // Id 2 was stored at position 0 after the swap, but the index gives its sorted position, 1.
  EXPECT_EQ(built->index.at(2), 1u);
}

TEST(EmbeddingTable, BlocksHoldWholeRows) {
  auto block = build_embedding_table("neural_embedding", 2, {1, 2, 3, 4});
  ASSERT_TRUE(block);
  EXPECT_EQ(block->name, "neural_embedding");
  EXPECT_EQ(block->dim, 2u);
  EXPECT_EQ(block->values.size(), 4u);
  // Zero values make zero whole rows, which is valid as long as the width is positive.
  EXPECT_TRUE(build_embedding_table("neural_embedding", 3, {}));
  EXPECT_EQ(build_embedding_table("b", 0, {}).error().message(),
            "invalid argument: embedding dimension must be greater than zero");
  // Five values do not divide into rows of 3. The message carries the width and the number of
  // values, not two row counts.
  EXPECT_EQ(build_embedding_table("b", 3, {1, 2, 3, 4, 5}).error().message(), "row count mismatch: expected 3, got 5");
}

}  // namespace
}  // namespace venlora::neural
