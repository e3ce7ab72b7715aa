// The automatic forecaster's configuration checks and the assembly of its
// keyword options.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "forecasting/auto/options.hpp"

namespace venlora::testing {
namespace {

namespace fc = forecasting;
// NaN compares false with every number, so a range check written as "below 0 or above 1" would let
// it pass. The cases that use it pin that the checks refuse it.
const double kNan = std::numeric_limits<double>::quiet_NaN();

// std::get throws when the error holds another alternative, so an error of the wrong kind fails
// the test before any text is compared.
std::string message_of(const core::CoreError& e) { return std::get<core::InvalidInput>(e.value).message; }

// Names the splitters it knows by their booster names; the binding passes the
// booster family's parser.
fc::SplitterParser test_parser() {
  // Stops at the first unknown name and drops what was parsed before it: {"axis", "nope"} gives
  // only the error "unknown splitter nope".
  return [](const std::vector<std::string>& names) -> Result<std::vector<core::SplitterKind>, std::string> {
    std::vector<core::SplitterKind> out;
    // An empty list is not an error but stands for one automatic splitter, so a successful parse
    // never returns an empty vector.
    if (names.empty()) out.push_back({core::AutoSplitter{}});
    for (const auto& n : names) {
      if (n == "axis") out.push_back({core::AxisSplitter{}});
      else if (n == "auto") out.push_back({core::AutoSplitter{}});
      else return std::unexpected("unknown splitter " + n);
    }
    return out;
  };
}

// Some cases break two fields at once. The text that comes back then shows which check ran first,
// so reordering the checks fails here even if each one still works alone.
TEST(AutoForecastConfig, EightChecksInOrder) {
  using C = fc::AutoForecastConfig;
  // The change is applied to a default config, so a case depends on the defaults of the fields it
  // leaves alone.
  struct Case {
    std::function<void(C&)> change;
    std::string expected;  // empty: built
  };
  // A minimum of 0.9 fails only because the default maximum is 0.85. An upper bound of exactly 0
  // is refused while 1e-300 is accepted, so the check has no tolerance. The gains accept both ends
  // of their range, and -0.0 counts as 0. Equal bounds of 0.5 and 0.5 are valid too.
  const Case cases[] = {
      {[](C& c) { c.season_length = 0; c.max_direct_horizon = 0; }, "auto forecast season_length must be positive"},
      {[](C& c) { c.validation_window = 0; c.validation_origin_count = 0; }, "auto forecast validation_window must be positive"},
      {[](C& c) { c.validation_origin_count = 0; }, "auto forecast validation_origin_count must be positive"},
      {[](C& c) { c.max_direct_horizon = 0; c.baseline_displacement_gain = 2; }, "auto forecast max_direct_horizon must be positive"},
      {[](C& c) { c.baseline_displacement_gain = kNan; }, "auto forecast baseline_displacement_gain must be between 0 and 1"},
      {[](C& c) { c.baseline_displacement_gain = -0.01; }, "auto forecast baseline_displacement_gain must be between 0 and 1"},
      {[](C& c) { c.hard_winner_relative_gain = 1.5; }, "auto forecast hard_winner_relative_gain must be between 0 and 1"},
      {[](C& c) { c.min_blend_weight = 0.9; }, "auto forecast blend weights must satisfy 0 <= min <= max <= 1"},
      {[](C& c) { c.max_blend_weight = 1.01; }, "auto forecast blend weights must satisfy 0 <= min <= max <= 1"},
      {[](C& c) { c.min_blend_weight = -0.1; }, "auto forecast blend weights must satisfy 0 <= min <= max <= 1"},
      {[](C& c) { c.max_blend_weight = kNan; }, "auto forecast blend weights must satisfy 0 <= min <= max <= 1"},
      // Bounds that weight nothing: the gating would refuse them at every fit.
      {[](C& c) { c.min_blend_weight = 0; c.max_blend_weight = 0; }, "auto forecast blend weights must satisfy 0 <= min <= max <= 1"},
      {[](C& c) { c.min_blend_weight = 0; c.max_blend_weight = 1e-300; }, ""},
      {[](C& c) { c.max_candidate_count = 0; }, "auto forecast max_candidate_count must be positive"},
      {[](C& c) { c.min_blend_weight = 0.5; c.max_blend_weight = 0.5; }, ""},
      {[](C& c) { c.baseline_displacement_gain = 0; c.hard_winner_relative_gain = 1; }, ""},
      {[](C& c) { c.baseline_displacement_gain = -0.0; c.min_blend_weight = 0; c.max_blend_weight = 1; }, ""},
      {[](C& c) { c.validation_window = 1; c.max_candidate_count = 1; }, ""},
      {[](C&) {}, ""},
  };
  for (const auto& c : cases) {
    // A fresh config for each case keeps one case's bad values out of the next.
    C config;
    c.change(config);
    auto model = fc::AutoForecastModel::create(config);
    if (c.expected.empty()) {
      // The streamed message is evaluated only when the expectation fails, so error() is not
      // called on a result that holds a model.
      EXPECT_TRUE(model.has_value()) << model.error().message();
    } else {
      // The assertion has to stop the test here, since the next line reads an error that would not
      // exist.
      ASSERT_FALSE(model.has_value()) << c.expected;
      EXPECT_EQ(message_of(model.error()), c.expected);
    }
  }
}

// Hands the options to the builder with the test parser and returns the failure for the caller to
// inspect.
fc::LagOptionError error_of(fc::AutoForecastOptions o) {
  auto r = fc::auto_forecast_model_from_options(std::move(o), test_parser());
  // EXPECT rather than ASSERT, because the ASSERT macros return without a value and so do not
  // compile in a function that returns one.
  EXPECT_FALSE(r.has_value());
  return r ? fc::LagOptionError{} : r.error();
}

TEST(AutoForecastOptions, DefaultsAndDerivedLists) {
  auto m = fc::auto_forecast_model_from_options({}, test_parser()).value();
  const auto& c = m.config;
  using V = std::vector<std::size_t>;
  // The derived lists come from two sources: the differences copy the lags, and the rolling
  // windows 7, 14 and 28 feed the mean, std, min, max and trend lists alike.
  EXPECT_EQ(c.lag.lags, (V{1, 2, 3, 7, 14, 28}));
  EXPECT_EQ(c.lag.rolling_mean_windows, (V{7, 14, 28}));
  EXPECT_EQ(c.lag.rolling_std_windows, (V{7, 14, 28}));
  EXPECT_EQ(c.lag.rolling_min_windows, (V{7, 14, 28}));
  EXPECT_EQ(c.lag.rolling_max_windows, (V{7, 14, 28}));
  EXPECT_EQ(c.lag.difference_lags, (V{1, 2, 3, 7, 14, 28}));
  EXPECT_EQ(c.lag.rolling_trend_windows, (V{7, 14, 28}));
  EXPECT_TRUE(c.lag.partial_rolling_mean_windows.empty() && c.lag.ewm_alpha_percents.empty());
  EXPECT_EQ(c.lag.calendar_features.size(), 3u);
  EXPECT_EQ(c.booster.n_estimators, 100u);
  EXPECT_EQ(c.booster.learning_rate, 0.05);
  EXPECT_EQ(c.booster.tree.max_depth, 4u);
  EXPECT_EQ(c.booster.tree.min_samples_leaf, 20u);
  EXPECT_EQ(c.booster.tree.min_gain, 1e-8);
  EXPECT_EQ(c.objective.name(), "rmse_wape");
  EXPECT_EQ(c.season_length, 7u);
  EXPECT_EQ(c.validation_origin_count, 2u);
  // The window stays unset here because its default depends on the history length;
  // prepare_auto_forecast works it out from the frame.
  EXPECT_FALSE(c.validation_window.has_value());
  EXPECT_EQ(c.max_direct_horizon, 28u);
  EXPECT_EQ(c.backend, "cpu");
  EXPECT_EQ(c.target_mode, fc::LagTargetMode::level());

  fc::AutoForecastOptions o;
  // A list that is given but empty differs from one left unset: it stays empty instead of turning
  // into 1, 2, 3, 7, 14, 28, and the differences derived from it are empty as well.
  o.lag.lags = V{};
  auto empty = fc::auto_forecast_model_from_options(o, test_parser()).value();
  EXPECT_TRUE(empty.config.lag.lags.empty() && empty.config.lag.difference_lags.empty());
  // Resetting drops the empty lag list; the steps after this one build on each other in the same
  // object.
  o = {};
  o.lag.lags = V{5};
  o.lag.rolling_windows = V{3};
  EXPECT_EQ(fc::auto_forecast_model_from_options(o, test_parser())->config.lag.difference_lags, V{5});
  EXPECT_EQ(fc::auto_forecast_model_from_options(o, test_parser())->config.lag.rolling_trend_windows, V{3});
  // Turning trend features off empties the derived differences although the lags are still {5}.
  o.lag.trend_features = false;
  EXPECT_TRUE(fc::auto_forecast_model_from_options(o, test_parser())->config.lag.difference_lags.empty());
  // An explicit list wins over the switch: trend_features is still false here, yet {2} is kept.
  o.lag.difference_lags = V{2};
  EXPECT_EQ(fc::auto_forecast_model_from_options(o, test_parser())->config.lag.difference_lags, V{2});
  // The backend stays text: an unknown name builds.
  o.lag.backend = "nosuch";
  EXPECT_EQ(fc::auto_forecast_model_from_options(o, test_parser())->config.backend, "nosuch");
}

TEST(AutoForecastOptions, ChecksInOrder) {
  struct Case {
    std::function<void(fc::AutoForecastOptions&)> change;
    std::string expected;
    bool core;  // raised with the "invalid input: " prefix
  };
  // Read together, the cases with several faults fix the order: recursive, splitters,
  // n_estimators, target mode, objective, and last the model's own checks such as season_length.
  // "RMSE" fails because objective names are case-sensitive.
  const Case cases[] = {
      {[](auto& o) { o.lag.recursive = false; o.lag.target_mode = "bad"; o.objective = "bad"; },
       "AutoForecastModel currently supports recursive=true only", false},
      {[](auto& o) { o.lag.splitters = std::vector<std::string>{"nope"}; o.lag.n_estimators = 0; },
       "unknown splitter nope", false},
      {[](auto& o) { o.lag.n_estimators = 0; o.lag.target_mode = "bad"; }, "n_estimators must be positive", false},
      {[](auto& o) { o.lag.learning_rate = 0.0; }, "learning_rate must be positive and finite", false},
      {[](auto& o) { o.lag.min_samples_leaf = 0; }, "min_samples_leaf must be positive", false},
      {[](auto& o) { o.lag.min_gain = kNan; }, "min_gain must be finite and non-negative", false},
      {[](auto& o) { o.lag.target_mode = "seasonal_delta_0"; o.objective = "bad"; },
       "seasonal_delta target_mode requires a positive season length", false},
      {[](auto& o) { o.objective = "RMSE"; o.season_length = 0; },
       "unknown forecast objective \"RMSE\"; expected 'rmse', 'wape', or 'rmse_wape'", true},
      {[](auto& o) { o.season_length = 0; }, "auto forecast season_length must be positive", true},
  };
  for (const auto& c : cases) {
    fc::AutoForecastOptions o;
    c.change(o);
    auto e = error_of(std::move(o));
    if (c.core) {
      // The optional must hold a value before the next line dereferences it.
      ASSERT_TRUE(e.core.has_value()) << c.expected;
      EXPECT_EQ(message_of(*e.core), c.expected);
    } else {
      // Failures found while reading the options leave core empty and carry their text in message,
      // without the prefix.
      EXPECT_FALSE(e.core.has_value());
      EXPECT_EQ(e.message, c.expected);
    }
  }
}

TEST(AutoForecastOptions, ObjectivesAndTargetModes) {
  // Both "+" and "-" are accepted as separators and end up as the one name with an underscore.
  for (auto [text, name] : {std::pair{"rmse", "rmse"}, {"wape", "wape"}, {"rmse+wape", "rmse_wape"}, {"rmse-wape", "rmse_wape"}}) {
    fc::AutoForecastOptions o;
    o.objective = text;
    EXPECT_EQ(fc::auto_forecast_model_from_options(o, test_parser())->config.objective.name(), name);
  }
  fc::AutoForecastOptions o;
  // The number after the separator is the season length. A colon works here, and ChecksInOrder
  // uses the underscore form with 0, which is parsed and then refused as not positive.
  o.lag.target_mode = "seasonal_delta:12";
  EXPECT_EQ(fc::auto_forecast_model_from_options(o, test_parser())->config.target_mode,
            fc::LagTargetMode::seasonal_delta(12));
  o.lag.target_mode = "delta";
  EXPECT_EQ(fc::auto_forecast_model_from_options(o, test_parser())->config.target_mode, fc::LagTargetMode::delta());
  // The empty list reaches the parser, which answers with one automatic splitter. A max_depth of 0
  // is valid, unlike 0 for n_estimators or min_samples_leaf.
  o.lag.splitters = std::vector<std::string>{};
  o.lag.max_depth = 0;
  auto built = fc::auto_forecast_model_from_options(o, test_parser()).value();
  ASSERT_EQ(built.config.booster.tree.splitters.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<core::AutoSplitter>(built.config.booster.tree.splitters[0].value));
  EXPECT_EQ(built.config.booster.tree.max_depth, 0u);
}

}  // namespace
}  // namespace venlora::testing
