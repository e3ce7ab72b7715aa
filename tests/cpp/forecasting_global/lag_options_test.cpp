// The lag-model options shared by the constructors: calendar lists, target
// mode texts, the lag forecaster's own checks; and the lookback restriction.
#include <gtest/gtest.h>

#include "forecasting/global/lag_model_options.hpp"
#include "forecasting/global/restrict_lag_features.hpp"

namespace venlora::testing {
namespace {

namespace fc = forecasting;
using K = fc::CalendarFeature::Kind;

std::vector<fc::CalendarFeature> kinds(std::initializer_list<K> ks) {
  std::vector<fc::CalendarFeature> out;
  for (K k : ks) out.push_back(fc::CalendarFeature::of(k));
  return out;
}

TEST(CalendarOptions, FlagsAndPeriods) {
  using P = std::optional<std::vector<std::uint64_t>>;
  // The expected lists are compared element by element, so the order of the features is fixed here
  // too; a model's columns depend on it.
  const auto rich = kinds({K::kDayOfWeek, K::kMonth, K::kDay, K::kDayOfWeekSin, K::kDayOfWeekCos, K::kMonthSin,
                           K::kMonthCos, K::kDaySin, K::kDayCos, K::kMonthStart, K::kMonthMiddle, K::kMonthEnd,
                           K::kDayOfYear, K::kElapsedIndex});
  auto rich7 = rich;
  rich7.push_back(fc::CalendarFeature::elapsed_phase(7));
  auto elapsed = kinds({K::kElapsedIndex});
  elapsed.push_back(fc::CalendarFeature::elapsed_phase(7));
  elapsed.push_back(fc::CalendarFeature::elapsed_phase(12));
  struct Case {
    bool calendar, rich, elapsed;
    P periods;
    std::vector<fc::CalendarFeature> expected;
  };
  // The first flag switches everything off, and the elapsed flag wins over the rich one. Periods
  // 1, 7, 7, 12, 0 shrink to 7 and 12, because 0, 1 and repeats are dropped. Without the rich or
  // elapsed flag the periods are ignored.
  const Case cases[] = {
      {false, true, true, P{{7}}, {}},
      {true, true, true, P{{1, 7, 7, 12, 0}}, elapsed},
      {true, true, false, P{{7}}, rich7},
      {true, true, false, std::nullopt, rich},
      {true, false, false, P{{7}}, kinds({K::kDayOfWeek, K::kMonth, K::kDay})},
  };
  for (const auto& c : cases)
    EXPECT_EQ(fc::build_calendar_features(c.calendar, c.rich, c.elapsed, c.periods), c.expected);
}

TEST(TargetModeText, AcceptedAndRefused) {
  struct Case {
    std::string text;
    std::optional<fc::LagTargetMode> mode;
    std::string error;
  };
  // Both separators and a leading plus sign are accepted. Zero is a readable number and gets its
  // own message, while an empty text, a minus sign and a value beyond 64 bits are reported as not
  // being a positive integer, with the text quoted.
  const Case cases[] = {
      {"level", fc::LagTargetMode::level(), ""},
      {"delta", fc::LagTargetMode::delta(), ""},
      {"delta_from_last", fc::LagTargetMode::delta(), ""},
      {"seasonal_delta_7", fc::LagTargetMode::seasonal_delta(7), ""},
      {"seasonal_delta:+7", fc::LagTargetMode::seasonal_delta(7), ""},
      {"seasonal_delta_0", std::nullopt, "seasonal_delta target_mode requires a positive season length"},
      {"seasonal_delta_", std::nullopt, "seasonal_delta target_mode requires a positive integer season length, got \"\""},
      {"seasonal_delta_-1", std::nullopt, "seasonal_delta target_mode requires a positive integer season length, got \"-1\""},
      {"seasonal_delta_99999999999999999999", std::nullopt,
       "seasonal_delta target_mode requires a positive integer season length, got \"99999999999999999999\""},
      {"seasonal", std::nullopt,
       "unknown VenloraLagForecaster target_mode \"seasonal\"; expected 'level' or 'delta_from_last' or "
       "'seasonal_delta_<positive season length>'"},
  };
  for (const auto& c : cases) {
    auto m = fc::parse_lag_target_mode(c.text);
    if (c.mode) {
      ASSERT_TRUE(m.has_value()) << c.text;
      EXPECT_EQ(*m, *c.mode);
    } else {
      ASSERT_FALSE(m.has_value()) << c.text;
      EXPECT_EQ(m.error().message, c.error);
      // A text that cannot be parsed is a plain message without a core error attached, unlike the
      // backend failure in the options test below.
      EXPECT_FALSE(m.error().core.has_value());
    }
  }
}

// Each surviving numeric list comes back sorted and without repeats. The limit of 7 is inclusive:
// lag 7 and a window of 7 stay, 8 and 14 go.
TEST(RestrictLagFeatures, EachListByItsRule) {
  fc::LagFeatureConfig c;
  c.lags = {14, 1, 7, 7, 3};
  c.rolling_mean_windows = {1, 7, 28};
  c.rolling_min_windows = {7, 5};
  c.rolling_max_windows = {8};
  c.rolling_std_windows = {1, 2, 7, 8};
  c.rolling_trend_windows = {7, 2, 1};
  c.difference_lags = {7, 1, 6};
  c.partial_rolling_mean_windows = {30, 3, 3};
  c.ewm_alpha_percents = {50, 10, 50};
  c.calendar_features = kinds({K::kMonth, K::kDayOfWeek});
  c.covariate_features = {"b", "a"};
  const auto r = fc::restrict_lag_features(c, 7);
  using V = std::vector<std::size_t>;
  EXPECT_EQ(r.lags, (V{1, 3, 7}));
  EXPECT_EQ(r.rolling_mean_windows, (V{1, 7}));
  EXPECT_EQ(r.rolling_min_windows, (V{5, 7}));
  EXPECT_TRUE(r.rolling_max_windows.empty());
  // A window of one is dropped for the deviation and the trend, which need two points, while the
  // mean above keeps it.
  EXPECT_EQ(r.rolling_std_windows, (V{2, 7}));
  EXPECT_EQ(r.rolling_trend_windows, (V{2, 7}));
  // A difference counts as its lag plus one observation, so 6 just fits into a lookback of 7 and 7
  // does not.
  EXPECT_EQ(r.difference_lags, (V{1, 6}));
  // A partial window works with the rows it has, so 30 survives a limit of 7.
  EXPECT_EQ(r.partial_rolling_mean_windows, (V{3, 30}));
  EXPECT_EQ(r.ewm_alpha_percents, (std::vector<std::uint8_t>{10, 50}));
  EXPECT_EQ(r.calendar_features, c.calendar_features);
  EXPECT_EQ(r.covariate_features, c.covariate_features);
  // Nothing left: lag 1 stands in, unless no observation is allowed at all.
  fc::LagFeatureConfig only_long;
  only_long.lags = {28};
  only_long.rolling_mean_windows = {28};
  EXPECT_EQ(fc::restrict_lag_features(only_long, 3).lags, (V{1}));
  EXPECT_TRUE(fc::restrict_lag_features(only_long, 0).lags.empty());
  only_long.partial_rolling_mean_windows = {5};
  EXPECT_TRUE(fc::restrict_lag_features(only_long, 0).partial_rolling_mean_windows.empty());
  EXPECT_TRUE(fc::restrict_lag_features(only_long, 3).lags.empty());  // the partial window remains
  fc::LagFeatureConfig with_calendar = only_long;
  with_calendar.partial_rolling_mean_windows.clear();
  with_calendar.calendar_features = kinds({K::kDay});
  // A calendar feature is enough to keep the config from being empty, so no lag is added.
  EXPECT_TRUE(fc::restrict_lag_features(with_calendar, 3).lags.empty());
}

// Later faults stay in place while earlier ones are repaired, so each message proves the position
// of its check. The first call has a level of 2.0 and a bad mode as well, yet only the recursive
// flag is reported.
TEST(LagForecasterOptions, RecursiveThenLevelsThenTheRest) {
  // A stub that accepts any splitter names, so no error below can come from parsing them.
  auto parser = [](const std::vector<std::string>&) -> Result<std::vector<core::SplitterKind>, std::string> {
    return std::vector<core::SplitterKind>{{core::AutoSplitter{}}};
  };
  fc::LagModelOptions o;
  o.recursive = false;
  o.target_mode = "bad";
  auto a = fc::lag_forecaster_from_options(o, std::vector<double>{2.0}, parser);
  EXPECT_EQ(a.error().message, "VenloraLagForecaster currently supports recursive=true only");
  o.recursive = true;
  // The bounds are exclusive: 0.5 is fine, and 1.0 alone causes the refusal.
  auto b = fc::lag_forecaster_from_options(o, std::vector<double>{0.5, 1.0}, parser);
  EXPECT_EQ(b.error().message, "prediction interval levels must be finite values between 0 and 1");
  // 1e-300 is barely above zero and still valid, so the call moves on to the bad target mode.
  auto c = fc::lag_forecaster_from_options(o, std::vector<double>{1e-300}, parser);
  EXPECT_EQ(c.error().message.substr(0, 38), "unknown VenloraLagForecaster target_mo");
  o.target_mode = "level";
  o.backend = "nosuch";
  auto d = fc::lag_forecaster_from_options(o, std::nullopt, parser);
  // The unknown backend is refused by the core, and its error is passed on whole instead of being
  // flattened to text.
  ASSERT_TRUE(d.error().core.has_value());
  // An empty level list is accepted, and options left untouched must produce a working forecaster
  // with these default lags and windows.
  auto e = fc::lag_forecaster_from_options(fc::LagModelOptions{}, std::vector<double>{}, parser).value();
  EXPECT_EQ(e.lag.config.lags, (std::vector<std::size_t>{1, 7, 14}));
  EXPECT_EQ(e.lag.config.rolling_mean_windows, (std::vector<std::size_t>{7, 28}));
  EXPECT_EQ(e.weighting, fc::RecencyWeighting::none());
}

}  // namespace
}  // namespace venlora::testing
