// The JSON records of the piecewise forecaster: what each reader accepts and
// refuses (with the texts users see), the array forms, step and name maps,
// the artifact envelope, the nesting budget and the loaded-state checks.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "forecasting/local/piecewise/forecaster.hpp"
#include "forecasting/local/piecewise/records/piecewise_json.hpp"
#include "support/json/reader.hpp"
#include "support/json/record.hpp"
#include "support/json/write.hpp"
#include "piecewise_panel.hpp"

namespace venlora::forecasting::local {
namespace {

using Config = PiecewiseLinearSeasonalConfig;

// The 49 keys in field order, written out independently of the declaration.
const std::vector<std::string> kConfigKeys = {
    "growth", "component_mode", "fit_loss", "huber_delta", "irls_iterations", "changepoints", "changepoint_range",
    "changepoint_timestamps", "yearly_fourier_order", "weekly_fourier_order", "daily_fourier_order",
    "auto_yearly_seasonality", "auto_weekly_seasonality", "auto_daily_seasonality", "custom_seasonalities",
    "changepoint_l2_regularization", "changepoint_l1_regularization", "seasonality_l2_regularization",
    "yearly_l2_regularization", "weekly_l2_regularization", "daily_l2_regularization", "event_l2_regularization",
    "regressor_l2_regularization", "event_l2_regularization_by_name", "regressor_l2_regularization_by_name", "events",
    "event_mode", "extra_regressors", "regressor_modes", "extra_regressor_monotonic_constraints",
    "regressor_standardization", "future_regressors", "future_regressors_by_series", "trend_adjustments",
    "trend_adjustments_by_series", "residual_shock_window", "residual_shock_scale", "residual_shock_decay",
    "interval_levels", "quantile_levels", "uncertainty_samples", "trend_uncertainty_policy",
    "trend_uncertainty_scale", "coefficient_uncertainty_scale", "uncertainty_seed", "cap", "floor", "cap_regressor",
    "floor_regressor"};

using piecewise_test::day;

// Fills members of many kinds, so round trips have more than defaults to lose. Step keys 2, 9 and
// 10 sort differently as numbers and as text, the quantile levels stand in descending order, and
// the seed is the largest 64-bit value. The unfitted round trip passes this configuration to
// create, so every value here has to stay acceptable to the forecaster and not only to the reader.
Config rich_config() {
  Config c;
  c.changepoint_timestamps = {day(10), day(20)};
  c.custom_seasonalities = {{"monthly", 30.5, 2, ComponentMode::kMultiplicative, std::string("on"), 0.5}};
  c.events = {{"promo", day(15), -1, 1}};
  c.event_mode = ComponentMode::kAdditive;
  c.extra_regressors = {"price"};
  c.regressor_modes = {{"price", ComponentMode::kMultiplicative}};
  c.extra_regressor_monotonic_constraints = {{"price", -1}};
  c.trend_adjustments = {{2, 1.5}, {9, 0.5}, {10, 2.0}};
  c.trend_adjustments_by_series = {{"a", {{3, 1.25}}}};
  c.future_regressors = {{"price", {1.0, 2.0}}};
  c.future_regressors_by_series = {{"a", {{"price", {3.0}}}}};
  c.yearly_l2_regularization = 0.25;
  c.cap = 100.0;
  c.cap_regressor = "cap";
  c.interval_levels = {0.8};
  c.quantile_levels = {0.9, 0.1};
  c.uncertainty_seed = 18446744073709551615ull;
  return c;
}

// Gives the text the other helpers take apart. They look members up by name in it, so they follow
// whatever the writer puts out.
std::string config_text(const Config& c) { return json::to_json(c); }

// The configuration text with one member's value replaced (or removed when
// `value` is empty).
std::string with_member_text(const std::string& config, const std::string& key, const std::string& value) {
  // The object is rebuilt in kConfigKeys order from the parsed members, so a member whose name is
  // not in that list would be dropped from the result.
  json::Value v = json::parse_value_text(config).value();
  std::string out = "{";
  bool first = true;
  for (const auto& k : kConfigKeys) {
    const json::Value* member = v.find(k);
    // A key that an earlier call removed stays out, which lets calls be chained to drop several
    // members. The key being replaced is exempt, so it can be put back even when the input lacks
    // it.
    if (k != key && !member) continue;
    // The replacement goes in verbatim, without being parsed. That is how the cases can plant
    // values of the wrong type; a string value has to bring its own quotes.
    std::string text = k == key ? value : json::write_compact(*member);
    // Tested before the separator is written, so a dropped member leaves no stray comma behind.
    if (text.empty()) continue;
    if (!first) out += ",";
    first = false;
    json::write_string(k, out);
    out += ":" + text;
  }
  return out + "}";
}

std::string with_member(const Config& c, const std::string& key, const std::string& value) {
  return with_member_text(config_text(c), key, value);
}

// Writes the member values without their names, in field order. The index wraps at the key count:
// 49 gives the complete form, 48 lacks the value of floor_regressor, and 50 appends the value of
// growth a second time. Each key must be present in the written text, because the result of find
// is dereferenced unchecked.
std::string array_form(const Config& c, std::size_t count) {
  json::Value v = json::parse_value_text(config_text(c)).value();
  std::string out = "[";
  for (std::size_t i = 0; i < count; ++i) {
    if (i) out += ",";
    out += json::write_compact(*v.find(kConfigKeys[i % kConfigKeys.size()]));
  }
  return out + "]";
}

// Turns the outcome into one comparable string: the marker "<read>" on success, otherwise the
// error description. The value that was read is discarded, so a case expecting "<read>" proves
// acceptance only.
std::string read_error(std::string_view text) {
  auto r = json::parse_json_text<Config>(text);
  return r ? std::string("<read>") : r.error().description;
}

// Compares whole configurations after reading, so a member that is written but not read back, or
// read into the wrong field, shows up as inequality in the object, array or reversed form.
TEST(PiecewiseRecords, ConfigurationWritesItsFieldsInOrderAndReadsBackInEveryForm) {
  const Config c = rich_config();
  const std::string text = config_text(c);
  // field order, and the documented value texts
  std::size_t at = 0;
  for (const auto& k : kConfigKeys) {
    // Each search starts where the previous key was found, so a key written too early is not found
    // and the test stops. The quotes and the colon are part of the pattern: "cap" also occurs as
    // the value of cap_regressor, but there no colon follows it.
    std::size_t pos = text.find("\"" + k + "\":", at);
    ASSERT_NE(pos, std::string::npos) << k;
    at = pos;
  }
  // Steps are ordered as numbers. Ordered as text, "10" would come before "2". The last value also
  // keeps its ".0", so it still reads as a floating point number.
  EXPECT_NE(text.find("\"trend_adjustments\":{\"2\":1.5,\"9\":0.5,\"10\":2.0}"), std::string::npos);
  // This is 2^64 - 1, which a double cannot hold; a seed passing through one would come out as
  // 18446744073709551616.
  EXPECT_NE(text.find("\"uncertainty_seed\":18446744073709551615"), std::string::npos);
  EXPECT_NE(text.find("\"growth\":\"Linear\""), std::string::npos);
  EXPECT_NE(text.find("\"trend_uncertainty_policy\":\"Laplace\""), std::string::npos);
  // An unset optional is written as an explicit null instead of being left out, which keeps the
  // positions of the array form fixed.
  EXPECT_NE(text.find("\"daily_l2_regularization\":null"), std::string::npos);
  // Day numbers count from zero at 2024-01-01, so day(10) is the 11th.
  EXPECT_NE(text.find("\"changepoint_timestamps\":[\"2024-01-11T00:00:00\",\"2024-01-21T00:00:00\"]"), std::string::npos);

  EXPECT_EQ(json::parse_json_text<Config>(text).value(), c);
  EXPECT_EQ(json::parse_json_text<Config>(array_form(c, 49)).value(), c);
  // reversed member order
  json::Value v = json::parse_value_text(text).value();
  // Members are matched by name, so their order in an object must not matter. In the array form
  // the position is all there is.
  std::string reversed = "{";
  for (auto it = kConfigKeys.rbegin(); it != kConfigKeys.rend(); ++it) {
    if (it != kConfigKeys.rbegin()) reversed += ",";
    reversed += "\"" + *it + "\":" + json::write_compact(*v.find(*it));
  }
  EXPECT_EQ(json::parse_json_text<Config>(reversed + "}").value(), c);
  // the optional members left out read as absent, like null
  Config bare;
  // Starts a chain that removes one nullable member per call: cap here and six more in the loop
  // below.
  std::string left_out = with_member(bare, "cap", "");
  for (const char* k : {"yearly_l2_regularization", "weekly_l2_regularization", "daily_l2_regularization",
                        "event_mode", "cap_regressor", "floor_regressor"})
    left_out = with_member_text(left_out, k, "");
  // With those seven gone no null remains, so the list covers every member that a default
  // configuration writes as null. A new optional that is unset by default fails here until it
  // joins the list.
  EXPECT_EQ(left_out.find("null"), std::string::npos);
  EXPECT_EQ(json::parse_json_text<Config>(left_out).value(), bare);
  EXPECT_EQ(json::parse_json_text<Config>(with_member(bare, "cap", "null")).value(), bare);
}

// One member of the configuration and the raw JSON text to splice in as its value. The text is not
// escaped or quoted on the way, so a JSON string carries its quotes inside the literal.
struct MemberCase {
  const char* key;
  const char* value;
  const char* expected;  // a description fragment, or "<read>"
};

// Changes one member at a time in an otherwise valid configuration, so any refusal comes from that
// member's value.
TEST(PiecewiseRecords, ConfigurationMemberValuesAreReadOrRefusedByKind) {
  // Many rows sit on a boundary. For i8, 128 and -129 are each one step outside the range; for
  // i32, -2147483648 is read and 2147483648 is not. An integer member refuses 25.0 although it is
  // whole, while a floating point member accepts 1. Enum values may be a name or a one-member
  // object holding null. Step keys are numbers in quotes: "-1" is a number of the wrong range,
  // whereas "3x" and " 1" are not numbers, and the two faults have different messages.
  const MemberCase cases[] = {
      {"growth", "\"linear\"", "unknown variant `linear`, expected one of `Linear`, `Flat`, `Logistic`"},
      {"growth", "{\"Logistic\" : null }", "<read>"},
      {"growth", "0", "expected value"},
      {"growth", "{\"Flat\":0}", "invalid type: integer `0`, expected unit"},
      {"growth", "{\"Flat\":null,\"Linear\":null}", "expected value"},
      {"growth", "{}", "expected value"},
      {"growth", "\"Linea\\u0072\"", "<read>"},
      {"component_mode", "null", "expected value"},
      {"regressor_standardization", "null", "expected value"},
      {"regressor_standardization", "\"None\"", "<read>"},
      {"event_mode", "null", "<read>"},
      {"event_mode", "\"additive\"", "unknown variant `additive`, expected `Additive` or `Multiplicative`"},
      {"changepoints", "25.0", "invalid type: floating point `25.0`, expected usize"},
      {"changepoints", "-1", "invalid value: integer `-1`, expected usize"},
      {"changepoints", "1.5", "invalid type: floating point `1.5`, expected usize"},
      {"changepoint_range", "1", "<read>"},
      {"huber_delta", "null", "invalid type: null, expected f64"},
      {"huber_delta", "\"1\"", "invalid type: string \"1\", expected f64"},
      {"auto_daily_seasonality", "1", "invalid type: integer `1`, expected a boolean"},
      {"uncertainty_seed", "18446744073709551615", "<read>"},
      {"uncertainty_seed", "18446744073709551616", "expected u64"},
      {"uncertainty_seed", "-1", "invalid value: integer `-1`, expected u64"},
      {"uncertainty_seed", "1.5", "invalid type: floating point `1.5`, expected u64"},
      {"trend_adjustments", "{\"3\":1.2}", "<read>"},
      {"trend_adjustments", "{\"-1\":1.2}", "invalid value: integer `-1`, expected usize"},
      {"trend_adjustments", "{\"1.5\":1.2}", "invalid type: floating point `1.5`, expected usize"},
      {"trend_adjustments", "{\"x\":1.2}", "invalid value: expected key to be a number in quotes"},
      {"trend_adjustments", "{\"\":1.2}", "invalid value: expected key to be a number in quotes"},
      {"trend_adjustments", "{\" 1\":1.2}", "invalid value: expected key to be a number in quotes"},
      {"trend_adjustments", "{\"3x\":1.2}", "invalid value: expected key to be a number in quotes"},
      {"trend_adjustments", "[]", "invalid type: sequence, expected a map"},
      {"trend_adjustments_by_series", "{\"a\":{\"-1\":2}}", "invalid value: integer `-1`, expected usize"},
      {"extra_regressor_monotonic_constraints", "{\"price\":128}", "invalid value: integer `128`, expected i8"},
      {"extra_regressor_monotonic_constraints", "{\"price\":-129}", "invalid value: integer `-129`, expected i8"},
      {"extra_regressor_monotonic_constraints", "{\"price\":1.0}", "invalid type: floating point `1.0`, expected i8"},
      {"extra_regressor_monotonic_constraints", "{\"price\":-1}", "<read>"},
      {"interval_levels", "[null]", "invalid type: null, expected f64"},
      {"interval_levels", "{}", "invalid type: map, expected a sequence"},
      {"interval_levels", "null", "invalid type: null, expected a sequence"},
      {"future_regressors", "[]", "invalid type: sequence, expected a map"},
      {"extra_regressors", "[1]", "invalid type: integer `1`, expected a string"},
      {"changepoint_timestamps", "[5]", "invalid type: integer `5`, expected a formatted date and time string"},
      {"changepoint_timestamps", "[\"2024-01-02T03:04:05.25\",\"2024-01-03T00:00:00\"]", "<read>"},
      {"events", "{}", "invalid type: map, expected a sequence"},
      {"events", "[{\"upper_window\":1,\"name\":\"p\",\"x\":[{}],\"timestamp\":\"2024-01-05T00:00:00\",\"lower_window\":-2147483648}]", "<read>"},
      {"events", "[{\"name\":\"p\",\"timestamp\":\"2024-01-05T00:00:00\",\"upper_window\":1}]", "missing field `lower_window`"},
      {"events", "[{\"name\":\"p\",\"lower_window\":1}]", "missing field `timestamp`"},
      {"events", "[[\"p\",\"2024-01-05T00:00:00\",0,2147483648]]", "invalid value: integer `2147483648`, expected i32"},
      {"events", "[[\"p\",\"2024-01-05T00:00:00\",1.0,1]]", "invalid type: floating point `1.0`, expected i32"},
      {"events", "[[\"p\",\"2024-01-05\",0,0]]", "premature end of input"},
      {"events", "[[\"p\",\"2024-01-05T00:00:00\",0]]", "invalid length 3, expected struct PiecewiseLinearEvent with 4 elements"},
      {"events", "[7]", "invalid type: integer `7`, expected struct PiecewiseLinearEvent"},
      {"custom_seasonalities", "[[\"m\",30.5,2]]", "invalid length 3, expected struct PiecewiseLinearSeasonality with 6 elements"},
      {"custom_seasonalities", "[[\"m\",30.5,2,null,null,null]]", "<read>"},
      {"custom_seasonalities", "[{\"name\":\"m\",\"period_days\":30.5,\"fourier_order\":2}]", "<read>"},
      {"custom_seasonalities", "[{\"name\":\"m\",\"period_days\":30.5,\"fourier_order\":2,\"mode\":{\"Multiplicative\":null}}]", "<read>"},
      {"custom_seasonalities", "[{\"name\":\"m\",\"period_days\":30.5,\"fourier_order\":2,\"mode\":\"multiplicative\"}]", "unknown variant `multiplicative`, expected `Additive` or `Multiplicative`"},
      {"custom_seasonalities", "[{\"name\":\"m\",\"condition_name\":null,\"period_days\":30.5,\"fourier_order\":2,\"condition_name\":null}]", "duplicate field `condition_name`"},
      {"cap_regressor", "\"\"", "<read>"},
  };
  const Config base = rich_config();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " = " + c.value);
    // Expected texts are searched for as fragments, so a message may carry more around them. The
    // "<read>" rows need exact equality, because a fragment match could not tell acceptance from
    // an error that quotes it.
    std::string got = read_error(with_member(base, c.key, c.value));
    if (std::string(c.expected) == "<read>")
      EXPECT_EQ(got, "<read>");
    else
      EXPECT_NE(got.find(c.expected), std::string::npos) << got;
  }
  // what the accepted forms read as
  auto read = [&](const char* key, const char* value) { return json::parse_json_text<Config>(with_member(base, key, value)).value(); };
  // The table above shows only that these forms are accepted. Here the resulting values are
  // compared, since a reader that skipped the member would also have reported success.
  EXPECT_EQ(read("growth", "{\"Logistic\" : null }").growth, PiecewiseLinearGrowth::kLogistic);
  // The text is an integer and the field a double, so this covers the conversion that the integer
  // members refuse in the other direction.
  EXPECT_EQ(read("changepoint_range", "1").changepoint_range, 1.0);
  EXPECT_EQ(read("uncertainty_seed", "18446744073709551615").uncertainty_seed, 18446744073709551615ull);
  EXPECT_EQ(read("trend_adjustments", "{\"3\":1.2}").trend_adjustments, (TrendAdjustmentMap{{3, 1.2}}));
  EXPECT_EQ(read("regressor_standardization", "\"None\"").regressor_standardization, RegressorStandardization::kNone);
  // The base configuration sets event_mode to Additive, so null has to yield an absent value. The
  // same null is refused for component_mode, which is not optional.
  EXPECT_FALSE(read("event_mode", "null").event_mode.has_value());
  EXPECT_EQ(read("extra_regressor_monotonic_constraints", "{\"price\":-1}").extra_regressor_monotonic_constraints.at("price"), -1);
  // The event lists its members out of order and carries an unknown member "x" with a nested
  // value. It still reads, and the window keeps the smallest 32-bit value.
  EXPECT_EQ(read("events", "[{\"upper_window\":1,\"name\":\"p\",\"x\":[{}],\"timestamp\":\"2024-01-05T00:00:00\",\"lower_window\":-2147483648}]")
                .events[0].lower_window,
            INT32_MIN);
  // An event or seasonality object may omit only its optional members. Here mode, condition_name
  // and l2_regularization are left out and must read as absent, while the array form of the same
  // record needs all six places filled.
  auto s = read("custom_seasonalities", "[{\"name\":\"m\",\"period_days\":30.5,\"fourier_order\":2}]").custom_seasonalities[0];
  EXPECT_FALSE(s.mode || s.condition_name || s.l2_regularization);
  EXPECT_EQ(read("cap_regressor", "\"\"").cap_regressor, std::string());
  // a repeated map key keeps its last value, maps come out ordered by key
  auto by_name = read("event_l2_regularization_by_name", "{\"b\":1,\"a\":2,\"b\":3}").event_l2_regularization_by_name;
  EXPECT_EQ(by_name, (std::map<std::string, double>{{"a", 2.0}, {"b", 3.0}}));
}

