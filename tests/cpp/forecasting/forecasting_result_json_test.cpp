/*
 * Exercises reading a forecast result back from JSON text in two shapes: the tabular one that
 * to_json writes, where interval levels are encoded in member names, and one with separate
 * predictions, intervals and details members. Some tests build a result, write it and read it
 * back; others pass hand-written text straight to from_json and compare the whole error message. A
 * malformed row in the tabular shape is reported as invalid input, while text that does not fit
 * the other shape gives a serialization error with line and column. Once read, the data still has
 * to pass the forecast rules.
 */
#include <gtest/gtest.h>

#include "forecasting/result.hpp"
#include "forecasting_test_util.hpp"

namespace fc = venlora::forecasting;
using fc::ForecastIntervalPrediction;
using fc::ForecastPrediction;
using fc::ForecastPredictionDetail;
using fc::ForecastResult;
using forecasting_test::at;
using forecasting_test::day;
using forecasting_test::error_of;

namespace {
// The extra text is spliced in right after the prediction member, so it has to be empty or begin
// with a comma. The horizon is pasted in as raw JSON text, which lets a test send tokens such as
// 1.0 or -1.
std::string rec(const std::string& extra, const std::string& horizon = "1") {
  return "{\"series_id\":\"a\",\"timestamp\":\"2024-01-01T00:00:00\",\"horizon\":" + horizon +
         ",\"model\":\"m\",\"prediction\":2.0" + extra + "}";
}
// The columns list stays empty, so the interval tests depend on the reader taking levels from the
// member names inside the records, not from this list.
std::string records(const std::string& body) { return "{\"columns\":[],\"records\":[" + body + "]}"; }
}  // namespace

TEST(ForecastResultJson, TabularRoundTrip) {
  // Series b goes in ahead of a. Equality after the round trip needs both results to end in the
  // same order, and needs 0.9, 0.975 and 0.8 to survive their suffix texts p90, 0_975 and p80
  // exactly.
  auto original = ForecastResult::with_intervals(
      {{"b", day(1), 2, "ets", 3.25}, {"a", day(0), 1, "ets", 1.0}},
      {{"a", day(0), 1, "ets", 0.9, 0.5, 1.5}, {"a", day(0), 1, "ets", 0.975, 0.0, 2.0}, {"b", day(1), 2, "ets", 0.8, 3, 4}});
  ASSERT_TRUE(original.has_value());
  auto back = ForecastResult::from_json(original->to_json());
  ASSERT_TRUE(back.has_value()) << error_of(back);
  EXPECT_EQ(*back, *original);
}

TEST(ForecastResultJson, FractionalTimestampsReadBack) {
  auto t = at(2024, 1, 5, 6, 30, 0, 250'000'000);
  auto original = ForecastResult::from_predictions({{"a", t, 1, "m", 1.0}});
  auto text = original->to_json();
  EXPECT_NE(text.find("2024-01-05T06:30:00.250"), std::string::npos);
  auto back = ForecastResult::from_json(text);
  ASSERT_TRUE(back.has_value()) << error_of(back);
  EXPECT_EQ(back->predictions[0].timestamp, t);
}

TEST(ForecastResultJson, DetailsAreDroppedBySixDecimalLevels) {
  ForecastPredictionDetail d;
  d.series_id = "a";
  d.timestamp = day(0);
  d.model = "m";
  d.base_mean = 1;
  // A level that is not a whole percent is written with six decimals: 0.12345678 becomes the
  // suffix 0_123457 and reads back as 0.123457. The detail takes part in building the result but
  // has no way back from the tabular text.
  auto original = ForecastResult::from_parts({{"a", day(0), 1, "m", 1.0}}, {{"a", day(0), 1, "m", 0.12345678, 0, 2}}, {d});
  auto back = ForecastResult::from_json(original->to_json()).value();
  EXPECT_TRUE(back.details.empty());
  ASSERT_EQ(back.intervals.size(), 1u);
  EXPECT_EQ(back.intervals[0].level, 0.123457);
}

