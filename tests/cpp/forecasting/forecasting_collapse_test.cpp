// The collapse of weighted (series, timestamp) groups into one row each.
#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <optional>
#include <string>

#include "forecasting/schema.hpp"

namespace venlora::forecasting {
namespace {

Timestamp parsed_at(const char* text) { return parse_forecast_timestamp(text).value(); }

// Builds a group from raw rows: each row adds its weight to the total and its values, with that
// weight, to the running sums. The total and the sums must use the same weights, or the means come
// out wrong.
WeightGroup group(std::initializer_list<std::tuple<double, double, double, double>> rows) {
  WeightGroup g;  // (weight, target, w covariate, x covariate)
  for (const auto& [w, target, wc, x] : rows) {
    g.total += w;
    g.target.add(target, w);
    g.covariates["w"].add(wc, w);
    g.covariates["x"].add(x, w);
  }
  return g;
}

TEST(CollapseWeightedGroups, WeightedMeansAndTheWeightColumn) {
  std::map<WeightGroupKey, WeightGroup> groups;
  groups[{"a", parsed_at("2024-01-01")}] = group({{1, 10, 1, 2}, {3, 20, 3, 6}});
  groups[{"", parsed_at("2024-01-02")}] = group({{2, 5, 2, 1}});
  // The map is passed without std::move because the second call below reads it again.
  auto with_column = collapse_weighted_groups(groups, std::string("w")).value();
  ASSERT_EQ(with_column.size(), 2u);
  // Key order: the empty series id sorts first and is read as "__single__".
  EXPECT_EQ(with_column[0].series_id, "__single__");
  EXPECT_EQ(with_column[1].series_id, "a");
  // (1 * 10 + 3 * 20) / 4 = 17.5.
  EXPECT_EQ(with_column[1].target, 17.5);
  // The named weight column becomes the group's total, 1 + 3 = 4, instead of a mean.
  EXPECT_EQ(with_column[1].covariates.at("w"), 4.0);
  EXPECT_EQ(with_column[1].covariates.at("x"), 5.0);
  auto without = collapse_weighted_groups(groups, std::nullopt).value();
  // With no column named, "w" is averaged like any covariate: (1 * 1 + 3 * 3) / 4 = 2.5.
  EXPECT_EQ(without[1].covariates.at("w"), 2.5);
  EXPECT_EQ(without[1].covariates.at("x"), 5.0);
}

TEST(CollapseWeightedGroups, RefusesGroupsWithoutPositiveTotal) {
  for (double total : {0.0, -1.0, std::numeric_limits<double>::infinity()}) {
    std::map<WeightGroupKey, WeightGroup> groups;
    groups[{"a", parsed_at("2024-01-01")}] = group({{1, 10, 1, 2}});
    // Group "a" is valid, so one bad total is enough to refuse the whole call.
    groups[{"b", parsed_at("2024-01-01")}].total = total;
    auto r = collapse_weighted_groups(std::move(groups), std::nullopt);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(std::get<InvalidInput>(r.error().value).message, "forecast sample weights must have positive grouped totals");
  }
}

}  // namespace
}  // namespace venlora::forecasting
