/*
 * Checks how a Dataset is built and extended: from a flat row-major buffer or from row vectors,
 * then with sparse-set columns and a feature schema added. Each of those steps returns either a
 * dataset or an error, and several inputs break two rules at once to pin which check runs first.
 * The sparse sets and the schema depend on each other, because the schema's length must equal the
 * dense plus sparse column count whichever of them is attached last.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "numbers.hpp"
#include "core/data/matrix.hpp"

using namespace venlora::core;

namespace {
using venlora::testing::kNaN;

// Gives "ok" for a dataset that was built, so a missing refusal shows up as a plain text mismatch.
std::string error_of(const CoreResult<Dataset>& r) { return r ? std::string("ok") : r.error().message(); }
}  // namespace

TEST(DataMatrix, RowMajorChecksInOrder) {
  EXPECT_EQ(error_of(Dataset::from_row_major(0, 0, {})), "invalid input: dataset must contain at least one row");
  // The two values don't fit the shape 0x3 either, but the row count is checked first.
  EXPECT_EQ(error_of(Dataset::from_row_major(0, 3, {1, 2})), "invalid input: dataset must contain at least one row");
  EXPECT_EQ(error_of(Dataset::from_row_major(2, 0, {})), "invalid input: dataset must contain at least one column");
  EXPECT_EQ(error_of(Dataset::from_row_major(2, 3, {1, 2, 3, 4, 5})),
            "invalid input: matrix shape 2x3 does not match 5 values");
  // 2^33 * 2^33 is 2^66, which wraps to 0 in 64 bits. The shape must still be refused, with both
  // factors printed in full.
  EXPECT_EQ(error_of(Dataset::from_row_major(1ull << 33, 1ull << 33, {1})),
            "invalid input: matrix shape 8589934592x8589934592 does not match 1 values");
  EXPECT_EQ(error_of(Dataset::from_row_major(1, 2, {1, INFINITY})), "invalid input: dataset values must be finite");
  auto d = Dataset::from_row_major(2, 2, {1, 2, 3, 4});
  ASSERT_TRUE(d);
  // Row 1, column 0 is element 1 * 2 + 0 = 2 of the buffer, which is 3.
  EXPECT_EQ(d->value(1, 0), 3.0);
  EXPECT_EQ(d->n_rows(), 2u);
  EXPECT_FALSE(d->feature_schema());
  // Valid rows are 0 and 1. A bad index throws, unlike bad input, which comes back as an error
  // value.
  EXPECT_THROW((void)d->value(2, 0), venlora::InternalFailure);
}

TEST(DataMatrix, RowVectorChecksInOrder) {
  EXPECT_EQ(error_of(Dataset::from_row_vectors({})), "invalid input: dataset must contain at least one row");
  EXPECT_EQ(error_of(Dataset::from_row_vectors({{}})), "invalid input: dataset must contain at least one column");
  EXPECT_EQ(error_of(Dataset::from_row_vectors({{1.0}, {}})),
            "invalid input: all rows must have the same number of columns");
  // The second row is both too short and NaN; the shape is checked before the values.
  EXPECT_EQ(error_of(Dataset::from_row_vectors({{1.0, 2.0}, {kNaN}})),
            "invalid input: all rows must have the same number of columns");
  EXPECT_EQ(error_of(Dataset::from_row_vectors({{1.0}, {kNaN}})), "invalid input: dataset values must be finite");
  auto d = Dataset::from_row_vectors({{1, 2}, {3, 4}, {5, 6}});
  ASSERT_TRUE(d);
  EXPECT_EQ(d->n_cols(), 2u);
  EXPECT_EQ(d->value(2, 1), 6.0);
}

TEST(DataMatrix, SparseSetsAreNormalisedAndChecked) {
  auto d = Dataset::from_row_major(2, 1, {0, 1});
  ASSERT_TRUE(d);
  // The outer list holds columns and the next one rows: this is one column with a set for each of
  // the two rows. Sets come back sorted and without duplicates, so {5, 3, 5, 3} reads as {3, 5}.
  auto s = Dataset::with_sparse_sets(*d, {{{5, 3, 5, 3}, {}}});
  ASSERT_TRUE(s);
  EXPECT_EQ(s->sparse_set(0, 0), (std::vector<std::uint64_t>{3, 5}));
  // The column index comes first and the row second, so this is row 1 of the only column.
  EXPECT_TRUE(s->sparse_set(0, 1).empty());

  auto four = Dataset::from_row_major(4, 1, {0, 1, 2, 3});
  EXPECT_EQ(error_of(Dataset::with_sparse_sets(*four, {{{1}, {2}, {3}, {4}, {5}}})),
            "invalid input: sparse set column 0 has 5 rows but dense matrix has 4 rows");
}

TEST(DataMatrix, SchemaAttachmentAndDefaults) {
  auto d = Dataset::from_row_major(2, 2, {0, 1, 2, 3});
  // Two dense columns and one sparse-set column make three features for the schema to describe.
  auto s = Dataset::with_sparse_sets(*d, {{{1}, {2}}});
  ASSERT_TRUE(s);
  FeatureSchema defaults = FeatureSchema::for_dataset(*s);
  // Dense features come first, and the sparse-set columns are numbered from 0 again.
  EXPECT_EQ(defaults.names, (std::vector<std::string>{"feature_0", "feature_1", "sparse_set_0"}));
  ASSERT_EQ(defaults.kinds.size(), 3u);
  EXPECT_FALSE(defaults.kinds[1].is_sparse_set());
  EXPECT_TRUE(defaults.kinds[2].is_sparse_set());

  // An attached empty schema is kept as it is: for_dataset returns it with no names and doesn't
  // build the defaults.
  auto empty = Dataset::attach_feature_schema(*s, FeatureSchema{});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(FeatureSchema::for_dataset(*empty).names.empty());

  auto attached = Dataset::attach_feature_schema(*s, defaults);
  ASSERT_TRUE(attached);
  // Dropping the sparse column leaves two features under a schema of three entries, so changing
  // the sparse sets has to check the attached schema again.
  EXPECT_EQ(error_of(Dataset::with_sparse_sets(*attached, {})),
            "invalid input: feature schema length 3 does not match dataset feature count 2 (2 dense + 0 sparse-set)");
}

TEST(DataMatrix, SchemaValidationMessages) {
  auto d = *Dataset::from_row_major(1, 2, {0, 1});
  // The message is stored without the "invalid input: " prefix, which the loop adds.
  struct Case {
    FeatureSchema schema;
    const char* message;
  };
  // The first case has one name, no kinds and two features to describe, which shows that names are
  // compared with kinds before the feature count. A name made only of spaces counts as empty.
  std::vector<Case> cases = {
      {{{"a"}, {}}, "feature schema names length 1 does not match kinds length 0"},
      {{{"a", "  "}, {numeric_kind(), numeric_kind()}}, "feature schema name at index 1 must not be empty"},
      {{{"a", "a"}, {numeric_kind(), numeric_kind()}}, "feature schema contains duplicate feature name 'a'"},
      {{{"a", "p"}, {numeric_kind(), FeatureKind{PeriodicKind{0}}}},
       "periodic feature 'p' at index 1 must have a positive period"},
      {{{"a"}, {numeric_kind()}}, "feature schema length 1 does not match dataset feature count 2 (2 dense + 0 sparse-set)"},
      {{{"a", "s"}, {numeric_kind(), sparse_set_kind()}},
       "feature schema entry 's' at dense index 1 is sparse_set; sparse_set entries must correspond to sparse-set "
       "columns after the 2 dense features"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(error_of(Dataset::attach_feature_schema(d, c.schema)), std::string("invalid input: ") + c.message);
  // With two dense columns, the third schema entry describes sparse-set column 0, hence the index
  // in the message.
  auto s = *Dataset::with_sparse_sets(d, {{{1}}});
  EXPECT_EQ(error_of(Dataset::attach_feature_schema(s, {{"a", "b", "c"}, {numeric_kind(), numeric_kind(), numeric_kind()}})),
            "invalid input: feature schema entry 'c' at sparse-set index 0 must be sparse_set");
}
