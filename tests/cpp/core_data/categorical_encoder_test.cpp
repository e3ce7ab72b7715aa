/*
 * Fits the categorical encoder on a small table, checks the encoded values, and sends the encoder
 * through its JSON record before it encodes new rows. A second test fixes the order and naming of
 * category groups.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/data/categorical.hpp"
#include "core/data/categorical_json.hpp"

using namespace venlora::core;

namespace {

// Copies the row into a vector so that EXPECT_EQ can compare it with a literal and print both.
std::vector<double> row_of(const Dataset& d, std::uint64_t r) {
  auto span = d.row(r);
  return {span.begin(), span.end()};
}

}  // namespace

// Every strategy and a pass-through column on one table, values worked by
// hand: prior 12/4 = 3, smoothing 1, each target-mean category a single row
// (mapping (3 + y) / 2, leave-one-out value the prior).
TEST(DataCategoricalEncoder, FitTransformAndRecordRoundTrip) {
  const CategoricalRows rows{{"a", "z", "p", "u", "1.5"},
                             {"b", "y", "q", "v", "2"},
                             {"a", "z", "r", "v", "-3"},
                             {"c", "x", "s", "u", "4e0"}};
  const FeatureSchema schema{{"c", "o", "t", "h", "n"},
                             {{CategoricalKind{}}, {OrdinalKind{}}, {CategoricalKind{}}, {CategoricalKind{}},
                              {NumericKind{}}}};
  auto fit = CategoricalEncoder::fit_transform_rows(rows, {1, 2, 3, 6}, schema, std::nullopt, 3, 1.0);
  ASSERT_TRUE(fit) << fit.error().message();
  // The number of categories picks the encoding here: three in c give group columns, four in t a
  // target mean, two in h one column per value. o is declared ordinal and stays one column.
  const std::vector<std::string> names{"c in {a}", "c in {b}", "c in {c}", "o", "t_target_mean", "h=u", "h=v", "n"};
  EXPECT_EQ(fit->encoder.encoded_feature_names, names);
  EXPECT_EQ(fit->dataset.feature_schema()->names, names);
  // Ordinal codes follow sorted order, x 0, y 1, z 2. Column t holds the prior 3, not the mapped
  // 2.0, because leaving out the row's own target leaves its category empty.
  EXPECT_EQ(row_of(fit->dataset, 0), (std::vector<double>{1, 0, 0, 2, 3, 1, 0, 1.5}));
  EXPECT_EQ(row_of(fit->dataset, 3), (std::vector<double>{0, 0, 1, 0, 3, 1, 0, 4}));
  // n passes through unchanged and has no entry, so index 2 is t.
  ASSERT_EQ(fit->encoder.columns.size(), 4u);
  const auto& t = fit->encoder.columns[2];
  EXPECT_EQ(t.strategy, CategoricalStrategy::TargetMean);
  EXPECT_EQ(t.mapping, (std::map<std::string, double>{{"p", 2.0}, {"q", 2.5}, {"r", 3.0}, {"s", 4.5}}));
  EXPECT_EQ(t.unknown_value, 3.0);

  const std::string text = categorical_encoder_compact_json(fit->encoder);
  auto back = parse_categorical_encoder_text(text);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(categorical_encoder_compact_json(*back), text);
  // New rows use the stored mapping, so p gives 2 and q 2.5. The unseen d sets no group column,
  // and the unseen w becomes -1.
  auto encoded = back->transform_rows({{"d", "w", "p", "u", "0"}, {"a", "y", "q", "v", "-0"}});
  ASSERT_TRUE(encoded) << encoded.error().message();
  EXPECT_EQ(row_of(*encoded, 0), (std::vector<double>{0, 0, 0, -1, 2, 1, 0, 0}));
  EXPECT_EQ(row_of(*encoded, 1), (std::vector<double>{1, 0, 0, 1, 2.5, 0, 1, 0}));
  // -0.0 equals 0.0 in the comparison above, so the sign kept from "-0" needs its own check.
  EXPECT_TRUE(std::signbit(row_of(*encoded, 1)[7]));
}

TEST(DataCategoricalEncoder, PartitionGroupsInMaskOrder) {
  using Groups = std::vector<std::vector<std::string>>;
  EXPECT_EQ(partition_groups({"a", "b", "c"}), (Groups{{"a"}, {"b"}, {"c"}}));
  // With a as bit 1, b 2, c 4 and d 8, the groups have masks 1, 2, 3, 4, 5, 8 and 9. A group and
  // its complement describe the same split, so {b, c} and {a, b, c} are absent: {a, d} and {d}
  // cover them.
  EXPECT_EQ(partition_groups({"a", "b", "c", "d"}),
            (Groups{{"a"}, {"b"}, {"a", "b"}, {"c"}, {"a", "c"}, {"d"}, {"a", "d"}}));
  EXPECT_EQ(partition_column_name("color", {"blue", "red"}), "color in {blue|red}");
}
