// The gating outcomes of the automatic forecaster, its weighted prediction
// on fixed-answer experts and its metadata document.
#include <gtest/gtest.h>

#include <cmath>

#include "forecasting/auto/selection.hpp"
#include "forecast_fixtures.hpp"
#include "support/json/write.hpp"

namespace venlora::testing {
namespace {

using fc::gating::ValidationScore;
using fc::gating::WeightMap;

// Leaves series and horizon empty, which marks a score as covering all series and horizons. Lower
// values are better.
ValidationScore overall(std::string expert, double value) { return {std::move(expert), std::nullopt, std::nullopt, "rmse_wape", value}; }

TEST(AutoForecastGating, OverallOutcomes) {
  struct Case {
    std::vector<ValidationScore> scores;
    double hard_winner;
    double baseline_gain;
    WeightMap expected;
  };
  // Gains are relative to the worse score: (0.100 - 0.098) / 0.100 = 0.02 against the baseline,
  // and (0.099 - 0.096) / 0.099 = 0.0303 against the runner-up. A blend weights the best two by
  // the inverse of their scores, so 0.01 and 0.09 give 100 and 11.1, or 0.9 and 0.1, before the
  // bounds move them to 0.85 and 0.15.
  const Case cases[] = {
      // Gain 0.02 over the baseline is below 0.03: the baseline stays.
      {{overall("venlora_lag", 0.100), overall("ewm_lag", 0.098)}, 0.05, 0.03, {{"venlora_lag", 1.0}}},
      // Gain 0.2 displaces it and is a hard win over the runner-up.
      {{overall("venlora_lag", 0.10), overall("ewm_lag", 0.08)}, 0.05, 0.03, {{"ewm_lag", 1.0}}},
      // Gain 0.04 displaces it; 0.0303 over delta_lag is no hard win: a blend.
      {{overall("venlora_lag", 0.100), overall("ewm_lag", 0.096), overall("delta_lag", 0.099)},
       0.05,
       0.03,
       {{"ewm_lag", (1 / 0.096) / (1 / 0.096 + 1 / 0.099)}, {"delta_lag", (1 / 0.099) / (1 / 0.096 + 1 / 0.099)}}},
      // 0.9 / 0.1 projected onto the bounds.
      {{overall("venlora_lag", 0.10), overall("ewm_lag", 0.01), overall("delta_lag", 0.09)}, 1.0, 0.03,
       {{"ewm_lag", 0.85}, {"delta_lag", 0.15}}},
      // A gain of 0 never blends; a baseline gain of 0 keeps only a best baseline.
      {{overall("venlora_lag", 0.100), overall("ewm_lag", 0.0999), overall("delta_lag", 0.09991)}, 0.0, 0.0,
       {{"ewm_lag", 1.0}}},
      // Equal values: the first name is best.
      {{overall("venlora_lag", 0.2), overall("b_lag", 0.1), overall("a_lag", 0.1)}, 0.05, 0.03, {{"a_lag", 0.5}, {"b_lag", 0.5}}},
      {{overall("venlora_lag", 0.3)}, 0.05, 0.03, {{"venlora_lag", 1.0}}},
  };
  for (const auto& c : cases) {
    fc::AutoForecastConfig plan;
    plan.hard_winner_relative_gain = c.hard_winner;
    plan.baseline_displacement_gain = c.baseline_gain;
    const auto gating = fc::auto_forecast_gating_config(plan, c.scores).value();
    // The two empty arguments ask for the weights of the overall scope, with no series and no
    // horizon.
    const WeightMap w = fc::gating::compute_gating_weights(gating, std::nullopt, std::nullopt).value();
    // Equal sizes rule out extra members; the lookups below then throw if an expected name is
    // missing.
    ASSERT_EQ(w.size(), c.expected.size());
    for (const auto& [name, weight] : c.expected) EXPECT_NEAR(w.at(name), weight, 1e-12) << name;
  }
  // The blend of the third case, to four places.
  const auto gating = fc::auto_forecast_gating_config(fc::AutoForecastConfig{}, cases[2].scores).value();
  // 1 / 0.096 = 10.417 and 1 / 0.099 = 10.101, so the first share is 10.417 / 20.518 = 0.5077.
  // This run uses the default thresholds and bounds, so it also pins that they lead to a blend for
  // these scores.
  const WeightMap w = fc::gating::compute_gating_weights(gating, std::nullopt, std::nullopt).value();
  EXPECT_NEAR(w.at("ewm_lag"), 0.5077, 5e-5);
  EXPECT_NEAR(w.at("delta_lag"), 0.4923, 5e-5);
}

TEST(AutoForecastGating, HorizonAndSeriesScopes) {
  // The overall scores favour the baseline, and those added for horizon 1 and for series "b"
  // favour ewm_lag by (0.30 - 0.10) / 0.30 = 0.67. The winner therefore tells which scope was
  // used.
  std::vector<ValidationScore> scores{overall("venlora_lag", 0.10), overall("ewm_lag", 0.20)};
  scores.push_back({"venlora_lag", std::nullopt, 1, "rmse_wape", 0.30});
  scores.push_back({"ewm_lag", std::nullopt, 1, "rmse_wape", 0.10});
  scores.push_back({"venlora_lag", "b", std::nullopt, "rmse_wape", 0.30});
  scores.push_back({"ewm_lag", "b", std::nullopt, "rmse_wape", 0.10});
  const auto gating = fc::auto_forecast_gating_config(fc::AutoForecastConfig{}, scores).value();
  const auto horizons = fc::horizon_gating_weights(gating, 2).value();
  EXPECT_EQ(horizons.at(1), (WeightMap{{"ewm_lag", 1.0}}));
  EXPECT_EQ(horizons.at(2), (WeightMap{{"venlora_lag", 1.0}}));  // no scores of its own: the overall ones
  const auto frame = daily_frame({{"a", std::vector<double>(6, 1.0)}, {"b", std::vector<double>(6, 1.0)}});
  // A window of 2 with 2 origins gives 4 validation points per series, just the minimum. The later
  // call with 1 and 3 gives 3 and gets no series weights.
  const auto series = fc::series_gating_weights(gating, frame, 2, 2).value();
  // Series "a" has no scores of its own and falls back to the overall ones.
  EXPECT_EQ(series.at("a"), (WeightMap{{"venlora_lag", 1.0}}));
  EXPECT_EQ(series.at("b"), (WeightMap{{"ewm_lag", 1.0}}));
  // Too few validation points per series, or a single unnamed series: none.
  EXPECT_TRUE(fc::series_gating_weights(gating, frame, 1, 3)->empty());
  const auto single = daily_frame({{"", std::vector<double>(6, 1.0)}});
  // 4 * 2 = 8 points would be enough, so only the blank series name explains the empty result.
  EXPECT_TRUE(fc::series_gating_weights(gating, single, 4, 2)->empty());
  // Names from all three scopes are merged, sorted and listed once. "z" occurs only in the global
  // weights and ewm_lag only in the horizon and series maps.
  EXPECT_EQ(fc::collect_weighted_member_names({{"z", 1.0}}, horizons, series),
            (std::vector<std::string>{"ewm_lag", "venlora_lag", "z"}));
}

// An expert with fixed predictions.
struct FixedAnswerExpert {
  static constexpr std::string_view kModelName = "fixed_answer";
  std::vector<fc::ForecastPrediction> rows;
  core::CoreResult<void> fit(const fc::ForecastFrame&) { return {}; }
  // Ignores the requested horizon and returns the stored rows, which lets a test give a member too
  // few rows or rows for another series.
  core::CoreResult<fc::ForecastResult> predict(std::uint64_t) const { return fc::ForecastResult::from_predictions(rows); }
  json::Value metadata_json() const { return json::Value::object(); }
};

// The date follows from the horizon, so rows for the same series and horizon agree between
// members: h = 1 is day 10.
fc::ForecastPrediction row(std::string series, std::uint64_t h, double mean) {
  return {std::move(series), day(9 + static_cast<int>(h)), h, "fixed_answer", mean};
}

// Builds a fitted model without training by filling in the fit by hand. Weights are left for the
// test to set, and the members keep the order given.
fc::AutoForecastModel fitted_with(std::vector<std::pair<std::string, std::vector<fc::ForecastPrediction>>> members) {
  fc::AutoForecastModel model = fc::AutoForecastModel::create({}).value();
  fc::AutoForecastFit fit;
  for (auto& [name, rows] : members) fit.members.push_back({name, fc::ForecastExpert(FixedAnswerExpert{std::move(rows)})});
  fit.member_metadata = json::Value::object();
  // Setting this is what takes the model past the "must be fitted" check in predict.
  model.fitted = std::move(fit);
  return model;
}

// The values come back by series and then by horizon: s1 at 1 and 2, then s2 at 1 and 2.
std::vector<double> means(const fc::AutoForecastModel& m, std::uint64_t h = 2) { return means_of(m.predict(h).value()); }

TEST(AutoForecastPredict, WeightScopes) {
  const std::vector<fc::ForecastPrediction> a{row("s1", 1, 10), row("s1", 2, 10), row("s2", 1, 10), row("s2", 2, 10)};
  const std::vector<fc::ForecastPrediction> b{row("s1", 1, 20), row("s1", 2, 20), row("s2", 1, 20), row("s2", 2, 20)};
  auto model = fitted_with({{"a", a}, {"b", b}});
  // A reference into the model, so each step below adds to the same fit and earlier weights stay
  // in force.
  auto& fit = *model.fitted;
  fit.weights = {{"a", 0.6}, {"b", 0.4}};
  // 0.6 * 10 + 0.4 * 20 = 14 in every row.
  EXPECT_EQ(means(model), (std::vector<double>{14, 14, 14, 14}));
  // Horizon weights where the horizon has them; the global ones beyond.
  fit.horizon_weights = {{1, {{"a", 1.0}}}};
  EXPECT_EQ(means(model), (std::vector<double>{10, 14, 10, 14}));
  // Series weights before both; a member missing from a series map weighs 0.
  fit.series_weights = {{"s2", {{"b", 0.5}}}};
  // For s2 only "b" counts, and its weight is used as it stands: 0.5 * 20 = 10. Scaling the
  // weights to sum to 1 would give 20.
  EXPECT_EQ(means(model), (std::vector<double>{10, 14, 10, 10}));
  const auto result = model.predict(2).value();
  // The combined rows carry the forecaster's own name instead of the members' "fixed_answer".
  for (const auto& p : result.predictions) EXPECT_EQ(p.model, "venlora_auto_forecast");
}

TEST(AutoForecastPredict, ClampAndMismatchedIndex) {
  auto model = fitted_with({{"a", {row("s1", 1, -0.2), row("s1", 2, 3)}}});
  model.fitted->weights = {{"a", 1.0}};
  // Without the flag a negative mean passes through unchanged; with it, only the negative one is
  // raised to 0.
  EXPECT_EQ(means(model), (std::vector<double>{-0.2, 3}));
  model.fitted->nonnegative_output = true;
  EXPECT_EQ(means(model), (std::vector<double>{0, 3}));

  // No weights are set, yet the mismatch is reported, so the index comparison does not depend on a
  // member having weight. The first member serves as the reference and the error names "b".
  auto short_member = fitted_with({{"a", {row("s1", 1, 1), row("s1", 2, 1)}}, {"b", {row("s1", 1, 1)}}});
  EXPECT_EQ(message_of(short_member.predict(2).error()),
            "auto forecast member 'b' produced a mismatched forecast index");
  // The row counts match here, so the series names must be compared as well.
  auto other_series = fitted_with({{"a", {row("s1", 1, 1)}}, {"b", {row("s2", 1, 1)}}});
  EXPECT_EQ(message_of(other_series.predict(1).error()),
            "auto forecast member 'b' produced a mismatched forecast index");

  const fc::AutoForecastModel unfitted = fc::AutoForecastModel::create({}).value();
  // Both faults are present in this call, and the horizon is checked first.
  EXPECT_EQ(message_of(unfitted.predict(0).error()), "forecast horizon must be positive");
  EXPECT_EQ(message_of(unfitted.predict(3).error()), "auto forecast model must be fitted");
}

TEST(AutoForecastMetadata, EighteenMembers) {
  const fc::AutoForecastModel unfitted = fc::AutoForecastModel::create({}).value();
  const json::Value m = unfitted.metadata_json();
  EXPECT_EQ(m.as_object().size(), 18u);
  // These stay in the document as null before a fit, so readers can rely on the keys being there.
  for (const char* key : {"effective_lag_config", "horizon_weights", "members", "nonnegative_output", "series_weights",
                          "validation_origin_count", "validation_scores", "validation_window", "weights"})
    EXPECT_TRUE(m.find(key)->is_null()) << key;
  EXPECT_EQ(json::write_compact(*m.find("blend_bounds")), "{\"max\":0.85,\"min\":0.15}");
  EXPECT_EQ(m.find("series_weight_min_validation_points")->as_u64(), 4u);
  EXPECT_EQ(m.find("baseline")->as_string(), "venlora_lag");
  EXPECT_EQ(m.find("mode")->as_string(), "venlora_auto_forecast");

  auto model = fitted_with({{"venlora_lag", {row("s1", 1, 1)}}});
  auto& fit = *model.fitted;
  fit.validation_window = 12;
  // Twelve horizons are needed to reach two-digit keys. JSON keys are text and sort as text, so
  // 10, 11 and 12 come between 1 and 2.
  for (std::uint64_t h = 1; h <= 12; ++h) fit.horizon_weights[h] = {{"venlora_lag", 1.0}};
  fit.validation_scores = {overall("venlora_lag", 0.5), {"venlora_lag", "s1", std::nullopt, "rmse_wape", 0.25}};
  const std::string text = json::write_compact(model.metadata_json());
  // The opening brace in the pattern limits the match to keys whose value is an object, as the
  // horizon weights are.
  const auto at = [&](const std::string& key) { return text.find("\"" + key + "\":{"); };
  EXPECT_LT(at("1"), at("10"));
  EXPECT_LT(at("10"), at("11"));
  EXPECT_LT(at("12"), at("2"));
  EXPECT_LT(at("2"), at("9"));
  // A score without a horizon keeps the key with null. The value 0.25 is exact in binary, so its
  // printed form is stable.
  EXPECT_NE(text.find("{\"expert\":\"venlora_lag\",\"horizon\":null,\"metric\":\"rmse_wape\",\"series_id\":\"s1\","
                      "\"value\":0.25}"),
            std::string::npos);
  // A fit fills in values but leaves the number of members unchanged.
  EXPECT_EQ(model.metadata_json().as_object().size(), 18u);
}

}  // namespace
}  // namespace venlora::testing
