/*
 * Pins down the JSON form of a forecast frame in both directions. Frames are built and written as
 * compact text, that text is parsed back, and hand-written texts probe the looser forms the reader
 * takes. Broken texts must fail with an exact message and column, so the helper that wraps rows
 * into a full frame also fixes the positions the error cases expect. The last test drives the
 * metadata codec on its own through a JSON reader.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "forecasting/schema_json.hpp"
#include "support/json/reader.hpp"
#include "forecasting_test_util.hpp"
#include "numbers.hpp"

namespace fc = venlora::forecasting;
using fc::ForecastFrame;
using fc::ForecastFrameMetadata;
using fc::ForecastFrequency;
using fc::ForecastRow;
using forecasting_test::at;
using forecasting_test::day;
using forecasting_test::error_of;

namespace {
using venlora::testing::kNaN;
// Holds just the three covariate lists, so the remaining metadata fields fall back to their
// defaults. Its length counts towards the columns expected in the error cases.
const std::string kMeta = "\"metadata\":{\"static_covariates\":[],\"known_future_covariates\":[],\"historical_covariates\":[]}";
// Both arguments are pasted in as raw JSON, so a frequency name must bring its own quotes. The
// text before the rows is 9 characters long, which puts the first row at column 10.
std::string frame_text(const std::string& rows, const std::string& frequency = "\"daily\"") {
  return "{\"rows\":[" + rows + "],\"frequency\":" + frequency + "," + kMeta + "}";
}
}  // namespace

TEST(ForecastFrameJson, WritesCompactRecord) {
  ForecastFrameMetadata meta;
  meta.target_col = "y";
  meta.known_future_covariates = {"promo"};
  // The second row below has a NaN target, which a frame refuses unless this flag is set.
  meta.allow_missing_targets = true;
  auto frame = ForecastFrame::create(
      {ForecastRow::make("s", at(2024, 1, 2, 0, 0, 1, 500'000'000), 5, {{"b", 1}, {"a", 2.5}}), ForecastRow::make("s", day(0), kNaN)},
      ForecastFrequency::weekly(), meta);
  ASSERT_FALSE(frame.has_value());  // irregular for weekly
  meta.allow_irregular = true;
  // The same rows pass once irregular spacing is allowed. They are given latest first and with
  // covariate b before a; the text below shows both sorted.
  frame = ForecastFrame::create(
      {ForecastRow::make("s", at(2024, 1, 2, 0, 0, 1, 500'000'000), 5, {{"b", 1}, {"a", 2.5}}), ForecastRow::make("s", day(0), kNaN)},
      ForecastFrequency::weekly(), meta);
  ASSERT_TRUE(frame.has_value());
  const std::string text = fc::write_forecast_frame(*frame);
  // NaN is written as null, whole numbers keep a ".0", and the fraction of a second appears only
  // on the row that has one.
  EXPECT_EQ(text,
            "{\"rows\":[{\"series_id\":\"s\",\"timestamp\":\"2024-01-01T00:00:00\",\"target\":null,\"covariates\":{}},"
            "{\"series_id\":\"s\",\"timestamp\":\"2024-01-02T00:00:01.500\",\"target\":5.0,\"covariates\":{\"a\":2.5,\"b\":1.0}}],"
            "\"frequency\":\"weekly\",\"metadata\":{\"timestamp_col\":null,\"target_col\":\"y\",\"series_id_col\":null,"
            "\"static_covariates\":[],\"known_future_covariates\":[\"promo\"],\"historical_covariates\":[],"
            "\"allow_irregular\":true,\"allow_missing_targets\":true,\"allow_missing_covariates\":false}}");
  // What was saved loads, the missing target included.
  auto back = fc::parse_forecast_frame_json(text);
  ASSERT_TRUE(back.has_value()) << error_of(back);
  // NaN is not equal to itself, so this holds only if frame equality counts two missing targets as
  // equal.
  EXPECT_EQ(*back, *frame);
}

TEST(ForecastFrameJson, ReadsForms) {
  // Row b is an array in field order with its covariates left off. Row a is an object with its
  // keys in another order and an unknown key, which is skipped. The frequency is an object with a
  // null value instead of a plain string.
  auto frame = fc::parse_forecast_frame_json(
      frame_text("[\"b\",\"2024-01-01T00:00:00\",5], {\"extra\":[1],\"timestamp\":\"2024-01-01T00:00:00\",\"series_id\":\"a\","
                 "\"target\":1,\"covariates\":{\"x\":1,\"x\":2}}",
                 "{\"daily\":null}"));
  ASSERT_TRUE(frame.has_value()) << error_of(frame);
  // Rows come back in canonical order.
  EXPECT_EQ(frame->rows()[0].series_id, "a");
  // When a covariate key is repeated the last value wins, unlike a repeated row field, which is an
  // error.
  EXPECT_EQ(frame->rows()[0].covariates.at("x"), 2.0);
  EXPECT_TRUE(frame->rows()[1].covariates.empty());
  EXPECT_EQ(frame->frequency(), ForecastFrequency::daily());
  EXPECT_FALSE(frame->metadata().allow_irregular);
}

TEST(ForecastFrameJson, RefusesWhatTheFrameChecksRefuse) {
  struct Case {
    std::string text;
    const char* message;
  };
  const std::string row0 = "{\"series_id\":\"s\",\"timestamp\":\"2024-01-01T00:00:00\",\"target\":1}";
  const std::string row2 = "{\"series_id\":\"s\",\"timestamp\":\"2024-01-03T00:00:00\",\"target\":1}";
  const std::string nan_row = "{\"series_id\":\"s\",\"timestamp\":\"2024-01-01T00:00:00\",\"target\":null}";
  // Checks on the whole frame report the closing brace: the empty frame is 123 characters long,
  // and two 62-character rows with a comma make 248. Errors inside a value report where reading
  // stopped, such as the closing quote of "Daily" at column 92.
  const Case cases[] = {
      {frame_text(""), "forecast frame must contain at least one row at line 1 column 123"},
      {frame_text(row0 + "," + row2),
       "irregular forecast frequency for series s between 2024-01-01 00:00:00 and 2024-01-03 00:00:00; expected Duration { "
       "secs: 86400, nanos: 0 }, observed Duration { secs: 172800, nanos: 0 } at line 1 column 248"},
      {frame_text(row0 + "," + row0), "duplicate forecast timestamp 2024-01-01 00:00:00 for series s at line 1 column 248"},
      {frame_text(nan_row), "forecast targets must be finite unless allow_missing_targets is enabled at line 1 column 188"},
      {frame_text(row0, "\"Daily\""), "unknown variant `Daily`, expected one of `hourly`, `daily`, `weekly` at line 1 column 92"},
      {frame_text(row0, "\"d\""), "unknown variant `d`, expected one of `hourly`, `daily`, `weekly` at line 1 column 88"},
      {"{\"rows\":[" + row0 + "],\"frequency\":\"daily\"}", "missing field `metadata` at line 1 column 93"},
      {frame_text("[\"s\",\"2024-01-01T00:00:00\"]"),
       "invalid length 2, expected struct ForecastRow with 4 elements at line 1 column 36"},
      {frame_text("{\"series_id\":\"s\",\"timestamp\":\"2024-01-01\",\"target\":1}"), "premature end of input at line 1 column 50"},
      {frame_text("{\"series_id\":\"s\",\"target\":1,\"target\":2}"), "duplicate field `target` at line 1 column 45"},
      {frame_text(row0) + "x", "trailing characters at line 1 column 186"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(error_of(fc::parse_forecast_frame_json(c.text)), std::string("serialization error: ") + c.message) << c.text;
}

TEST(ForecastFrameJson, MetadataDefaults) {
  ForecastFrameMetadata meta;
  // The unknown key "x" is skipped, and the fields left out keep their defaults.
  venlora::json::Reader r("{\"static_covariates\":[\"a\"],\"known_future_covariates\":[],\"historical_covariates\":[],\"x\":{}}");
  ASSERT_TRUE(venlora::json::Codec<ForecastFrameMetadata>::read(r, meta).has_value());
  EXPECT_EQ(meta.static_covariates, (std::vector<std::string>{"a"}));
  EXPECT_FALSE(meta.timestamp_col.has_value());
  EXPECT_FALSE(meta.allow_missing_covariates);
  // The array form lists the fields in order. Six elements are enough, because the three trailing
  // flags have defaults.
  venlora::json::Reader arr("[null,\"y\",null,[],[],[]]");
  ASSERT_TRUE(venlora::json::Codec<ForecastFrameMetadata>::read(arr, meta).has_value());
  EXPECT_EQ(meta.target_col, "y");
  // Stopping after two elements is an error, although the object form above may leave out
  // timestamp_col.
  venlora::json::Reader short_arr("[null,\"y\"]");
  auto err = venlora::json::Codec<ForecastFrameMetadata>::read(short_arr, meta);
  ASSERT_FALSE(err.has_value());
  EXPECT_EQ(err.error().description, "invalid length 2, expected struct ForecastFrameMetadata with 9 elements");
}
