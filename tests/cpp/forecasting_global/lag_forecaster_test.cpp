// The global lag forecaster: construction and fit checks in their order, the
// target modes and recency weights, the recursion on hand-built models, the
// two prediction paths, determinism and the metadata document.
#include <gtest/gtest.h>

#include <limits>

#include "available_list.hpp"
#include "fake_device.hpp"
#include "forecasting/global/lag_forecaster.hpp"
#include "forecasting/global/model_rows.hpp"
#include "forecasting/lag_features/builder.hpp"
#include "forecast_fixtures.hpp"
#include "support/json/write.hpp"
#include "support/parallel.hpp"

namespace venlora::testing {
namespace {

using fc::LagTargetMode;
using fc::RecencyWeighting;
using fc::VenloraLagForecaster;

// Lists that aren't passed keep their defaults, and those select no feature: lags_of({}) is
// refused by create as a config without a single feature.
fc::LagFeatureConfig lags_of(std::vector<std::size_t> lags, std::vector<std::size_t> means = {}) {
  fc::LagFeatureConfig c;
  c.lags = std::move(lags);
  c.rolling_mean_windows = std::move(means);
  return c;
}

// Unwraps the result of create, so callers must pass a valid configuration; the refusals are
// tested by calling create directly. The 20 trees enter the row count worked out for the offload
// test, so changing them shifts that size too.
VenloraLagForecaster make(fc::LagFeatureConfig c, LagTargetMode mode = LagTargetMode::level(),
                          RecencyWeighting w = RecencyWeighting::none(), std::string backend = "cpu") {
  core::BoosterConfig b;
  b.n_estimators = 20;
  // The panels here can be as small as a few rows, and a small leaf minimum leaves the trees room
  // to split on them.
  b.tree.min_samples_leaf = 2;
  return VenloraLagForecaster::create(std::move(c), b, mode, w, backend).value();
}

// A forecaster whose fitted state is the given model over the given rows.
VenloraLagForecaster with_model(VenloraLagForecaster f, core::Model model, const fc::ForecastFrame& frame) {
  // Fills in what fit would have stored: the model, the frequency that spaces the forecast
  // timestamps, and the history by series that the recursion starts from. The training row count
  // is 0 because nothing was trained. The forecaster comes in by value, so the caller's own object
  // stays as it was.
  f.fitted = fc::LagFitted{std::move(model), frame.frequency(), fc::collect_series_ids(frame.rows()), 0};
  return f;
}

// Each refused case carries faults that belong to later checks as well, so the message shows which
// check ran first. The first row has a zero season, a zero half-life, an unknown backend and a
// zero lag, and only the season is reported.
TEST(LagForecasterCreate, ChecksInOrder) {
  struct Case {
    LagTargetMode mode;
    RecencyWeighting weighting;
    std::string backend;
    fc::LagFeatureConfig lag;
    std::string expected;  // empty: built
  };
  // The last two rows pass a zero season or half-life together with a kind that has no use for it.
  // They must build, so the positive-value checks depend on the kind and not on the number alone.
  const Case cases[] = {
      {LagTargetMode::seasonal_delta(0), RecencyWeighting::exponential(0), "nosuch", lags_of({0}),
       "seasonal_delta target mode requires a positive season length"},
      {LagTargetMode::level(), RecencyWeighting::exponential(0), "nosuch", lags_of({0}),
       "exponential recency half_life must be positive"},
      {LagTargetMode::delta(), RecencyWeighting::none(), "cpu", lags_of({0}), "target lags must be positive"},
      {LagTargetMode::level(), RecencyWeighting::none(), "cpu", lags_of({}), "lag feature config must contain at least one feature"},
      {{LagTargetMode::Kind::kLevel, 0}, {RecencyWeighting::Kind::kNone, 0}, "cpu", lags_of({1}), ""},
      {{LagTargetMode::Kind::kDelta, 0}, RecencyWeighting::exponential(3), "cpu", lags_of({1}), ""},
  };
  for (const auto& c : cases) {
    auto f = VenloraLagForecaster::create(c.lag, {}, c.mode, c.weighting, c.backend);
    if (c.expected.empty()) {
      // The streamed message is evaluated only if the expectation fails, so reading error() here
      // does not touch a result that holds a value.
      EXPECT_TRUE(f.has_value()) << f.error().message();
    } else {
      ASSERT_FALSE(f.has_value());
      EXPECT_EQ(message_of(f.error()), c.expected);
    }
  }
  // An unknown backend is reported before the lag configuration is looked at.
  auto bad = VenloraLagForecaster::create(lags_of({0}), {}, LagTargetMode::level(), RecencyWeighting::none(), "nosuch");
  ASSERT_FALSE(bad.has_value());
  // Only the absence of the lag message is asserted, which leaves the wording of the backend error
  // free to change.
  EXPECT_EQ(message_of(bad.error()).find("target lags"), std::string::npos);
}

// Runs fit on frames that were built successfully, so each refusal comes from the forecaster
// itself. The order of the cases does not matter, since each one gets its own forecaster.
TEST(LagForecasterFit, FrameAndHistoryChecks) {
  const std::string nan_text =
      "venlora_lag requires observed finite targets; drop missing target rows or use a model that supports "
      "allow_missing_targets";
  const std::string irregular_text =
      "venlora_lag requires a regular ForecastFrame; use a regularized frame or a model that supports irregular history";
  // The flag lets a frame with a NaN target exist at all; fit then has to refuse the value.
  fc::ForecastFrameMetadata missing;
  missing.allow_missing_targets = true;
  fc::ForecastFrameMetadata irregular;
  irregular.allow_irregular = true;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Lookback 4 (lag 4): five rows pass, four report "at most 3".
  struct Case {
    fc::ForecastFrame frame;
    std::string expected;
  };
  // The shortest series decides. With four rows in a, its last row has 3 earlier observations and
  // lag 4 needs 4, so the fit fails although b could supply two rows. With five rows in a, exactly
  // one row has enough history.
  const Case cases[] = {
      {daily_frame({{"a", {1, 2, nan, 4, 5, 6, 7, 8}}}, missing), nan_text},
      {daily_frame({{"a", {1, 2, 3, 4, 5, 6, 7, 8}}}, irregular), irregular_text},
      {daily_frame({{"a", {1, 2, 3, 4}}, {"b", {1, 2, 3, 4, 5, 6}}}),
       "venlora_lag lag configuration requires at least 4 prior observations per training row, but the shortest "
       "series can provide at most 3"},
      {daily_frame({{"a", {1, 2, 3, 4, 5}}, {"b", {1, 2, 3, 4, 5, 6}}}), ""},
  };
  for (const auto& c : cases) {
    auto f = make(lags_of({4}));
    auto fitted = f.fit(c.frame);
    if (c.expected.empty()) {
      EXPECT_TRUE(fitted.has_value()) << fitted.error().message();
      EXPECT_EQ(f.fitted->training_rows, 3u);  // one row of a, two of b
    } else {
      ASSERT_FALSE(fitted.has_value());
      EXPECT_EQ(message_of(fitted.error()), c.expected);
      // A first fit that fails must leave the state empty, so that a later predict still reports
      // an unfitted forecaster.
      EXPECT_FALSE(f.fitted.has_value());
    }
  }
}

// Lag 1 needs one earlier observation, so both series pass the lookback check. The seasonal target
// needs y[t - 9], which neither 6 nor 7 rows can give, and every row is dropped afterwards. That
// is why a different message is expected, and why the same data fits in level mode.
TEST(LagForecasterFit, SeasonalDeltaLongerThanHistoryKeepsNoRow) {
  const auto frame = daily_frame({{"a", {1, 2, 3, 4, 5, 6}}, {"b", {3, 1, 4, 1, 5, 9, 2}}});
  auto seasonal = make(lags_of({1}), LagTargetMode::seasonal_delta(9));
  auto fitted = seasonal.fit(frame);
  ASSERT_FALSE(fitted.has_value());
  EXPECT_EQ(message_of(fitted.error()),
            "not enough target history to build lag training rows for the configured target mode");
  auto level = make(lags_of({1}));
  EXPECT_TRUE(level.fit(frame).has_value());
}

// The training targets of each mode on one series: y - previous, y - y[t - s].
TEST(LagForecasterFit, TargetModesTrainOnTheirDifferences) {
  const std::vector<double> y = {2, 5, 4, 9, 7, 12, 10, 15};
  const auto frame = daily_frame({{"a", y}});
  struct Case {
    LagTargetMode mode;
    std::uint64_t rows;  // training rows kept: lag 1 leaves 7, season s drops s - 1 more
    double mean;         // the constant model's value: the mean of the kept targets
  };
  // Averages the targets from index `from` on; s = 0 stands for the plain level. `from` has to be
  // the larger of the lag and the season. For season 3 the kept differences are 7, 2, 8, 1 and 8,
  // so the mean is 26 / 5 = 5.2; for delta the sum telescopes to 15 - 2, giving 13 / 7.
  auto mean_of = [&](std::size_t from, std::size_t s) {
    double sum = 0;
    for (std::size_t t = from; t < y.size(); ++t) sum += y[t] - (s ? y[t - s] : 0.0);
    return sum / static_cast<double>(y.size() - from);
  };
  const Case cases[] = {{LagTargetMode::level(), 7, mean_of(1, 0)},
                        {LagTargetMode::delta(), 7, mean_of(1, 1)},
                        {LagTargetMode::seasonal_delta(3), 5, mean_of(3, 3)}};
  for (const auto& c : cases) {
    core::BoosterConfig b;
    b.n_estimators = 1;
    b.learning_rate = 1e-12;  // a tree that changes nothing measurable
    // At most 7 rows are trained on, so no split can leave 100 in a leaf. The initial prediction
    // then shows the mean of the training targets directly, without any tree structure in the way.
    b.tree.min_samples_leaf = 100;
    auto f = VenloraLagForecaster::create(lags_of({1}), b, c.mode, RecencyWeighting::none(), "cpu").value();
    ASSERT_TRUE(f.fit(frame).has_value());
    EXPECT_EQ(f.fitted->training_rows, c.rows);
    EXPECT_NEAR(f.fitted->model.init_prediction, c.mean, 1e-12);
  }
}

// Age is counted from the last row of the row's own series, not from the latest date in the panel.
// Day 1 is the newest row of b and weighs 1, while the same day in a is one step old and weighs
// 0.5.
TEST(RecencyWeights, HalvingByAgeThenMeanOne) {
  const auto frame = daily_frame({{"a", {1, 2, 3}}, {"b", {4, 5}}});
  const auto history = fc::collect_series_ids(frame.rows());
  const std::string a = "a", b = "b";
  // The rows point to the series names instead of holding them, so a and b must stay alive while
  // the list is in use.
  std::vector<std::pair<const std::string*, fc::Timestamp>> rows = {
      {&a, day(0)}, {&a, day(1)}, {&a, day(2)}, {&b, day(0)}, {&b, day(1)}};
  auto w = fc::exponential_recency_weights(history, rows, 1).value();
  const double raw[] = {0.25, 0.5, 1.0, 0.5, 1.0};
  // The raw weights add up to 3.25 and their mean is 0.65, so the oldest row of a ends at 0.25 /
  // 0.65, about 0.385. Dividing by the mean keeps the total weight equal to the number of rows.
  const double mean = (0.25 + 0.5 + 1.0 + 0.5 + 1.0) / 5;
  ASSERT_EQ(w.size(), 5u);
  double sum = 0;
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_DOUBLE_EQ(w[i], raw[i] / mean);
    sum += w[i];
  }
  EXPECT_NEAR(sum / 5, 1.0, 1e-15);
  // Half-life 2: one step back weighs 2^-1/2.
  auto w2 = fc::exponential_recency_weights(history, {{&b, day(0)}, {&b, day(1)}}, 2).value();
  // Comparing the ratio cancels the division by the mean, which leaves the decay alone.
  EXPECT_DOUBLE_EQ(w2[0] / w2[1], std::pow(2.0, -0.5));

