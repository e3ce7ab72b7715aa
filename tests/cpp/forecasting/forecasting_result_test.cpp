/*
 * Pins down the rules a forecast result enforces when it is built, and the column names and JSON
 * it produces. The three factories take more parts in turn: predictions alone, with intervals, and
 * with details as well. Predictions are checked first, then intervals, then details, and the
 * latter two must match a prediction by series, timestamp, horizon and model. Tests for the rules
 * often plant two faults in one input, so the message that comes back also fixes the order of the
 * checks. The later tests follow a valid result out through level texts, columns, tabular records
 * and the row writers.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "forecasting/result.hpp"
#include "forecasting/result_json.hpp"
#include "forecasting_test_util.hpp"
#include "numbers.hpp"
#include "support/json/write.hpp"

namespace fc = venlora::forecasting;
using fc::ForecastIntervalPrediction;
using fc::ForecastPrediction;
using fc::ForecastPredictionDetail;
using fc::ForecastResult;
using forecasting_test::at;
using forecasting_test::day;
using forecasting_test::error_of;
namespace json = venlora::json;

namespace {
using venlora::testing::kNaN;
using venlora::testing::kInf;

// The day offset counts from 2024-01-01. The horizon and model come last because most tests leave
// them alone and vary the series, day or mean.
ForecastPrediction pred(std::string s, unsigned d, double mean = 1.0, std::uint64_t h = 1, std::string m = "m") {
  return {std::move(s), day(d), h, std::move(m), mean};
}
// The horizon is fixed at 1, which matches what pred gives by default, so an interval and a
// prediction with the same series and day agree unless a test changes the model or horizon.
ForecastIntervalPrediction interval(std::string s, unsigned d, double level, double lo = 0, double hi = 2,
                                    std::string m = "m") {
  return {std::move(s), day(d), 1, std::move(m), level, lo, hi};
}
// The optional members stay unset; a test fills in just the ones it needs.
ForecastPredictionDetail detail(std::string s, unsigned d) {
  ForecastPredictionDetail out;
  out.series_id = std::move(s);
  out.timestamp = day(d);
  out.horizon = 1;
  out.model = "m";
  return out;
}
}  // namespace

TEST(ForecastResult, SortsPredictionsCanonically) {
  auto r = ForecastResult::from_predictions(
      {pred("b", 1), pred("a", 1), pred("a", 0), pred("ab", 0), pred("B", 0), pred("a", 0, 1, 1, "l"), pred("a", 0, 1, 2)});
  ASSERT_TRUE(r.has_value()) << error_of(r);
  std::vector<std::string> order;
  for (const auto& p : r->predictions)
    order.push_back(p.series_id + "/" + std::to_string(p.timestamp.days) + "/" + std::to_string(p.horizon) + "/" + p.model);
  // Series identifiers sort by character code, so B comes before a, and a before ab. The timestamp
  // outranks the horizon: horizon 2 on day 19723 precedes horizon 1 on day 19724. Those numbers
  // are days since 1970-01-01, with 19723 being 2024-01-01.
  EXPECT_EQ(order, (std::vector<std::string>{"B/19723/1/m", "a/19723/1/l", "a/19723/1/m", "a/19723/2/m", "a/19724/1/m",
                                             "ab/19723/1/m", "b/19724/1/m"}));
  EXPECT_TRUE(r->intervals.empty());
  EXPECT_TRUE(r->details.empty());
}

TEST(ForecastResult, PredictionChecks) {
  struct Case {
    std::vector<ForecastPrediction> preds;
    const char* message;
  };
  // The first prediction with a fault has both a NaN mean and horizon 0, and the horizon is
  // reported. In the last case the two equal keys are separated by b and carry means 1.0 and 2.0,
  // which shows that duplicates need not be adjacent and that the mean is not part of the key.
  const Case cases[] = {
      {{}, "forecast result must contain at least one prediction"},
      {{pred("a", 0, kNaN, 0)}, "forecast horizon values must be positive"},
      {{pred("a", 0, kInf, 1)}, "forecast means must be finite"},
      {{pred("a", 0, 1.0), pred("b", 0), pred("a", 0, 2.0)},
       "duplicate forecast prediction for series a, timestamp 2024-01-01 00:00:00, horizon 1, model m"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(ForecastResult::from_predictions(c.preds)), std::string("invalid input: ") + c.message);
    // The interval has level 7 and, like the detail, belongs to no prediction, yet the prediction
    // message must still win. This fixes predictions as the first stage.
    EXPECT_EQ(error_of(ForecastResult::from_parts(c.preds, {interval("zz", 0, 7)}, {detail("zz", 0)})),
              std::string("invalid input: ") + c.message);
  }
  // A fraction of a second makes a different key.
  auto frac = pred("a", 0);
  frac.timestamp = at(2024, 1, 1, 0, 0, 0, 1'000'000);
  EXPECT_TRUE(ForecastResult::from_predictions({pred("a", 0), frac}).has_value());
}

TEST(ForecastResult, KeysCompareFieldByField) {
  // Joined with a unit separator these two keys would read alike; they are
  // different predictions and an interval of one does not match the other.
  ForecastPrediction a{"x\x1f" "2024-01-01T00:00:00\x1f" "1\x1fm", day(0), 1, "m", 1.0};
  // Joined with the separator, both keys would read x, time, 1, m, time, 1, m. The literals are
  // split after \x1f because a hex escape takes in as many hex digits as follow, so the 2 of 2024
  // would otherwise become part of it.
  ForecastPrediction b{"x", day(0), 1, "m\x1f" "2024-01-01T00:00:00\x1f" "1\x1fm", 2.0};
  auto both = ForecastResult::from_predictions({a, b});
  EXPECT_TRUE(both.has_value()) << error_of(both);
  // The joined key of c would be a prefix of the joined text of the interval, so a lookup by
  // joined text could confuse them. Compared by fields, the series identifiers differ and there is
  // no match.
  ForecastPrediction c{"x", day(0), 1, "m", 3.0};
  ForecastIntervalPrediction iv{"x\x1f" "2024-01-01T00:00:00\x1f" "1\x1fm\x1f" "2024-01-01T00:00:00\x1f" "1", day(0), 1, "m",
                                0.9, 0, 1};
  EXPECT_NE(error_of(ForecastResult::with_intervals({c}, {iv})).find("forecast interval has no matching prediction"),
            std::string::npos);
}

TEST(ForecastResult, IntervalChecks) {
  auto preds = std::vector<ForecastPrediction>{pred("a", 0), pred("a", 1)};
  struct Case {
    ForecastIntervalPrediction iv;
    const char* message;
  };
  // Horizon 0 is combined with a NaN level to show that the horizon is tested before the level.
  auto h0 = interval("a", 0, 0.9);
  h0.horizon = 0;
  h0.level = kNaN;
  // Both ends of the level range are excluded. The infinite lower bound is still below its finite
  // upper bound, so it is the finiteness rule, not the ordering rule, that has to catch it. The
  // last case differs from a prediction in the model alone, which is enough to leave it unmatched.
  const Case cases[] = {
      {h0, "forecast interval horizon values must be positive"},
      {interval("a", 0, 0.0), "forecast interval levels must be finite and in (0, 1)"},
      {interval("a", 0, 1.0), "forecast interval levels must be finite and in (0, 1)"},
      {interval("a", 0, -0.5), "forecast interval levels must be finite and in (0, 1)"},
      {interval("a", 0, kNaN), "forecast interval levels must be finite and in (0, 1)"},
      {interval("a", 0, 0.9, -kInf, -1e308), "forecast interval bounds must be finite"},
      {interval("a", 0, 0.9, 3, 2), "forecast interval lower bounds must not exceed upper bounds"},
      {interval("a", 0, 0.9, 0, 1, "other"),
       "forecast interval has no matching prediction for series a, timestamp 2024-01-01 00:00:00, horizon 1, model other"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(error_of(ForecastResult::with_intervals(preds, {c.iv})), std::string("invalid input: ") + c.message);
  // Equal bounds are allowed, so an interval may have zero width.
  EXPECT_TRUE(ForecastResult::with_intervals(preds, {interval("a", 0, 0.5, 2, 2)}).has_value());

  // Intervals sort by the same key as predictions and then by level, so 0.8 precedes 0.9 on day 0
  // and both precede day 1.
  auto sorted = ForecastResult::with_intervals(preds, {interval("a", 1, 0.9), interval("a", 0, 0.9), interval("a", 0, 0.8)});
  ASSERT_TRUE(sorted.has_value());
  EXPECT_EQ(sorted->intervals[0].level, 0.8);
  EXPECT_EQ(sorted->intervals[1].level, 0.9);
  EXPECT_EQ(sorted->intervals[2].timestamp, day(1));
  // Levels are compared with a small tolerance when looking for duplicates: a gap of 1e-13 counts
  // as the same level and a gap of 1e-11 does not. The message prints the level unrounded, so the
  // tiny difference stays visible.
  EXPECT_EQ(error_of(ForecastResult::with_intervals(preds, {interval("a", 0, 0.9), interval("a", 0, 0.9 + 1e-13)})),
            "invalid input: duplicate forecast interval level 0.9000000000001 for series a, timestamp 2024-01-01 "
            "00:00:00, horizon 1, model m");
  EXPECT_TRUE(ForecastResult::with_intervals(preds, {interval("a", 0, 0.9), interval("a", 0, 0.9 + 1e-11)}).has_value());
}

TEST(ForecastResult, DetailChecks) {
  auto preds = std::vector<ForecastPrediction>{pred("a", 0)};
  auto neg_zero = detail("a", 0);
  // Negative zero is not less than zero, so it passes the nonnegative rule. The next case shows
  // there is no tolerance below zero: even -1e-300 is refused.
  neg_zero.kriging_variance = -0.0;
  EXPECT_TRUE(ForecastResult::from_parts(preds, {}, {neg_zero}).has_value());
  auto tiny = detail("a", 0);
  tiny.kriging_variance = -1e-300;
  EXPECT_EQ(error_of(ForecastResult::from_parts(preds, {}, {tiny})),
            "invalid input: forecast detail kriging_variance values must be nonnegative");
  // A NaN base_mean and a negative variance together fix the order in which a detail's values are
  // checked.
  auto both = detail("a", 0);
  both.base_mean = kNaN;
  both.kriging_variance = -1;
  EXPECT_EQ(error_of(ForecastResult::from_parts(preds, {}, {both})),
            "invalid input: forecast detail base_mean values must be finite");
  auto sc = detail("a", 0);
  sc.spatial_correction = kInf;
  EXPECT_EQ(error_of(ForecastResult::from_parts(preds, {}, {sc})),
            "invalid input: forecast detail spatial_correction values must be finite");
  auto h0 = detail("a", 0);
  h0.horizon = 0;
  EXPECT_EQ(error_of(ForecastResult::from_parts(preds, {}, {h0})),
            "invalid input: forecast detail horizon values must be positive");
  EXPECT_EQ(error_of(ForecastResult::from_parts(preds, {}, {detail("b", 0)})),
            "invalid input: forecast detail has no matching prediction for series b, timestamp 2024-01-01 00:00:00, "
            "horizon 1, model m");
  // The two details differ in base_mean but share a key, which is what makes them duplicates.
  auto other = detail("a", 0);
  other.base_mean = 3;
  EXPECT_EQ(error_of(ForecastResult::from_parts(preds, {}, {detail("a", 0), other})),
            "invalid input: duplicate forecast detail for series a, timestamp 2024-01-01 00:00:00, horizon 1, model m");
  // Intervals are checked before details.
  EXPECT_EQ(error_of(ForecastResult::from_parts(preds, {interval("a", 0, 2)}, {detail("b", 0)})),
            "invalid input: forecast interval levels must be finite and in (0, 1)");
}

TEST(ForecastResult, LevelTexts) {
  struct Case {
    double level;
    const char* text;
  };
  // A level within rounding distance of a whole percent becomes p and at least two digits, so 0.05
  // gives p05 and 0.9 + 5e-12 gives p90. Others are rounded to six decimals without trailing
  // zeros, with an underscore for the point, as in 0_975.
  const Case cases[] = {{0.9, "p90"},      {0.05, "p05"},       {0.5, "p50"},         {0.975, "0_975"},
                        {0.12345678, "0_123457"}, {0.95, "p95"}, {0.9 + 5e-12, "p90"}, {0.001, "0_001"}};
  for (const auto& c : cases) EXPECT_EQ(fc::format_level_percent(c.level), c.text) << c.level;
  // This form is written without an exponent even for very small or large values.
  EXPECT_EQ(fc::format_plain_shortest(0.9), "0.9");
  EXPECT_EQ(fc::format_plain_shortest(1e-7), "0.0000001");
  EXPECT_EQ(fc::format_plain_shortest(1.5e-7), "0.00000015");
  EXPECT_EQ(fc::format_plain_shortest(1e20), "100000000000000000000");
}

TEST(ForecastResult, ColumnsAndRecords) {
  auto only = ForecastResult::from_predictions({pred("a", 0, 2.5)});
  // With no intervals or details, the columns stop at prediction. Record members are written in
  // alphabetical order, so they do not follow the order of this list.
  EXPECT_EQ(only->columns(), (std::vector<std::string>{"series_id", "timestamp", "horizon", "model", "prediction"}));
  EXPECT_EQ(json::write_compact(only->to_json_value()),
            "{\"columns\":[\"series_id\",\"timestamp\",\"horizon\",\"model\",\"prediction\"],\"records\":[{\"horizon\":1,"
            "\"model\":\"m\",\"prediction\":2.5,\"series_id\":\"a\",\"timestamp\":\"2024-01-01T00:00:00\"}]}");

  auto d = detail("b", 0);
  d.kriging_variance = 0.25;
  // The members are given as trend then season, but the expected record lists season first because
  // JSON object members come out sorted.
  d.component_decomposition = json::Value::from_members({{"trend", json::Value(1.5)}, {"season", json::Value(-0.5)}});
  // The parts are passed out of order and with levels of b that lie very close together, which
  // exercises sorting and column sharing at once. The gap of about 4.9e-12 between the two upper
  // levels is wide enough not to count as a duplicate.
  auto r = ForecastResult::from_parts(
      {pred("b", 0, 3), pred("a", 0, 1)},
      {interval("a", 0, 0.9, 0, 2), interval("b", 0, 0.8, 1, 5), interval("b", 0, 0.9 + 1e-13, 0.5, 6),
       interval("b", 0, 0.9 + 5e-12, 0, 9)},
      {d});
  ASSERT_TRUE(r.has_value()) << error_of(r);
  // Columns follow the level, not the input order. One detail is enough to add the six detail
  // columns, even though it fills just two of them. For the level 0.9 + 5e-12, ten decimals would
  // still round to 0.9, so the text needs eleven: 0_90000000001.
  EXPECT_EQ(r->columns(),
            (std::vector<std::string>{"series_id", "timestamp", "horizon", "model", "prediction", "prediction_lower_p80",
                                      "prediction_upper_p80", "prediction_lower_p90", "prediction_upper_p90",
                                      "prediction_lower_0_90000000001", "prediction_upper_0_90000000001", "base_mean",
                                      "spatial_correction",
                                      "kriging_variance", "selected_neighbors", "component_decomposition", "metadata"}));
  // The document is kept in a local variable because records refers into it.
  auto value = r->to_json_value();
  const auto& records = value.find("records")->as_array();
  ASSERT_EQ(records.size(), 2u);
  // 0.9 and 0.9 + 5e-12 would share the text p90, which reads back as 0.9:
  // 0.9 keeps it and the other takes more decimals. Record a: only its 0.9
  // pair, no detail members.
  EXPECT_EQ(json::write_compact(records[0]),
            "{\"horizon\":1,\"model\":\"m\",\"prediction\":1.0,\"prediction_lower_p90\":0.0,\"prediction_upper_p90\":2.0,"
            "\"series_id\":\"a\",\"timestamp\":\"2024-01-01T00:00:00\"}");
  // Record b: 0.9 + 1e-13 shares the 0.9 column, 0.9 + 5e-12 keeps its own; the
  // detail's members that are present, the decomposition unchanged.
  EXPECT_EQ(json::write_compact(records[1]),
            "{\"component_decomposition\":{\"season\":-0.5,\"trend\":1.5},\"horizon\":1,\"kriging_variance\":0.25,"
            "\"model\":\"m\",\"prediction\":3.0,\"prediction_lower_0_90000000001\":0.0,"
            "\"prediction_lower_p80\":1.0,\"prediction_lower_p90\":0.5,\"prediction_upper_0_90000000001\":9.0,"
            "\"prediction_upper_p80\":5.0,\"prediction_upper_p90\":6.0,\"series_id\":\"b\","
            "\"timestamp\":\"2024-01-01T00:00:00\"}");
  // Unlike the compact writer used above, to_json indents by two spaces.
  EXPECT_EQ(r->to_json().substr(0, 16), "{\n  \"columns\": [");
}

TEST(ForecastResult, RowRecordWriters) {
  std::string out;
  json::Writer w(out);
  auto d = detail("a", 0);
  // Setting metadata to a JSON null is different from leaving it unset: the null is written out,
  // while the unset variance and spatial correction are omitted. These writers keep a fixed member
  // order and call the value mean, where the tabular records sort their members and call it
  // prediction.
  d.base_mean = 1;
  d.selected_neighbors = {"n1"};
  d.metadata = json::Value(nullptr);
  w.begin_array();
  json::Codec<fc::ForecastPrediction>::write(w, pred("a", 0, 2));
  json::Codec<fc::ForecastIntervalPrediction>::write(w, interval("a", 0, 0.9));
  json::Codec<fc::ForecastPredictionDetail>::write(w, d);
  w.end_array();
  EXPECT_EQ(out,
            "[{\"series_id\":\"a\",\"timestamp\":\"2024-01-01T00:00:00\",\"horizon\":1,\"model\":\"m\",\"mean\":2.0},"
            "{\"series_id\":\"a\",\"timestamp\":\"2024-01-01T00:00:00\",\"horizon\":1,\"model\":\"m\",\"level\":0.9,"
            "\"lower\":0.0,\"upper\":2.0},"
            "{\"series_id\":\"a\",\"timestamp\":\"2024-01-01T00:00:00\",\"horizon\":1,\"model\":\"m\",\"base_mean\":1.0,"
            "\"selected_neighbors\":[\"n1\"],\"metadata\":null}]");
}
