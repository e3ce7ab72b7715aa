// The direct and rectified recursive forecasters: fit and predict checks in
// their order, hand-built states, the validation window and baseline lists,
// both prediction paths, determinism, failed refits and metadata.
#include <gtest/gtest.h>

#include <limits>

#include "forecast_fixtures.hpp"
#include "fake_device.hpp"
#include "forecasting/direct/direct_forecaster.hpp"
#include "forecasting/direct/rectified_baseline.hpp"
#include "forecasting/direct/rectified_forecaster.hpp"
#include "forecasting/lag_features/builder.hpp"
#include "support/json/write.hpp"
#include "support/parallel.hpp"

namespace venlora::testing {
namespace {

using fc::RectifiedRecursiveForecaster;
using fc::VenloraDirectForecaster;

// Any other field keeps its LagFeatureConfig default. The largest lag or window sets the lookback,
// so {1, 7} with means {7} needs 7 rows of history before the first usable training row.
fc::LagFeatureConfig lags_of(std::vector<std::size_t> lags, std::vector<std::size_t> means = {}) {
  fc::LagFeatureConfig c;
  c.lags = std::move(lags);
  c.rolling_mean_windows = std::move(means);
  return c;
}

// Leaves of at least two rows let the boosters split on the short series used here. A test whose
// training set shrinks to two rows has to lower this limit itself.
core::BoosterConfig fifteen_tree_booster() {
  core::BoosterConfig b;
  b.n_estimators = 15;
  b.tree.min_samples_leaf = 2;
  return b;
}

// Both forecasters share one create signature, so a single helper serves the direct and the
// rectified tests. A refused configuration makes value() throw, which gtest reports as a failure
// of the calling test.
template <class F>
F make(fc::LagFeatureConfig c, std::string backend = "cpu") {
  return F::create(std::move(c), fifteen_tree_booster(), backend).value();
}

// Keys come out in the object's own iteration order. The lists they are compared with are
// alphabetical, so those checks pin the order of the metadata as well as its set of keys.
std::vector<std::string> keys_of(const json::Value& v) {
  std::vector<std::string> out;
  for (const auto& [k, _] : v.as_object()) out.push_back(k);
  return out;
}

const double kNan = std::numeric_limits<double>::quiet_NaN();

// Shared body for both forecasters, whose refusal texts differ only in the leading model name. The
// order of checks is proved by inputs that break two rules at once: the message returned tells
// which rule was tested first.
template <class F>
void expect_fit_checks(std::string_view model) {
  fc::ForecastFrameMetadata missing;
  missing.allow_missing_targets = true;
  // The targets of the irregular frame are complete, so its refusal can't be mistaken for the
  // missing-target one.
  fc::ForecastFrameMetadata irregular;
  irregular.allow_irregular = true;
  const auto nan_frame = daily_frame({{"a", {1, kNan, 3, 4, 5, 6, 7, 8}}}, missing);
  const auto irregular_frame = daily_frame({{"a", {1, 2, 3, 4, 5, 6, 7, 8}}}, irregular);
  const auto good = daily_frame({{"a", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}}});
  const std::string nan_text = std::string(model) +
                               " requires observed finite targets; drop missing target rows or use a model that "
                               "supports allow_missing_targets";
  const std::string irregular_text = std::string(model) +
                                     " requires a regular ForecastFrame; use a regularized frame or a model that "
                                     "supports irregular history";
  // The frame is held by pointer, so the table refers to the three frames above instead of copying
  // them. They must outlive the loop.
  struct Case {
    const fc::ForecastFrame* frame;
    std::uint64_t horizon;
    std::string expected;
  };
  // The first two rows pair a refused frame with horizon 0 and still expect the frame's message,
  // so frame checks precede horizon checks. 2147483648 is one above the largest signed 32-bit
  // value. In the last row 12 observations less horizon 10 leave 2, one short of the lookback of
  // 3.
  const Case cases[] = {
      {&nan_frame, 0, nan_text},
      {&irregular_frame, 0, irregular_text},
      {&good, 0, "forecast horizon must be positive"},
      {&good, 2147483648u, "forecast horizon is too large"},
      {&good, std::numeric_limits<std::uint64_t>::max(), "forecast horizon is too large"},
      {&good, 10,
       std::string(model) + " lag configuration requires at least 3 prior observations per training row, but the "
                            "shortest series can provide at most 2"},
  };
  for (const auto& c : cases) {
    // A new forecaster for each case keeps one refusal from influencing the next.
    auto f = make<F>(lags_of({3}));
    auto fitted = f.fit(*c.frame, c.horizon);
    // The assertion has to come before error(), because reading the error of an expected that
    // holds a value is undefined behaviour.
    ASSERT_FALSE(fitted.has_value());
    EXPECT_EQ(message_of(fitted.error()), c.expected);
  }
}

TEST(DirectForecaster, FitChecksInOrder) { expect_fit_checks<VenloraDirectForecaster>("venlora_direct"); }
TEST(RectifiedForecaster, FitChecksInOrder) {
  expect_fit_checks<RectifiedRecursiveForecaster>("venlora_rectified_recursive");
}

TEST(DirectForecaster, HistoryBoundaryIsLookbackPlusHorizon) {
  // Lookback 3, horizon 4: seven rows pass, six give "at most 2".
  auto f = make<VenloraDirectForecaster>(lags_of({3}));
  // The shorter series decides: a has 7 - 4 = 3 prior observations, exactly the lookback. The
  // eighth row of b gives no extra room.
  EXPECT_TRUE(f.fit(daily_frame({{"a", {1, 2, 3, 4, 5, 6, 7}}, {"b", {1, 2, 3, 4, 5, 6, 7, 8}}}), 4).has_value());
  // One row fewer leaves 6 - 4 = 2, which is the number quoted in the message.
  auto short_frame = f.fit(daily_frame({{"a", {1, 2, 3, 4, 5, 6}}}), 4);
  EXPECT_EQ(message_of(short_frame.error()),
            "venlora_direct lag configuration requires at least 3 prior observations per training row, but the "
            "shortest series can provide at most 2");
}

// Model h scores 100 h: every prediction uses its own horizon's model, at the
// last observed timestamp plus h steps.
TEST(DirectForecaster, EachHorizonUsesItsModel) {
  // Unequal lengths give the series different last days, day 4 for a and day 2 for b. A timestamp
  // taken from the end of the whole frame would be wrong for b.
  const auto frame = daily_frame({{"a", {1, 2, 3, 4, 5}}, {"b", {1, 2, 3}}});
  for (bool batch : {false, true}) {
    // Declared before the forecaster that receives its selection, so the fake device is destroyed
    // after it.
    FakeDevice fake;
    auto f = make<VenloraDirectForecaster>(lags_of({1}));
    if (batch) f.backend = fake.selection();
    // The fitted state is written by hand: constant models make the prediction reveal which model
    // was used, whatever the features are. The row counts are placeholders for this test, and the
    // history supplies the lag and the last timestamp.
    f.fitted = fc::DirectFitted{fc::ForecastFrequency::daily(),
                                {constant_model(100), constant_model(200), constant_model(300)},
                                {1, 1, 1},
                                fc::collect_series_ids(frame.rows())};
    auto r = f.predict(2).value();
    // Results run series by series and by horizon within a series. Asking for 2 of the 3 fitted
    // horizons is allowed and leaves the model of 300 unused.
    EXPECT_EQ(means_of(r), (std::vector<double>{100, 200, 100, 200}));
    for (const auto& p : r.predictions) {
      EXPECT_EQ(p.model, "venlora_direct");
      // For a, horizon 1 falls on day 5 and horizon 2 on day 6; for b they fall on days 3 and 4.
      EXPECT_EQ(p.timestamp, day((p.series_id == "a" ? 4 : 2) + static_cast<int>(p.horizon)));
    }
    // A direct forecaster has no model beyond its last fitted horizon, so a longer request is an
    // error and not a shortened result.
    EXPECT_EQ(message_of(f.predict(4).error()), "direct forecaster was fitted for 3 horizons but 4 were requested");
    EXPECT_EQ(message_of(f.predict(0).error()), "forecast horizon must be positive");
  }
  auto unfitted = make<VenloraDirectForecaster>(lags_of({1}));
  // The horizon is checked before the fitted state: an unfitted forecaster asked for 0 steps
  // complains about the horizon.
  EXPECT_EQ(message_of(unfitted.predict(0).error()), "forecast horizon must be positive");
  EXPECT_EQ(message_of(unfitted.predict(1).error()), "forecaster must be fitted before predict");
}

fc::ForecastFrame panel(std::size_t count = 5, std::size_t n = 50) { return daily_frame(seasonal_panel(count, n)); }

TEST(DirectForecaster, MetadataCountsAndFailedRefit) {
  auto f = make<VenloraDirectForecaster>(lags_of({1, 7}, {7}));
  // Before a fit the two keys that depend on it, fitted_horizon and training_rows_by_horizon, are
  // absent instead of null.
  EXPECT_EQ(keys_of(f.metadata_json()), (std::vector<std::string>{"backend", "booster_config", "feature_names",
                                                                   "lag_config", "model", "strategy"}));
  const auto frame = panel(3, 30);
  ASSERT_TRUE(f.fit(frame, 3).has_value());
  const auto meta = f.metadata_json();
  EXPECT_EQ(keys_of(meta), (std::vector<std::string>{"backend", "booster_config", "feature_names", "fitted_horizon",
                                                     "lag_config", "model", "strategy", "training_rows_by_horizon"}));
  EXPECT_EQ(meta.find("strategy")->as_string(), "direct");
  EXPECT_EQ(meta.find("fitted_horizon")->as_u64(), 3u);
  // Lookback 7: origins 6 ... 29 - h of every series.
  EXPECT_EQ(json::write_compact(*meta.find("training_rows_by_horizon")), "[69,66,63]");
  // Three series times three horizons give nine predictions. The whole result is kept for
  // comparison after the refused refit below.
  const auto before = f.predict(3).value();
  EXPECT_EQ(before.predictions.size(), 9u);
  EXPECT_FALSE(f.fit(frame, 24).has_value());  // 30 - 24 < 7
  // Equal predictions show that the models and history survived. The metadata comparison adds the
  // horizon and row counts, which the predictions alone wouldn't reveal.
  EXPECT_EQ(f.predict(3).value(), before);
  EXPECT_EQ(json::write_compact(f.metadata_json()), json::write_compact(meta));
}

TEST(RectifiedBaseline, ValidationWindowTable) {
  struct Case {
    std::uint64_t shortest, required, horizon, window;
  };
  // All six rows agree with this rule: a fifth of the shortest series, at most four horizons, at
  // least one horizon, and never more than shortest minus required. For {200, 8, 7} a fifth is 40,
  // the cap 4 * 7 = 28 applies. For {5, 4, 2} the horizon asks for 2, but 5 - 4 leaves 1.
  const Case cases[] = {{12, 4, 1, 2}, {12, 4, 8, 8}, {4, 2, 1, 1}, {200, 8, 7, 28}, {200, 8, 40, 40}, {5, 4, 2, 1}};
  for (const auto& c : cases)
    EXPECT_EQ(fc::rectified_validation_window(c.shortest, c.required, c.horizon), c.window)
        << c.shortest << " " << c.required << " " << c.horizon;
  // Lookback 3 (required 4), shortest 12: H = 9 leaves no room.
  auto lag = fc::lag_feature_builder(lags_of({3})).value();
  std::vector<double> twelve(12);
  for (std::size_t i = 0; i < 12; ++i) twelve[i] = static_cast<double>(i % 4);
  // 12 rows less 4 kept for training leave 8, one fewer than the 9 that horizon 9 needs.
  auto baseline = fc::compute_rectified_holdout_baseline(daily_frame({{"a", twelve}}), lag, fifteen_tree_booster(), 9, "cpu");
  EXPECT_EQ(message_of(baseline.error()),
            "rectified recursive fitting requires a holdout of at least 9 rows while retaining 4 training rows; "
            "shortest series has 12 rows");
  // Three rows are already below the 4 training rows required, so a different message appears, one
  // that doesn't mention the size of the holdout.
  auto too_short = fc::compute_rectified_holdout_baseline(daily_frame({{"a", {1, 2, 3}}}), lag, fifteen_tree_booster(), 1, "cpu");
  EXPECT_EQ(message_of(too_short.error()),
            "rectified recursive cross-validation requires at least 4 training rows per series before its holdout");
}

// V = 2, H = 2 on ten rows: horizon 1 gets origins 7 and 8, horizon 2 origin
// 7; every list has one entry per frame row.
TEST(RectifiedBaseline, EntriesOnlyNearTheWindow) {
  auto lag = fc::lag_feature_builder(lags_of({1})).value();
  // Ten rows per series and horizon 2 give a window of max(10 / 5, 2) = 2, so rows 8 and 9 are
  // held out and rows 0 to 7 train the prefix model.
  const auto frame = daily_frame({{"a", {3, 5, 4, 6, 5, 7, 6, 8, 7, 9}}, {"b", {1, 2, 1, 2, 1, 2, 1, 2, 1, 2}}});
  auto baseline = fc::compute_rectified_holdout_baseline(frame, lag, fifteen_tree_booster(), 2, "cpu").value();
  EXPECT_EQ(baseline.validation_window, 2u);
  ASSERT_EQ(baseline.lists.size(), 2u);
  for (std::size_t h = 0; h < 2; ++h) {
    ASSERT_EQ(baseline.lists[h].size(), 20u);
    for (std::size_t k = 0; k < 20; ++k) {
      // Lists are flat in frame row order: entries 0 to 9 belong to a and 10 to 19 to b, hence the
      // remainder gives the origin inside its series.
      const std::size_t origin = k % 10;
      // Origins start at 7, the last training row, and the target must still exist. Horizon 1
      // reaches rows 8 and 9 from origins 7 and 8, while horizon 2 reaches row 9 from origin 7 and
      // would run past the end from origin 8.
      const bool expected = h == 0 ? (origin == 7 || origin == 8) : origin == 7;
      EXPECT_EQ(baseline.lists[h][k].has_value(), expected) << h << " " << k;
    }
  }
  // Step 2 from origin 7 feeds step 1's forecast back: the prefix model's
  // forecast at lag 1 = its step-1 value.
  EXPECT_NE(baseline.lists[1][7], baseline.lists[0][7]);
}

TEST(RectifiedForecaster, HoldoutNeedsRoomForTheHorizon) {
  // Lookback 3, H = 2: five rows pass the history check but not the holdout;
  // six rows fit with V = 2.
  auto f = make<RectifiedRecursiveForecaster>(lags_of({3}));
  // Series a passes the history check with 5 - 2 = 3, but its holdout can have just 5 - 4 = 1 row
  // where horizon 2 needs 2. The longer b doesn't help.
  auto five = f.fit(daily_frame({{"a", {1, 2, 3, 4, 5}}, {"b", {2, 3, 4, 5, 6, 7}}}), 2);
  EXPECT_EQ(message_of(five.error()),
            "rectified recursive fitting requires a holdout of at least 2 rows while retaining 4 training rows; "
            "shortest series has 5 rows");
  EXPECT_FALSE(f.fitted.has_value());
  // The base forecaster is fitted along the way, so a failure at the holdout must leave it
  // unfitted too. Otherwise a later predict could meet a base without corrections.
  EXPECT_FALSE(f.base.fitted.has_value());
  fc::LagFeatureConfig c = lags_of({3});
  core::BoosterConfig b = fifteen_tree_booster();
  // With V = 2, horizon 2 has one origin per series and therefore two training rows in all. They
  // can be split only if a leaf may hold a single row.
  b.tree.min_samples_leaf = 1;
  auto six = RectifiedRecursiveForecaster::create(c, b, "cpu").value();
  ASSERT_TRUE(six.fit(daily_frame({{"a", {1, 2, 3, 4, 5, 6}}, {"b", {2, 3, 4, 5, 6, 7}}}), 2).has_value());
  EXPECT_EQ(six.fitted->validation_window, 2u);
}

// Base model 5 and correction h on horizon h: every prediction is 5 + h.
TEST(RectifiedForecaster, CorrectionsAddToTheBaseForecast) {
  const auto frame = daily_frame({{"a", {1, 2, 3, 4}}, {"b", {1, 2, 3}}});
  for (bool batch : {false, true}) {
    FakeDevice fake;
    auto f = make<RectifiedRecursiveForecaster>(lags_of({1}));
    // The base forecaster carries its own backend. Changing just the outer one would leave the
    // base forecast on the processor and test the batch path by half.
    if (batch) {
      f.backend = fake.selection();
      f.base.backend = fake.selection();
    }
    // The history is stored twice, here for the base forecast and below for the corrections, and
    // both copies must cover the same series.
    f.base.fitted = fc::LagFitted{constant_model(5), fc::ForecastFrequency::daily(), fc::collect_series_ids(frame.rows()), 0};
    f.fitted = fc::RectifiedFitted{{constant_model(1), constant_model(2), constant_model(3)},
                                   {1, 1, 1},
                                   fc::collect_series_ids(frame.rows()),
                                   2};
    auto r = f.predict(2).value();
    // The base gives 5 at both steps because its model is constant, so the differences between
    // steps come from the corrections alone: 5 + 1 and 5 + 2 for each series.
    EXPECT_EQ(means_of(r), (std::vector<double>{6, 7, 6, 7}));
    for (const auto& p : r.predictions) {
      // The predictions must carry the outer model's name, not the one of the base forecaster that
      // produced part of the value.
      EXPECT_EQ(p.model, "venlora_rectified_recursive");
      EXPECT_EQ(p.timestamp, day((p.series_id == "a" ? 3 : 2) + static_cast<int>(p.horizon)));
    }
    // The limit is the number of correction models, three here, and it holds on both paths.
    EXPECT_EQ(message_of(f.predict(4).error()),
              "rectified recursive forecaster was fitted for 3 horizons but 4 were requested");
  }
  auto unfitted = make<RectifiedRecursiveForecaster>(lags_of({1}));
  // As with the direct forecaster, a zero horizon is reported ahead of the missing fit.
  EXPECT_EQ(message_of(unfitted.predict(0).error()), "forecast horizon must be positive");
  EXPECT_EQ(message_of(unfitted.predict(1).error()), "forecaster must be fitted before predict");
}

TEST(RectifiedForecaster, MetadataAndFailedRefitKeepEverything) {
  auto f = make<RectifiedRecursiveForecaster>(lags_of({1, 7}, {7}));
  const auto unfitted = f.metadata_json();
  EXPECT_EQ(keys_of(unfitted), (std::vector<std::string>{"backend", "booster_config", "feature_names", "lag_config",
                                                         "model", "recursive", "strategy"}));
  // The nested metadata of the base forecaster has 7 entries before a fit and 10 after it, so its
  // size tells whether the base is fitted.
  EXPECT_EQ(unfitted.find("recursive")->size(), 7u);
  EXPECT_EQ(unfitted.find("strategy")->as_string(), "rectified_recursive");
  const auto frame = panel(4, 40);
  ASSERT_TRUE(f.fit(frame, 3).has_value());
  const auto meta = f.metadata_json();
  EXPECT_EQ(keys_of(meta), (std::vector<std::string>{"backend", "booster_config", "feature_names", "fitted_horizon",
                                                     "lag_config", "model", "recursive", "strategy",
                                                     "training_rows_by_horizon", "validation_window"}));
  EXPECT_EQ(meta.find("recursive")->size(), 10u);
  EXPECT_EQ(meta.find("validation_window")->as_u64(), 8u);  // 40 / 5
  // Per series, horizon h trains on the V - h + 1 origins n - V - 1 ... n - 1 - h.
  EXPECT_EQ(json::write_compact(*meta.find("training_rows_by_horizon")), "[32,28,24]");
  const auto before = f.predict(3).value();
  // Ten rows pass the history check (10 - 3 >= 7) and refit the base model,
  // then leave no holdout of 3 beside 8 training rows.
  auto refit = f.fit(panel(4, 10), 3);
  ASSERT_FALSE(refit.has_value());
  EXPECT_EQ(message_of(refit.error()),
            "rectified recursive fitting requires a holdout of at least 3 rows while retaining 8 training rows; "
            "shortest series has 10 rows");
  // A prediction sums the base and the correction, so a leak of the new base model into the old
  // state would show here even if the corrections were untouched.
  EXPECT_EQ(f.predict(3).value(), before);
  EXPECT_EQ(json::write_compact(f.metadata_json()), json::write_compact(meta));
}

// Fits once and copies the fitted forecaster, so both paths predict from identical models and a
// difference can come only from the prediction path.
template <class F>
void expect_paths_agree() {
  const auto frame = panel(6, 60);
  auto f = make<F>(lags_of({1, 7}, {7}));
  ASSERT_TRUE(f.fit(frame, 4).has_value());
  FakeDevice fake;
  auto batch = f;
  batch.backend = fake.selection();
  // The direct forecaster has no base member. The requires test depends on the template parameter,
  // so for that type it yields false and the branch is dropped instead of failing to compile.
  if constexpr (requires { batch.base; }) batch.base.backend = fake.selection();
  // The comparison is exact, without tolerance: the device path has to return the very same
  // doubles, names and timestamps.
  EXPECT_EQ(batch.predict(4).value(), f.predict(4).value());
}

TEST(DirectForecaster, ProcessorAndBatchPathsAgree) { expect_paths_agree<VenloraDirectForecaster>(); }
TEST(RectifiedForecaster, ProcessorAndBatchPathsAgree) { expect_paths_agree<RectifiedRecursiveForecaster>(); }

// Fitted on the sequential path the models are the same as on the parallel one.
TEST(DirectForecaster, SequentialFitMatchesParallelFit) {
  const auto frame = panel(4, 40);
  auto cpu = make<VenloraDirectForecaster>(lags_of({1, 7}));
  ASSERT_TRUE(cpu.fit(frame, 3).has_value());
  FakeDevice fake;
  // The webgpu backend name makes the horizon jobs run one after another, while cpu lets them run
  // in parallel.
  auto other = make<VenloraDirectForecaster>(lags_of({1, 7}), "webgpu");
  ASSERT_TRUE(other.fit(frame, 3).has_value());
  // Both then predict on the same backend, which limits the comparison to what the two fits
  // produced.
  other.backend = cpu.backend;
  EXPECT_EQ(other.predict(3).value(), cpu.predict(3).value());
}

TEST(HorizonForecasterThreads, OneAndEightThreadsAgree) {
  const auto frame = panel(8, 60);
  // Fitting and predicting happen inside pool.run, so their parallel loops use this pool's thread
  // count and not a default one.
  auto run = [&](std::size_t threads) {
    parallel::Pool pool(threads);
    return pool.run([&] {
      auto d = make<VenloraDirectForecaster>(lags_of({1, 7}, {7}));
      auto r = make<RectifiedRecursiveForecaster>(lags_of({1, 7}, {7}));
      EXPECT_TRUE(d.fit(frame, 5).has_value());
      EXPECT_TRUE(r.fit(frame, 5).has_value());
      return std::make_pair(d.predict(5).value(), r.predict(5).value());
    });
  };
  // Exact equality of both results: neither the order in which threads finish nor the split of the
  // work may reach a sum or a tree.
  EXPECT_EQ(run(1), run(8));
}

}  // namespace
}  // namespace venlora::testing