  const std::string c = "c";
  // A row must be found in the history by series and by exact timestamp. An unknown series and a
  // day after the last row of b fail with separate messages, so no age is made up for either.
  auto missing = fc::exponential_recency_weights(history, {{&c, day(0)}}, 1);
  EXPECT_EQ(message_of(missing.error()), "missing history for series c");
  auto absent = fc::exponential_recency_weights(history, {{&b, day(5)}}, 1);
  EXPECT_EQ(message_of(absent.error()), "missing history timestamp 2024-01-06 00:00:00 for series b");
}

TEST(LagForecasterPredict, HorizonChecksComeFirst) {
  auto f = make(lags_of({1}));
  // The forecaster is unfitted in both calls. A zero horizon is reported first, and only a
  // positive one gets as far as the fitted check.
  EXPECT_EQ(message_of(f.predict(0).error()), "forecast horizon must be positive");
  EXPECT_EQ(message_of(f.predict(1).error()), "forecaster must be fitted before predict");
  const auto frame = daily_frame({{"a", {1, 2, 3, 4}}});
  auto fitted = with_model(f, constant_model(1.0), frame);
  // Refused before one prediction per step is reserved, on both paths.
  for (std::uint64_t h : {std::uint64_t{2147483648u}, std::numeric_limits<std::uint64_t>::max()}) {
    EXPECT_EQ(message_of(fitted.predict(h).error()), "forecast horizon is too large");
    EXPECT_EQ(message_of(fitted.forecast_recursive(h, nullptr).error()), "forecast horizon is too large");
  }
}

// A constant raw output d: the delta mode adds it to the last value, step by
// step; the seasonal delta adds it to the value one season back, which is a
// forecast from step s + 1 on. Steps are counted from the last observation.
TEST(LagForecasterPredict, WorkedExamplesOfTheTargetModes) {
  const auto frame = daily_frame({{"a", {1, 2, 3, 10, 20}}, {"b", {5, 6, 7, 8}}});
  // 0.75 and its small multiples are exact in binary, so the forecasts can be compared for
  // equality without a tolerance.
  const double d = 0.75;
  struct Case {
    LagTargetMode mode;
    std::uint64_t horizon;
    std::vector<double> expected;  // a then b
  };
  // Season 2 on series a ends in 10, 20. Steps 1 and 2 add d to those values, step 3 adds d to the
  // forecast of step 1 and gives 10 + 2d, and step 5 builds on step 3 and gives 10 + 3d. Level
  // mode returns the raw output and ignores the history.
  const Case cases[] = {
      {LagTargetMode::delta(), 3, {20 + d, 20 + 2 * d, 20 + 3 * d, 8 + d, 8 + 2 * d, 8 + 3 * d}},
      {LagTargetMode::seasonal_delta(2), 5,
       {10 + d, 20 + d, 10 + 2 * d, 20 + 2 * d, 10 + 3 * d, 7 + d, 8 + d, 7 + 2 * d, 8 + 2 * d, 7 + 3 * d}},
      {LagTargetMode::level(), 2, {d, d, d, d}},
  };
  for (const auto& c : cases) {
    for (std::string backend : {"cpu", "batch"}) {
      FakeDevice fake;
      auto f = with_model(make(lags_of({1}), c.mode), constant_model(d), frame);
      // The string "batch" is only a label for this loop; the path is switched by replacing the
      // backend selection of a forecaster that was built for the cpu.
      if (backend == "batch") f.backend = fake.selection();
      auto r = f.predict(c.horizon).value();
      EXPECT_EQ(means_of(r), c.expected) << backend;
      for (const auto& p : r.predictions) {
        // The two series end on different days, 4 for a and 3 for b, and each one counts its steps
        // from its own end. Step 1 is therefore day 5 for a but day 4 for b.
        const int last = p.series_id == "a" ? 4 : 3;
        EXPECT_EQ(p.timestamp, day(last + static_cast<int>(p.horizon)));
        EXPECT_EQ(p.model, "venlora_lag");
      }
    }
  }
}

// Known-future covariates for step 2 only: step 1 carries the last observed
// value forward, step 2 sees the given one, step 3 carries step 2's forward.
TEST(LagForecasterPredict, KnownFutureCovariatesFlowForward) {
  fc::LagFeatureConfig c;
  c.covariate_features = {"x"};
  auto rows = daily_rows({{"a", {1, 2, 3}}});
  for (auto& r : rows) r.covariates["x"] = 0.0;
  const auto frame = fc::ForecastFrame::create(rows, fc::ForecastFrequency::daily(), {}).value();
  // Column 0 is the covariate: 0 scores 10, above 0.5 scores 20.
  auto f = with_model(make(c), step_model(0, 0.5, 10.0, 20.0), frame);
  fc::KnownFutureCovariates known;
  // The three rows end on day 2, so day 3 is step 1 and day 4 is step 2.
  known[{"a", day(4)}] = {{"x", 1.0}};
  known[{"b", day(4)}] = {{"x", 1.0}};  // a series the model does not know plays no part
  // The cpu pass has to come first: f is shared by both rounds and keeps the fake selection once
  // it is set.
  for (bool batch : {false, true}) {
    FakeDevice fake;
    if (batch) f.backend = fake.selection();
    EXPECT_EQ(means_of(f.predict_with_known_future(4, known).value()), (std::vector<double>{10, 20, 20, 20}));
    // Without known values the last observed 0 is carried through all steps. This also shows that
    // the call before it left no covariate behind in the forecaster.
    EXPECT_EQ(means_of(f.predict(3).value()), (std::vector<double>{10, 10, 10}));
    // An empty covariate map given for a step overrides the carried values.
    fc::KnownFutureCovariates empty;
    empty[{"a", day(3)}] = {};
    auto r = f.predict_with_known_future(1, empty);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(message_of(r.error()), "missing covariate x for series a");
  }
}

TEST(LagForecasterPredict, NonFiniteForecastFailsTheCall) {
  // Steps of 6e307: series a overflows at step 3, series b stays finite.
  const auto frame = daily_frame({{"a", {1, 1, 1}}, {"b", {-1.2e308, -1.2e308, -1.2e308}}});
  // Series a goes 6e307, 1.2e308 and then 1.8e308, which is above the largest double of about
  // 1.797e308. Series b climbs from -1.2e308 to 1.2e308 in four steps and stays in range. Two
  // steps are still fine for both, hence the four rows expected from the shorter call.
  auto f = with_model(make(lags_of({1}), LagTargetMode::delta()), constant_model(6e307), frame);
  EXPECT_EQ(f.predict(2).value().predictions.size(), 4u);
  for (bool batch : {false, true}) {
    FakeDevice fake;
    if (batch) f.backend = fake.selection();
    auto r = f.predict(4);
    ASSERT_FALSE(r.has_value());
    // One overflowing series fails the whole call, with no partial result for b. The message names
    // the step where the overflow first appears, not the end of the horizon.
    EXPECT_EQ(message_of(r.error()), "venlora_lag produced a non-finite forecast for series a at 2024-01-06 00:00:00");
  }
}

fc::ForecastFrame test_panel(std::size_t count = 6, std::size_t n = 60) {
  return daily_frame(seasonal_panel(count, n));
}

// With six series a step counts (20 + 1) x 6 = 126, against 18900 in the offload test below, so
// the sums are expected to stay in double precision and the rows must match exactly. A change that
// alters the order of the additions in one path would show up here.
TEST(LagForecasterPredict, ProcessorAndBatchPathsGiveTheSameRows) {
  const auto frame = test_panel();
  for (auto mode : {LagTargetMode::level(), LagTargetMode::delta(), LagTargetMode::seasonal_delta(7)}) {
    auto f = make(lags_of({1, 7}, {7}), mode, RecencyWeighting::exponential(14));
    ASSERT_TRUE(f.fit(frame).has_value());
    const auto cpu = f.predict(10).value();
    FakeDevice fake;
    // The copy carries the fitted state along, so both paths predict from the same trees and no
    // second fit can cause a difference.
    auto batch = f;
    batch.backend = fake.selection();
    EXPECT_EQ(batch.predict(10).value(), cpu);
  }
}

// A wide panel crosses the offload threshold ((20 trees + 1) x 900 rows): the
// sums then run on the device in single precision.
TEST(LagForecasterPredict, BatchPathOffloadsWholeSteps) {
  const auto frame = test_panel(900, 30);
  auto f = make(lags_of({1, 7}));
  ASSERT_TRUE(f.fit(frame).has_value());
  const auto cpu = f.predict(3).value();
  FakeDevice fake;
  auto batch = f;
  batch.backend = fake.selection();
  const auto offloaded = batch.predict(3).value();
  // A step is sent as one dataset with a row for every series. Sending the series one by one would
  // give 2700 calls for three steps.
  EXPECT_EQ(fake.state->dense_calls.load(), 3);  // one dataset per step
  ASSERT_EQ(offloaded.predictions.size(), cpu.predictions.size());
  // Single precision rounding enters each step and lag 1 feeds it into the next, so the comparison
  // allows a relative error of 1e-3 where the smaller panel demands equality.
  for (std::size_t i = 0; i < cpu.predictions.size(); ++i)
    EXPECT_NEAR(offloaded.predictions[i].mean, cpu.predictions[i].mean, 1e-3 * std::abs(cpu.predictions[i].mean));
}

// Fit and predict both run inside the pool. The comparison is exact, so no sum may depend on how
// the rows are divided among threads; the metadata text extends the check from the forecasts to
// the training summary.
TEST(LagForecasterThreads, OneAndEightThreadsAgree) {
  const auto frame = test_panel(12, 80);
  auto run = [&](std::size_t threads) {
    parallel::Pool pool(threads);
    return pool.run([&] {
      auto f = make(lags_of({1, 7, 14}, {7}), LagTargetMode::level(), RecencyWeighting::exponential(30));
      EXPECT_TRUE(f.fit(frame).has_value());
      return std::make_pair(f.predict(14).value(), json::write_compact(f.metadata_json()));
    });
  };
  EXPECT_EQ(run(1), run(8));
}

TEST(LagForecasterFit, FailedRefitKeepsTheFittedState) {
  auto f = make(lags_of({1, 7}));
  ASSERT_TRUE(f.fit(test_panel()).has_value());
  const auto before = f.predict(5).value();
  const auto meta = json::write_compact(f.metadata_json());
  // Lag 7 needs seven earlier observations and this series offers two at most. The new state must
  // be complete before it replaces the old one, since clearing it at the start of fit would lose
  // the working model here.
  EXPECT_FALSE(f.fit(daily_frame({{"a", {1, 2, 3}}})).has_value());
  EXPECT_EQ(f.predict(5).value(), before);
  EXPECT_EQ(json::write_compact(f.metadata_json()), meta);
}

// Returns the keys in the order in which the object yields them, so comparing against a list
// checks the order as well as the names.
std::vector<std::string> keys_of(const json::Value& v) {
  std::vector<std::string> out;
  for (const auto& [k, _] : v.as_object()) out.push_back(k);
  return out;
}

// The same object is read before and after fit: the first seven members come from the
// configuration alone, and fitting adds the three that need a model and data.
TEST(LagForecasterMetadata, SevenMembersThenTen) {
  auto f = make(lags_of({1, 2}), LagTargetMode::seasonal_delta(3), RecencyWeighting::exponential(5));
  const auto unfitted = f.metadata_json();
  EXPECT_EQ(keys_of(unfitted), (std::vector<std::string>{"backend", "booster_config", "feature_names", "lag_config",
                                                         "model", "sample_weight_mode", "target_mode"}));
  EXPECT_EQ(unfitted.find("target_mode")->as_string(), "seasonal_delta_3");
  EXPECT_EQ(unfitted.find("sample_weight_mode")->as_string(), "exponential_recency_half_life_5");
  EXPECT_EQ(json::write_compact(*unfitted.find("feature_names")), R"(["target_lag_1","target_lag_2"])");
  EXPECT_EQ(json::write_compact(*unfitted.find("backend")),
            R"({"available":)" + venlora::testing::available_json() + R"(,"requested":"cpu","selected":"cpu"})");
  const auto frame = daily_frame({{"a", {1, 2, 3, 4, 5, 6, 7, 8}}, {"b", {2, 2, 3, 3, 4, 4, 5, 5}}});
  ASSERT_TRUE(f.fit(frame).has_value());
  const auto fitted = f.metadata_json();
  EXPECT_EQ(keys_of(fitted),
            (std::vector<std::string>{"backend", "booster_config", "feature_names", "lag_config", "model",
                                      "native_model_metadata", "sample_weight_mode", "series_count", "target_mode",
                                      "training_rows"}));
  // The count must be stored as an unsigned integer; a floating-point 10 would compare equal as a
  // number but fail here.
  EXPECT_TRUE(fitted.find("training_rows")->is_u64());
  EXPECT_EQ(fitted.find("training_rows")->as_u64(), 10u);  // lag 2 keeps 6 + 6 rows, the season drops 1 + 1
  EXPECT_EQ(fitted.find("series_count")->as_u64(), 2u);
  EXPECT_TRUE(fitted.find("native_model_metadata")->is_object());
  // A model without metadata is written as null.
  auto bare = with_model(f, constant_model(1.0), frame);
  EXPECT_TRUE(bare.metadata_json().find("native_model_metadata")->is_null());
}

TEST(SingleRowPrediction, WalksTheTreesAndAppliesTheTransform) {
  // The split reads column 1, and the 9.0 in column 0 would send both rows to the right if the
  // wrong column were read. A value equal to the threshold goes left: 2.0 gives 0.5 - 0.25 = 0.25,
  // and 2.5 gives 0.5 + 0.75 = 1.25.
  auto m = step_model(1, 2.0, -1.0, 3.0);
  m.init_prediction = 0.5;
  m.learning_rate = 0.25;
  const double below[] = {9.0, 2.0};
  const double above[] = {9.0, 2.5};
  EXPECT_EQ(fc::predict_single_row(m, below), 0.5 + -1.0 * 0.25);
  EXPECT_EQ(fc::predict_single_row(m, above), 0.5 + 3.0 * 0.25);
  m.prediction_transform = core::PredictionTransform::Expm1;
  // The transform is applied once, to the finished sum of 1.25, and not to the initial value or a
  // leaf by itself.
  EXPECT_EQ(fc::predict_single_row(m, above), std::expm1(0.5 + 3.0 * 0.25));
  auto empty = constant_model(0.0);
  empty.prediction_transform = core::PredictionTransform::Expm1;
  EXPECT_EQ(fc::predict_single_row(empty, below), 0.0);
}

}  // namespace
}  // namespace venlora::testing

