/*
 * Pins down how rolling-origin folds are cut from a forecast frame. The tests build small daily
 * panels, run split_frame on them and compare row indices, timestamps, fold ids and metadata with
 * values worked out by hand. Targets play no part in the expected folds, so a panel needs just
 * series names and days. The last test carries one fold through the JSON writers, from its
 * metadata up to a whole backtest result, and compares the exact text.
 */
#include <gtest/gtest.h>

#include "forecasting/splitters.hpp"
#include "forecasting_test_util.hpp"

namespace fc = venlora::forecasting;
using fc::ForecastFold;
using fc::ForecastFrame;
using fc::ForecastFrequency;
using fc::ForecastRow;
using fc::ForecastWindow;
using fc::RollingOriginSplitter;
using forecasting_test::day;
using forecasting_test::error_of;

namespace {
// Series "a" on days 0..n-1 and, when given, series "b" on days 0..m-1.
ForecastFrame panel(unsigned n, unsigned m = 0) {
  // All rows of "a" are added before those of "b", so the expected row indices run 0..n-1 for "a"
  // and continue from n for "b". panel(6, 4) therefore puts day 0 of "b" at row 6.
  std::vector<ForecastRow> rows;
  for (unsigned i = 0; i < n; ++i) rows.push_back(ForecastRow::make("a", day(i), i));
  for (unsigned i = 0; i < m; ++i) rows.push_back(ForecastRow::make("b", day(i), i));
  return ForecastFrame::from_rows(std::move(rows), ForecastFrequency::daily()).value();
}
// Stays in expanding mode even when max_train is given. The value() call needs arguments that
// create accepts, so refused arguments have to be tested through create itself.
RollingOriginSplitter splitter(std::uint64_t h, std::uint64_t step, std::uint64_t min_train,
                               std::optional<std::uint64_t> max_train = std::nullopt,
                               std::optional<std::uint64_t> n_splits = std::nullopt) {
  return RollingOriginSplitter::create(h, step, min_train, max_train, n_splits, ForecastWindow::kExpanding).value();
}
// Both ends are included: range(2, 4) gives 2, 3, 4. An a above b gives an empty vector.
std::vector<std::uint64_t> range(std::uint64_t a, std::uint64_t b) {
  std::vector<std::uint64_t> v;
  for (auto i = a; i <= b; ++i) v.push_back(i);
  return v;
}
}  // namespace