// Covers the object as a whole. A repeated member is refused, unlike a repeated key inside a map
// member. Unknown members are skipped but still have to be valid JSON, so a comment holding [1,}
// fails. When several members are missing, the first in field order is named: without growth and
// floor, the message says growth.
TEST(PiecewiseRecords, ConfigurationObjectRulesAndArrayLengths) {
  const Config base = rich_config();
  const std::string text = config_text(base);
  struct Case {
    std::string text;
    const char* expected;
  } cases[] = {
      {"{}", "missing field `growth`"},
      {with_member_text(with_member(base, "floor", ""), "growth", ""), "missing field `growth`"},
      {with_member(base, "floor", ""), "missing field `floor`"},
      {"{\"cap\":null," + text.substr(1), "duplicate field `cap`"},
      {"{\"gr\\u006fwth\":\"Linear\"," + text.substr(1), "duplicate field `growth`"},
      {"{\"comment\":{\"a\":[1,{\"b\":null}],\"c\":\"x\"}," + text.substr(1), "<read>"},
      {"{\"comment\":[1,}," + text.substr(1), "expected value"},
      {"{\"Growth\":1," + text.substr(1), "<read>"},
      {array_form(base, 48), "invalid length 48, expected struct PiecewiseLinearSeasonalConfig with 49 elements"},
      {array_form(base, 50), "trailing characters"},
      {"\"x\"", "invalid type: string \"x\", expected struct PiecewiseLinearSeasonalConfig"},
      {"1", "invalid type: integer `1`, expected struct PiecewiseLinearSeasonalConfig"},
      {"true", "invalid type: boolean `true`, expected struct PiecewiseLinearSeasonalConfig"},
      {"null", "invalid type: null, expected struct PiecewiseLinearSeasonalConfig"},
      {text.substr(0, text.size() - 1), "EOF while parsing an object"},
      {text.substr(0, text.size() - 1) + ",}", "trailing comma"},
  };
  for (const auto& c : cases) {
    // Only the start of the document goes into the trace, to keep failure output readable; the
    // prepended member that sets a case apart is at the front.
    SCOPED_TRACE(c.text.substr(0, 60));
    std::string got = read_error(c.text);
    if (std::string(c.expected) == "<read>")
      EXPECT_EQ(got, "<read>");
    else
      EXPECT_NE(got.find(c.expected), std::string::npos) << got;
  }
}