namespace venlora::testing {
namespace {

// The recent-window shortcut gives the builder's own row for every feature
// family, also those that read the whole series.
TEST(FutureFeatureRow, SameAsTheBuilderOnTheWholeHistory) {
  using K = fc::CalendarFeature::Kind;
  // The longest window here is the partial mean over 9 rows, which sets how much recent history
  // this configuration can read.
  fc::LagFeatureConfig all;
  all.lags = {1, 3};
  all.rolling_mean_windows = {4};
  all.partial_rolling_mean_windows = {9};
  all.rolling_std_windows = {3};
  all.rolling_min_windows = {5};
  all.rolling_max_windows = {2};
  all.difference_lags = {2};
  all.rolling_trend_windows = {4};
  all.calendar_features = {fc::CalendarFeature::of(K::kDayOfWeek), fc::CalendarFeature::of(K::kMonthEnd)};
  all.covariate_features = {"x"};
  all.covariate_indicator_values = {{"x", {1.0, 2.0}}};
  all.covariate_calendar_interactions = true;
  // The elapsed phase depends on a row's position since the start of the series, so a shortened
  // history must not restart the count.
  fc::LagFeatureConfig elapsed = all;
  elapsed.calendar_features.push_back(fc::CalendarFeature::elapsed_phase(5));
  // An exponentially weighted mean draws on all earlier values, so cutting the history to a recent
  // window would change its result.
  fc::LagFeatureConfig ewm = all;
  ewm.ewm_alpha_percents = {30};
  std::vector<double> y(40);
  for (std::size_t i = 0; i < y.size(); ++i) y[i] = std::sin(0.7 * static_cast<double>(i)) * 10 + static_cast<double>(i);
  const auto rows = daily_rows({{"a", y}}, true);
  const std::map<std::string, double> known = {{"x", 2.0}};
  for (const auto& config : {all, elapsed, ewm}) {
    const auto builder = fc::lag_feature_builder(config).value();
    // Nine rows just fill the longest window, ten leave one row over, and forty give the shortcut
    // plenty of old rows to skip.
    for (std::size_t n : {std::size_t{9}, std::size_t{10}, std::size_t{40}})
      for (const auto* cov : {static_cast<const std::map<std::string, double>*>(nullptr), &known}) {
        const std::span<const fc::ForecastRow> history(rows.data(), n);
        // The last row of the history is day n - 1, so the requested time lies three days after
        // it. The calendar values must follow this time and not the row right after the history.
        const auto at = day(static_cast<int>(n) + 2);
        EXPECT_EQ(fc::future_feature_row(builder, "a", history, at, cov).value(),
                  fc::build_lag_feature_row(builder, "a", history, at, cov).value());
      }
  }
}

}  // namespace
}  // namespace venlora::testing