TEST(RollingOriginSplitter, ConstructorChecks) {
  using W = ForecastWindow;
  struct Case {
    std::uint64_t h, step, min;
    std::optional<std::uint64_t> max, n;
    W window;
    const char* message;
  };
  // Each row repairs the fault of the row before and leaves later faults in place, so the message
  // also fixes the order of the checks. The first row breaks the horizon, the step, the minimum
  // and n_splits together, yet the horizon is the one reported.
  const Case cases[] = {
      {0, 0, 0, std::nullopt, 0, W::kSliding, "forecast horizon must be positive"},
      {1, 0, 0, std::nullopt, 0, W::kSliding, "rolling-origin step must be positive"},
      {1, 1, 0, std::nullopt, 0, W::kSliding, "min_train_size must be positive"},
      {1, 1, 5, 4, 0, W::kSliding, "max_train_size must be greater than or equal to min_train_size"},
      {1, 1, 5, std::nullopt, 0, W::kSliding, "sliding forecast windows require max_train_size"},
      {1, 1, 5, 5, 0, W::kSliding, "n_splits must be positive when provided"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(error_of(RollingOriginSplitter::create(c.h, c.step, c.min, c.max, c.n, c.window)),
              std::string("invalid input: ") + c.message);
  // The short form takes horizon 3 and min_train_size 2, and fills in a step of 1 with no training
  // cap.
  auto e = RollingOriginSplitter::expanding(3, 2).value();
  EXPECT_EQ(e.step, 1u);
  EXPECT_FALSE(e.max_train_size.has_value());
  EXPECT_EQ(e.window, W::kExpanding);
  EXPECT_EQ(error_of(RollingOriginSplitter::sliding(3, 5, 4)),
            "invalid input: max_train_size must be greater than or equal to min_train_size");
  EXPECT_EQ(RollingOriginSplitter::sliding(3, 5, 5)->window, W::kSliding);
}

TEST(RollingOriginSplitter, WorkedExample) {
  auto frame = panel(10);
  // The first origin is the timestamp at index min_train - 1 = 2, and later ones move on by the
  // step of 2. Origin 6 validates on days 7 and 8; origin 8 would need day 10, which is past the
  // last day, 9.
  auto folds = splitter(2, 2, 3).split_frame(frame);
  ASSERT_TRUE(folds.has_value()) << error_of(folds);
  ASSERT_EQ(folds->size(), 3u);
  const unsigned origins[] = {2, 4, 6};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& f = (*folds)[i];
    EXPECT_EQ(f.train_indices, range(0, origins[i]));
    // Validation starts on the timestamp right after the origin, so the training and validation
    // rows do not overlap.
    EXPECT_EQ(f.validation_indices, range(origins[i] + 1, origins[i] + 2));
    EXPECT_EQ(f.train_start, day(0));
    EXPECT_EQ(f.train_end, day(origins[i]));
    EXPECT_EQ(f.validation_end, day(origins[i] + 2));
    EXPECT_EQ(f.metadata.train_timestamp_count, origins[i] + 1);
  }
  EXPECT_EQ((*folds)[2].fold_id, "fold_0002");

  // With a cap of 3 the training window keeps the latest three timestamps up to the origin,
  // although the mode is expanding. Origin 4 gives days 2..4 and origin 6 gives days 4..6.
  auto capped = splitter(2, 2, 3, 3).split_frame(frame).value();
  EXPECT_EQ(capped[1].train_indices, range(2, 4));
  EXPECT_EQ(capped[2].train_indices, range(4, 6));
  EXPECT_EQ(capped[2].train_start, day(4));
  EXPECT_EQ(capped[2].metadata.train_timestamp_count, 3u);

  // A limit of 2 drops the earliest fold, not the latest: origins 4 and 6 remain, and their ids
  // are counted again from zero.
  auto last_two = splitter(2, 2, 3, std::nullopt, 2).split_frame(frame).value();
  ASSERT_EQ(last_two.size(), 2u);
  EXPECT_EQ(last_two[0].fold_id, "fold_0000");
  EXPECT_EQ(last_two[0].train_end, day(4));
  EXPECT_EQ(last_two[1].fold_id, "fold_0001");
  // n_splits is an upper limit, so asking for 50 returns the three folds that exist and no error.
  EXPECT_EQ(splitter(2, 2, 3, std::nullopt, 50).split_frame(frame)->size(), 3u);
  auto one = splitter(2, 2, 3, std::nullopt, 1).split_frame(frame).value();
  EXPECT_EQ(one[0].fold_id, "fold_0000");
  EXPECT_EQ(one[0].train_end, day(6));
}

TEST(RollingOriginSplitter, BoundaryCounts) {
  // G = h + min_train_size: one fold ending at the last timestamp.
  auto exact = splitter(2, 1, 3).split_frame(panel(5)).value();
  ASSERT_EQ(exact.size(), 1u);
  EXPECT_EQ(exact[0].validation_end, day(4));
  // Two different refusals follow. Five timestamps fail the first check because their number must
  // exceed the horizon; four timestamps with horizon 2 pass it, but 3 + 2 = 5 leaves no room for a
  // fold.
  EXPECT_EQ(error_of(splitter(5, 1, 1).split_frame(panel(5))),
            "invalid input: rolling-origin split requires more than 5 distinct timestamps for horizon 5, got 5");
  EXPECT_EQ(error_of(splitter(2, 1, 3).split_frame(panel(4))),
            "invalid input: rolling-origin split produced no folds: 4 timestamps cannot satisfy min_train_size 3 and "
            "horizon 2");
  // Step larger than anything left: only the first origin.
  EXPECT_EQ(splitter(1, UINT64_MAX, 1).split_frame(panel(5))->size(), 1u);
  // floor((G - h - min) / step) + 1 folds.
  EXPECT_EQ(splitter(3, 4, 2).split_frame(panel(30))->size(), (30u - 3 - 2) / 4 + 1);
  // Constant training windows when max equals min.
  auto constant = splitter(1, 1, 4, 4).split_frame(panel(9)).value();
  for (const auto& f : constant) EXPECT_EQ(f.metadata.train_timestamp_count, 4u);
  // Twenty timestamps give 19 folds here, enough to reach a two-digit number and show that ids are
  // padded to four digits.
  auto many = splitter(1, 1, 1).split_frame(panel(20)).value();
  EXPECT_EQ(many[10].fold_id, "fold_0010");
}

TEST(RollingOriginSplitter, PanelSharesTimestamps) {
  // a on days 0..5 (rows 0..5), b on days 0..3 (rows 6..9).
  auto frame = panel(6, 4);
  // Folds are laid out over the six distinct days of the whole panel, not per series. Minimum 3
  // and horizon 1 give origins on days 2, 3 and 4.
  auto folds = splitter(1, 1, 3).split_frame(frame).value();
  ASSERT_EQ(folds.size(), 3u);
  EXPECT_EQ(folds[0].train_indices, (std::vector<std::uint64_t>{0, 1, 2, 6, 7, 8}));
  // Day 3 is row 3 in "a" and row 9 in "b". From day 4 on "b" has no rows, so the next fold
  // validates on "a" alone.
  EXPECT_EQ(folds[0].validation_indices, (std::vector<std::uint64_t>{3, 9}));
  EXPECT_EQ(folds[0].metadata.series_count, 2u);
  EXPECT_EQ(folds[1].validation_indices, (std::vector<std::uint64_t>{4}));
  // The count follows the validation rows: both series are in the training part of this fold, but
  // just one is in its validation part.
  EXPECT_EQ(folds[1].metadata.series_count, 1u);
  // train_size counts rows, not timestamps: days 0..3 of two series make 8.
  EXPECT_EQ(folds[1].metadata.train_size, 8u);
  EXPECT_EQ(folds[1].metadata.validation_size, 1u);
}

TEST(RollingOriginSplitter, JsonTexts) {
  auto fold = splitter(1, 1, 2).split_frame(panel(3)).value()[0];
  // The closing brace is left off so that the same text can be finished with the metadata member
  // or without it.
  const std::string body =
      "{\"fold_id\":\"fold_0000\",\"train_indices\":[0,1],\"validation_indices\":[2],\"train_start\":\"2024-01-01T00:00:00\","
      "\"train_end\":\"2024-01-02T00:00:00\",\"validation_start\":\"2024-01-03T00:00:00\",\"validation_end\":"
      "\"2024-01-03T00:00:00\",\"horizon\":1,\"step\":1";
  const std::string meta =
      "{\"origin_timestamp\":\"2024-01-02T00:00:00\",\"train_size\":2,\"validation_size\":1,\"train_timestamp_count\":2,"
      "\"validation_timestamp_count\":1,\"series_count\":1}";
  EXPECT_EQ(fc::write_forecast_fold(fold), body + ",\"metadata\":" + meta + "}");
  // kOmitted removes the metadata key altogether instead of writing null.
  EXPECT_EQ(fc::write_forecast_fold(fold, fc::FoldMetadataMember::kOmitted), body + "}");
  EXPECT_EQ(fc::write_forecast_fold_metadata(fold.metadata), meta);

  // A default metric set prints zeros and a null mase, which shows that an unset mase differs from
  // 0.0.
  fc::BacktestFoldResult fr{fold, fc::ForecastMetricSet{}, {fc::ForecastPrediction{"a", day(2), 1, "naive", 1.5}}};
  const std::string fold_result = "{\"fold\":" + body + ",\"metadata\":" + meta +
                                  "},\"metrics\":{\"mae\":0.0,\"rmse\":0.0,\"normalized_rmse\":0.0,\"wape\":0.0,\"smape\":0.0,"
                                  "\"bias\":0.0,\"mase\":null},\"predictions\":[{\"series_id\":\"a\",\"timestamp\":"
                                  "\"2024-01-03T00:00:00\",\"horizon\":1,\"model\":\"naive\",\"mean\":1.5}]}";
  EXPECT_EQ(fc::write_backtest_fold_result(fr), fold_result);
  EXPECT_EQ(fc::write_backtest_result(fc::BacktestResult{{fr}, std::nullopt}), "{\"folds\":[" + fold_result + "],\"metrics\":null}");
  fc::ForecastMetricSet overall;
  // Once set, mase is written as a number. The empty fold list shows that the overall metrics do
  // not depend on having folds.
  overall.mase = 0.5;
  EXPECT_EQ(fc::write_backtest_result(fc::BacktestResult{{}, overall}),
            "{\"folds\":[],\"metrics\":{\"mae\":0.0,\"rmse\":0.0,\"normalized_rmse\":0.0,\"wape\":0.0,\"smape\":0.0,"
            "\"bias\":0.0,\"mase\":0.5}}");
}