TEST(PiecewiseRecords, KeyMatchersAndSortedUniqueStrings) {
  // The matcher must return the position of the key in field order, so inserting or moving a field
  // changes the expected index of those after it.
  for (std::size_t i = 0; i < kConfigKeys.size(); ++i) EXPECT_EQ(match_piecewise_config_key(kConfigKeys[i]), i);
  // Near misses: different case, a trailing space, a proper prefix of a real key, and a real key
  // with more text in front. Matching has to be exact and over the whole length.
  for (const char* k : {"Growth", "growth ", "", "interval_level", "prediction_interval_levels"})
    EXPECT_FALSE(match_piecewise_config_key(k).has_value()) << k;
  // The names stand in the order of the array form, so the index of each is also its element
  // position.
  const char* series_keys[] = {"start_timestamp", "last_timestamp", "last_elapsed_days", "changepoints",
                               "coefficients", "coefficient_covariance", "feature_count", "residuals",
                               "transformed_residual_scale", "trend_delta_scale", "regressor_stats"};
  for (std::size_t i = 0; i < 11; ++i) EXPECT_EQ(match_fitted_series_key(series_keys[i]), i);
  // This matcher has no empty result. It returns 11, one past the last valid index, for an unknown
  // key, so callers must compare against the count before using the result as a position.
  EXPECT_EQ(match_fitted_series_key("Coefficients"), 11u);
  EXPECT_EQ(match_fitted_series_key("history_by_series"), 11u);
  std::vector<std::string> texts = {"b", "B", "a", "b", "ab", "a"};
  // The order is by character code, with capitals before small letters: "B" comes before "a", and
  // "a" before its extension "ab". Six inputs with "b" and "a" repeated leave four strings.
  EXPECT_EQ(sorted_unique_strings(texts), (std::vector<std::string>{"B", "a", "ab", "b"}));
  EXPECT_TRUE(sorted_unique_strings({}).empty());
}

