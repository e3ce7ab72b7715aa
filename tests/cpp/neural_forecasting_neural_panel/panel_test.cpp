/*
 * Pins the numeric rules and exact error texts of the neural panel forecaster, from configuration
 * checks to a fitted model saved as JSON. The early tests call single helpers with hand-worked
 * values: quantiles, position weights, calendar steps, the linear solver and feature phases.
 * frame_of() turns plain number lists into a daily ForecastFrame, which the design test cuts into
 * windows and the last test trains on. That last test creates, fits, saves and reloads a model in
 * that order, then damages copies of the fitted state to reach the structural checks.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "neural/forecasting/neural_panel/features.hpp"
#include "neural/forecasting/neural_panel/model.hpp"
#include "neural/forecasting/neural_panel/state_json.hpp"

namespace venlora::neural::panel {
namespace {

namespace fc = forecasting;

TEST(NeuralPanelConfig, QuantileNormalForm) {
  struct Case {
    std::vector<double> given;
    std::vector<double> expected;
  };
  // The normal form is sorted, free of duplicates and contains 0.5. The range check applies to the
  // values as given, before rounding: 1e-13 lies inside (0, 1), passes and then rounds to 0.0,
  // although a given 0.0 is refused below. Rounding also comes before duplicates are dropped, so
  // 0.2500000000001 merges with 0.25.
  const std::vector<Case> cases{
      {{0.9, 0.1, 0.9}, {0.1, 0.5, 0.9}},
      {{0.5}, {0.5}},
      {{}, {0.5}},
      {{0.25, 0.2500000000001}, {0.25, 0.5}},
      {{0.9999999999999}, {0.5, 1.0}},
      {{1e-13}, {0.0, 0.5}},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_quantiles(c.given).value(), c.expected);
  for (double bad : {0.0, 1.0, -0.1, std::numeric_limits<double>::quiet_NaN()})
    EXPECT_EQ(normalize_quantiles({0.5, bad}).error().message(),
              "invalid argument: quantiles must be finite values in (0, 1)");
  // The median moves to the front while the others keep their ascending order.
  EXPECT_EQ(median_first_quantile_order({0.1, 0.5, 0.9}), (std::vector<double>{0.5, 0.1, 0.9}));
}

TEST(NeuralPanelConfig, ChecksInOrder) {
  using Edit = void (*)(NeuralPanelConfig&);
  // The first entry breaks two rules and expects the n_forecasts text, which puts that check ahead
  // of the one for epochs. Values just past a bound, such as 1.0000001 and -1e-300, show that the
  // comparisons have no tolerance.
  const std::vector<std::pair<Edit, std::string>> cases{
      {[](NeuralPanelConfig& c) { c.n_forecasts = 0; c.epochs = 0; }, "n_forecasts must be positive"},
      {[](NeuralPanelConfig& c) { c.changepoints_range = 0.0; }, "changepoints_range must be in (0, 1]"},
      {[](NeuralPanelConfig& c) { c.changepoints_range = 1.0000001; }, "changepoints_range must be in (0, 1]"},
      {[](NeuralPanelConfig& c) { c.local_l2 = -1e-300; }, "local_l2 must be finite and non-negative"},
      {[](NeuralPanelConfig& c) { c.epochs = 0; }, "epochs must be positive"},
      {[](NeuralPanelConfig& c) { c.learning_rate = 0.0; }, "learning_rate must be finite and positive"},
      {[](NeuralPanelConfig& c) { c.weight_decay = -1.0; }, "weight_decay must be finite and non-negative"},
      {[](NeuralPanelConfig& c) { c.ar_layers = {16, 0}; }, "network layer sizes must be positive"},
      {[](NeuralPanelConfig& c) { c.custom_seasonalities["weekly_peak"] = {0.0, 2}; },
       "custom seasonality 'weekly_peak' must have positive period and order"},
      {[](NeuralPanelConfig& c) { c.custom_seasonalities[""] = {1.0, 2}; }, "custom seasonality names must not be empty"},
      {[](NeuralPanelConfig& c) { c.custom_seasonality_conditions["s"] = ""; },
       "custom seasonality 's' condition name must not be empty"},
      {[](NeuralPanelConfig& c) { c.lagged_regressors["x"] = 0; },
       "lagged regressors require non-empty names and positive lags"},
  };
  for (const auto& [edit, message] : cases) {
    NeuralPanelConfig c;
    c.quantiles = {0.9};
    edit(c);
    // A refused configuration must come back untouched. The quantiles {0.9} are valid but not in
    // normal form, so adding 0.5 to them before a later check fails would show up in this
    // comparison.
    const auto before = c;
    EXPECT_EQ(validate_neural_panel_config(c).error().message(), "invalid argument: " + message);
    EXPECT_EQ(c, before);
  }
  NeuralPanelConfig ok;
  // The upper bound 1.0 is included, and -0.0 counts as non-negative because it compares equal to
  // zero. On success the configuration is changed in place, so {0.9} gains its median.
  ok.changepoints_range = 1.0;
  ok.local_l2 = -0.0;
  ok.quantiles = {0.9};
  EXPECT_TRUE(validate_neural_panel_config(ok).has_value());
  EXPECT_EQ(ok.quantiles, (std::vector<double>{0.5, 0.9}));
}

TEST(NeuralPanelFit, NewerWeightsAndChangepoints) {
  // The values follow (1 - cos(pi * j / (n - 1))) / 2: for n = 5 and j = 1 that is (1 - 0.70711) /
  // 2 = 0.14645.
  const std::vector<double> expected{0.0, 0.14644660940672627, 0.5, 0.8535533905932737, 1.0};
  for (std::uint64_t j = 0; j < 5; ++j) EXPECT_NEAR(newer_weight(j, 5), expected[j], 1e-15);
  // With one point n - 1 is zero and the cosine formula has no value, so the weight is fixed at 1.
  EXPECT_EQ(newer_weight(0, 1), 1.0);
}

TEST(NeuralPanelFit, StepsCountTheCalendar) {
  const auto day0 = datetime::DateTime::from_parts(2024, 1, 1).value();
  struct Case {
    fc::ForecastFrequency frequency;
    datetime::DateTime t;
    double steps;
  };
  // Steps are fractions of the frequency's unit: 31 days of January and 29 of February make 60, a
  // day and a half is 1.5, and 14 days are 2 weekly steps.
  const std::vector<Case> cases{
      {fc::ForecastFrequency::daily(), datetime::DateTime::from_parts(2024, 3, 1).value(), 60.0},  // over 29 February
      {fc::ForecastFrequency::daily(), datetime::DateTime::from_parts(2024, 1, 2, 12).value(), 1.5},
      {fc::ForecastFrequency::hourly(), datetime::DateTime::from_parts(2024, 1, 1, 0, 30).value(), 0.5},
      {fc::ForecastFrequency::weekly(), datetime::DateTime::from_parts(2024, 1, 15).value(), 2.0},
      {fc::ForecastFrequency::daily(), day0, 0.0},
  };
  for (const auto& c : cases) EXPECT_EQ(steps_between(c.frequency, day0, c.t), c.steps);
}

TEST(NeuralPanelFit, GaussJordanRules) {
  // The second row is twice the first, so there is no unique solution and the result is empty
  // instead of holding arbitrary numbers.
  EXPECT_FALSE(solve_linear_system({{1.0, 2.0}, {2.0, 4.0}}, {1.0, 2.0}).has_value());
  // Check by substitution: 2 * 0.8 + 1.4 = 3 and 0.8 + 3 * 1.4 = 5.
  const auto x = solve_linear_system({{2.0, 1.0}, {1.0, 3.0}}, {3.0, 5.0}).value();
  EXPECT_NEAR(x[0], 0.8, 1e-15);
  EXPECT_NEAR(x[1], 1.4, 1e-15);
  // A singular ridge system gives zeros rather than a failure.
  const auto cpu = accelerator::cpu_backend_selection();
  // Two identical feature columns make the normal matrix singular whatever the row weights, and a
  // zero penalty adds nothing to its diagonal.
  EXPECT_EQ(fit_weighted_ridge({{1.0, 1.0}, {1.0, 1.0}}, {1.0, 2.0}, {0.0, -1.0}, 0.0, cpu).value(),
            (std::vector<double>{0.0, 0.0}));
}

TEST(NeuralPanelQuantiles, ResidualOffsets) {
  const std::vector<double> r{-2.0, -1.0, 0.0, 1.0, 2.0};
  // Quantiles are interpolated linearly between sorted residuals at position q * (n - 1): 0.1 * 4
  // = 0.4 lies between -2 and -1 and gives -1.6. Results keep the order of the requested
  // quantiles, so 0.5 stays last.
  EXPECT_EQ(quantile_residual_offsets({0.1, 0.25, 0.9, 0.5}, r, 0.0), (std::vector<double>{-1.6, -1.0, 1.6, 0.0}));
  // Position 0.4 * 2 = 0.8 gives 1.8, and taking away the third argument leaves -0.2; the long
  // decimals are the rounding left by that subtraction.
  EXPECT_EQ(quantile_residual_offsets({0.4, 0.6}, {1.0, 2.0, 3.0}, 2.0),
            (std::vector<double>{-0.19999999999999996, 0.20000000000000018}));
  EXPECT_EQ(quantile_residual_offsets({0.1, 0.9}, {5.0}, 5.0), (std::vector<double>{0.0, 0.0}));
}

TEST(NeuralPanelQuantiles, StepValues) {
  // A stored offset is multiplied by the scale and added to the forecast: 10 + 2 * -1.5 = 7.
  EXPECT_EQ(quantile_values_for_step({0.5, 0.1}, 10.0, 2.0, {0.5, 0.1}, {0.0, -1.5}), (std::vector<double>{10.0, 7.0}));
  // No offset is stored for 0.9, so the fallback adds (q - 0.5) * 0.1 * 10 = 0.4 and the scale of
  // 2 plays no part.
  EXPECT_EQ(quantile_values_for_step({0.9}, 10.0, 2.0, {0.5}, {0.0}), std::vector<double>{10.4});
  // Here the fallback uses a size of 1, not the smaller forecast 0.5: 0.5 - 0.25 * 0.1 * 1 =
  // 0.475.
  EXPECT_EQ(quantile_values_for_step({0.25}, 0.5, 1.0, {}, {}), std::vector<double>{0.475});
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // A stored NaN offset counts as missing and takes the same fallback.
  EXPECT_EQ(quantile_values_for_step({0.9}, 10.0, 2.0, {0.5, 0.9}, {0.0, nan}), std::vector<double>{10.4});
  // Stored offsets missing: the +-0.1 rule at y = 20 and y = 0.5.
  EXPECT_EQ(quantile_values_for_step({0.1, 0.5, 0.9}, 20.0, 1.0, {}, {}), (std::vector<double>{19.2, 20.0, 20.8}));
}

TEST(NeuralPanelFeatures, PhasesAndNames) {
  const auto monday = datetime::DateTime::from_parts(2024, 1, 1).value();
  const auto sunday = datetime::DateTime::from_parts(2024, 1, 7, 23, 30).value();
  const auto jan1 = datetime::DateTime::from_parts(2023, 1, 1, 6).value();
  const auto epoch1 = datetime::DateTime::from_parts(1970, 1, 2).value();
  EXPECT_EQ(phase_hours(WeeklyBasis{}, monday.days, monday).first, 0.0);
  // The week starts on Monday at 00:00, so Sunday 23:30 is 6 * 24 + 23.5 = 167.5 hours in.
  EXPECT_EQ(phase_hours(WeeklyBasis{}, sunday.days, sunday).first, 167.5);
  EXPECT_EQ(phase_hours(YearlyBasis{}, jan1.days, jan1).first, 6.0);
  // A custom basis counts hours from 1970-01-01 and returns them with the period, without reducing
  // 24 by 5.
  EXPECT_EQ(phase_hours(CustomBasis{5.0}, epoch1.days, epoch1), (std::pair{24.0, 5.0}));
  NeuralPanelConfig c;
  c.daily_fourier_order = 2;
  c.events["promo"] = {-1, 0, 1};
  std::vector<std::string> names;
  for (const auto& s : build_future_feature_specs(c)) names.push_back(spec_name(s));
  // Sine comes before cosine within each order, and event columns follow the seasonal ones, one
  // per offset. The order matters to code that pairs columns with weights by position.
  EXPECT_EQ(names, (std::vector<std::string>{"seasonality:daily:sin:1", "seasonality:daily:cos:1",
                                             "seasonality:daily:sin:2", "seasonality:daily:cos:2", "event:promo:-1",
                                             "event:promo:0", "event:promo:1"}));
}

// Each series gets one row per day from 2024-01-01. The covariate x equals the row index, so a
// window of x values shows directly which rows it was cut from.
fc::ForecastFrame frame_of(const std::map<std::string, std::vector<double>>& series) {
  std::vector<fc::ForecastRow> rows;
  for (const auto& [id, values] : series)
    for (std::size_t i = 0; i < values.size(); ++i) {
      auto t = fc::Timestamp::from_parts(2024, 1, 1).value();
      t.days += static_cast<int>(i);
      rows.push_back(fc::ForecastRow{id, t, values[i], {{"x", static_cast<double>(i)}}});
    }
  return fc::ForecastFrame::from_rows(std::move(rows), fc::ForecastFrequency::daily()).value();
}

TEST(NeuralPanelFit, DesignWindowsAndRefusals) {
  NeuralPanelConfig c;
  c.n_lags = 3;
  c.n_forecasts = 2;
  const auto d = build_neural_panel_design(frame_of({{"a", {0, 1, 2, 3, 4, 5}}}), c).value();
  // Six rows hold 6 - 3 - 2 + 1 = 2 windows of three inputs and two targets. The tail keeps the
  // last n_lags raw targets.
  ASSERT_EQ(d.windows.size(), 2u);
  EXPECT_EQ(d.windows[1].inputs, (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(d.windows[1].targets, (std::vector<double>{4, 5}));
  EXPECT_EQ(d.raw_target_tails.at("a"), (std::vector<double>{3, 4, 5}));
  EXPECT_EQ(build_neural_panel_design(frame_of({{"a", {0, 1, 2, 3}}}), c).error().message(),
            "invalid argument: series 'a' needs at least 5 rows for n_lags=3 and n_forecasts=2");
  c.lagged_regressors["x"] = 2;
  const auto lagged = build_neural_panel_design(frame_of({{"a", {0, 1, 2, 3, 4, 5}}}), c).value();
  // The two x values end at the same row as the window's inputs: window 0 covers rows 0 to 2, so
  // they come from rows 1 and 2.
  EXPECT_EQ(lagged.windows[0].lagged_windows.at("x"), (std::vector<double>{1, 2}));
  c.lagged_regressors["x"] = 4;
  EXPECT_EQ(build_neural_panel_design(frame_of({{"a", {0, 1, 2, 3, 4, 5}}}), c).error().message(),
            "invalid argument: lagged regressor 'x' has 4 lags, more than n_lags=3");
  NeuralPanelConfig r;
  r.n_lags = 0;
  // frame_of() supplies only x, so price is absent from the first row on, and the error names that
  // row's series and time.
  r.future_regressors["price"] = ComponentMode::Additive;
  EXPECT_EQ(build_neural_panel_design(frame_of({{"a", {0, 1}}}), r).error().message(),
            "invalid argument: missing required covariate 'price' for series a at 2024-01-01 00:00:00");
}

TEST(NeuralPanelFit, RoundTripAndStructuralChecks) {
  NeuralPanelConfig c;
  c.n_lags = 2;
  c.ar_layers = {3};
  c.epochs = 3;
  c.quantiles = {0.1, 0.9};
  c.backend = accelerator::cpu_backend_selection();
  auto model = NeuralPanelForecaster::create(c).value();
  const auto fitted = fit_neural_panel_model(model, frame_of({{"a", {1, 2, 4, 3, 5, 6, 5, 7}}, {"b", {3, 2, 2, 1, 0, 1, 0, -1}}})).value();
  const auto text = state_to_json(fitted).value();
  const auto back = state_from_json(text).value();
  // Saving the reloaded state must give the same text, which would expose a field or digit lost on
  // the way; the forecasts are then compared too.
  EXPECT_EQ(state_to_json(back).value(), text);
  EXPECT_EQ(quantiles_json(back, 3).value(), quantiles_json(fitted, 3).value());
  // Each fault is put into a fresh copy of the fitted state, so one broken rule cannot hide
  // another.
  auto broken = fitted;
  broken.ar_net->layers[0].biases.pop_back();
  EXPECT_EQ(check_state(broken).value(), "ar_net layer 0 needs one bias per weight row");
  broken = fitted;
  broken.config.quantiles.clear();
  // The writer accepts empty quantiles and the reader refuses them, so this rule is enforced on
  // loading.
  EXPECT_EQ(state_from_json(state_to_json(broken).value()).error().message(),
            "serialization error: config.quantiles must not be empty");
  broken = fitted;
  broken.global_level = std::numeric_limits<double>::quiet_NaN();
  // JSON has no notation for NaN, so saving fails and names the field.
  EXPECT_EQ(state_to_json(broken).error().message(), "serialization error: cannot save a non-finite number in global_level");
}

}  // namespace
}  // namespace venlora::neural::panel
