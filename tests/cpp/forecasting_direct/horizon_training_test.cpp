// Horizon training sets, per-horizon jobs and their fan-out.
#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <mutex>

#include "forecasting/direct/horizon_training.hpp"
#include "forecasting/lag_features/validation.hpp"
#include "forecast_fixtures.hpp"

namespace venlora::testing {
namespace {

// Going through lag_feature_builder puts the lags through the same construction as real code, and
// a refused list throws here instead of giving a half-built builder.
fc::LagFeatureBuilder builder(std::vector<std::size_t> lags) {
  fc::LagFeatureConfig c;
  c.lags = std::move(lags);
  return fc::lag_feature_builder(c).value();
}

TEST(DirectHistory, ShortestSeriesAgainstLookbackPlusHorizon) {
  // Lookback 3, horizon 2.
  struct Case {
    std::size_t shortest;
    std::string expected;
  };
  // Horizon 2 is taken from the length: 5 - 2 = 3 meets the lookback and 4 - 2 = 2 doesn't. For
  // one row the count stops at 0; an unsigned 1 - 2 would wrap to a huge number and let the series
  // through.
  const Case cases[] = {
      {5, ""},
      {4, "venlora_direct lag configuration requires at least 3 prior observations per training row, but the "
          "shortest series can provide at most 2"},
      {1, "venlora_direct lag configuration requires at least 3 prior observations per training row, but the "
          "shortest series can provide at most 0"},
  };
  for (const auto& c : cases) {
    // Series b always has nine rows, so a is the shortest and must decide the outcome.
    std::vector<double> a(c.shortest, 1.0), b(9, 2.0);
    const auto frame = daily_frame({{"a", a}, {"b", b}});
    auto checked = fc::check_direct_history(frame.rows(), builder({3}).config, 2, "venlora_direct");
    if (c.expected.empty()) {
      EXPECT_TRUE(checked.has_value());
    } else {
      ASSERT_FALSE(checked.has_value());
      EXPECT_EQ(message_of(checked.error()), c.expected);
    }
  }
}

// Lags 1 and 2 at horizon 2 on y = 10, 11, ...: origin i (rows 0 ... i as
// history, at least two of them) contributes [y_i, y_{i-1}] with target
// y_{i+2}; series a is ordered before b.
TEST(HorizonTrainingSet, OriginsFeaturesAndTargets) {
  // Series b is given first to show that the result follows series order and not input order.
  const auto frame = daily_frame({{"b", {1, 2, 3, 4}}, {"a", {10, 11, 12, 13, 14, 15}}});
  auto set = fc::build_horizon_training_set(frame, builder({1, 2}), 2).value();
  // In a, origins 1 to 3 have two rows of history and a target two steps on: origin 1 gives [11,
  // 10] and target 13. In b only origin 1 qualifies, with target 4.
  const std::vector<std::vector<double>> rows = {{11, 10}, {12, 11}, {13, 12}, {2, 1}};
  const std::vector<double> targets = {13, 14, 15, 4};
  ASSERT_EQ(set.dataset.n_rows(), rows.size());
  for (std::size_t r = 0; r < rows.size(); ++r)
    for (std::size_t c = 0; c < 2; ++c) EXPECT_EQ(set.dataset.value(r, c), rows[r][c]);
  EXPECT_EQ(set.targets, targets);
  EXPECT_EQ(set.dataset.feature_schema()->names, (std::vector<std::string>{"target_lag_1", "target_lag_2"}));
  // A horizon as long as a series takes nothing from it.
  auto long_h = fc::build_horizon_training_set(frame, builder({1}), 4).value();
  // At horizon 4, a offers origins 0 and 1 with targets 14 and 15. The four rows of b have no row
  // 4 to aim at.
  EXPECT_EQ(long_h.targets, (std::vector<double>{14, 15}));
  // Six rows and horizon 6 leave no target in either series, and an empty training set is an
  // error.
  auto none = fc::build_horizon_training_set(frame, builder({1}), 6);
  EXPECT_EQ(message_of(none.error()), "not enough history to build direct forecast training rows");
}

TEST(HorizonTrainingSet, ResidualsAgainstTheBaseList) {
  const auto frame = daily_frame({{"a", {10, 11, 12, 13, 14}}});
  // Positions 0 ... 4: origin 1 has no base value, origin 4 no target.
  fc::BaseForecastList base = {1.0, std::nullopt, 2.5, 3.0, 9.0};
  auto set = fc::build_residual_training_set(frame, builder({1}), 1, base).value();
  // The base value is looked up by origin, not by target row: origin 2 has target 13 and base 2.5.
  // The 9.0 at origin 4 is never used.
  EXPECT_EQ(set.targets, (std::vector<double>{11 - 1.0, 13 - 2.5, 14 - 3.0}));
  // Row 1 is origin 2, since the skipped origin 1 leaves no gap. A missing base value removes a
  // training row but not the observation from the history.
  EXPECT_EQ(set.dataset.value(1, 0), 12.0);
  // A list shorter than the frame stops contributing at its end.
  auto shorter = fc::build_residual_training_set(frame, builder({1}), 1, {1.0, 1.0, 1.0}).value();
  EXPECT_EQ(shorter.targets, (std::vector<double>{10, 11, 12}));
  // Five empty entries skip every origin, which ends in the same error as a lack of history.
  auto empty = fc::build_residual_training_set(frame, builder({1}), 1, fc::BaseForecastList(5));
  EXPECT_EQ(message_of(empty.error()), "not enough history to build direct forecast training rows");
}

TEST(HorizonTrainingSet, InsufficientHistoryIsTheOnlySkippedError) {
  // Both errors are invalid input, so the text has to tell them apart. Rewording the builder's
  // message without the test for it would turn skipped origins into failed fits.
  EXPECT_TRUE(fc::is_insufficient_history_error(
      core::CoreError::invalid_input("series a does not have enough prior history for lag features")));
  EXPECT_FALSE(fc::is_insufficient_history_error(core::CoreError::invalid_input("forecast timestamp overflow")));
}

TEST(HorizonFanOut, PlacedByHorizonOnBothPaths) {
  for (std::string backend : {"cpu", "webgpu"}) {
    // On the cpu path jobs may run at the same time, so the shared vector needs a lock.
    std::mutex m;
    std::vector<std::uint64_t> order;
    auto out = fc::fan_out_horizons(6, backend, [&](std::uint64_t h) -> core::CoreResult<fc::HorizonFit> {
      {
        std::lock_guard lock(m);
        order.push_back(h);
      }
      return fc::HorizonFit{constant_model(static_cast<double>(h)), h * 10};
    }).value();
    ASSERT_EQ(out.models.size(), 6u);
    for (std::uint64_t h = 1; h <= 6; ++h) {
      // Horizon h is stored at index h - 1 however the jobs finish, and the row counts stay paired
      // with their models.
      EXPECT_EQ(out.models[h - 1].init_prediction, static_cast<double>(h));
      EXPECT_EQ(out.training_rows_by_horizon[h - 1], h * 10);
    }
    // The run order is fixed only on the sequential path; the parallel one promises placement, not
    // order.
    if (backend != "cpu") {
      EXPECT_EQ(order, (std::vector<std::uint64_t>{1, 2, 3, 4, 5, 6}));
    }
  }
}

TEST(HorizonFanOut, SequentialStopsAtTheFirstFailure) {
  std::vector<std::uint64_t> ran;
  auto out = fc::fan_out_horizons(5, "webgpu", [&](std::uint64_t h) -> core::CoreResult<fc::HorizonFit> {
    ran.push_back(h);
    // Horizons 4 and 5 would fail as well, so the recorded list shows that they were never
    // started.
    if (h >= 3) return core::invalid_input("horizon " + std::to_string(h) + " failed");
    return fc::HorizonFit{constant_model(0), 1};
  });
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(message_of(out.error()), "horizon 3 failed");
  EXPECT_EQ(ran, (std::vector<std::uint64_t>{1, 2, 3}));
  // In parallel one of the failing horizons is reported.
  auto parallel = fc::fan_out_horizons(40, "cpu", [&](std::uint64_t h) -> core::CoreResult<fc::HorizonFit> {
    // Horizons 7, 14, 21, 28 and 35 fail with one shared text, so this check doesn't depend on
    // which of them is reported.
    if (h % 7 == 0) return core::invalid_input("horizon failed");
    return fc::HorizonFit{constant_model(0), 1};
  });
  ASSERT_FALSE(parallel.has_value());
  EXPECT_EQ(message_of(parallel.error()), "horizon failed");
}

}  // namespace
}  // namespace venlora::testing