// ---------------------------------------------------------------- fitted

ForecastFrame priced_panel(std::vector<std::string> ids, int days, bool missing = false) {
  // Builds one row per series and day without any random source, so each run fits the same
  // numbers.
  std::vector<ForecastRow> rows;
  for (std::size_t s = 0; s < ids.size(); ++s)
    for (int i = 0; i < days; ++i) {
      // A slope of 0.2 per day, a sine wave shifted by the series index, and a small uneven term
      // from 0 to 0.12. For the first series, day 0 gives exactly 10, and day 1 gives 10.2 +
      // sin(0.7) + 0.02, because 7919 % 13 is 2. The uneven term keeps the series from being a
      // perfectly smooth curve.
      double y = 10.0 + 0.2 * i + std::sin(i * 0.7 + static_cast<double>(s)) + 0.01 * ((i * 7919 + 31 * s) % 13);
      // Only the final day of each series loses its target, so the last row of the frame is NaN
      // whichever series it belongs to.
      if (missing && i == days - 1) y = std::nan("");
      // The price runs through 1 to 5 and starts over, so it varies within every five days.
      rows.push_back(ForecastRow::make(ids[s], day(i), y, {{"price", 1.0 + (i % 5)}}));
    }
  ForecastFrameMetadata meta;
  // Has to agree with the NaN written above, so the same flag drives both.
  meta.allow_missing_targets = missing;
  meta.historical_covariates = {"price"};
  return ForecastFrame::create(std::move(rows), ForecastFrequency::daily(), std::move(meta)).value();
}

