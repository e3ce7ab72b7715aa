/*
 * Tests the geo records through their factories: time and panel indexes, coordinate matrices,
 * sparse spatial weights and split manifests. Most tests are tables of input with the expected
 * result or the exact message. Where one input has several faults, the message shows which check
 * comes first, so reordering checks in a factory breaks these tests. The weights are also compared
 * with a simple reference built from ordered maps, and the manifest hash with a fixed value.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "geo_core/records/coordinate_matrix.hpp"
#include "geo_core/weights/spatial_weights.hpp"
#include "geo_core/records/split_manifest.hpp"
#include "geo_core/records/time_index.hpp"
#include "numbers.hpp"
#include "test_util.hpp"

namespace vg = venlora::geo_core;
using vg::testing::error_text;

namespace {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
using venlora::testing::kInf;

// Builds an index without labels and returns its printed instants. On a refusal it records a
// failure and returns an empty list, so the caller's comparison fails too and no error result is
// dereferenced.
std::vector<std::string> printed(std::vector<std::string> texts) {
  auto index = vg::TimeIndex::make(texts, std::nullopt, std::nullopt);
  // The streamed part runs only when the expectation fails, so error() is not called on a good
  // index.
  EXPECT_TRUE(index.has_value()) << index.error().message();
  return index ? index->printed_timestamps() : std::vector<std::string>{};
}

}  // namespace

TEST(TimeIndex, AcceptsThreeFormsAndPrintsUtcWithOffset) {
  struct Case {
    const char* text;
    const char* printed;
  };
  // A bare date means midnight, and a time without an offset is taken as UTC. Offsets are removed:
  // 00:30 at +01:00 on 1 March 2024 becomes 23:30 on 29 February. Fractions are padded to three,
  // six or nine digits, so .25 prints as .250 and .0000015 as .000001500. The printed form ends in
  // +00:00, where to_json writes Z.
  const Case cases[] = {
      {"2024-03-01", "2024-03-01T00:00:00+00:00"},
      {"2024-03-01T10:30:00", "2024-03-01T10:30:00+00:00"},
      {"2024-03-01T12:30:00+02:00", "2024-03-01T10:30:00+00:00"},
      {"2024-03-01 12:30:00+02:00", "2024-03-01T10:30:00+00:00"},
      {"2024-03-01t10:30:00.25Z", "2024-03-01T10:30:00.250+00:00"},
      {"2024-03-01T10:30:00.0000015z", "2024-03-01T10:30:00.000001500+00:00"},
      {"2024-03-01T10:30:00.123456-00:00", "2024-03-01T10:30:00.123456+00:00"},
      {"2024-03-01T00:30:00+01:00", "2024-02-29T23:30:00+00:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(printed({c.text}), std::vector<std::string>{c.printed}) << c.text;
  // Order and repeats stay as received.
  EXPECT_EQ(printed({"2024-03-02", "2024-03-01", "2024-03-02"}),
            (std::vector<std::string>{"2024-03-02T00:00:00+00:00", "2024-03-01T00:00:00+00:00",
                                      "2024-03-02T00:00:00+00:00"}));
}

TEST(TimeIndex, RefusesOtherFormsNamingTheFirstBadText) {
  // A space instead of T, or a fraction of a second, is accepted only together with an offset, and
  // surrounding blanks are not trimmed. The last two texts are well formed but leave the range of
  // years once in UTC: 23:30 at -01:00 on 31 December 9999 is already in year 10000.
  for (const char* text : {"2024-03-01 12:30:00", "2024-03-01T12:30:00.5", "2024-03-01T12:30", "2024/03/01",
                           "2024-03-01T12:30:00+0200", "2024-02-30", " 2024-03-01", "2024-03-01 ",
                           "0000-01-01T00:30:00+01:00", "9999-12-31T23:30:00-01:00"}) {
    std::vector<std::string> one{text};
    EXPECT_EQ(error_text(vg::TimeIndex::make(one, std::nullopt, std::nullopt)), std::string("invalid timestamp ") + text);
  }
  std::vector<std::string> three{"2024-03-01", "bad one", "bad two"};
  EXPECT_EQ(error_text(vg::TimeIndex::make(three, std::nullopt, std::nullopt)), "invalid timestamp bad one");
  std::vector<std::string> none;
  EXPECT_EQ(error_text(vg::TimeIndex::make(none, std::nullopt, std::nullopt)), "timestamps must not be empty");
}

TEST(TimeIndex, LabelsAreStoredAndNeverApplied) {
  std::vector<std::string> one{"2024-03-01"};
  auto plain = *vg::TimeIndex::make(one, std::nullopt, std::nullopt);
  EXPECT_EQ(plain.timezone, "UTC");
  EXPECT_FALSE(plain.frequency.has_value());
  // An empty frequency is kept as an empty string and not turned into null. Midnight stays
  // midnight UTC under the Paris label; had the zone been applied, it would be 23:00 on the day
  // before.
  auto paris = *vg::TimeIndex::make(one, std::string(""), std::string("Europe/Paris"));
  EXPECT_EQ(paris.printed_timestamps(), std::vector<std::string>{"2024-03-01T00:00:00+00:00"});
  EXPECT_EQ(*paris.to_json(),
            "{\"timestamps\":[\"2024-03-01T00:00:00Z\"],\"frequency\":\"\",\"timezone\":\"Europe/Paris\"}");
}

TEST(PanelIndex, ChecksInOrder) {
  std::vector<std::string> one{"2024-03-01"};
  auto time1 = *vg::TimeIndex::make(one, std::nullopt, std::nullopt);
  EXPECT_EQ(error_text(vg::PanelIndex::make({}, std::nullopt)), "entity ids must be non-empty");
  // Two faults at once, an empty id and one time for two ids: the ids are checked first.
  EXPECT_EQ(error_text(vg::PanelIndex::make({"a", ""}, time1)), "entity ids must be non-empty");
  EXPECT_EQ(error_text(vg::PanelIndex::make({"a", "b"}, time1)), "time length must match entity ids");
  // Repeated ids are accepted, and both count towards the length.
  auto panel = vg::PanelIndex::make({"a", "a"}, std::nullopt);
  ASSERT_TRUE(panel.has_value());
  EXPECT_EQ(panel->len(), 2u);
}

TEST(CoordinateMatrix, ChecksLengthBeforeFiniteness) {
  struct Case {
    std::vector<double> x, y;
    const char* message;
  };
  // The third row has a NaN and unequal lengths, and the length message must win. Two empty lists
  // are equal in length but still refused, as the length must be positive.
  const Case cases[] = {
      {{}, {}, "x and y must have the same positive length"},
      {{1, 2, 3}, {1, 2}, "x and y must have the same positive length"},
      {{1, kNan, 3}, {1, 2}, "x and y must have the same positive length"},
      {{1, 2}, {1, kNan}, "coordinates must be finite"},
      {{kInf, 2}, {1, 2}, "coordinates must be finite"},
      {{1, 2}, {-kInf, 2}, "coordinates must be finite"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_text(vg::CoordinateMatrix::make(c.x, c.y, std::nullopt, std::nullopt)), c.message);
  // Negative coordinates and negative zero are ordinary finite values and must pass.
  auto ok = vg::CoordinateMatrix::make({-1, 0, -0.0}, {0, -5, 2}, std::nullopt, std::string("id"));
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->len(), 3u);
}

TEST(SpatialWeights, FromCsrChecksInOrderAndKeepsEntries) {
  // n is the number of nodes. Row r owns the entries from indptr[r] up to, not including, indptr[r
  // + 1] in both indices and data.
  struct Case {
    std::uint64_t n;
    std::vector<std::uint64_t> indptr, indices;
    std::vector<double> data;
    std::optional<std::vector<std::string>> ids;
    const char* message;
  };
  // indptr needs n + 1 entries, from 0 to the number of indices: {0, 1} is one short for two
  // nodes, {1, 1, 1} starts too late and {0, 1, 2} with one index ends too far. A pointer that
  // falls, as from 2 to 1, or a data list of another length is a bad shape. Columns must be below
  // n, and weights finite and not negative. Zero nodes are refused even with a matching indptr.
  const Case cases[] = {
      {0, {0}, {}, {}, std::nullopt, "invalid CSR indptr for n_nodes/nnz"},
      {2, {}, {}, {}, std::nullopt, "invalid CSR indptr for n_nodes/nnz"},
      {2, {0, 1}, {0}, {1}, std::nullopt, "invalid CSR indptr for n_nodes/nnz"},
      {2, {1, 1, 1}, {0}, {1}, std::nullopt, "invalid CSR indptr for n_nodes/nnz"},
      {2, {0, 1, 2}, {0}, {1}, std::nullopt, "invalid CSR indptr for n_nodes/nnz"},
      {3, {0, 2, 1, 3}, {0, 1, 2}, {1, 1, 1}, std::nullopt, "invalid CSR shape"},
      {2, {0, 1, 2}, {0, 1}, {1}, std::nullopt, "invalid CSR shape"},
      {2, {0, 1, 2}, {0, 2}, {1, kNan}, std::nullopt, "CSR indices and data must be valid"},
      {2, {0, 1, 2}, {0, 1}, {1, -0.5}, std::nullopt, "CSR indices and data must be valid"},
      {2, {0, 1, 2}, {0, 1}, {kInf, 1}, std::nullopt, "CSR indices and data must be valid"},
      {3, {0, 0, 0, 0}, {}, {}, std::vector<std::string>{"a", "b"}, "node_ids length must match n_nodes"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(error_text(vg::SpatialWeights::from_csr(c.n, c.indptr, c.indices, c.data, c.ids, false)), c.message);
  // Row 0 lists columns 1, 0, 1: from_csr neither sorts nor merges, and zeros remain stored
  // entries. Negative zero passes the sign check because it is not less than zero.
  auto kept = vg::SpatialWeights::from_csr(2, {0, 3, 3}, {1, 0, 1}, {0.5, -0.0, 0.0}, std::nullopt, true);
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->indices, (std::vector<std::uint64_t>{1, 0, 1}));
  EXPECT_TRUE(kept->row_normalized);
}

TEST(SpatialWeights, FromEdgesAccumulatesIntoSortedRows) {
  struct Case {
    std::uint64_t n;
    std::vector<vg::WeightedEdge> edges;
    bool symmetric;
    std::vector<std::uint64_t> indptr, indices;
    std::vector<double> data;
  };
  // In the second row {0, 2, 2, 3} gives row 0 two entries, row 1 none and row 2 one. With
  // symmetric set, an edge is added in both directions, so 0 to 1 with 1.0 and 1 to 0 with 2.0
  // make 3.0 both ways. A self-loop is added once and stays 1.0. An edge of weight zero still gets
  // an entry.
  const Case cases[] = {
      {3, {}, false, {0, 0, 0, 0}, {}, {}},
      {3, {{2, 0, 1.0}, {0, 2, 1.0}, {0, 1, 1.0}}, false, {0, 2, 2, 3}, {1, 2, 0}, {1.0, 1.0, 1.0}},
      {2, {{0, 1, 1.0}, {0, 1, 2.0}}, false, {0, 1, 1}, {1}, {3.0}},
      {2, {{0, 1, 1.0}}, true, {0, 1, 2}, {1, 0}, {1.0, 1.0}},
      {2, {{0, 1, 1.0}, {1, 0, 2.0}}, true, {0, 1, 2}, {1, 0}, {3.0, 3.0}},
      {3, {{2, 2, 1.0}}, true, {0, 0, 0, 1}, {2}, {1.0}},
      {2, {{1, 0, 0.0}}, false, {0, 0, 1}, {0}, {0.0}},
      // Sums are taken in edge order: (0.1 + 0.2) + 0.3 differs from 0.1 + (0.2 + 0.3).
      {1, {{0, 0, 0.1}, {0, 0, 0.2}, {0, 0, 0.3}}, false, {0, 1}, {0}, {(0.1 + 0.2) + 0.3}},
  };
  for (const auto& c : cases) {
    auto w = vg::SpatialWeights::from_edges(c.n, c.edges, c.symmetric);
    ASSERT_TRUE(w.has_value()) << w.error().message();
    EXPECT_EQ(w->indptr, c.indptr);
    EXPECT_EQ(w->indices, c.indices);
    EXPECT_EQ(w->data, c.data);
    EXPECT_FALSE(w->node_ids.has_value());
    EXPECT_FALSE(w->row_normalized);
  }
  EXPECT_EQ(vg::SpatialWeights::from_edges(3, {}, false)->isolated_nodes(), (std::vector<std::uint64_t>{0, 1, 2}));
  // Isolation looks at a node's own row: node 0 is isolated although an edge points to it, and
  // node 1 is not, although its one weight is zero.
  EXPECT_TRUE(vg::SpatialWeights::from_edges(2, std::vector<vg::WeightedEdge>{{1, 0, 0.0}}, false)
                  ->isolated_nodes() == std::vector<std::uint64_t>{0});
}

TEST(SpatialWeights, FromEdgesRefusals) {
  const std::string edge_message = "edges must reference valid nodes with non-negative finite weights";
  struct Case {
    std::uint64_t n;
    std::vector<vg::WeightedEdge> edges;
    std::string message;
  };
  // With three nodes the valid numbers are 0 to 2 at either end of an edge. In the last row both
  // weights are finite, but their sum overflows to infinity. That shows only after adding up, so
  // it gets the message for bad CSR data.
  const Case cases[] = {
      {0, {}, "n_nodes must be positive"},
      {3, {{0, 3, 1.0}}, edge_message},
      {3, {{3, 0, 1.0}}, edge_message},
      {3, {{0, 1, -1.0}}, edge_message},
      {3, {{0, 1, kNan}}, edge_message},
      {3, {{0, 1, kInf}}, edge_message},
      {2, {{0, 1, 1e308}, {0, 1, 1e308}}, "CSR indices and data must be valid"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_text(vg::SpatialWeights::from_edges(c.n, c.edges, false)), c.message);
  // Row pointers for more nodes than memory holds are refused, not an abort.
  for (std::uint64_t n : {std::numeric_limits<std::uint64_t>::max(), std::uint64_t{1} << 62}) {
    // n + 1 row pointers are needed. For the largest n that sum wraps to 0, and 2^62 + 1 pointers
    // of 8 bytes exceed what a 64-bit size can count, so an unchecked size calculation would go
    // wrong in both cases.
    auto w = vg::SpatialWeights::from_edges(n, {}, false);
    EXPECT_EQ(error_text(w), "n_nodes is too large to allocate the weights");
  }
}

TEST(SpatialWeights, FromEdgesEqualsAnOrderedMapPerRow) {
  // A reference built the way the definition reads: one ordered map per row.
  std::uint64_t state = 7;
  // A linear congruential generator with a fixed start, so that each run tests the same edges.
  // Unsigned overflow wraps by definition and is part of the method. The shift keeps the high
  // bits, since the low bits of such a generator repeat after short periods.
  auto next = [&] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return state >> 33;
  };
  for (bool symmetric : {false, true}) {
    const std::uint64_t n = 50;
    std::vector<vg::WeightedEdge> edges;
    // Braces evaluate the three calls from left to right, so source, target and weight are drawn
    // in the same order with any compiler. 2000 edges over 2500 possible pairs make repeated pairs
    // very likely, which exercises the summing.
    for (int i = 0; i < 2000; ++i) edges.push_back({next() % n, next() % n, static_cast<double>(next() % 1000) / 7.0});
    std::vector<std::map<std::uint64_t, double>> rows(n);
    for (const auto& e : edges) {
      // Sums must be built in edge order, because floating-point addition depends on the order and
      // the comparison below is exact.
      rows[e.source][e.target] += e.weight;
      // A self-loop is its own mirror, so adding it again would double its weight.
      if (symmetric && e.source != e.target) rows[e.target][e.source] += e.weight;
    }
    auto w = vg::SpatialWeights::from_edges(n, edges, symmetric);
    ASSERT_TRUE(w.has_value());
    std::vector<std::uint64_t> indptr{0}, indices;
    std::vector<double> data;
    // The map yields its columns in ascending order, which is the order from_edges must produce.
    // The running count is stored after each row, also after an empty one.
    for (const auto& row : rows) {
      for (const auto& [c, v] : row) {
        indices.push_back(c);
        data.push_back(v);
      }
      indptr.push_back(indices.size());
    }
    EXPECT_EQ(w->indptr, indptr);
    EXPECT_EQ(w->indices, indices);
    EXPECT_EQ(w->data, data);
    // Mirrored weights are added in the same order as their partners, so both sums are equal to
    // the last bit and a tolerance of zero suffices.
    EXPECT_EQ(w->is_symmetric(0.0), symmetric);
  }
}

TEST(SpatialWeights, SymmetryNormalisationAndIsolation) {
  // Entry (0, 1) is stored but (1, 0) is not. A missing partner reads as zero, so this matrix is
  // symmetric, while the next one differs by 1.0.
  auto lone_zero = *vg::SpatialWeights::from_csr(2, {0, 1, 1}, {1}, {0.0}, std::nullopt, false);
  auto lone_one = *vg::SpatialWeights::from_csr(2, {0, 1, 1}, {1}, {1.0}, std::nullopt, false);
  auto pair = *vg::SpatialWeights::from_csr(2, {0, 1, 2}, {1, 0}, {1.0, 1.5}, std::nullopt, false);
  // The last of a repeated pair is the stored weight: (0, 1) reads 2.0 here.
  auto repeated = *vg::SpatialWeights::from_csr(2, {0, 2, 3}, {1, 1, 0}, {5.0, 2.0, 2.0}, std::nullopt, false);
  struct Case {
    // Borrowed pointer to one of the matrices above, which must outlive the table.
    const vg::SpatialWeights* w;
    double tolerance;
    bool symmetric;
  };
  // The limit is inclusive: 1.0 and 1.5 differ by 0.5, which passes at 0.5 and fails at 0.49. A
  // negative, NaN or infinite tolerance always gives false, even though no finite difference
  // exceeds infinity. Negative zero acts as zero.
  const Case cases[] = {
      {&lone_zero, 0.0, true},  {&lone_one, 0.0, false}, {&lone_one, 1.0, true},  {&pair, 0.5, true},
      {&pair, 0.49, false},     {&pair, -1.0, false},    {&pair, kNan, false},    {&pair, kInf, false},
      {&pair, -0.0, false},     {&repeated, 0.0, true},  {&lone_zero, -0.0, true},
  };
  for (const auto& c : cases) EXPECT_EQ(c.w->is_symmetric(c.tolerance), c.symmetric) << c.tolerance;

  // Row 0 sums to 4, so its weights become 0.25 and 0.75. Row 2 holds only zeros and must stay as
  // it is, since dividing by its sum would give NaN.
  auto w = *vg::SpatialWeights::from_csr(3, {0, 2, 2, 4}, {0, 1, 0, 2}, {1.0, 3.0, 0.0, 0.0},
                                         std::vector<std::string>{"a", "b", "c"}, false);
  auto normalised = w.row_normalize();
  EXPECT_EQ(normalised.data, (std::vector<double>{0.25, 0.75, 0.0, 0.0}));
  EXPECT_TRUE(normalised.row_normalized);
  EXPECT_EQ(normalised.node_ids, w.node_ids);
  // row_normalize returns a new matrix, so the source keeps its weights and its flag.
  EXPECT_EQ(w.data, (std::vector<double>{1.0, 3.0, 0.0, 0.0}));
  EXPECT_FALSE(w.row_normalized);
  // Row 2 has stored entries, if only zeros, so just the empty row 1 is isolated.
  EXPECT_EQ(w.isolated_nodes(), std::vector<std::uint64_t>{1});
}

TEST(SplitManifest, MetadataAcceptsOnlyThePrefixAndNonBlankNotes) {
  const std::string message = "metadata requires sha256 dataset_fingerprint, CRS note, and model version";
  struct Case {
    const char* fingerprint;
    const char* crs;
    const char* model;
    bool ok;
  };
  // The prefix must match in case and include the colon, but nothing is required after it. A text
  // made only of blanks counts as empty, and the wide space U+3000 is a blank too.
  const Case cases[] = {
      {"sha256:", "c", "m", true},       {"SHA256:abc", "c", "m", false}, {"sha256abc", "c", "m", false},
      {"sha256", "c", "m", false},       {"sha256:x", "   ", "m", false}, {"sha256:x", "c", "\t\n", false},
      {"sha256:x", "\u3000", "m", false}, {"sha256:x", " c ", "m", true}, {"sha256:x", "c", "", false},
  };
  for (const auto& c : cases) {
    auto m = vg::build_split_metadata(c.fingerprint, c.crs, c.model, {}, std::nullopt, 3);
    EXPECT_EQ(m.has_value(), c.ok) << c.fingerprint << "|" << c.crs << "|" << c.model;
    if (c.ok) {
      // Blanks are looked at but not removed: " c " is stored with both spaces.
      EXPECT_EQ(m->coordinate_crs_note, c.crs);
    } else {
      EXPECT_EQ(error_text(m), message);
    }
  }
}

TEST(SplitManifest, ValidationOrderAndFoldChecks) {
  using Folds = std::vector<vg::SplitFold>;
  struct Case {
    std::string split_id;
    std::string fingerprint;
    Folds folds;
    const char* message;  // null: accepted
  };
  // Three rows allow the indices 0 to 2. The first case has a blank split id and a bad
  // fingerprint, and the id is reported. A fold id may be blank or repeated but not empty. Within
  // a fold, an empty list, a repeat or an index in both lists is found before the range is looked
  // at, so {3} with no test rows is an invalid fold, not an index outside.
  const Case cases[] = {
      {" ", "bad", {{"a", {0}, {1}}}, "split manifests require ids and at least one fold"},
      {"s", "sha256:", {}, "split manifests require ids and at least one fold"},
      {"s", "bad", {{"a", {0}, {1}}}, "metadata requires sha256 dataset_fingerprint, CRS note, and model version"},
      {"s", "sha256:", {{"", {0}, {1}}}, "invalid split fold"},
      {"s", "sha256:", {{" ", {0}, {1}}}, nullptr},
      {"s", "sha256:", {{"a", {0}, {1}}, {"a", {1}, {0}}}, nullptr},
      {"s", "sha256:", {{"a", {0, 0}, {1}}}, "invalid split fold"},
      {"s", "sha256:", {{"a", {0, 1}, {1}}}, "invalid split fold"},
      {"s", "sha256:", {{"a", {}, {1}}}, "invalid split fold"},
      {"s", "sha256:", {{"a", {3}, {1}}}, "fold index outside row_count"},
      {"s", "sha256:", {{"a", {0}, {3}}}, "fold index outside row_count"},
      {"s", "sha256:", {{"a", {3}, {}}}, "invalid split fold"},
      // Only the first bad fold is reported.
      {"s", "sha256:", {{"a", {0}, {5}}, {"b", {}, {1}}}, "fold index outside row_count"},
      {"s", "sha256:", {{"a", {2, 0}, {1}}}, nullptr},
      // Repeats among indices beyond the rows still make the fold invalid.
      {"s", "sha256:", {{"a", {7, 7}, {1}}}, "invalid split fold"},
      {"s", "sha256:", {{"a", {0, 9}, {9}}}, "invalid split fold"},
      {"s", "sha256:", {{"a", {0, 9}, {8}}}, "fold index outside row_count"},
  };
  // Three rows are checked with a mark per row; a row count far above the
  // fold sizes by sorting. Both give the same answers.
  for (std::uint64_t rows : {std::uint64_t{3}, std::uint64_t{1} << 62}) {
    for (const auto& c : cases) {
      auto m = vg::SplitManifest::from_fields(c.split_id, "kind", rows, c.folds, c.fingerprint, "crs", "1", {},
                                              std::nullopt);
      // A copy per case, because the table serves both row counts and must keep its own message.
      const char* expected = c.message;
      // Indices 3 to 9 are inside the larger row count: those folds pass, and
      // in the two-fold case the second fold's empty training rows are found.
      if (rows != 3 && expected && std::string(expected) == "fold index outside row_count")
        expected = c.folds.size() == 2 ? "invalid split fold" : nullptr;
      if (expected)
        EXPECT_EQ(error_text(m), expected) << c.split_id << " rows " << rows;
      else
        EXPECT_TRUE(m.has_value()) << m.error().message() << " rows " << rows;
    }
  }
}

TEST(SplitManifest, HashIsFourFnvPassesOverTheCompactText) {
  // A fixed value catches a change in the hash function itself, which a comparison made by calling
  // that same function would miss. The 64 digits are four 64-bit results of 16 digits each.
  EXPECT_EQ(vg::fnv1a_4x64_hex("abc"), "e71fa2190541574beee2c319096641ecf5d904190cdc498900431519134165f2");
  auto m = *vg::SplitManifest::from_fields("s", "k", 2, {{"a", {0}, {1}}}, "sha256:", "c", "m", {}, std::nullopt);
  std::string h = *m.hash();
  // 7 characters of prefix and 64 hex digits.
  EXPECT_EQ(h.size(), 71u);
  EXPECT_TRUE(h.starts_with("sha256:"));
  // The search starts behind the prefix, and npos means that no character other than a lowercase
  // hex digit was found.
  EXPECT_EQ(h.find_first_not_of("0123456789abcdef", 7), std::string::npos);
  // The same two indices with their roles exchanged: the hash must depend on which list holds an
  // index, not just on the numbers present.
  auto swapped = *vg::SplitManifest::from_fields("s", "k", 2, {{"a", {1}, {0}}}, "sha256:", "c", "m", {}, std::nullopt);
  EXPECT_NE(*swapped.hash(), h);
}
