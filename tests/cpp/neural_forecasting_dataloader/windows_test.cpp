/*
 * Follows training data from a forecast frame to network inputs: sliding one-step windows per
 * series, the tail kept for forecasting, then scaling and mean pooling. Frames hold short
 * hand-written series, so the expected numbers can be worked out on paper. The last tests pass the
 * windows through the preparation helpers with a known scaler.
 */
#include "neural/forecasting/dataloader/windows.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>

#include "neural/forecasting/dataloader/prepare.hpp"

namespace venlora::neural {
namespace {

namespace fc = forecasting;

// Builds one daily row per value, starting each series on 2024-01-01. The map iterates by id, so
// rows are handed over sorted by id whatever order the caller wrote. NaN targets need missing =
// true, and value() turns an invalid frame into an immediate failure.
fc::ForecastFrame frame_of(const std::map<std::string, std::vector<double>>& series, bool missing = false) {
  std::vector<fc::ForecastRow> rows;
  for (const auto& [id, values] : series)
    for (std::size_t i = 0; i < values.size(); ++i) {
      auto t = fc::Timestamp::from_parts(2024, 1, 1).value();
      t.days += static_cast<int>(i);
      rows.push_back(fc::ForecastRow{id, t, values[i], {}});
    }
  fc::ForecastFrameMetadata meta;
  meta.allow_missing_targets = missing;
  return fc::ForecastFrame::create(std::move(rows), fc::ForecastFrequency::daily(), meta).value();
}

// A series of n rows gives n - input_size windows, here 5 - 3 = 2, each with the following value
// as its target. The tail is the last input_size values, including the final target, so it is the
// input for the first unseen step.
TEST(ForecastWindows, OneStepWindowsAndTails) {
  const auto w = build_forecast_windows(frame_of({{"s", {1, 2, 3, 4, 5}}}), 3).value();
  ASSERT_EQ(w.size(), 2u);
  EXPECT_EQ(std::vector<double>(w.inputs.row(0).begin(), w.inputs.row(0).end()), (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(std::vector<double>(w.inputs.row(1).begin(), w.inputs.row(1).end()), (std::vector<double>{2, 3, 4}));
  EXPECT_EQ(w.targets, (std::vector<double>{4, 5}));
  EXPECT_EQ(w.tails.at("s"), (std::vector<double>{3, 4, 5}));
  EXPECT_EQ(w.frequency, fc::ForecastFrequency::daily());
}

TEST(ForecastWindows, SeriesInIdOrderAndShortSeriesRefused) {
  // b is given first; a's windows come first.
  const auto w = build_forecast_windows(frame_of({{"b", {10, 20, 30}}, {"a", {1, 2, 3}}}), 2).value();
  // Each three-row series gives one window: a contributes target 3, then b contributes 30.
  EXPECT_EQ(w.targets, (std::vector<double>{3, 30}));
  EXPECT_EQ(w.tails.size(), 2u);
  // Two rows fill an input of 2 but leave no target, so a series needs at least input_size + 1
  // rows.
  EXPECT_EQ(build_forecast_windows(frame_of({{"a", {1, 2, 3}}, {"b", {1, 2}}}), 2).error().message(),
            "invalid argument: series 'b' needs more than 2 rows");
  EXPECT_EQ(build_forecast_windows(frame_of({{"a", {1, 2, 3}}}), 0).error().message(),
            "invalid argument: input_size must be positive");
  // input_size + 1 rows: one window, and the tail holds its target.
  const auto one = build_forecast_windows(frame_of({{"a", {1, 2, 3, 4}}}), 3).value();
  EXPECT_EQ(one.size(), 1u);
  EXPECT_EQ(one.tails.at("a"), (std::vector<double>{2, 3, 4}));
}

TEST(ForecastWindows, MissingTargetsPassThrough) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The windows are {1, NaN} with target 3 and {NaN, 3} with target 4, so the one gap shows up in
  // a different column of each.
  const auto w = build_forecast_windows(frame_of({{"a", {1, nan, 3, 4}}}, true), 2).value();
  EXPECT_TRUE(std::isnan(w.inputs(0, 1)));
  EXPECT_TRUE(std::isnan(w.inputs(1, 0)));
  EXPECT_EQ(w.tails.at("a")[1], 4.0);
}

TEST(ForecastWindows, LastRowOfSeries) {
  const auto frame = frame_of({{"a", {1, 2}}, {"b", {5, 6, 7}}});
  const auto last = last_row_of_series(frame, "b");
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(last->second.target, 7.0);
  // An unknown id is an empty result rather than an error.
  EXPECT_FALSE(last_row_of_series(frame, "c").has_value());
  EXPECT_FALSE(last_row_of_series(frame, "").has_value());
}

TEST(WindowPreparation, MeanPoolOverChunksOfTheirOwnLength) {
  // The last chunk is divided by its own length: the lone 5 stays 5 and is not halved.
  EXPECT_EQ(mean_pool(std::vector<double>{1, 2, 3, 4, 5}, 2), (std::vector<double>{1.5, 3.5, 5}));
  EXPECT_EQ(mean_pool(std::vector<double>{1, 2, 3, 4, 5}, 5), (std::vector<double>{3}));
  // A chunk size beyond the input gives one mean over the whole input.
  EXPECT_EQ(mean_pool(std::vector<double>{1, 2, 3, 4, 5}, 9), (std::vector<double>{3}));
  EXPECT_EQ(mean_pool(std::vector<double>{1, -2, 3}, 1), (std::vector<double>{1, -2, 3}));
  EXPECT_TRUE(mean_pool(std::vector<double>{}, 3).empty());
  std::vector<double> twelve;
  for (int i = 0; i < 12; ++i) twelve.push_back(i);
  // Chunks of 5, 5 and 2 values; the last is (10 + 11) / 2 = 10.5.
  EXPECT_EQ(mean_pool(twelve, 5), (std::vector<double>{2, 7, 10.5}));
}

TEST(WindowPreparation, ScaledAndPooledSamplesAndInputs) {
  const auto w = build_forecast_windows(frame_of({{"a", {1, 2, 3, 4, 5, 6}}}), 4).value();
  // Mean 3 and scale 2, so 1 becomes (1 - 3) / 2 = -1.
  const StandardScaler s{3.0, 2.0};
  const auto scaled = prepare_scaled_samples(w, s).value();
  EXPECT_EQ(scaled.inputs.values, (std::vector<double>{-1, -0.5, 0, 0.5, -0.5, 0, 0.5, 1}));
  // Targets go through the same scaler as the inputs: 5 and 6 become 1 and 1.5.
  EXPECT_EQ(scaled.targets, (std::vector<double>{1, 1.5}));
  const auto pooled = prepare_pooled_samples(w, s, 3).value();
  // Four inputs in chunks of 3 make two columns, a full chunk and a single value. In the first
  // window {-1, -0.5, 0} averages to -0.5 and 0.5 stands alone. Targets are scaled but not pooled.
  EXPECT_EQ(pooled.inputs.cols, 2u);
  EXPECT_EQ(pooled.inputs.values, (std::vector<double>{-0.5, 0.5, 0, 1}));
  EXPECT_EQ(pooled.targets, scaled.targets);
  const std::vector<std::vector<double>> histories{{3, 5, 7, 9}};
  EXPECT_EQ(prepare_scaled_inputs(histories, s), (std::vector<std::vector<double>>{{0, 1, 2, 3}}));
  // Scaling comes with the pooling: 3, 5, 7, 9 become 0, 1, 2, 3, whose mean is 1.5.
  EXPECT_EQ(prepare_pooled_inputs(histories, s, 4), (std::vector<std::vector<double>>{{1.5}}));
  // A constant frame scales by the floor: every value is 0.
  const auto flat = StandardScaler::fit(std::vector<double>(5, 2.0)).value();
  EXPECT_EQ(prepare_scaled_inputs({{2, 2}}, flat), (std::vector<std::vector<double>>{{0, 0}}));
}

}  // namespace
}  // namespace venlora::neural