// The common starting point of the fitted tests: series "a" and "b" over 30 days with four
// changepoints. Later tests rely on this shape, for example by swapping the first and last
// changepoint or indexing into the covariance, so fewer changepoints or series would break them.
PiecewiseLinearSeasonalForecaster fitted_forecaster(bool missing = false) {
  Config c;
  c.changepoints = 4;
  c.interval_levels = {0.8};
  auto f = PiecewiseLinearSeasonalForecaster::create(c).value();
  // Uses EXPECT because the fatal ASSERT macros return without a value and cannot be used in a
  // function that returns one.
  EXPECT_TRUE(f.fit(priced_panel({"a", "b"}, 30, missing)).has_value());
  return f;
}

// Fits a new forecaster on each call and writes only the record of series "a", outside any state
// or artifact.
std::string series_text() {
  auto f = fitted_forecaster();
  return json::to_json(f.fitted->series.at("a"));
}

// Counterpart of read_error for a single fitted series, with the same "<read>" marker.
std::string series_error(std::string_view text) {
  auto r = json::parse_json_text<FittedPiecewiseLinearSeasonalSeries>(text);
  return r ? std::string("<read>") : r.error().description;
}

// Writes the series record in one of two forms. A nonzero `elements` gives an array of that many
// values, wrapping after 11, so 12 repeats the start timestamp at the end. Zero gives an object
// without the members named in `drop`. Because zero selects the object, the empty array has to be
// written out by hand in the cases.
std::string series_member_form(const std::string& text, const std::string& drop, std::size_t elements) {
  json::Value v = json::parse_value_text(text).value();
  const char* keys[] = {"start_timestamp", "last_timestamp", "last_elapsed_days", "changepoints", "coefficients",
                        "coefficient_covariance", "feature_count", "residuals", "transformed_residual_scale",
                        "trend_delta_scale", "regressor_stats"};
  std::string out = elements ? "[" : "{";
  bool first = true;
  for (std::size_t i = 0; i < (elements ? elements : 11); ++i) {
    const char* k = keys[i % 11];
    // Names in `drop` are enclosed in commas, as in ",coefficients,residuals,", so only a whole
    // name matches. A name given without both commas would drop nothing.
    if (!elements && drop.find(std::string(",") + k + ",") != std::string::npos) continue;
    if (!first) out += ",";
    first = false;
    if (!elements) out += "\"" + std::string(k) + "\":";
    out += json::write_compact(*v.find(k));
  }
  return out + (elements ? "]" : "}");
}

// A member put in front of the full record is read first. If its value is bad, that error is
// reported; if the value is fine, reading goes on until the original member turns up as a
// duplicate. The [[1],[2,3]] covariance ends in the duplicate error, which shows that the reader
// itself accepted the uneven rows.
TEST(PiecewiseRecords, FittedSeriesReaderRefusals) {
  const std::string text = series_text();
  EXPECT_EQ(series_error(text), "<read>");
  EXPECT_EQ(series_error(series_member_form(text, "", 11)), "<read>");
  struct Case {
    std::string text;
    const char* expected;
  } cases[] = {
      {"3", "invalid type: integer `3`, expected struct FittedPiecewiseLinearSeasonalSeries"},
      {"[]", "invalid length 0, expected struct FittedPiecewiseLinearSeasonalSeries with 11 elements"},
      {series_member_form(text, "", 10), "invalid length 10, expected struct FittedPiecewiseLinearSeasonalSeries with 11 elements"},
      {series_member_form(text, "", 12), "trailing characters"},
      {series_member_form(text, ",changepoints,", 0), "missing field `changepoints`"},
      {series_member_form(text, ",coefficients,residuals,", 0), "missing field `coefficients`"},
      {"{\"feature_count\":3.0," + text.substr(1), "invalid type: floating point `3.0`, expected usize"},
      {"{\"feature_count\":-1," + text.substr(1), "invalid value: integer `-1`, expected usize"},
      {"{\"history_by_series\":{\"x\":[[]]}," + text.substr(1), "<read>"},
      {"{\"residuals\":[1,null]," + text.substr(1), "invalid type: null, expected f64"},
      {"{\"coefficient_covariance\":[[1],[2,3]]," + text.substr(1), "duplicate field `coefficient_covariance`"},
      {"{\"start_timestamp\":\"2024-01-01\"," + text.substr(1), "premature end of input"},
      {"{\"regressor_stats\":{\"p\":{\"mean\":1,\"scale\":2}}," + text.substr(1), "missing field `standardized`"},
      {"{\"regressor_stats\":{\"p\":[1,2]}," + text.substr(1), "invalid length 2, expected struct PiecewiseLinearRegressorStats with 3 elements"},
      {"{\"regressor_stats\":{\"p\":\"s\"}," + text.substr(1), "expected struct PiecewiseLinearRegressorStats"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 60));
    std::string got = series_error(c.text);
    if (std::string(c.expected) == "<read>")
      EXPECT_EQ(got, "<read>");
    else
      EXPECT_NE(got.find(c.expected), std::string::npos) << got;
  }
  // empty covariance, rows of unequal length, and integers as numbers read
  auto read = json::parse_json_text<FittedPiecewiseLinearSeasonalSeries>(series_member_form(text, "", 11)).value();
  // The cut below relies on the written field order: coefficient_covariance must be followed
  // directly by feature_count, or the splice would lose whatever stands between them.
  std::string raw = json::to_json(read);
  std::size_t at = raw.find("\"coefficient_covariance\":");
  std::size_t end = raw.find(",\"feature_count\"");
  std::string uneven = raw.substr(0, at) + "\"coefficient_covariance\":[[1],[2,3]]" + raw.substr(end);
  // The reader does not compare row lengths. The shape is checked against feature_count later,
  // when from_json loads a complete artifact.
  EXPECT_EQ(json::parse_json_text<FittedPiecewiseLinearSeasonalSeries>(uneven).value().coefficient_covariance,
            (std::vector<std::vector<double>>{{1.0}, {2.0, 3.0}}));
}

