// The spatial piecewise kriging forecaster where Python cannot reach it: a
// configured base model (future regressors, intervals, logistic growth) and
// the per-series steps on hand-made inputs.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "forecasting/local/kriging/spatial_piecewise.hpp"
#include "forecasting/local/kriging/spatial_piecewise_steps.hpp"

namespace venlora::forecasting::local {
namespace {

Timestamp day(int n) { return datetime::DateTime::from_parts(2024, 1, 1)->add_seconds(std::int64_t{n} * 86'400).value(); }

const SeriesCoordinates kCoords = {{"a", {0.0, 0.0}}, {"b", {1.0, 0.0}}, {"c", {0.0, 1.5}}, {"d", {2.0, 2.0}}};

// Series levels near `level` ("a" near `level_a`); the last value of every
// series but "a" jumps by `jump`, so that a's kriged residual is large.
ForecastFrame panel(double level, double jump, double level_a = -1.0, int days = 30) {
  std::vector<ForecastRow> rows;
  int s = 0;
  for (const auto& [id, xy] : kCoords) {
    for (int i = 0; i < days; ++i) {
      // A negative level_a means "not given", and a then shares the common level. The two small
      // terms add between -0.05 and 0.17, different for each series through s, so no series is
      // constant and none repeats another exactly.
      double y = (id == "a" && level_a >= 0.0 ? level_a : level) + 0.05 * std::sin(i * 0.7 + s) + 0.01 * ((i * 7919 + s * 31) % 13);
      if (i == days - 1 && id != "a") y += jump;
      rows.push_back(ForecastRow::make(id, day(i), y));
    }
    ++s;
  }
  return ForecastFrame::create(std::move(rows), ForecastFrequency::daily(), {}).value();
}

// Starting point for the forecaster tests: valid coordinates and a kriging range of 2.0, with the
// mode and shrinkage left at their defaults for a test to override.
SpatialPiecewiseKrigingSettings settings_with(PiecewiseLinearSeasonalConfig config) {
  SpatialPiecewiseKrigingSettings s;
  s.piecewise_config = std::move(config);
  s.coordinates = kCoords;
  s.kriging_config.range = 2.0;
  return s;
}

// Returns "ok" on success, so an edit that is wrongly accepted shows up as a plain text mismatch
// against the expected message.
std::string create_error(SpatialPiecewiseKrigingSettings s) {
  auto made = SpatialPiecewiseKrigingForecaster::create(std::move(s), "cpu");
  return made ? std::string("ok") : made.error().message();
}

TEST(SpatialPiecewiseConstruction, FutureRegressorsLeakInEveryModeAndTheConfigurationIsCheckedLast) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas below capture nothing.
    void (*edit)(SpatialPiecewiseKrigingSettings&);
    std::string expected;
  };
  // Several cases plant two faults at once; the message that comes back shows which check runs
  // first, so reordering the checks in create breaks them.
  const std::vector<Case> cases = {
      {"global future regressor",
       [](SpatialPiecewiseKrigingSettings& s) {
         // Only rain has a future path, so the message must name rain and not x, the first
         // regressor listed.
         s.spatial_regressors = {"x", "rain"};
         s.piecewise_config.future_regressors = {{"rain", {1.0}}};
       },
       "invalid input: future spatial regressor rain would leak future observations"},
      {"future regressor of one series",
       [](SpatialPiecewiseKrigingSettings& s) {
         // Series a has an empty entry and only b carries the path, so the search may not stop at
         // the first series.
         s.mode = SpatialPiecewiseKrigingMode::Hybrid;
         s.spatial_regressors = {"rain"};
         s.piecewise_config.future_regressors_by_series = {{"a", {}}, {"b", {{"rain", {1.0}}}}};
       },
       "invalid input: future spatial regressor rain would leak future observations"},
      {"empty name before a later leak",
       [](SpatialPiecewiseKrigingSettings& s) {
         // Names are checked in list order: the empty one is reported before rain's leak is
         // reached.
         s.spatial_regressors = {"", "rain"};
         s.piecewise_config.future_regressors = {{"rain", {1.0}}};
       },
       "invalid input: spatial_regressors must not contain empty names"},
      {"bad piecewise configuration after the shrinkage",
       [](SpatialPiecewiseKrigingSettings& s) {
         // Both values are invalid, but the shrinkage is reported. The next case keeps only the
         // bad huber_delta and shows that it is refused too.
         s.piecewise_config.huber_delta = 0.0;
         s.residual_shrinkage = 2.0;
       },
       "invalid input: residual_shrinkage must be finite and in [0, 1]"},
      {"bad piecewise configuration alone",
       [](SpatialPiecewiseKrigingSettings& s) { s.piecewise_config.huber_delta = 0.0; },
       "invalid input: huber_delta must be a finite positive value"},
      {"bad kriging before empty coordinates",
       [](SpatialPiecewiseKrigingSettings& s) {
         s.kriging_config.nugget = -1.0;
         s.coordinates.clear();
       },
       "invalid input: nugget must be finite and non-negative"},
  };
  for (const auto& c : cases) {
    auto s = settings_with(PiecewiseLinearSeasonalConfig::record_default());
    c.edit(s);
    EXPECT_EQ(create_error(std::move(s)), c.expected) << c.name;
  }
}

// Fits the plain base model to the same frame as the spatial one and rebuilds the expected
// intervals from its output. At step h the kriged mean and spread are scaled by rho^(h-1); the
// scaled mean shifts the centre, and the scaled spread joins each base half-width as the root of a
// sum of squares.
TEST(SpatialPiecewisePredict, IntervalsWidenInQuadratureAroundTheCorrectedMean) {
  auto config = PiecewiseLinearSeasonalConfig::record_default();
  config.changepoints = 3;
  config.interval_levels = {0.5, 0.8};
  // Over three steps, rho 1 keeps the full correction, rho 0.5 scales it by 1, 0.5 and 0.25, and
  // rho 0 leaves it in the first step only.
  for (double rho : {1.0, 0.5, 0.0}) {
    auto s = settings_with(config);
    s.residual_shrinkage = rho;
    auto model = SpatialPiecewiseKrigingForecaster::create(std::move(s), "cpu").value();
    const ForecastFrame frame = panel(10.0, 0.8);
    ASSERT_TRUE(model.fit(frame).has_value());
    auto base = PiecewiseLinearSeasonalForecaster::create(config).value();
    ASSERT_TRUE(base.fit(frame).has_value());
    const auto expected_base = base.predict(3).value();
    const auto got = model.predict(3).value();
    ASSERT_EQ(got.intervals.size(), expected_base.intervals.size());
    ASSERT_EQ(got.details.size(), expected_base.predictions.size());
    // c.mean and c.variance from the detail of the first step of each series.
    std::map<std::string, std::pair<double, double>> kriged;
    // At step 1 the factor is rho^0 = 1, even for rho 0, so this detail holds the kriged mean
    // before any shrinkage. Later steps would give an already reduced value.
    for (const auto& d : got.details)
      if (d.horizon == 1) kriged[d.series_id] = {*d.spatial_correction, *d.kriging_variance};
    for (std::size_t i = 0; i < got.intervals.size(); ++i) {
      const auto& b = expected_base.intervals[i];
      const auto& g = got.intervals[i];
      double mu = 0.0;
      for (const auto& p : expected_base.predictions)
        if (p.series_id == b.series_id && p.horizon == b.horizon) mu = p.mean;
      const double factor = std::pow(rho, static_cast<double>(b.horizon - 1));
      const auto [mean, variance] = kriged.at(b.series_id);
      // Normal quantiles for central intervals: level 0.5 leaves a quarter in each tail and level
      // 0.8 leaves a tenth.
      const double z = b.level == 0.5 ? 0.6744897501960817 : 1.2815515655446004;
      const double w = factor * std::sqrt(variance) * z;
      const double centre = mu + factor * mean;
      EXPECT_EQ(g.model, "spatial_piecewise_kriging");
      EXPECT_EQ(g.level, b.level);
      // Lower and upper are checked separately because a base interval need not be symmetric
      // around mu; one common half-width would lose that.
      EXPECT_NEAR(g.lower, centre - std::sqrt((mu - b.lower) * (mu - b.lower) + w * w), 1e-6 * std::abs(centre));
      EXPECT_NEAR(g.upper, centre + std::sqrt((b.upper - mu) * (b.upper - mu) + w * w), 1e-6 * std::abs(centre));
      // With rho 0 the added spread vanishes after step 1 and the two widths coincide, so the
      // small allowance absorbs rounding.
      EXPECT_GT(g.upper - g.lower, b.upper - b.lower - 1e-12);
    }
  }
}

TEST(SpatialPiecewisePredict, KrigedRegressorsAreHeldIntoConfiguredFuturePaths) {
  // Another series' configured future path of a different covariate stays.
  auto config = PiecewiseLinearSeasonalConfig::record_default();
  config.changepoints = 2;
  config.extra_regressors = {"promo"};
  // Each path has two values, one for each step of the predict(2) below.
  config.future_regressors_by_series = {{"a", {{"promo", {0.0, 1.0}}}}, {"b", {{"promo", {0.0, 0.0}}}},
                                        {"c", {{"promo", {1.0, 1.0}}}}, {"d", {{"promo", {0.0, 1.0}}}}};
  auto s = settings_with(config);
  s.mode = SpatialPiecewiseKrigingMode::KrigedRegressors;
  s.spatial_regressors = {"temp"};
  auto model = SpatialPiecewiseKrigingForecaster::create(std::move(s), "cpu").value();
  std::vector<ForecastRow> rows;
  // The counter runs on across series, so each series sees a different stretch of the temp curve.
  int k = 0;
  for (const auto& [id, xy] : kCoords)
    for (int i = 0; i < 25; ++i, ++k)
      rows.push_back(ForecastRow::make(id, day(i), 5.0 + 0.3 * (k % 7) + 0.1 * i,
                                       {{"promo", double((i + k) % 2)}, {"temp", std::sin(0.3 * k)}}));
  auto frame = ForecastFrame::create(std::move(rows), ForecastFrequency::daily(), {}).value();
  // The message expression is evaluated only when the assertion fails, so a passing test does not
  // fit a second time.
  ASSERT_TRUE(model.fit(frame).has_value()) << model.fit(frame).error().message();
  const auto& fitted_config = model.fitted->forecaster.config;
  // Fitting appends the spatial regressor after the configured promo and keeps both.
  EXPECT_EQ(fitted_config.extra_regressors, (std::vector<std::string>{"promo", "temp"}));
  const auto got = model.predict(2).value();
  // The base of the result is the fitted base model with temp held at each
  // series' last kriged value beside its promo path.
  auto base = model.fitted->forecaster;
  // The edits go to base, a copy of the fitted forecaster, so the model itself still holds only
  // the promo paths when it is checked at the end.
  for (auto& [id, paths] : base.config.future_regressors_by_series) {
    double last = 0.0;
    // The values come from the frame stored by the fit, not from the input frame. Each match
    // overwrites the one before, so the last row of the series in frame order wins.
    for (const auto& row : model.fitted->frame.rows())
      if (row.series_id == id) last = row.covariates.at("temp");
    paths["temp"] = {last, last};
  }
  const auto expected = base.predict(2).value();
  ASSERT_EQ(got.predictions.size(), expected.predictions.size());
  for (std::size_t i = 0; i < got.predictions.size(); ++i) {
    // Exact equality is intended: in this mode the kriging acts through the regressor alone, so
    // the result is the base prediction itself and no residual correction is reported.
    EXPECT_EQ(got.predictions[i].mean, expected.predictions[i].mean);
    EXPECT_EQ(*got.details[i].base_mean, expected.predictions[i].mean);
    EXPECT_FALSE(got.details[i].spatial_correction.has_value());
  }
  // The fitted base model itself is unchanged by the prediction.
  EXPECT_EQ(model.fitted->forecaster.config.future_regressors_by_series.at("b").size(), 1u);
}

TEST(SpatialPiecewisePredict, LogisticGrowthClampsTheCorrectedMeanToTheCap) {
  auto config = PiecewiseLinearSeasonalConfig::record_default();
  config.growth = PiecewiseLinearGrowth::kLogistic;
  config.cap = 10.0;
  config.floor = 0.0;
  config.changepoints = 2;
  config.interval_levels = {0.9};
  auto model = SpatialPiecewiseKrigingForecaster::create(settings_with(config), "cpu").value();
  // Series b to d sit near 7.5 and jump to about 9.7, while a stays near 9.6. All observations
  // remain below the cap of 10, the highest being at most 7.5 + 2.2 + 0.17 = 9.87, but the
  // neighbours' jump of 2.2 lifts a's corrected mean up to the cap.
  ASSERT_TRUE(model.fit(panel(7.5, 2.2, 9.6)).has_value());
  const auto got = model.predict(2).value();
  // Without this flag the test would also pass if no detail for series a ever appeared.
  bool clamped = false;
  for (const auto& d : got.details) {
    // Details and predictions run in parallel, so the position of a detail also finds its
    // prediction.
    const auto& p = got.predictions[&d - got.details.data()];
    EXPECT_LE(p.mean, 10.0);
    if (d.series_id == "a") {
      // a's neighbours all jumped above the cap at the last step.
      EXPECT_EQ(p.mean, 10.0);
      // The reported correction is what remains after clamping, so base mean plus correction still
      // equals the published mean: a base of 9.7 would report 0.3, however large the kriged
      // residual was.
      EXPECT_EQ(*d.spatial_correction, 10.0 - *d.base_mean);
      clamped = true;
    }
  }
  EXPECT_TRUE(clamped);
  for (const auto& i : got.intervals) {
    EXPECT_LE(i.upper, 10.0);
    EXPECT_GE(i.lower, 0.0);
  }
}

TEST(SpatialPiecewiseSteps, ShrinkageIsAnIntegerPower) {
  // The exponent is the step minus one: rho 0.5 at step 3 gives 0.5 * 0.5 = 0.25. Step 1 gives 1
  // for every rho, zero and negative zero included, so the first step is corrected in full.
  const std::vector<std::tuple<double, std::uint64_t, double>> cases = {
      {0.0, 1, 1.0}, {0.0, 2, 0.0}, {0.5, 1, 1.0}, {0.5, 3, 0.25}, {1.0, 50, 1.0}, {0.9, 4, 0.9 * 0.9 * 0.9}, {-0.0, 1, 1.0}};
  for (const auto& [rho, h, expected] : cases) EXPECT_DOUBLE_EQ(shrinkage_factor(rho, h), expected) << rho << " " << h;
}

TEST(SpatialPiecewiseSteps, ANaNMeanIsNeverTurnedIntoABound) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Comparisons with NaN are false, so a clamp has to let it through; returning 0 or 10 would
  // disguise a failed forecast as a valid one.
  EXPECT_TRUE(std::isnan(clamp_logistic(nan, 0.0, 10.0)));
  EXPECT_EQ(clamp_logistic(12.0, 0.0, 10.0), 10.0);
  EXPECT_EQ(clamp_logistic(-1.0, 0.0, 10.0), 0.0);
  // A NaN bound sets no limit, and the value stays as it is.
  EXPECT_EQ(clamp_logistic(4.0, nan, 10.0), 4.0);
}

TEST(SpatialPiecewiseSteps, IntervalsFromHandValues) {
  PiecewiseLinearSeasonalConfig linear;
  // With the mean of 2 given below, the interval 1 to 5 is lopsided: 1 below and 3 above, so
  // swapped sides would show.
  const ForecastIntervalPrediction b{"s", day(3), 3, "piecewise_linear_seasonal", 0.8, 1.0, 5.0};
  const std::string key = spatial_prediction_key("s", day(3), 3);
  const std::map<std::string, double> means = {{key, 2.0}};
  // rho 0.5 at step 3: a quarter of the kriged value and of the spread.
  const std::map<std::string, SeriesKrigingResult> results = {{"s", {4.0, 16.0}}};
  auto out = build_spatial_piecewise_intervals(std::span(&b, 1), means, results, 0.5, linear).value();
  // The variance 16 gives a spread of 4, and a quarter of it times the quantile is about 1.28. The
  // centre moves to 2 + 0.25 * 4 = 3, so the bounds are 3 - sqrt(1 + 1.64), about 1.37, and 3 +
  // sqrt(9 + 1.64), about 6.26.
  const double g = 0.25 * 4.0 * 1.2815515655446004;
  // The system's normal quantile is an approximation good to about 1e-9.
  EXPECT_NEAR(out[0].lower, 3.0 - std::sqrt(1.0 + g * g), 1e-8);
  EXPECT_NEAR(out[0].upper, 3.0 + std::sqrt(9.0 + g * g), 1e-8);
  EXPECT_EQ(out[0].model, "spatial_piecewise_kriging");
  // Without a result the base interval comes back unchanged.
  auto plain = build_spatial_piecewise_intervals(std::span(&b, 1), means, {}, 0.5, linear).value();
  EXPECT_EQ(plain[0].lower, 1.0);
  EXPECT_EQ(plain[0].upper, 5.0);

  EXPECT_EQ(build_spatial_piecewise_intervals(std::span(&b, 1), {}, results, 0.5, linear).error().message(),
            "invalid input: missing base prediction for spatial interval " + key);
  // The mean 0.5 lies below the lower bound 1, giving a half-width of -0.5. Squaring would hide
  // the sign, so the input is refused instead.
  const std::map<std::string, double> outside = {{key, 0.5}};
  EXPECT_EQ(build_spatial_piecewise_intervals(std::span(&b, 1), outside, results, 0.5, linear).error().message(),
            "invalid input: base interval for " + key + " does not contain its prediction mean");

  PiecewiseLinearSeasonalConfig logistic;
  logistic.growth = PiecewiseLinearGrowth::kLogistic;
  logistic.cap = 4.0;
  logistic.floor = 1.5;
  // Unclamped, the bounds would again be about 1.37 and 6.26. Both lie outside 1.5 to 4, so each
  // end lands exactly on its limit.
  auto clamped = build_spatial_piecewise_intervals(std::span(&b, 1), means, results, 0.5, logistic).value();
  EXPECT_EQ(clamped[0].upper, 4.0);
  EXPECT_EQ(clamped[0].lower, 1.5);
}

TEST(SpatialPiecewiseSteps, HeldPathsKeepTheSignOfZero) {
  // Series a has no regressors but keeps an empty entry, so the result covers the same series as
  // the input.
  auto paths = expand_spatial_regressor_paths({{"b", {{"y", 1.5}, {"x", -0.0}}}, {"a", {}}}, 3);
  ASSERT_EQ(paths.size(), 2u);
  ASSERT_EQ(paths.at("b").at("x").size(), 3u);
  // Negative zero equals zero in a comparison, so only the sign bit reveals whether the value was
  // copied unchanged.
  for (double v : paths.at("b").at("x")) EXPECT_TRUE(std::signbit(v) && v == 0.0);
  EXPECT_EQ(paths.at("b").at("y"), (std::vector<double>{1.5, 1.5, 1.5}));
  EXPECT_TRUE(paths.at("a").empty());
}

TEST(SpatialPiecewiseSteps, ResidualObservationsNameTheMissingPiece) {
  // Series q has a level but no coordinate, while b in the next check has a coordinate but no
  // level, so each lookup fails alone and names its own series.
  const std::vector<std::string> ids = {"a", "q"};
  EXPECT_EQ(spatial_piecewise_residual_observations(ids, kCoords, {{"a", 1.0}, {"q", 2.0}}).error().message(),
            "invalid input: missing spatial piecewise kriging coordinate for series q");
  const std::vector<std::string> known = {"a", "b"};
  EXPECT_EQ(spatial_piecewise_residual_observations(known, kCoords, {{"a", 1.0}}).error().message(),
            "invalid input: missing residual kriging level for series b");
  // Observations follow the order of the ids, so index 1 is b, with x = 1.0 taken from kCoords and
  // its level keeping its sign.
  auto obs = spatial_piecewise_residual_observations(known, kCoords, {{"a", 1.0}, {"b", -2.0}}).value();
  EXPECT_EQ(obs[1].x, 1.0);
  EXPECT_EQ(obs[1].value, -2.0);
}

}  // namespace
}  // namespace venlora::forecasting::local
