/*
 * Covers how input rows become a checked forecast frame, from direct rows, from records with text
 * timestamps, and from weighted records that are first merged per series and timestamp. The frame
 * sorts its rows, derives the series list, and refuses bad metadata, bad values, duplicate
 * timestamps and uneven spacing, with flags that relax some of these rules. Methods that derive a
 * new frame from an existing one are tested for rechecking the rows and adjusting the flags. Error
 * texts are compared in full, and inputs with two faults show which check runs first. A final test
 * covers parsing the names of forecast objectives.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "forecasting/objective.hpp"
#include "forecasting/schema.hpp"
#include "forecasting_test_util.hpp"
#include "numbers.hpp"

namespace fc = venlora::forecasting;
using fc::ForecastFrame;
using fc::ForecastFrameMetadata;
using fc::ForecastFrequency;
using fc::ForecastRecord;
using fc::ForecastRow;
using forecasting_test::at;
using forecasting_test::day;
using forecasting_test::error_of;

namespace {
using venlora::testing::kNaN;
using venlora::testing::kInf;

// Builds the row through ForecastRow::make; tests that need the identifier to reach the frame
// exactly as written brace-initialise ForecastRow instead.
ForecastRow row(std::string id, venlora::datetime::DateTime t, double y, std::map<std::string, double> cov = {}) {
  return ForecastRow::make(std::move(id), t, y, std::move(cov));
}
}  // namespace

TEST(ForecastFrame, SortsRowsAndDerivesSeries) {
  // The targets are numbered by the position each row should take after sorting, so the expected
  // list is simply 0 to 4. Order is by series identifier in character code order and then by
  // timestamp.
  auto frame = ForecastFrame::from_rows({row("b", day(1), 4), row("ab", day(0), 3), row("a", day(1), 2),
                                         row("a", day(0), 1), row("B", day(0), 0)},
                                        ForecastFrequency::daily());
  ASSERT_TRUE(frame.has_value()) << error_of(frame);
  std::vector<double> targets;
  for (const auto& r : frame->rows()) targets.push_back(r.target);
  EXPECT_EQ(targets, (std::vector<double>{0, 1, 2, 3, 4}));
  EXPECT_EQ(frame->series_ids(), (std::vector<std::string>{"B", "a", "ab", "b"}));
  EXPECT_TRUE(frame->is_panel());
  EXPECT_EQ(frame->row_count(), 5u);
}

TEST(ForecastFrame, EmptyIdentifierIsSingleSeries) {
  // The two spellings land in one series, with its rows one day apart as the daily frequency
  // requires. A frame holding just that series is not a panel.
  auto frame = ForecastFrame::from_rows({ForecastRow{"", day(0), 1, {}}, row("__single__", day(1), 2)},
                                        ForecastFrequency::daily());
  ASSERT_TRUE(frame.has_value()) << error_of(frame);
  EXPECT_EQ(frame->series_ids(), (std::vector<std::string>{"__single__"}));
  EXPECT_FALSE(frame->is_panel());
  // Equal timestamps among the two spellings are one series' duplicate.
  EXPECT_EQ(error_of(ForecastFrame::from_rows({ForecastRow{"", day(0), 1, {}}, row("__single__", day(0), 2)},
                                              ForecastFrequency::daily())),
            "invalid input: duplicate forecast timestamp 2024-01-01 00:00:00 for series __single__");
  // One named series still counts as a panel.
  EXPECT_TRUE(ForecastFrame::from_rows({row("s", day(0), 1)}, ForecastFrequency::daily())->is_panel());
}

TEST(ForecastFrame, ChecksInOrderWithMessages) {
  using M = ForecastFrameMetadata;
  auto daily = ForecastFrequency::daily();
  // The same name twice within one role and one name shared by two roles are separate faults with
  // separate messages, so they need separate metadata.
  M dup_static;
  dup_static.static_covariates = {"a", "a"};
  M two_roles;
  two_roles.static_covariates = {"a"};
  two_roles.historical_covariates = {"b", "a"};
  M empty_known;
  empty_known.known_future_covariates = {""};
  // With these flags on, whatever still fails in the cases below is a rule that no flag here
  // relaxes.
  M missing_ok;
  missing_ok.allow_missing_targets = true;
  missing_ok.allow_missing_covariates = true;
  missing_ok.allow_irregular = true;
  struct Case {
    std::vector<ForecastRow> rows;
    M meta;
    const char* message;
  };
  // Several cases pair a metadata fault with an infinite target to show the order: no rows, then
  // column roles, then values, then spacing. Missing means NaN, so infinity is refused even with
  // the flags on. allow_irregular does not permit two rows at the same time. Covariate names are
  // quoted and escaped in messages, and a timestamp shows its fraction when it has one, as in
  // 00:00:00.500. In the last case the rows are two days apart: 172800 seconds against the
  // expected 86400.
  const Case cases[] = {
      {{}, dup_static, "forecast frame must contain at least one row"},
      {{row("s", day(0), kInf)}, dup_static, "static_covariates must not contain duplicate column names"},
      {{row("s", day(0), kInf)}, two_roles, "forecast covariate columns must belong to only one role"},
      {{row("s", day(0), 1)}, empty_known, "known_future_covariates must not contain empty column names"},
      {{row("s", day(0), kInf)}, missing_ok, "forecast targets must not be infinite"},
      {{row("s", day(0), 1), row("s", day(1), kNaN)}, M{},
       "forecast targets must be finite unless allow_missing_targets is enabled"},
      {{row("s", day(0), 1, {{"", 1.0}})}, M{}, "forecast covariate names must not be empty"},
      {{row("s", day(0), 1, {{"p\"q", -kInf}})}, missing_ok,
       "forecast covariate \"p\\\"q\" for series s at 2024-01-01 00:00:00 must not be infinite"},
      {{row("s", at(2024, 1, 1, 0, 0, 0, 500'000'000), 1, {{"b", 1.0}, {"a", kNaN}})}, M{},
       "forecast covariate \"a\" for series s at 2024-01-01 00:00:00.500 must be finite unless "
       "allow_missing_covariates is enabled"},
      {{row("s", day(0), 1), row("s", day(0), 2)}, missing_ok,
       "duplicate forecast timestamp 2024-01-01 00:00:00 for series s"},
      {{row("s", day(0), 1), row("s", day(2), 2)}, M{},
       "irregular forecast frequency for series s between 2024-01-01 00:00:00 and 2024-01-03 00:00:00; expected "
       "Duration { secs: 86400, nanos: 0 }, observed Duration { secs: 172800, nanos: 0 }"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(error_of(ForecastFrame::create(c.rows, daily, c.meta)), std::string("invalid input: ") + c.message);
  // NaN passes with its flags.
  EXPECT_TRUE(ForecastFrame::create({row("s", day(0), kNaN, {{"a", kNaN}})}, daily, missing_ok).has_value());
}

TEST(ForecastFrame, SpacingRule) {
  auto hourly = ForecastFrequency::hourly();
  // Spacing is measured within a series, so the lone row of t at 07:00 has no gap to check and its
  // distance from the rows of s does not matter.
  EXPECT_TRUE(ForecastFrame::from_rows({row("s", at(2024, 1, 1, 0), 1), row("s", at(2024, 1, 1, 1), 1),
                                        row("t", at(2024, 1, 1, 7), 1)},
                                       hourly)
                  .has_value());
  EXPECT_EQ(error_of(ForecastFrame::from_rows({row("s", at(2024, 1, 1, 0), 1), row("s", at(2024, 1, 1, 0, 30), 1)},
                                              hourly)),
            "invalid input: irregular forecast frequency for series s between 2024-01-01 00:00:00 and 2024-01-01 "
            "00:30:00; expected Duration { secs: 3600, nanos: 0 }, observed Duration { secs: 1800, nanos: 0 }");
  // Thirty hours is not one day, so the step fails although it spans a change of date.
  auto off = ForecastFrame::from_rows({row("s", at(2024, 1, 1, 0), 1), row("s", at(2024, 1, 2, 6), 1)},
                                      ForecastFrequency::daily());
  EXPECT_FALSE(off.has_value());
  // The comparison is exact to the nanosecond; a step of one day plus 1 ns is irregular.
  auto frac = ForecastFrame::from_rows({row("s", at(2024, 1, 1), 1), row("s", at(2024, 1, 2, 0, 0, 0, 1), 1)},
                                       ForecastFrequency::daily());
  EXPECT_NE(error_of(frac).find("observed Duration { secs: 86400, nanos: 1 }"), std::string::npos);
  ForecastFrameMetadata irregular;
  irregular.allow_irregular = true;
  EXPECT_TRUE(ForecastFrame::create({row("s", day(0), 1), row("s", day(5), 1)}, ForecastFrequency::daily(), irregular)
                  .has_value());
}

TEST(ForecastFrame, FromRecordsParsesTimestamps) {
  // Surrounding spaces, a bare date and a time without seconds are accepted, and a bare date means
  // midnight. The records come in reverse order, so the row with x ends up first.
  auto frame = ForecastFrame::from_records({{"s", "2024-01-02", 2, {}}, {"s", " 2024-01-01 00:00 ", 1, {{"x", 3}}}},
                                           ForecastFrequency::daily(), {});
  ASSERT_TRUE(frame.has_value()) << error_of(frame);
  EXPECT_EQ(frame->rows()[0].timestamp, day(0));
  EXPECT_EQ(frame->rows()[0].covariates.at("x"), 3.0);
  // The first record has an infinite target and the second an unreadable timestamp. The timestamp
  // is the one reported, so the text of the records is parsed before the frame checks any value.
  EXPECT_EQ(error_of(ForecastFrame::from_records({{"s", "2024-01-01", kInf, {}}, {"s", "nope", 1, {}}},
                                                 ForecastFrequency::daily(), {})),
            "invalid input: forecast timestamp \"nope\" is not parseable");
}

TEST(ForecastFrame, MetadataDocument) {
  ForecastFrameMetadata meta;
  meta.target_col = "y";
  meta.static_covariates = {"region"};
  meta.allow_missing_targets = true;
  // One row per series leaves no gaps to measure, so the weekly frequency holds trivially. The
  // document derives n_rows, is_panel and the sorted series_ids from the rows, and writes column
  // names that were not set as null.
  auto frame = ForecastFrame::create({row("b", day(0), 1), row("a", day(0), 2)}, ForecastFrequency::weekly(), meta);
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(frame->metadata_json(),
            "{\n"
            "  \"allow_irregular\": false,\n"
            "  \"allow_missing_covariates\": false,\n"
            "  \"allow_missing_targets\": true,\n"
            "  \"frequency\": \"weekly\",\n"
            "  \"historical_covariates\": [],\n"
            "  \"is_panel\": true,\n"
            "  \"known_future_covariates\": [],\n"
            "  \"n_rows\": 2,\n"
            "  \"series_id_col\": null,\n"
            "  \"series_ids\": [\n"
            "    \"a\",\n"
            "    \"b\"\n"
            "  ],\n"
            "  \"static_covariates\": [\n"
            "    \"region\"\n"
            "  ],\n"
            "  \"target_col\": \"y\",\n"
            "  \"timestamp_col\": null\n"
            "}");
}

TEST(ForecastFrame, SelectRowsBuildsCheckedFrame) {
  auto frame = ForecastFrame::from_rows({row("a", day(0), 1), row("a", day(1), 2), row("a", day(2), 3)},
                                        ForecastFrequency::daily());
  // The indexes refer to the sorted rows and may come in any order, because the new frame sorts
  // again: rows 2 and 1 give targets 2 and 3.
  std::vector<std::size_t> keep{2, 1};
  auto sub = frame->select_rows(keep);
  ASSERT_TRUE(sub.has_value());
  EXPECT_EQ(sub->rows()[0].target, 2.0);
  // Leaving out the middle row makes a two-day step, and the selection is checked against the
  // daily frequency like a new frame.
  std::vector<std::size_t> gap{0, 2};
  EXPECT_FALSE(frame->select_rows(gap).has_value());  // irregular
}

TEST(SampleWeights, MergesGroupsByWeightedMean) {
  // The first two records share a series and timestamp, so they merge into one row. The target is
  // (10 * 1 + 20 * 3) / 4 = 17.5, and the weight column w receives the total 1 + 3 = 4 in place of
  // the zeros passed in.
  auto frame = fc::resolve_forecast_sample_weights(
      {{"s", "2024-01-01", 10, {{"w", 0}, {"promo", 8}}}, {"s", "2024-01-01", 20, {{"w", 0}}}, {"s", "2024-01-02", 5, {}}},
      {1, 3, 2}, std::string("w"), ForecastFrequency::daily(), {});
  ASSERT_TRUE(frame.has_value()) << error_of(frame);
  ASSERT_EQ(frame->row_count(), 2u);
  const auto& merged = frame->rows()[0];
  EXPECT_DOUBLE_EQ(merged.target, 17.5);
  EXPECT_EQ(merged.covariates.at("w"), 4.0);
  // Only the first record carries promo: its own weight divides it.
  EXPECT_EQ(merged.covariates.at("promo"), 8.0);
  EXPECT_EQ(frame->rows()[1].target, 5.0);
  // This record had no w of its own, and resolving the weights does not add one.
  EXPECT_FALSE(frame->rows()[1].covariates.contains("w"));
}

TEST(SampleWeights, NaNDoesNotSpreadAndInfinityIsRefused) {
  ForecastFrameMetadata missing;
  missing.allow_missing_covariates = true;
  missing.allow_missing_targets = true;
  // A NaN is left out of the mean together with its weight, so one observed value is enough: the
  // target is 6 and x is 2. For z both values are NaN, so nothing is left to average and the
  // result stays NaN.
  auto frame = fc::resolve_forecast_sample_weights(
      {{"s", "2024-01-01", kNaN, {{"x", kNaN}, {"z", kNaN}}}, {"s", "2024-01-01", 6, {{"x", 2}, {"z", kNaN}}}}, {1, 1},
      std::nullopt, ForecastFrequency::daily(), missing);
  ASSERT_TRUE(frame.has_value()) << error_of(frame);
  EXPECT_EQ(frame->rows()[0].target, 6.0);
  EXPECT_EQ(frame->rows()[0].covariates.at("x"), 2.0);
  EXPECT_TRUE(std::isnan(frame->rows()[0].covariates.at("z")));
  // Adding the two infinities would give NaN, which the flags here allow. The message shows that
  // infinity is refused as such instead of slipping through as a missing value.
  EXPECT_EQ(error_of(fc::resolve_forecast_sample_weights({{"s", "2024-01-01", 1, {{"x", kInf}}},
                                                          {"s", "2024-01-01", 1, {{"x", -kInf}}}},
                                                         {1, 1}, std::nullopt, ForecastFrequency::daily(), missing)),
            "invalid input: forecast covariate \"x\" for series s at 2024-01-01 00:00:00 must not be infinite");
}

TEST(SampleWeights, ChecksWeights) {
  auto daily = ForecastFrequency::daily();
  // The lengths are compared before anything is parsed, so the unreadable timestamps go
  // unmentioned.
  EXPECT_EQ(error_of(fc::resolve_forecast_sample_weights({{"s", "bad", 1, {}}, {"s", "bad", 1, {}}}, {1}, std::nullopt,
                                                         daily, {})),
            "invalid input: forecast sample weights length must match rows length");
  // The bad weight sits on the second record, after a valid one, which shows that the check looks
  // past the first.
  for (double w : {0.0, -0.0, -1.0, kInf, kNaN})
    EXPECT_EQ(error_of(fc::resolve_forecast_sample_weights({{"s", "2024-01-01", 1, {}}, {"s", "2024-01-02", 1, {}}},
                                                           {1, w}, std::nullopt, daily, {})),
              "invalid input: forecast sample weights must be positive finite values")
        << w;
  // The smallest positive double is still a positive finite weight, so there is no lower threshold
  // above zero.
  EXPECT_TRUE(fc::resolve_forecast_sample_weights({{"s", "2024-01-01", 1, {}}}, {4.9e-324}, std::nullopt, daily, {})
                  .has_value());
  // Each weight is finite, but the records share a timestamp and their sum of 3e308 overflows to
  // infinity. The total per group therefore needs a check of its own.
  EXPECT_EQ(error_of(fc::resolve_forecast_sample_weights({{"s", "2024-01-01", 1, {}}, {"s", "2024-01-01", 1, {}}},
                                                         {1.5e308, 1.5e308}, std::nullopt, daily, {})),
            "invalid input: forecast sample weights must have positive grouped totals");
  // The weight 0 is invalid too, yet the timestamp is reported, so parsing comes before the check
  // on weight values.
  EXPECT_EQ(error_of(fc::resolve_forecast_sample_weights({{"s", "x", 1, {}}}, {0}, std::nullopt, daily, {})),
            "invalid input: forecast timestamp \"x\" is not parseable");
}

TEST(ObservedTargets, DropsMissingRows) {
  ForecastFrameMetadata meta;
  meta.allow_missing_targets = true;
  meta.allow_missing_covariates = true;
  meta.static_covariates = {"k"};
  auto frame = ForecastFrame::create({row("a", day(0), 1), row("a", day(1), kNaN), row("a", day(2), 3)},
                                     ForecastFrequency::daily(), meta);
  // Dropping day 1 leaves a step of two days, so the result has to allow irregular spacing or it
  // would fail its own check. It no longer allows missing targets, since none are left, while the
  // covariate flag and column roles carry over.
  auto observed = frame->without_missing_targets("theta");
  ASSERT_TRUE(observed.has_value()) << error_of(observed);
  EXPECT_EQ(observed->row_count(), 2u);
  EXPECT_TRUE(observed->metadata().allow_irregular);
  EXPECT_FALSE(observed->metadata().allow_missing_targets);
  EXPECT_TRUE(observed->metadata().allow_missing_covariates);
  EXPECT_EQ(observed->metadata().static_covariates, meta.static_covariates);

  // With no target missing there is nothing to drop, and the frame comes back equal to the
  // original, flags included.
  auto full = ForecastFrame::create({row("a", day(0), 1)}, ForecastFrequency::daily(), meta);
  auto same = full->without_missing_targets("theta");
  EXPECT_TRUE(same->metadata().allow_missing_targets);
  EXPECT_EQ(*same, *full);

  // Both b" and c have no observed target. The rows are sorted, so b" is the one named although c
  // was passed first. Its quote is escaped in the message, and the text given by the caller
  // becomes the start of the sentence.
  auto gaps = ForecastFrame::create({row("c", day(0), kNaN), row("a", day(0), 1), row("b\"", day(0), kNaN)},
                                    ForecastFrequency::daily(), meta);
  EXPECT_EQ(error_of(gaps->without_missing_targets("ets")),
            "invalid input: ets requires at least one observed target row for series \"b\\\"\"");
}

TEST(ForecastObjective, ParsesNames) {
  using fc::ForecastObjective;
  EXPECT_EQ(ForecastObjective::parse("rmse")->name(), "rmse");
  EXPECT_EQ(ForecastObjective::parse("wape")->name(), "wape");
  // The three separators are accepted as spellings of one objective, whose name is reported with
  // an underscore.
  for (const char* t : {"rmse_wape", "rmse+wape", "rmse-wape"}) EXPECT_EQ(ForecastObjective::parse(t)->name(), "rmse_wape");
  // Matching is exact, so upper case and a leading space are refused.
  for (const char* t : {"RMSE", " rmse", ""}) EXPECT_FALSE(ForecastObjective::parse(t).has_value());
  EXPECT_EQ(error_of(ForecastObjective::parse("MAE")),
            "invalid input: unknown forecast objective \"MAE\"; expected 'rmse', 'wape', or 'rmse_wape'");
}