// Replaces the first occurrence only. A pattern that is not found is reported as a failure, since
// the unchanged text would otherwise be tested as if it had been edited.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Drives the codec directly instead of going through parse_json_text, so it has to do the
// end-of-text step itself. The target is an already fitted state that the reader overwrites.
std::string state_error(std::string_view text) {
  json::Reader r(text);
  FittedPiecewiseLinearSeasonalState out = fitted_forecaster().fitted.value();
  auto s = json::Codec<FittedPiecewiseLinearSeasonalState>::read(r, out);
  // Runs only after a successful read, so an earlier error is not replaced by a complaint about
  // the text left behind it.
  if (s) s = r.finish();
  return s ? std::string("<read>") : s.error().description;
}

// frame and series are required; history_frame and anchor_timestamp_by_series may be left out. The
// array form therefore takes two to four elements, although its length message names four. Null is
// accepted for history_frame but refused for the anchors, which are a map and not an optional.
TEST(PiecewiseRecords, FittedStateDefaultsAndRefusals) {
  auto f = fitted_forecaster();
  // find points into the parsed value, a temporary that lives until the end of this statement, so
  // the member is written out to a string within the same statement.
  std::string frame = json::write_compact(
      *json::parse_value_text(json::to_json(f.fitted)).value().find("frame"));
  std::string series = json::write_compact(*json::parse_value_text(json::to_json(f.fitted)).value().find("series"));
  struct Case {
    std::string text;
    const char* expected;
  } cases[] = {
      {"{\"frame\":" + frame + ",\"series\":{}}", "<read>"},
      {"[" + frame + ",{}]", "<read>"},
      {"[" + frame + ",{},null]", "<read>"},
      {"[" + frame + "]", "invalid length 1, expected struct FittedPiecewiseLinearSeasonalState with 4 elements"},
      {"[" + frame + ",{},null,{},1]", "trailing characters"},
      {"{\"frame\":null,\"series\":{}}", "invalid type: null, expected struct ForecastFrame"},
      {"{\"series\":{},\"history_frame\":null,\"frame\":" + frame + "}", "<read>"},
      {"{\"frame\":" + frame + ",\"series\":{},\"anchor_timestamp_by_series\":null}", "invalid type: null, expected a map"},
      {"{\"frame\":" + frame + ",\"frame\":" + frame + ",\"series\":{}}", "duplicate field `frame`"},
      {"{\"history_by_series\":{\"a\":[[[]]]},\"frame\":" + frame + ",\"series\":" + series + "}", "<read>"},
      {"{\"frame\":" + frame + "}", "missing field `series`"},
      {"{\"frame\":" + replaced(frame, "\"frequency\":\"daily\"", "\"frequency\":\"Daily\"") + ",\"series\":{}}",
       "unknown variant `Daily`, expected one of `hourly`, `daily`, `weekly`"},
      {"{\"frame\":" + replaced(frame, "\"frequency\":\"daily\"", "\"frequency\":{\"daily\":null}") + ",\"series\":{}}",
       "<read>"},
      {"{\"series\":{}}", "missing field `frame`"},
      {"{\"frame\":" + frame + ",\"series\":{},\"anchor_timestamp_by_series\":{\"a\":5}}",
       "invalid type: integer `5`, expected a formatted date and time string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 80));
    std::string got = state_error(c.text);
    if (std::string(c.expected) == "<read>")
      EXPECT_EQ(got, "<read>");
    else
      EXPECT_NE(got.find(c.expected), std::string::npos) << got;
  }
  // the defaults of the short forms
  const std::string short_form = "[" + frame + ",{}]";
  json::Reader r(short_form);
  // Starts as the full fitted state, not an empty one. The empty results below therefore show that
  // the reader resets what the short form omits instead of leaving old contents in place.
  FittedPiecewiseLinearSeasonalState st = f.fitted.value();
  ASSERT_TRUE(json::Codec<FittedPiecewiseLinearSeasonalState>::read(r, st).has_value());
  EXPECT_TRUE(st.series.empty());
  EXPECT_FALSE(st.history_frame.has_value());
  EXPECT_TRUE(st.anchor_timestamp_by_series.empty());
  // the same series id twice keeps the later record
  std::string a = json::to_json(f.fitted->series.at("a")), b = json::to_json(f.fitted->series.at("b"));
  // Both records use the key "a", the second holding the data of "b". Comparing the complete
  // record shows that the later one replaces the earlier one and is not merged with it. The member
  // "frame" given twice is an error, because it is a field and not a map key.
  const std::string twice = "{\"frame\":" + frame + ",\"series\":{\"a\":" + a + ",\"a\":" + b + "}}";
  json::Reader r2(twice);
  ASSERT_TRUE(json::Codec<FittedPiecewiseLinearSeasonalState>::read(r2, st).has_value());
  EXPECT_EQ(st.series.at("a"), f.fitted->series.at("b"));
}

// ---------------------------------------------------------------- artifact

std::string artifact_error(std::string_view text) {
  // Returns the full message, including the prefix and position, where the other helpers return
  // only the description. Expected texts for artifacts therefore start with "invalid input: ".
  auto r = PiecewiseLinearSeasonalForecaster::from_json(text);
  return r ? std::string("<read>") : r.error().message();
}

// Checks that loading loses nothing: writing the loaded forecaster again must give the identical
// text, and a four-step prediction must match that of the original. A number that changed in its
// last digit on the way through text would break the first comparison.
TEST(PiecewiseRecords, ArtifactRoundTripsFittedAndUnfittedForecasters) {
  for (bool missing : {false, true}) {
    auto f = fitted_forecaster(missing);
    std::string text = f.to_json().value();
    // A search limited to position 0 tests for a prefix. It pins the order of the envelope: kind,
    // version, then the model with its configuration first.
    EXPECT_EQ(text.rfind("{\"kind\":\"venlora_piecewise_linear_seasonal\",\"schema_version\":1,\"model\":{\"config\":{", 0), 0u);
    auto g = PiecewiseLinearSeasonalForecaster::from_json(text).value();
    EXPECT_EQ(g.to_json().value(), text);
    // NaN targets of the received frame come back as NaN
    ASSERT_TRUE(g.fitted->history_frame.has_value());
    // JSON has no NaN literal, so a missing target needs its own representation in the text. The
    // run without missing values makes sure that ordinary targets do not turn into NaN.
    EXPECT_EQ(std::isnan(g.fitted->history_frame->rows().back().target), missing);
    EXPECT_EQ(g.predict(4).value().to_json(), f.predict(4).value().to_json());
  }
  auto unfitted = PiecewiseLinearSeasonalForecaster::create(rich_config()).value();
  std::string text = unfitted.to_json().value();
  // The two closing braces in the pattern show that fitted is the last member of the model and is
  // written as null, not omitted.
  EXPECT_NE(text.find("\"fitted\":null}}"), std::string::npos);
  auto back = PiecewiseLinearSeasonalForecaster::from_json(text).value();
  EXPECT_EQ(back.config, unfitted.config);
  // An unfitted forecaster is a valid artifact; the refusal comes only when a prediction is
  // requested.
  EXPECT_EQ(back.predict(1).error().message(), "invalid input: forecaster must be fitted before predict");
}

// Depth 2 gives "[[]]". The innermost array is empty, so the depth equals the number of containers
// open at once.
std::string nested_arrays(int depth) { return std::string(static_cast<std::size_t>(depth), '[') + std::string(static_cast<std::size_t>(depth), ']'); }

// The text has to parse completely before kind and version are compared: a model of 3 under the
// kind "k" reports the model, not the kind. Kind is compared before version, so "other" with
// version 7 reports the kind. A configuration that parses can still be refused for its values, as
// with a huber_delta of 0.
TEST(PiecewiseRecords, ArtifactEnvelopeChecksInOrder) {
  const Config c;
  const std::string config = json::to_json(c);
  const std::string model = "{\"config\":" + config + ",\"fitted\":null}";
  // Both arguments are raw JSON text, so a string kind has to include its quotes, and a version
  // can be given as 1.0 or as a string.
  auto env = [&](const std::string& kind, const std::string& version) {
    return "{\"kind\":" + kind + ",\"schema_version\":" + version + ",\"model\":" + model + "}";
  };
  const std::string ok = env("\"venlora_piecewise_linear_seasonal\"", "1");
  const std::string P = "invalid input: failed to parse piecewise linear seasonal artifact: ";
  const std::string K = "invalid input: unsupported piecewise linear seasonal artifact kind ";
  // The nesting rows pin the budget at 127 open containers, counting the envelope. Its object plus
  // 126 arrays makes 127 and reads; 127 arrays make 128 and fail. With one more object in between,
  // 125 arrays read and 126 fail. The nested value belongs to an unknown member, so skipped values
  // use up the budget too.
  struct Case {
    std::string text;
    std::string expected;  // a message prefix, or "<read>"
  } cases[] = {
      {ok, "<read>"},
      {ok + " \n\t\r", "<read>"},
      {"{\"model\":" + model + ",\"schema_version\":1,\"kind\":\"venlora_piecewise_linear_seasonal\"}", "<read>"},
      {"{\"x\":" + nested_arrays(126) + "," + ok.substr(1), "<read>"},
      {"{\"x\":" + nested_arrays(127) + "," + ok.substr(1), P + "recursion limit exceeded"},
      {"{\"x\":{\"a\":" + nested_arrays(125) + "}," + ok.substr(1), "<read>"},
      {"{\"x\":{\"a\":" + nested_arrays(126) + "}," + ok.substr(1), P + "recursion limit exceeded"},
      {env("\"Venlora_piecewise_linear_seasonal\"", "1"), K + "\"Venlora_piecewise_linear_seasonal\""},
      {env("\"venlora_piecewise_linear_seasonal \"", "1"), K + "\"venlora_piecewise_linear_seasonal \""},
      {env("\"a\\\"b\\\\c\\n\"", "1"), K + "\"a\\\"b\\\\c\\n\""},
      {env("\"other\"", "7"), K + "\"other\""},
      {env("\"venlora_piecewise_linear_seasonal\"", "2"),
       "invalid input: unsupported piecewise linear seasonal artifact schema_version 2"},
      {env("\"venlora_piecewise_linear_seasonal\"", "1.0"), P + "invalid type: floating point `1.0`, expected u32"},
      {env("\"venlora_piecewise_linear_seasonal\"", "-1"), P + "invalid value: integer `-1`, expected u32"},
      {env("\"venlora_piecewise_linear_seasonal\"", "4294967296"), P + "invalid value: integer `4294967296`, expected u32"},
      {env("\"venlora_piecewise_linear_seasonal\"", "\"1\""), P + "invalid type: string \"1\", expected u32"},
      {env("1", "1"), P + "invalid type: integer `1`, expected a string"},
      {"{\"kind\":\"venlora_piecewise_linear_seasonal\",\"model\":" + model + "}", P + "missing field `schema_version`"},
      {"{\"schema_version\":1}", P + "missing field `kind`"},
      {"{\"kind\":\"k\",\"kind\":\"k\"}", P + "duplicate field `kind`"},
      {"[\"venlora_piecewise_linear_seasonal\",1,{\"config\":" + config + "}]", "<read>"},
      {"[\"venlora_piecewise_linear_seasonal\",1,[" + config + ",null]]", "<read>"},
      {"[\"venlora_piecewise_linear_seasonal\",1,[" + config + "]]",
       P + "invalid length 1, expected struct PiecewiseLinearSeasonalForecaster with 2 elements"},
      {"[\"venlora_piecewise_linear_seasonal\",1]", P + "invalid length 2, expected struct PiecewiseLinearSeasonalArtifact with 3 elements"},
      {"\"artifact\"", P + "invalid type: string \"artifact\", expected struct PiecewiseLinearSeasonalArtifact"},
      {"{\"kind\":\"k\",\"schema_version\":1,\"model\":3}", P + "invalid type: integer `3`, expected struct PiecewiseLinearSeasonalForecaster"},
      {ok + " {}", P + "trailing characters"},
      {ok + ",", P + "trailing characters"},
      {"", P + "EOF while parsing a value"},
      {"{\"kind\":\"venlora_piecewise_linear_seasonal\",\"schema_version\":1,\"model\":{\"config\":" +
           with_member(c, "huber_delta", "0") + "}}",
       "invalid input: huber_delta must be a finite positive value"},
      {"{\"kind\":\"venlora_piecewise_linear_seasonal\",\"schema_version\":1,\"model\":{\"config\":" +
           with_member(c, "cap_regressor", "\"\"") + "}}",
       "invalid input: cap_regressor must not be empty"},
  };
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.text.substr(0, 80));
    std::string got = artifact_error(cs.text);
    if (cs.expected == "<read>")
      EXPECT_EQ(got, "<read>");
    else
      EXPECT_EQ(got.rfind(cs.expected, 0), 0u) << got;
  }
  // the position follows the reader's message
  EXPECT_EQ(artifact_error(ok + " x"), P + "trailing characters at line 1 column " + std::to_string(ok.size() + 2));
}

