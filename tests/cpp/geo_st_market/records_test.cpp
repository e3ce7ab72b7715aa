/*
 * Pins down the JSON form of the market structure model and its nested records: exact text, both
 * accepted input shapes, defaults, error messages and the checks made after parsing. Most model
 * tests write filled() to text, alter that text through replace() or by rebuilding its members,
 * and read it again. Failures come in two stages, a serialization error while the text is parsed
 * and an invalid frame error when parsed members do not fit together. The last test covers a value
 * that is not written at all but recognised from the stored numbers.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "geo_st/market/records/model_json.hpp"
#include "support/json/reader.hpp"
#include "support/json/record.hpp"
#include "support/json/write.hpp"

using namespace venlora;
using namespace venlora::geo_st;

namespace {

// The members in the order the record lists them.
const char* const kModelKeys[] = {
    "config", "lane_ids", "origin_ids", "destination_ids", "coordinates", "hierarchy_groups", "timestamps",
    "frequency", "relationships", "target_names", "primary_means", "secondary_means", "primary_scales",
    "primary_interval_radii", "interval_calibration_multiplier", "secondary_scales", "weekly_primary",
    "weekly_secondary", "primary_calendar_weights", "secondary_calendar_weights", "primary_history",
    "primary_observed", "secondary_history", "calendar_width", "last_calendar", "mix_coefficients",
    "cross_target_couplings", "last_mix", "neural_embeddings", "joint_heads", "expert_shift_calibration",
    "expert_labels"};

// The result of create() is dereferenced unchecked, so these tests rely on the default
// configuration being accepted.
MarketStructureForecaster unfitted() { return *MarketStructureForecaster::create(MarketStructureConfig{}); }

// Two lanes and two rows with sizes that agree throughout, because the reader checks members
// against each other. Many values are picked to strain number and text output, so replacing them
// with rounder ones would weaken the round trip tests. Several tests also search for the exact
// text these values produce, and need changing along with them.
MarketStructureForecaster filled() {
  MarketStructureForecaster m = unfitted();
  // The second name ends in a two-byte UTF-8 letter, which is written as it stands and not as an
  // escape.
  m.lane_ids = {"A", "B\xc3\xa9"};
  m.origin_ids = {"a", "b"};
  m.destination_ids = {"b", "a"};
  // Holds a negative zero, a very large number and the smallest positive double, all of which must
  // survive as text.
  m.coordinates = {LaneCoordinates{0.1, -0.0, 1e300, 5e-324}, LaneCoordinates{1, 2, 3, 4}};
  m.hierarchy_groups = {{"north", "all"}, {}};
  // The lowest 64-bit integer has to be spelled as a subtraction, since its digits without the
  // sign do not fit a signed 64-bit literal.
  m.timestamps = {-9223372036854775807LL - 1, 19000};
  m.frequency = "daily";
  // One list of relationships per lane: A has a single entry and the second lane an empty list.
  m.relationships = {{{"A", "B\xc3\xa9", 0.75, {1.0, 0.9, 0.9, 1.0, 1.0, 0.5, 0.55},
                       {MarketRelationshipKind::shared_origin, MarketRelationshipKind::geographic}}},
                     {}};
  m.target_names = {"rate", "volume"};
  // 0.1 + 0.2 is 0.30000000000000004 in doubles, so a writer that dropped digits would be caught.
  // ModelReaderEdges searches for that very text.
  m.primary_means = {0.1 + 0.2, -1.5};
  m.secondary_means = {2.0, 1.0 / 3.0};
  m.primary_scales = {0.25, 1e-17};
  m.primary_interval_radii = {1.28155, 2.0};
  m.interval_calibration_multiplier = 1.125;
  m.secondary_scales = {0.5, 0.5};
  // Seven rows, one per weekday class, each with one value per lane.
  m.weekly_primary = MarketRows(7, {0.01, -0.02});
  m.weekly_secondary = MarketRows(7, {0.0, 0.03});
  m.primary_calendar_weights = {0.25};
  m.secondary_calendar_weights = {-0.25};
  m.primary_history = {{0.0, 1.0}, {2.0, 0.0}};
  // The grouped lane A is never observed, so its record reads whatever its
  // weekday profile and couplings hold (no centring to tell apart).
  m.primary_observed = {{false, true}, {false, false}};
  m.secondary_history = {{0.5, 0.6}, {0.7, 0.8}};
  m.calendar_width = 1;
  m.last_calendar = {3.0};
  m.mix_coefficients = {0.0, 0.0};
  m.cross_target_couplings = {0.1, -0.1};
  m.last_mix = std::vector<double>{0.2, 0.3};
  // These are 32-bit floats, including one near the top of the range and the smallest positive
  // one. Written as doubles they would show long tails of digits.
  m.neural_embeddings = {{0.1f, 3.4e38f, 1e-45f}, {-0.0f, 1.0f / 3.0f, 7.0f}};
  m.joint_heads = JointMarketHeads{{1, 2}, {3, 4}, {{0.1}, {0.5}, {0.9}}, {{}, {}, {}}};
  // The middle magnitudes are left absent on purpose, so that a null between two filled entries is
  // written and read.
  m.expert_shift_calibration = ExpertShiftCalibration{ShiftMagnitudes{1, 2, 3}, std::nullopt, ShiftMagnitudes{0, 0, 0}};
  m.expert_labels = {{"A", 19000, ExpertShiftMode::market, "v1"}};
  m.deviation_centre = MarketDeviationCentre::observed_mean;  // as a grouped fit sets it
  return m;
}

// The same members as an array in record order.
std::string array_form(const std::string& object_text) {
  // Each key is looked up and dereferenced without a check, so the object text must hold all of
  // kModelKeys. That works for unset members such as last_mix because they are written as null.
  // Members outside the list are dropped, and a caller that needs them has to append them.
  auto v = json::parse_value_text(object_text);
  std::string out = "[";
  for (const char* key : kModelKeys) {
    // A size above 1 means something already follows the opening bracket, so the first element
    // gets no comma before it.
    if (out.size() > 1) out += ",";
    out += json::write_compact(*v->find(key));
  }
  return out + "]";
}

// Goes through the whole model reader, so the message may come from parsing or from the later
// consistency checks, and its prefix tells which.
std::string read_error(std::string_view text) {
  auto r = market_model_from_json(text);
  return r ? "" : r.error().message();
}

// Parses one nested record alone and returns the bare description, without the prefix and position
// that read_error() texts carry.
template <class T>
std::string record_error(std::string_view text) {
  auto r = json::parse_json_text<T>(text);
  return r ? "" : r.error().description;
}

// Plain equality treats 0.0 and -0.0 as the same, so the texts and the raw bytes of the
// coordinates are compared as well. The sizes must be compared before the memcmp, which reads as
// many elements from b as a has. A model holding NaN would not even equal itself here.
bool same_bits(const MarketStructureForecaster& a, const MarketStructureForecaster& b) {
  // memcmp may not be handed the null data of an empty vector, even for no bytes.
  return market_model_to_json(a) == market_model_to_json(b) && a.coordinates.size() == b.coordinates.size() &&
         (a.coordinates.empty() ||
          std::memcmp(a.coordinates.data(), b.coordinates.data(), a.coordinates.size() * sizeof(LaneCoordinates)) == 0) &&
         a.neural_embeddings == b.neural_embeddings && a == b;
}

// Changes the first match only, so the searched text must be specific enough to hit the intended
// member. When nothing matches, the expectation names the missing text and string::replace then
// throws, which keeps a case from passing on unaltered input.
std::string replace(std::string text, const std::string& from, const std::string& to) {
  auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return text.replace(at, from.size(), to);
}

}  // namespace

TEST(MarketRecords, ModelsRoundTripInBothForms) {
  // The unfitted model covers empty lists and null members, the filled one covers real values.
  for (const MarketStructureForecaster& m : {unfitted(), filled()}) {
    const std::string text = market_model_to_json(m);
    auto back = market_model_from_json(text);
    ASSERT_TRUE(back.has_value()) << back.error().message();
    EXPECT_TRUE(same_bits(*back, m));
    // Only the outer record becomes an array here; the nested records inside it keep their object
    // form.
    auto from_array = market_model_from_json(array_form(text));
    ASSERT_TRUE(from_array.has_value()) << from_array.error().message();
    EXPECT_TRUE(same_bits(*from_array, m));
  }
  // signbit is needed because an ordinary comparison would accept 0.0 in place of -0.0.
  EXPECT_EQ(std::signbit(market_model_from_json(market_model_to_json(filled()))->coordinates[0][1]), true);
}

// The members a fit of this build adds: the mix means, the carried
// deviation's rule and the heads' feature means and scales, all written last
// and left out when absent, so that a record without them (in either form)
// reads as before.
TEST(MarketRecords, TheStandardisedAndNetMembersRoundTripAndAreChecked) {
  MarketStructureForecaster m = filled();
  // Set on top of filled(), whose other members stay valid, so each refusal further down comes
  // from the one piece of text that was changed.
  m.mix_means = std::vector<double>{0.5, -1e9};
  m.carried_deviation = MarketCarriedDeviation::net_of_season;
  m.joint_heads->feature_means = std::vector<double>{0.0, 12.5};
  m.joint_heads->feature_scales = std::vector<double>{1.0, 3.25};
  const std::string text = market_model_to_json(m);
  // The search text begins before the new members and ends with the closing brace, which proves
  // both their order and that nothing follows them.
  EXPECT_NE(text.find(R"("no_shift":[0.0,0.0,0.0]},"expert_labels":[{"lane_id":"A","timestamp":19000,"shift":"market",)"
                      R"("version":"v1"}],"mix_means":[0.5,-1000000000.0],"carried_deviation":"net_of_season"})"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(R"("secondary_quantiles":[[],[],[]],"feature_means":[0.0,12.5],"feature_scales":[1.0,3.25]})"),
            std::string::npos);
  // array_form() stops at expert_labels, so the two new outer members are added by hand: the
  // closing bracket is cut off and their values follow in record order. The new members of the
  // heads need no such step, as they travel inside joint_heads.
  auto array = json::parse_value_text(array_form(text));
  std::string longer = json::write_compact(*array);
  longer = longer.substr(0, longer.size() - 1) + R"(,[0.5,-1e9],"net_of_season"])";
  for (const std::string& form : {text, longer}) {
    auto back = market_model_from_json(form);
    ASSERT_TRUE(back.has_value()) << back.error().message();
    EXPECT_TRUE(same_bits(*back, m));
  }
  // An absent new member leaves no trace, not even a null, unlike last_mix or joint_heads.
  EXPECT_EQ(market_model_to_json(filled()).find("mix_means"), std::string::npos);
  EXPECT_EQ(market_model_to_json(filled()).find("feature_means"), std::string::npos);

  const std::string heads = "invalid graph temporal frame: stored market model member `joint_heads` does not match "
                            "its lanes, time stamps or quantile levels";
  // Covers a list of the wrong length, feature means missing while the scales remain, scales that
  // are zero or negative, and an unknown variant name. Where a member is removed its comma goes
  // with it, so the text stays valid JSON and the consistency check is what refuses it.
  const std::pair<std::string, std::string> broken[] = {
      {R"("mix_means":[0.5,-1000000000.0])", R"("mix_means":[0.5])"},
      {R"("feature_means":[0.0,12.5],)", ""},
      {R"("feature_means":[0.0,12.5])", R"("feature_means":[0.0])"},
      {R"("feature_scales":[1.0,3.25])", R"("feature_scales":[1.0,0.0])"},
      {R"("feature_scales":[1.0,3.25])", R"("feature_scales":[-1.0,3.25])"},
      {R"("carried_deviation":"net_of_season")", R"("carried_deviation":"net")"},
  };
  // Matched to broken by index, so both lists must grow together and in the same order. The last
  // entry is a parse failure and has the other prefix.
  const std::string expected[] = {
      "invalid graph temporal frame: stored market model member `mix_means` does not match its lanes, time stamps "
      "or quantile levels",
      heads, heads, heads, heads,
      "serialization error: unknown variant `net`, expected `with_season` or `net_of_season`"};
  for (std::size_t i = 0; i < std::size(broken); ++i) {
    const std::string got = read_error(replace(text, broken[i].first, broken[i].second));
    // rfind with position 0 can match only at the start, which makes this a prefix test and leaves
    // the rest of the message free.
    EXPECT_EQ(got.rfind(expected[i], 0), 0u) << got;
  }
  // Not a number is refused at the save, naming the member.
  m.mix_means = std::vector<double>{0.5, std::numeric_limits<double>::quiet_NaN()};
  EXPECT_EQ(market_model_non_finite_member(m), "mix_means");
  // Cleared first, so that the infinity in the heads is the only non-finite value left to report.
  m.mix_means.reset();
  m.joint_heads->feature_scales = std::vector<double>{1.0, INFINITY};
  // The outer member is named, not the feature_scales list inside it.
  EXPECT_EQ(market_model_non_finite_member(m), "joint_heads");
}

TEST(MarketRecords, WrittenTexts) {
  // The full text is compared, so a change of member order, default value or number format shows
  // up here. Unset members appear in two ways: last_mix, joint_heads and expert_shift_calibration
  // as null, the later additions not at all.
  const std::string unfit = market_model_to_json(unfitted());
  EXPECT_EQ(unfit,
            R"({"config":{"backend":"cpu","top_k":8,"neural_hidden_dim":16,"neural_epochs":20,"head_epochs":80,)"
            R"("head_learning_rate":0.02,"huber_delta":1.0,"quantile_levels":[0.1,0.5,0.9],"graph_strength":0.55,)"
            R"("local_strength":0.35,"correlation_floor":0.1,"shift_zscore":2.0,"calibrate_intervals":true},)"
            R"("lane_ids":[],"origin_ids":[],"destination_ids":[],"coordinates":[],"hierarchy_groups":[],)"
            R"("timestamps":[],"frequency":"","relationships":[],"target_names":[],"primary_means":[],)"
            R"("secondary_means":[],"primary_scales":[],"primary_interval_radii":[],)"
            R"("interval_calibration_multiplier":1.0,"secondary_scales":[],"weekly_primary":[],)"
            R"("weekly_secondary":[],"primary_calendar_weights":[],"secondary_calendar_weights":[],)"
            R"("primary_history":[],"primary_observed":[],"secondary_history":[],"calendar_width":0,)"
            R"("last_calendar":[],"mix_coefficients":[],"cross_target_couplings":[],"last_mix":null,)"
            R"("neural_embeddings":[],"joint_heads":null,"expert_shift_calibration":null,"expert_labels":[]})");
  // Variant names are written as strings, and the lane without relationships keeps its empty list
  // so that positions still match lane_ids.
  const std::string full = market_model_to_json(filled());
  EXPECT_NE(full.find(R"("relationships":[[{"source_lane_id":"A","target_lane_id":"Bé","weight":0.75,)"
                      R"("periodic_weights":[1.0,0.9,0.9,1.0,1.0,0.5,0.55],"kinds":["shared_origin","geographic"]}],[]])"),
            std::string::npos);
  // Embeddings in the shortest text of their 32-bit value.
  EXPECT_NE(full.find(R"("neural_embeddings":[[0.1,3.4e+38,1e-45],[-0.0,0.33333334,7.0]])"), std::string::npos);
  // The absent middle magnitudes keep their key with a null value.
  EXPECT_NE(full.find(R"("expert_shift_calibration":{"market":[1.0,2.0,3.0],"local_or_mix":null,"no_shift":[0.0,0.0,0.0]})"),
            std::string::npos);
  // JSON has no NaN or infinity, so both are written as null. The reader refuses null where a
  // number is required, which means such a text cannot be read back. This is why
  // market_model_non_finite_member() can be asked about a model before it is saved.
  MarketStructureForecaster m = filled();
  m.primary_means[0] = std::numeric_limits<double>::quiet_NaN();
  m.interval_calibration_multiplier = INFINITY;
  const std::string with_nan = market_model_to_json(m);
  EXPECT_NE(with_nan.find(R"("primary_means":[null,-1.5])"), std::string::npos);
  EXPECT_NE(with_nan.find(R"("interval_calibration_multiplier":null)"), std::string::npos);
  EXPECT_EQ(read_error(with_nan).rfind("serialization error: invalid type: null, expected f64", 0), 0u);
}

TEST(MarketRecords, ModelReaderEdges) {
  const std::string full = market_model_to_json(filled());
  const std::string arr = array_form(full);
  // The message leaves out the common prefix and the position, which the loop below adds.
  struct Case {
    std::string text;
    std::string message;
  };
  // Rebuilds the object without the given keys and keeps the rest in order, so the only difference
  // from the full text is what is missing.
  auto without = [&](const std::vector<std::string>& keys) {
    auto v = *json::parse_value_text(full);
    json::Object kept;
    for (const auto& [k, value] : v.as_object())
      if (std::find(keys.begin(), keys.end(), k) == keys.end()) kept.emplace_back(k, value);
    return json::write_compact(json::Value::from_members(std::move(kept)));
  };
  // Cuts the array form short after n elements; n must not exceed the number of elements in arr.
  auto first_elements = [&](std::size_t n) {
    auto v = *json::parse_value_text(arr);
    std::string out = "[";
    for (std::size_t i = 0; i < n; ++i) out += (i ? "," : "") + json::write_compact(v.as_array()[i]);
    return out + "]";
  };
  // A short array reports the index of the first element it cannot do without. With 2 or 3
  // elements, positions 2 to 4 have defaults, so the complaint is length 5, at hierarchy_groups.
  // With 30, the null allowed for expert_shift_calibration must still be present. The record has
  // 36 places: 32 from kModelKeys and 4 optional ones, so the five values added in the last case
  // overrun by one. The second lane_ids is refused on its name, before its malformed value is
  // reached.
  const Case cases[] = {
      {"{}", "missing field `config`"},
      {"null", "invalid type: null, expected struct MarketStructureForecaster"},
      {without({"frequency", "expert_labels"}), "missing field `frequency`"},
      {without({"calendar_width"}), "missing field `calendar_width`"},
      {without({"hierarchy_groups"}), "missing field `hierarchy_groups`"},
      {replace(full, R"("config":)", R"("Config":)"), "missing field `config`"},
      {replace(full, R"("lane_ids":["A","Bé"])", R"("lane_ids":["A"],"lane_ids":nope)"), "duplicate field `lane_ids`"},
      {replace(full, R"("calendar_width":1)", R"("calendar_width":7.0)"),
       "invalid type: floating point `7.0`, expected usize"},
      {replace(full, R"("calendar_width":1)", R"("calendar_width":-1)"),
       "invalid value: integer `-1`, expected usize"},
      {replace(full, R"("config":{"backend":"cpu","top_k":8)", R"("config":{"backend":"cpu","top_k":8.0)"),
       "invalid type: floating point `8.0`, expected usize"},
      {replace(full, R"("calibrate_intervals":true)", R"("calibrate_intervals":1)"),
       "invalid type: integer `1`, expected a boolean"},
      {replace(full, R"("config":{"backend":"cpu",)", R"("config":{"backend":"cpu","backend":"cpu",)"),
       "duplicate field `backend`"},
      {replace(full, R"("config":{"backend":"cpu","top_k":8,)", R"("config":{"backend":"cpu",)"),
       "missing field `top_k`"},
      {replace(full, R"("config":{)", R"("config":[],"x":{)"), "invalid length 1, expected struct MarketStructureConfig with 13 elements"},
      {replace(full, R"([1.0,2.0,3.0,4.0]])", R"([1,2,3]])"), "invalid length 3, expected an array of length 4"},
      {replace(full, R"([1.0,2.0,3.0,4.0]])", R"([1,2,3,4,5]])"), "trailing characters"},
      {replace(full, R"([1.0,2.0,3.0])", R"([1.0,2.0])"), "invalid length 2, expected an array of length 3"},
      {replace(full, R"([1.0,2.0,3.0])", R"([1.0,2.0,3.0,4.0])"), "trailing characters"},
      {replace(full, R"("geographic"])", R"("geo"])"),
       "unknown variant `geo`, expected one of `shared_origin`, `shared_destination`, `reverse_lane`, `geographic`, "
       "`residual_correlation`, `neural_kernel`, `expert`"},
      {replace(full, R"("geographic"])", R"("Geographic"])"),
       "unknown variant `Geographic`, expected one of `shared_origin`, `shared_destination`, `reverse_lane`, "
       "`geographic`, `residual_correlation`, `neural_kernel`, `expert`"},
      {replace(full, R"("shift":"market")", R"("shift":{"no_shift":1})"), "invalid type: integer `1`, expected unit"},
      {replace(full, R"("shift":"market")", R"("shift":{})"), "expected value"},
      {replace(full, R"("shift":"market")", R"("shift":{"no_shift":null,"market":null})"), "expected value"},
      {replace(full, R"("timestamps":[-9223372036854775808,)", R"("timestamps":[9223372036854775808,)"),
       "invalid value: integer `9223372036854775808`, expected i64"},
      {replace(full, R"("primary_means":[0.30000000000000004,)", R"("primary_means":[null,)"),
       "invalid type: null, expected f64"},
      {replace(full, R"("interval_calibration_multiplier":1.125)", R"("interval_calibration_multiplier":null)"),
       "invalid type: null, expected f64"},
      {full + " x", "trailing characters"},
      {first_elements(2), "invalid length 5, expected struct MarketStructureForecaster with 36 elements"},
      {first_elements(3), "invalid length 5, expected struct MarketStructureForecaster with 36 elements"},
      {first_elements(30), "invalid length 30, expected struct MarketStructureForecaster with 36 elements"},
      {arr.substr(0, arr.size() - 1) + R"(,[1.0,2.0],"with_season",[1.0,3.5],[2.0],[]])", "trailing characters"},
  };
  for (const Case& c : cases) {
    const std::string got = read_error(c.text);
    // The column is left out of the comparison, because it moves with the length of the text
    // before the error.
    EXPECT_EQ(got.rfind("serialization error: " + c.message + " at line 1 column ", 0), 0u)
        << c.message << "\n got " << got;
  }
}

// In object form these members may be missing: lists come back empty, optional members unset, and
// the configuration's backend takes its default. ModelReaderEdges shows the opposite for members
// such as calendar_width, whose absence is an error.
TEST(MarketRecords, AbsentMembersTakeTheirDefaults) {
  const std::string full = market_model_to_json(filled());
  auto v = *json::parse_value_text(full);
  json::Object kept;
  for (const auto& [k, value] : v.as_object())
    if (k != "origin_ids" && k != "destination_ids" && k != "coordinates" && k != "last_mix" && k != "joint_heads" &&
        k != "expert_shift_calibration")
      kept.emplace_back(k, value);
  // Added at the end, while a second note goes in ahead of config below. A repeated unknown name
  // is accepted, although a repeated known one is an error.
  kept.emplace_back("note", json::Value::object());
  std::string text = json::write_compact(json::Value::from_members(std::move(kept)));
  // Unknown members are skipped wherever and however often they occur.
  text = replace(text, R"("config":{"backend":"cpu",)", R"("note":[1,{"a":null}],"config":{)");
  // A variant may also be given as an object with its name as the key and null as the value.
  text = replace(text, R"("shift":"market")", R"("shift":{"market":null})");
  // An integer is accepted where a double is expected. The reverse does not hold, as 7.0 is
  // refused for calendar_width.
  text = replace(text, R"("interval_calibration_multiplier":1.125)", R"("interval_calibration_multiplier":2)");
  auto m = market_model_from_json(text);
  ASSERT_TRUE(m.has_value()) << m.error().message();
  EXPECT_TRUE(m->origin_ids.empty() && m->destination_ids.empty() && m->coordinates.empty());
  EXPECT_FALSE(m->last_mix || m->joint_heads || m->expert_shift_calibration);
  EXPECT_EQ(m->config.backend, "cpu");
  EXPECT_EQ(m->interval_calibration_multiplier, 2.0);
  EXPECT_EQ(m->expert_labels[0].shift, ExpertShiftMode::market);
  // Members next to the removed ones must come through unchanged.
  EXPECT_EQ(m->relationships, filled().relationships);
}

TEST(MarketRecords, LaneMultipliersAndCalendarMeansAreOptionalAndChecked) {
  // Written only when set; read back as written; absent, each lane takes the
  // one multiplier and the calendar is read raw.
  MarketStructureForecaster m = filled();
  // Checks the absent state first, so a record that never had these members gains no new text when
  // it is written.
  const std::string plain = market_model_to_json(m);
  EXPECT_EQ(plain.find("interval_calibration_multipliers"), std::string::npos);
  EXPECT_EQ(plain.find("calendar_means"), std::string::npos);
  // One multiplier for each of the two lanes, and one mean for the single calendar column that
  // calendar_width declares.
  m.interval_calibration_multipliers = std::vector<double>{1.125, 40.5};
  m.calendar_means = std::vector<double>{100.25};
  const std::string text = market_model_to_json(m);
  EXPECT_NE(text.find(R"("interval_calibration_multipliers":[1.125,40.5],"calendar_means":[100.25])"),
            std::string::npos);
  auto back = market_model_from_json(text);
  ASSERT_TRUE(back.has_value()) << back.error().message();
  EXPECT_EQ(*back, m);
  // Lists of 1 or 3 multipliers fail for two lanes, and an empty list of calendar means fails for
  // a width of 1, so present but empty is not treated as absent. A null entry or a string in place
  // of the list is stopped earlier, by the parser.
  const std::pair<std::string, std::string> damaged[] = {
      {replace(text, "[1.125,40.5]", "[1.125]"),
       "invalid graph temporal frame: stored market model member `interval_calibration_multipliers` does not match"},
      {replace(text, "[1.125,40.5]", "[1.125,40.5,2.0]"),
       "invalid graph temporal frame: stored market model member `interval_calibration_multipliers` does not match"},
      {replace(text, R"("calendar_means":[100.25])", R"("calendar_means":[])"),
       "invalid graph temporal frame: stored market model member `calendar_means` does not match"},
      {replace(text, "[1.125,40.5]", "[1.125,null]"), "serialization error: invalid type: null, expected f64"},
      {replace(text, "[100.25]", R"("100")"), "serialization error: invalid type: string"},
  };
  for (const auto& [bad, message] : damaged) EXPECT_EQ(read_error(bad).rfind(message, 0), 0u) << read_error(bad);
  m.calendar_means = std::vector<double>{NAN};
  // The multipliers set above are finite, so calendar_means is the member to be named.
  EXPECT_EQ(market_model_non_finite_member(m), std::optional<std::string>("calendar_means"));
}

TEST(MarketRecords, ShiftCalibrationForms) {
  using C = ExpertShiftCalibration;
  // In object form all three sets of magnitudes may be missing, which equals a default-constructed
  // value.
  auto empty = json::parse_json_text<C>("{}");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(*empty, C{});
  // In array form each place must be filled, with null standing for an absent entry. Two nulls are
  // therefore a length error, even though both missing and null mean absent in an object.
  auto middle = json::parse_json_text<C>("[null, [1, 2, 3], null]");
  ASSERT_TRUE(middle.has_value());
  EXPECT_EQ(*middle, (C{std::nullopt, ShiftMagnitudes{1, 2, 3}, std::nullopt}));
  EXPECT_EQ(record_error<C>("[null, null]"), "invalid length 2, expected struct ExpertShiftCalibration with 3 elements");
  EXPECT_EQ(record_error<C>(R"({"market": null, "market": [1, 2, 3]})"), "duplicate field `market`");
  EXPECT_EQ(record_error<C>(R"({"market": [1, 2]})"), "invalid length 2, expected an array of length 3");
  // Null may replace a whole set of magnitudes but not a single number within one.
  EXPECT_EQ(record_error<C>(R"({"market": [1, null, 2]})"), "invalid type: null, expected f64");
  EXPECT_EQ(record_error<C>(R"({"market": 1})"), "invalid type: integer `1`, expected an array of length 3");
  // Unset entries are written as null and not left out, so the written object has the same three
  // keys in every state.
  EXPECT_EQ(json::to_json(C{std::nullopt, std::nullopt, std::nullopt}), R"({"market":null,"local_or_mix":null,"no_shift":null})");
}

TEST(MarketRecords, NestedRecordShapes) {
  // These cases pass arrays that are too short, so the message gives the place where reading
  // stopped and the number of elements the record has.
  EXPECT_EQ(record_error<MarketRelationship>(R"(["a", "b", 1])"),
            "invalid length 3, expected struct MarketRelationship with 5 elements");
  EXPECT_EQ(record_error<JointMarketHeads>(R"([[], []])"),
            "invalid length 2, expected struct JointMarketHeads with 6 elements");
  // An empty configuration array reports length 1 and not 0: the first element, backend, has a
  // default, and top_k is the first one that must be there.
  EXPECT_EQ(record_error<MarketStructureConfig>("[]"),
            "invalid length 1, expected struct MarketStructureConfig with 13 elements");
  EXPECT_EQ(record_error<MarketStructureConfig>("7"), "invalid type: integer `7`, expected struct MarketStructureConfig");
  // Variant names can be given as a string or as an object with null, mixed within one list. The
  // empty list of periodic weights is accepted, so parsing this record alone does not enforce
  // their number.
  auto r = json::parse_json_text<MarketRelationship>(R"(["a", "b", 3, [], ["geographic", {"expert": null}]])");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->weight, 3.0);
  EXPECT_EQ(r->kinds, (std::vector{MarketRelationshipKind::geographic, MarketRelationshipKind::expert}));
}

TEST(MarketRecords, ViewRowsAndKeySortedValues) {
  // A missing secondary forecast is held as NaN and comes out as null in both kinds of output.
  MarketForecastRow f{"A", 19001, 1, 10.5, 9.0, 12.0, std::numeric_limits<double>::quiet_NaN()};
  EXPECT_EQ(json::to_json(f), R"({"lane_id":"A","timestamp":19001,"horizon":1,"primary":10.5,"primary_lower":9.0,)"
                              R"("primary_upper":12.0,"secondary":null})");
  // The value functions order keys alphabetically, while to_json keeps the order of the record.
  // Here horizon moves ahead of lane_id and timestamp goes last.
  EXPECT_EQ(json::write_compact(forecast_row_value(f)),
            R"({"horizon":1,"lane_id":"A","primary":10.5,"primary_lower":9.0,"primary_upper":12.0,"secondary":null,)"
            R"("timestamp":19001})");
  MarketRelationship rel{"A", "B", 0.75, {1, 1, 1, 1, 1, 0.5, 0.5}, {MarketRelationshipKind::expert}};
  EXPECT_EQ(json::write_compact(relationship_value(rel)),
            R"({"kinds":["expert"],"periodic_weights":[1.0,1.0,1.0,1.0,1.0,0.5,0.5],"source_lane_id":"A",)"
            R"("target_lane_id":"B","weight":0.75})");
  ExpertEventLabel label{"A", 19000, ExpertShiftMode::local_or_mix, "v1"};
  EXPECT_EQ(json::write_compact(label_value(label)),
            R"({"lane_id":"A","shift":"local_or_mix","timestamp":19000,"version":"v1"})");
  // Only some members are set, so the text below also fixes the defaults: null for the observed
  // value, zeros for the components and no_shift for the shift. The label's own shift differs from
  // the row's and is written separately.
  MarketNowcastRow n;
  n.lane_id = "B";
  n.timestamp = 3;
  n.support = NowcastSupport::hierarchy;
  n.top_relationships = {rel};
  n.expert_label = label;
  EXPECT_EQ(json::to_json(n),
            R"({"lane_id":"B","timestamp":3,"observed_primary":null,"support":"hierarchy","smoothed_primary":0.0,)"
            R"("market_component":0.0,"local_or_mix_component":0.0,"seasonal_component":0.0,"residual_component":0.0,)"
            R"("uncertainty":0.0,"shift":"no_shift","top_relationships":[{"source_lane_id":"A","target_lane_id":"B",)"
            R"("weight":0.75,"periodic_weights":[1.0,1.0,1.0,1.0,1.0,0.5,0.5],"kinds":["expert"]}],)"
            R"("expert_label":{"lane_id":"A","timestamp":19000,"shift":"local_or_mix","version":"v1"}})");
  // Sorting reaches into nested records too: within the label, shift comes before timestamp, and
  // each relationship starts with kinds.
  const std::string sorted = json::write_compact(nowcast_row_value(n));
  EXPECT_EQ(sorted.rfind(R"({"expert_label":{"lane_id":"A","shift":"local_or_mix",)", 0), 0u) << sorted;
  EXPECT_NE(sorted.find(R"("support":"hierarchy","timestamp":3,"top_relationships":[{"kinds":["expert"],)"), std::string::npos)
      << sorted;
  // Holds a week of only 3 days, and the count is written along with the values.
  MarketWeeklyRollup w{"A", 19004, 3, 1.0, 0.5, 2.0, 4.0};
  EXPECT_EQ(json::to_json(w), R"({"lane_id":"A","week_start_timestamp":19004,"days":3,"primary":1.0,)"
                              R"("primary_lower":0.5,"primary_upper":2.0,"secondary":4.0})");
}

namespace {

// One lane in group g seen on days 0 and 1 at log values 1 and 3, its shrunk
// level 1.5 and its own mean 2: about its own mean the weekday profile is
// -1, 1 on classes 0 and 1; about the shrunk level -0.5, 1.5. Either way its
// deviations move one for one with the secondary's (0, 1 about 0.5), a
// correlation of 1 and a coupling of 0.02.
MarketStructureForecaster pooled_lane(double monday, double tuesday) {
  // The arguments are the weekday profile for classes 0 and 1, so a caller decides which centring
  // the record agrees with. The other five classes are never observed and stay at zero, and the
  // history and coupling are the same for each call.
  MarketStructureForecaster m = unfitted();
  m.lane_ids = {"a"};
  m.hierarchy_groups = {{"g"}};
  m.timestamps = {0, 1};
  m.relationships = {{}};
  m.target_names = {"rate", "volume"};
  m.primary_means = {1.5};
  m.secondary_means = {0.5};
  m.primary_scales = {1.0};
  m.primary_interval_radii = {1.0};
  m.secondary_scales = {0.5};
  m.weekly_primary = MarketRows(7, {0.0});
  m.weekly_primary[0] = {monday};
  m.weekly_primary[1] = {tuesday};
  m.weekly_secondary = MarketRows(7, {0.0});
  m.primary_history = {{1.0}, {3.0}};
  m.primary_observed = {{true}, {true}};
  m.secondary_history = {{0.0}, {1.0}};
  m.mix_coefficients = {0.0};
  m.cross_target_couplings = {0.02};
  return m;
}

}  // namespace

TEST(MarketRecords, AGroupedRecordIsReadByTheCentringItsValuesWereFittedAbout) {
  // An empty rule means the record must be refused. The level is the stored primary mean, and the
  // default 1.5 differs from the lane's own mean of 2, which is what makes the two centrings
  // distinguishable.
  struct Case {
    double monday, tuesday;
    std::optional<MarketDeviationCentre> rule;
    double level = 1.5;
  };
  // With level 1.5, the values 1 and 3 give -0.5 and 1.5 about the stored mean, but -1 and 1 about
  // the observed one. The fourth case takes one number from each rule and so fits neither. The
  // last is off by a single floating-point step and is still refused, so the comparison is exact.
  const Case cases[] = {{-1.0, 1.0, MarketDeviationCentre::observed_mean},
                        // Shrunk to its own mean: both rules give -1, 1; the present one reads it.
                        {-1.0, 1.0, MarketDeviationCentre::observed_mean, 2.0},
                        {-0.5, 1.5, MarketDeviationCentre::primary_mean},
                        {-1.0, 1.5, std::nullopt},
                        {-0.5, std::nextafter(1.5, 2.0), std::nullopt}};
  for (const Case& c : cases) {
    MarketStructureForecaster record = pooled_lane(c.monday, c.tuesday);
    record.primary_means = {c.level};
    const std::string text = market_model_to_json(record);
    auto m = market_model_from_json(text);
    if (!c.rule) {
      ASSERT_FALSE(m.has_value()) << c.monday << " " << c.tuesday;
      EXPECT_EQ(m.error().message(),
                "invalid graph temporal frame: stored market model with hierarchy groups holds weekday profiles or "
                "couplings that neither centring of its pooled lanes gives; refit and save the model with this "
                "Venlora version");
      // A refused record has no model to inspect, so the checks below apply only to the accepted
      // cases.
      continue;
    }
    ASSERT_TRUE(m.has_value()) << m.error().message();
    EXPECT_EQ(m->deviation_centre, c.rule) << c.monday;
    // The rule is not written: the text is the one read.
    EXPECT_EQ(market_model_to_json(*m), text);
  }
  // A coupling off by one step refuses a profile that matches.
  MarketStructureForecaster off = pooled_lane(-1.0, 1.0);
  // The profile still matches the observed mean, but recognition needs the couplings to match as
  // well. The value is the next double below 0.02.
  off.cross_target_couplings = {std::nextafter(0.02, 0.0)};
  EXPECT_FALSE(market_model_from_json(market_model_to_json(off)).has_value());
  // Without groups nothing is recognised or refused.
  off.hierarchy_groups = {{}};
  // The altered coupling stays in place, which shows that the same numbers are accepted once the
  // lane has no group. The rule is then left unset instead of taking a default.
  auto plain = market_model_from_json(market_model_to_json(off));
  ASSERT_TRUE(plain.has_value());
  EXPECT_FALSE(plain->deviation_centre.has_value());
}