TEST(ForecastResultJson, RecordsFormMessages) {
  struct Case {
    std::string text;
    const char* message;
  };
  // A horizon of 1.0 or -1 is treated as missing because it is not an unsigned integer token,
  // while 0 is read and then fails the range rule. Pairing is tested before the suffix is decoded:
  // a lone lower bound with suffix x is reported as unpaired, not as invalid. Suffix 90 without
  // the p means the level 90 itself, which lies outside (0, 1). In the last case p90 and 0_9 both
  // decode to 0.9, so one record holds two intervals of the same level.
  const Case cases[] = {
      {records(""), "forecast result must contain at least one prediction"},
      {records(rec("", "1.0")), "forecast JSON missing horizon"},
      {records(rec("", "-1")), "forecast JSON missing horizon"},
      {records(rec("", "0")), "forecast horizon values must be positive"},
      {records("[1]"), "forecast JSON missing series_id"},
      {records("\"x\""), "forecast JSON missing series_id"},
      {records("{\"series_id\":\"a\",\"timestamp\":7}"), "forecast JSON missing timestamp"},
      {records("{\"series_id\":\"a\",\"timestamp\":\"soon\"}"), "forecast timestamp \"soon\" is not parseable"},
      {records(rec(",\"prediction_lower_p90\":1")), "forecast JSON interval p90 must include both lower and upper bounds"},
      {records(rec(",\"prediction_lower_90\":1,\"prediction_upper_90\":3")),
       "forecast JSON interval suffix 90 must encode a level in (0, 1)"},
      {records(rec(",\"prediction_lower_pninety\":1,\"prediction_upper_pninety\":3")),
       "forecast JSON interval suffix pninety is invalid"},
      {records(rec(",\"prediction_lower_\":1,\"prediction_upper_\":3")), "forecast JSON interval suffix  is invalid"},
      {records(rec(",\"prediction_lower_x\":1")), "forecast JSON interval x must include both lower and upper bounds"},
      {records(rec(",\"prediction_lower_p90\":\"1\",\"prediction_upper_p90\":3")), "forecast JSON missing prediction_lower_p90"},
      {records(rec(",\"prediction_lower_p90\":1,\"prediction_upper_p90\":3,\"prediction_lower_0_9\":1,\"prediction_upper_0_9\":3")),
       "duplicate forecast interval level 0.9 for series a, timestamp 2024-01-01 00:00:00, horizon 1, model m"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(ForecastResult::from_json(c.text)), std::string("invalid input: ") + c.message) << c.text;
}

TEST(ForecastResultJson, LevelSuffixes) {
  // With a leading p the number is a percentage, so p97.5 gives 0.975; without it the number is
  // the level itself, and an underscore stands for the decimal point.
  EXPECT_EQ(fc::decode_level_suffix("p90").value(), 0.9);
  EXPECT_EQ(fc::decode_level_suffix("p05").value(), 0.05);
  EXPECT_EQ(fc::decode_level_suffix("p97.5").value(), 0.975);
  EXPECT_EQ(fc::decode_level_suffix("0_975").value(), 0.975);
  EXPECT_EQ(fc::decode_level_suffix("0.9").value(), 0.9);
  EXPECT_EQ(fc::decode_level_suffix("9e-1").value(), 0.9);
  // Words such as inf, which a number parser may accept, are refused, and so is a trailing
  // underscore that would leave a second decimal point.
  for (const char* bad : {"", "p", "pninety", "_", "inf", "pnan", "0_9_", "1e"}) EXPECT_FALSE(fc::decode_level_suffix(bad).has_value()) << bad;
  auto r = ForecastResult::from_json(records(rec(",\"prediction_lower_0.9\":1,\"prediction_upper_0.9\":3"))).value();
  EXPECT_EQ(r.intervals[0].level, 0.9);
}

TEST(ForecastResultJson, RecordForm) {
  const std::string pred = "{\"series_id\":\"a\",\"timestamp\":\"2024-01-01T00:00:00.5\",\"horizon\":1,\"model\":\"m\",\"mean\":2}";
  auto only = ForecastResult::from_json("{\"predictions\":[" + pred + "],\"extra\":[1,{}]}");
  ASSERT_TRUE(only.has_value()) << error_of(only);
  EXPECT_EQ(only->predictions[0].timestamp, at(2024, 1, 1, 0, 0, 0, 500'000'000));
  EXPECT_EQ(only->predictions[0].mean, 2.0);

  const std::string detail =
      "{\"series_id\":\"a\",\"timestamp\":\"2024-01-01T00:00:00.500\",\"horizon\":1,\"model\":\"m\",\"kriging_variance\":null,"
      "\"selected_neighbors\":[\"n\"],\"metadata\":{\"k\":1}}";
  const std::string interval = "[\"a\",\"2024-01-01T00:00:00.500\",1,\"m\",0.9,1,3]";
  // Details and intervals come before the predictions they refer to, so matching has to wait until
  // the whole object is read. The prediction says .5 and the others .500; they match because
  // timestamps are compared as parsed times.
  auto full = ForecastResult::from_json("{\"details\":[" + detail + "],\"intervals\":[" + interval + "],\"predictions\":[" + pred + "]}");
  ASSERT_TRUE(full.has_value()) << error_of(full);
  EXPECT_FALSE(full->details[0].kriging_variance.has_value());
  EXPECT_EQ(full->details[0].selected_neighbors, (std::vector<std::string>{"n"}));
  EXPECT_EQ(full->details[0].metadata->find("k")->as_u64(), 1u);
  EXPECT_EQ(full->intervals[0].upper, 3.0);
  // Array form of the result itself, with its defaulted members left off.
  EXPECT_TRUE(ForecastResult::from_json("[[" + pred + "]]").has_value());

  struct Case {
    std::string text;
    const char* message;
  };
  // Reported columns count characters from 1 and point at where the problem was noticed. In the
  // duplicate field case that is the closing quote of the second key, column 31; a missing field
  // is noticed at the closing brace. Column 214 depends on the length of pred, so editing that
  // string moves it.
  const Case cases[] = {
      {"", "serialization error: EOF while parsing a value at line 1 column 0"},
      {"{\"predictions\":[]} x", "serialization error: trailing characters at line 1 column 20"},
      {"{\"records\":\"x\"}", "serialization error: missing field `predictions` at line 1 column 15"},
      {"{\"predictions\":[],\"predictions\":[]}", "serialization error: duplicate field `predictions` at line 1 column 31"},
      {"{\"predictions\":[{\"series_id\":\"a\"}]}", "serialization error: missing field `timestamp` at line 1 column 33"},
      {"{\"predictions\":[[\"a\",\"2024-01-01T00:00:00\"]]}",
       "serialization error: invalid length 2, expected struct ForecastPrediction with 5 elements at line 1 column 43"},
      {"{\"predictions\":[[\"a\",\"2024-01-01 00:00:00\",1,\"m\",1]]}",
       "serialization error: input contains invalid characters at line 1 column 42"},
      {"{\"predictions\":[" + pred + "],\"intervals\":[{\"series_id\":\"a\",\"timestamp\":\"2024-01-01T00:00:00.5\",\"horizon\":1,\"model\":\"m\",\"lower\":1,\"upper\":2}]}",
       "serialization error: missing field `level` at line 1 column 214"},
      {"{\"predictions\":[]}", "invalid input: forecast result must contain at least one prediction"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(ForecastResult::from_json(c.text)), c.message) << c.text;
}