// The writer accepts these inconsistent states, so each edit goes through to_json first and is
// refused when from_json loads it.
TEST(PiecewiseRecords, LoadedStatesAreCheckedBeforeUse) {
  auto f = fitted_forecaster();
  const std::string text = f.to_json().value();
  // Works on a copy, so edits do not add up and f stays as fitted. Series "b" is changed and not
  // the first one, which also shows that the message names the series at fault.
  auto edit = [&](auto&& change) {
    auto g = f;
    change(g.fitted->series.at("b"));
    return artifact_error(g.to_json().value());
  };
  const std::string S = "invalid input: fitted piecewise linear seasonal series \"b\" ";
  const std::size_t n = f.fitted->series.at("b").feature_count;
  EXPECT_EQ(edit([](auto& s) { s.coefficients.pop_back(); }),
            S + "has " + std::to_string(n - 1) + " coefficients for feature_count " + std::to_string(n));
  // The coefficients and their count grow together, so they agree with each other. The fault
  // appears only when the count is compared with the columns derived from the configuration and
  // changepoints.
  EXPECT_EQ(edit([](auto& s) { s.coefficients.push_back(1.0); ++s.feature_count; }),
            S + "has feature_count " + std::to_string(n + 1) + " but its configuration and changepoints give " +
                std::to_string(n) + " columns");
  // Each changepoint accounts for one column, so removing one lowers the derived number to n - 1
  // while the stored count stays at n.
  EXPECT_EQ(edit([](auto& s) { s.changepoints.pop_back(); }),
            S + "has feature_count " + std::to_string(n) + " but its configuration and changepoints give " +
                std::to_string(n - 1) + " columns");
  EXPECT_EQ(edit([](auto& s) { s.coefficient_covariance = {{1.0, 2.0}, {3.0, 4.0}}; }),
            S + "coefficient_covariance must be empty or " + std::to_string(n) + " by " + std::to_string(n));
  // The number of rows is still right and only the last row is one short, so every row's length
  // has to be checked, not just the outer size.
  EXPECT_EQ(edit([](auto& s) { s.coefficient_covariance.back().pop_back(); }),
            S + "coefficient_covariance must be empty or " + std::to_string(n) + " by " + std::to_string(n));
  EXPECT_EQ(edit([](auto& s) { s.coefficient_covariance.clear(); }), "<read>");
  EXPECT_EQ(edit([](auto& s) { std::swap(s.changepoints.front(), s.changepoints.back()); }),
            S + "changepoints must be finite and ascending");
  // Equal neighbours are allowed: ascending here does not mean strictly so. Four changepoints t1
  // to t4 become t1, t1, t2, t3 after the sort, and since their number is unchanged, the column
  // check still passes.
  EXPECT_EQ(edit([](auto& s) { s.changepoints.back() = s.changepoints.front(); std::sort(s.changepoints.begin(), s.changepoints.end()); }),
            "<read>");
  auto h = f;
  // The copied record is consistent in itself, so only the comparison with the series of the frame
  // can refuse it. The erased series further down tests the same comparison in the other
  // direction.
  h.fitted->series.emplace("c", h.fitted->series.at("a"));
  EXPECT_EQ(artifact_error(h.to_json().value()),
            "invalid input: fitted piecewise linear seasonal series \"c\" is not a series of the fitted frame");
  auto lost = f;
  lost.fitted->series.erase("a");
  EXPECT_EQ(artifact_error(lost.to_json().value()),
            "invalid input: fitted piecewise linear seasonal series \"a\" of the fitted frame is missing");
  // The unedited text loads, so the refusals above come from the edits and not from the starting
  // state.
  EXPECT_EQ(artifact_error(text), "<read>");
}