#include "forecasting/expert/forecast_expert.hpp"

namespace venlora::testing {
namespace {

// The three forecasters are held behind the four operations; the direct
// ones fit one horizon there.
TEST(ForecastExperts, GlobalForecastersBehindTheFourOperations) {
  // Checked at compile time, so a forecaster whose operations stop matching the concept breaks the
  // build before any test runs.
  static_assert(fc::ForecastExpertRecord<fc::VenloraLagForecaster>);
  static_assert(fc::ForecastExpertRecord<VenloraDirectForecaster>);
  static_assert(fc::ForecastExpertRecord<RectifiedRecursiveForecaster>);
  const auto frame = panel(3, 40);
  fc::ForecastExpert experts[] = {
      fc::ForecastExpert(fc::VenloraLagForecaster::create(lags_of({1}), fifteen_tree_booster(), fc::LagTargetMode::level(),
                                                          fc::RecencyWeighting::none(), "cpu")
                             .value()),
      fc::ForecastExpert(make<VenloraDirectForecaster>(lags_of({1}))),
      fc::ForecastExpert(make<RectifiedRecursiveForecaster>(lags_of({1})))};
  const std::string names[] = {"venlora_lag", "venlora_direct", "venlora_rectified_recursive"};
  for (std::size_t i = 0; i < 3; ++i) {
    // The copy must own its state: fitting it may not reach back into the wrapper it was copied
    // from.
    auto copy = experts[i];
    EXPECT_EQ(copy.model_name(), names[i]);
    ASSERT_TRUE(copy.fit(frame).has_value());
    // One prediction for each of the three series, the same for all three forecasters.
    EXPECT_EQ(copy.predict(1).value().predictions.size(), 3u);
    EXPECT_FALSE(experts[i].predict(1).has_value());  // the copy was fitted, not the original
    // The lag forecaster at index 0 is left out of this check. The other two were fitted for one
    // horizon through the wrapper, so a second step has no model.
    if (i > 0) {
      EXPECT_FALSE(copy.predict(2).has_value());
    }
  }
}

}  // namespace
}  // namespace venlora::testing
