// Where two items of a parallel loop fail, every forecaster reports the one
// of the smallest index (the first series in series order, the first
// horizon), on one thread and on eight alike.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "forecast_fixtures.hpp"
#include "forecasting/direct/direct_forecaster.hpp"
#include "forecasting/direct/horizon_training.hpp"
#include "forecasting/direct/rectified_forecaster.hpp"
#include "forecasting/global/lag_forecaster.hpp"
#include "support/parallel.hpp"

namespace venlora::testing {
namespace {

// Lag 7 sets the lookback, so a history cut to two rows can no longer supply the features.
fc::LagFeatureConfig lags_1_7() {
  fc::LagFeatureConfig c;
  c.lags = {1, 7};
  return c;
}

core::BoosterConfig ten_tree_booster() {
  core::BoosterConfig b;
  b.n_estimators = 10;
  b.tree.min_samples_leaf = 2;
  return b;
}

// Keeps two rows of each named series: too few for lag 7.
void shorten(fc::SeriesRows& history, std::initializer_list<const char*> ids) {
  // Map access through at() throws for an unknown id, so a misspelt series can't go unnoticed.
  for (const char* id : ids) history.at(id).resize(2);
}

// Drops the value and keeps the error, which lets forecasts and horizon fits share one function
// type in the table.
template <class T>
core::CoreResult<void> status_of(const core::CoreResult<T>& r) {
  if (r) return {};
  return std::unexpected(r.error());
}

struct Case {
  const char* name;
  std::function<core::CoreResult<void>()> run;
  std::string expected;
};

TEST(SmallestFailure, TwoFailingItemsReportTheFirstOnOneAndEightThreads) {
  const auto frame = daily_frame(seasonal_panel(12, 40));
  auto lag = fc::VenloraLagForecaster::create(lags_1_7(), ten_tree_booster(), fc::LagTargetMode::level(),
                                              fc::RecencyWeighting::none(), "cpu")
                 .value();
  ASSERT_TRUE(lag.fit(frame).has_value());
  // The histories are damaged after a successful fit, so that the failure arises in predict. The
  // larger id is named first, to keep the order of damage from matching the expected answer.
  shorten(lag.fitted->history, {"s109", "s103"});
  auto direct = fc::VenloraDirectForecaster::create(lags_1_7(), ten_tree_booster(), "cpu").value();
  ASSERT_TRUE(direct.fit(frame, 3).has_value());
  shorten(direct.fitted->history, {"s110", "s104"});
  auto rectified = fc::RectifiedRecursiveForecaster::create(lags_1_7(), ten_tree_booster(), "cpu").value();
  ASSERT_TRUE(rectified.fit(frame, 3).has_value());
  // Only the outer history loses its series. The base forecaster still has them, so its forecast
  // succeeds and the error comes from the correction step.
  rectified.fitted->history.erase("s111");
  rectified.fitted->history.erase("s102");
  auto horizon_job = [](std::uint64_t h) -> core::CoreResult<fc::HorizonFit> {
    // Horizons 3 and 29 lie far apart, so with eight threads the later one can fail before the
    // earlier is reached.
    if (h == 3 || h == 29) return core::invalid_input("horizon " + std::to_string(h) + " failed");
    return fc::HorizonFit{constant_model(static_cast<double>(h)), h};
  };
  const Case cases[] = {
      {"lag predict", [&] { return status_of(lag.predict(4)); },
       "series s103 does not have enough prior history for lag features"},
      {"direct predict", [&] { return status_of(direct.predict(3)); },
       "series s104 does not have enough prior history for lag features"},
      {"rectified predict", [&] { return status_of(rectified.predict(3)); },
       "missing history for series s102"},
      {"horizon fan-out", [&] { return status_of(fc::fan_out_horizons(32, "cpu", horizon_job)); },
       "horizon 3 failed"},
  };
  for (std::size_t threads : {1u, 8u}) {
    parallel::Pool pool(threads);
    for (const Case& c : cases) {
      // A race may give the right answer by chance, so each case runs twenty times per thread
      // count. Predict leaves the damaged state as it is, which makes the runs repeatable.
      for (int repeat = 0; repeat < 20; ++repeat) {
        // Running the case inside the pool makes its parallel loops use one or eight threads.
        auto status = pool.run(c.run);
        ASSERT_FALSE(status.has_value()) << c.name;
        ASSERT_EQ(message_of(status.error()), c.expected) << c.name << " on " << threads << " threads";
      }
    }
  }
}

}  // namespace
}  // namespace venlora::testing