// JSON cannot express NaN or infinity as numbers, so to_json returns an error naming the member
// and the series. NaN targets in the history frame are a separate matter and do survive a round
// trip.
TEST(PiecewiseRecords, NonFiniteFittedNumbersAreRefusedBeforeWriting) {
  auto f = fitted_forecaster();
  const double nan = std::nan("");
  struct Case {
    // A plain function pointer is enough because the lambdas capture nothing; the bad number is
    // passed in as the second argument.
    void (*change)(FittedPiecewiseLinearSeasonalSeries&, double);
    const char* member;
  } cases[] = {
      {[](auto& s, double x) { s.coefficients[1] = x; }, "coefficients"},
      {[](auto& s, double x) { s.residuals[0] = x; }, "residuals"},
      {[](auto& s, double x) { s.transformed_residual_scale = x; }, "transformed_residual_scale"},
      {[](auto& s, double x) { s.trend_delta_scale = x; }, "trend_delta_scale"},
      {[](auto& s, double x) { s.last_elapsed_days = x; }, "last_elapsed_days"},
      {[](auto& s, double x) { s.changepoints[0] = x; }, "changepoints"},
      {[](auto& s, double x) { s.coefficient_covariance[0][0] = x; }, "coefficient_covariance"},
      {[](auto& s, double x) { s.regressor_stats["p"] = {x, 1.0, true}; }, "regressor_stats of \"p\""},
  };
  for (const auto& c : cases) {
    // HUGE_VAL is positive infinity in IEEE arithmetic, so a check for NaN alone would let the
    // second round through.
    for (double x : {nan, HUGE_VAL}) {
      // A fresh copy for each value keeps exactly one bad number in the forecaster, so the member
      // named in the message is the one just changed.
      auto g = f;
      c.change(g.fitted->series.at("a"), x);
      EXPECT_EQ(g.to_json().error().message(), std::string("invalid input: cannot write the non-finite ") + c.member +
                                                   " of piecewise linear seasonal series \"a\"");
    }
  }
}

}  // namespace
}  // namespace venlora::forecasting::local
