// The local forecasters through their common interface.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "forecasting/local/fitted/validation.hpp"
#include "forecasting/local/forecasters/local_forecaster.hpp"
#include "local_test_util.hpp"
#include "numbers.hpp"
#include "support/json/write.hpp"
#include "support/parallel.hpp"

namespace venlora::forecasting::local {
namespace {

using local_test::error_of;
using local_test::expect_close;
using local_test::frame_of;
using local_test::means_of;
using local_test::single;

using venlora::testing::kNaN;

// The metadata as compact JSON text, so configuration, selected parameters and scores can be
// compared in one string comparison.
std::string metadata_text(const LocalForecaster& f) { return json::write_compact(metadata_json(f)); }

// Fits and predicts on its own copy of the forecaster, so the caller's stays unfitted. The second
// fit in the failure message runs only if the first check fails. EXPECT is used because ASSERT
// cannot return from a function with a result; a failed prediction therefore yields an empty
// vector.
std::vector<double> forecast(LocalForecaster f, const ForecastFrame& frame, std::uint64_t horizon) {
  EXPECT_TRUE(fit(f, frame).has_value()) << error_of(fit(f, frame));
  auto r = predict(f, horizon);
  EXPECT_TRUE(r.has_value()) << error_of(r);
  return r ? means_of(*r) : std::vector<double>{};
}

TEST(NaiveFamily, WorkedForecasts) {
  // Seasons are counted back from the last row. With season 3, the history 1..7 repeats 5, 6, 7,
  // and the horizon of 5 wraps to 5, 6 again. The seasonal average with season 3 and 2 windows
  // uses the last 6 rows, 2..7, and drops the 1: (2+5)/2 = 3.5, (3+6)/2 = 4.5, (4+7)/2 = 5.5, then
  // 3.5 again.
  struct Case {
    LocalForecaster f;
    std::vector<double> y;
    std::uint64_t horizon;
    std::vector<double> want;
  } cases[] = {
      {NaiveForecaster{}, {1, 2, 3}, 2, {3, 3}},
      {SeasonalNaiveForecaster::create(3).value(), {1, 2, 3, 4, 5}, 5, {3, 4, 5, 3, 4}},
      {SeasonalNaiveForecaster::create(3).value(), {1, 2, 3, 4, 5, 6, 7}, 5, {5, 6, 7, 5, 6}},
      {SeasonalNaiveForecaster::create(1).value(), {4, 9, 2}, 2, {2, 2}},
      {WindowAverageForecaster::create(3).value(), {1, 2, 3, 4}, 3, {3, 3, 3}},
      {WindowAverageForecaster::create(2).value(), {1, 2, 3, 10}, 2, {6.5, 6.5}},
      {SeasonalWindowAverageForecaster::create(2, 2).value(), {1, 2, 3, 4, 5, 6}, 4, {4, 5, 4, 5}},
      {SeasonalWindowAverageForecaster::create(3, 2).value(), {1, 2, 3, 4, 5, 6, 7}, 4, {3.5, 4.5, 5.5, 3.5}},
  };
  // The tolerance is zero because these small whole and half values are exact in binary floating
  // point.
  for (auto& c : cases) expect_close(forecast(c.f, single(c.y), c.horizon), c.want, 0.0);
}

TEST(NaiveFamily, MissingTargetsAndAnchors) {
  ForecastFrameMetadata missing;
  missing.allow_missing_targets = true;
  // The history drops the missing last row; the steps continue after it.
  NaiveForecaster naive;
  ASSERT_TRUE(naive.fit(frame_of({{"a", {1, 2, kNaN}}}, missing)).has_value());
  auto r = naive.predict(2).value();
  expect_close(means_of(r), {2, 2}, 0.0);
  // The row with the missing target still anchors the calendar. The series covers days 0 to 2, so
  // the first step is day 3; counting from the last observed value would give day 2.
  EXPECT_EQ(r.predictions[0].timestamp, local_test::day(3));
  EXPECT_EQ(r.predictions[1].timestamp, local_test::day(4));
  // A gap inside the history is refitted as an irregular frame.
  ASSERT_TRUE(naive.fit(frame_of({{"a", {1, kNaN, 3}}}, missing)).has_value());
  expect_close(means_of(naive.predict(1).value()), {3}, 0.0);
  // One series without an observed target fails the whole fit, even though series a is usable, and
  // the message names the series at fault.
  EXPECT_EQ(error_of(naive.fit(frame_of({{"a", {1, 2}}, {"b", {kNaN}}}, missing))),
            "invalid input: naive requires at least one observed target row for series \"b\"");

  ForecastFrameMetadata irregular;
  irregular.allow_irregular = true;
  // The seasonal models use season 1, so that a short history cannot be the reason for the
  // refusal.
  struct Case {
    LocalForecaster f;
    const char* name;
  } refusing[] = {
      {SeasonalNaiveForecaster::create(1).value(), "seasonal_naive"},
      {SeasonalWindowAverageForecaster::create(1, 1).value(), "seasonal_window_average"},
      {ThetaForecaster::create(2.0, 0.2, std::nullopt).value(), "theta"},
      {OptimizedThetaForecaster::create({2.0}, {0.5}, std::nullopt).value(), "optimized_theta"},
      {ETSForecaster::create(0.5, 0.1, std::nullopt, std::nullopt).value(), "ets"},
      {AutoEtsForecaster::with_default_grids(std::nullopt).value(), "auto_ets"},
      {ArimaForecaster::create(1, 0, 0).value(), "arima"},
      {AutoARIMAForecaster::create(1, 0, 0).value(), "auto_arima"},
  };
  // With both flags set and a missing last target, the expected message is the one about targets,
  // which pins that check ahead of the one for regular frames.
  ForecastFrameMetadata both = missing;
  both.allow_irregular = true;
  for (auto& c : refusing) {
    std::string name = c.name;
    EXPECT_EQ(error_of(fit(c.f, frame_of({{"a", {1, 2, 3, kNaN}}}, both))),
              "invalid input: " + name +
                  " requires observed finite targets; drop missing target rows or use a model that supports "
                  "allow_missing_targets");
    // The flag alone decides: these timestamps are regular.
    EXPECT_EQ(error_of(fit(c.f, frame_of({{"a", {1, 2, 3, 4}}}, irregular))),
              "invalid input: " + name +
                  " requires a regular ForecastFrame; use a regularized frame or a model that supports irregular history");
  }
}

TEST(NaiveFamily, ShortHistoriesAndConstruction) {
  SeasonalNaiveForecaster seasonal = SeasonalNaiveForecaster::create(4).value();
  EXPECT_EQ(error_of(seasonal.fit(single({1, 2, 3}))),
            "invalid input: series s has 3 rows; seasonal_naive requires at least 4 rows for one complete requested season");
  // Season 2 times 3 windows needs 6 rows, so five rows fall one short.
  auto swa = SeasonalWindowAverageForecaster::create(2, 3).value();
  EXPECT_EQ(error_of(swa.fit(single({1, 2, 3, 4, 5}))),
            "invalid input: series s has 5 rows; seasonal_window_average requires at least 6 rows for the requested "
            "number of complete seasonal windows");
  // Each parameter is valid alone, so construction succeeds; their product, 2^80, is only needed
  // when the fit works out the required rows, and the overflow is reported there.
  auto overflow = SeasonalWindowAverageForecaster::create(std::uint64_t{1} << 40, std::uint64_t{1} << 40).value();
  EXPECT_NE(error_of(overflow.fit(single({1, 2}))).find("overflowed"), std::string::npos);
  auto wa = WindowAverageForecaster::create(3).value();
  // Series a has exactly the 3 rows needed and passes; b is the one reported, so the minimum holds
  // for each series separately.
  EXPECT_EQ(error_of(wa.fit(frame_of({{"a", {1, 2, 3}}, {"b", {1, 2}}}))),
            "invalid input: series b has 2 rows; window_average requires at least 3 rows for the requested averaging window");
  EXPECT_EQ(error_of(SeasonalNaiveForecaster::create(0)), "invalid input: season_length must be positive");
  EXPECT_EQ(error_of(WindowAverageForecaster::create(0)), "invalid input: window_size must be positive");
  EXPECT_EQ(error_of(SeasonalWindowAverageForecaster::create(0, 0)), "invalid input: season_length must be positive");
  EXPECT_EQ(error_of(SeasonalWindowAverageForecaster::create(2, 0)), "invalid input: seasonal window_count must be positive");
}

TEST(NaiveFamily, StoredStatesThatBreakTheFitInvariantsAreRefused) {
  ForecastFrame frame = frame_of({{"a", {1, 2, 3}}, {"b", {4, 5}}});
  FittedLocalState state = FittedLocalState::from_frame(frame, frame.rows());
  // Building the forecaster straight from a state bypasses both create and fit, so predict has to
  // check the season length itself.
  SeasonalNaiveForecaster zero{0, state};
  EXPECT_EQ(error_of(zero.predict(2)),
            "invalid input: series a cannot be forecast by seasonal_naive: season_length must be positive");
  // Series a has exactly 3 rows and passes, so the message is about b, which has 2.
  SeasonalNaiveForecaster longer{3, state};
  EXPECT_EQ(error_of(longer.predict(2)),
            "invalid input: series b has 2 rows; seasonal_naive requires at least 3 rows for one complete requested season");
  FittedLocalState empty = state;
  // Indexing the map inserts series c with an empty history, a state that a fit on this frame
  // would not produce.
  empty.history_by_series["c"];
  NaiveForecaster naive{empty};
  EXPECT_EQ(error_of(naive.predict(1)), "invalid input: empty series history");
}

TEST(Interface, CheckOrderOfPredict) {
  const char* kHorizon = "invalid input: forecast horizon must be positive";
  const char* kFitted = "invalid input: forecaster must be fitted before predict";
  // Horizon 0 on an unfitted forecaster breaks two rules at once, and the table records which one
  // is reported. The three searching models look for a fit first; the other seven look at the
  // horizon first. With horizon 1 only the missing fit is left, so all ten agree.
  struct Case {
    LocalForecaster f;
    const char* zero_horizon;
  } cases[] = {
      {NaiveForecaster{}, kHorizon},
      {SeasonalNaiveForecaster::create(2).value(), kHorizon},
      {WindowAverageForecaster::create(2).value(), kHorizon},
      {SeasonalWindowAverageForecaster::create(2, 1).value(), kHorizon},
      {ThetaForecaster::create(2.0, 0.2, std::nullopt).value(), kHorizon},
      {ETSForecaster::create(0.5, 0.1, std::nullopt, std::nullopt).value(), kHorizon},
      {ArimaForecaster::create(1, 0, 0).value(), kHorizon},
      {OptimizedThetaForecaster::create({2.0}, {0.5}, std::nullopt).value(), kFitted},
      {AutoEtsForecaster::with_default_grids(std::nullopt).value(), kFitted},
      {AutoARIMAForecaster::create(3, 1, 2).value(), kFitted},
  };
  for (auto& c : cases) {
    EXPECT_EQ(error_of(predict(c.f, 0)), c.zero_horizon) << model_name(c.f);
    EXPECT_EQ(error_of(predict(c.f, 1)), kFitted) << model_name(c.f);
  }
}

TEST(Interface, RefitsReplaceOnlyOnSuccessAndPredictionsRepeat) {
  // The panel gives six series, long enough for two windows of season 12, so every model below can
  // be fitted on it.
  ForecastFrame good = local_test::seasonal_panel(6, 7);
  ForecastFrameMetadata missing;
  missing.allow_missing_targets = true;
  // Every model refuses a series without observed targets.
  ForecastFrame bad = frame_of({{"x", {kNaN, kNaN}}}, missing);
  LocalForecaster all[] = {
      NaiveForecaster{},
      SeasonalNaiveForecaster::create(12).value(),
      WindowAverageForecaster::create(3).value(),
      SeasonalWindowAverageForecaster::create(12, 2).value(),
      ThetaForecaster::create(2.0, 0.2, ThetaSeasonality{12, SeasonalityMode::additive}).value(),
      OptimizedThetaForecaster::create(kDefaultThetaGrid, kDefaultThetaAlphaGrid, std::nullopt).value(),
      ETSForecaster::create(0.5, 0.1, 0.1, 12).value(),
      AutoEtsForecaster::with_default_grids(std::nullopt).value(),
      ArimaForecaster::create(1, 1, 0).value(),
      AutoARIMAForecaster::create(2, 1, 1).value(),
  };
  for (auto& f : all) {
    // The order matters: a good fit, a reference forecast and its metadata, then a failing fit.
    // Comparing forecasts alone would miss a search that had already overwritten its scores or
    // selected parameters before failing, so the metadata text is compared as well.
    ASSERT_TRUE(fit(f, good).has_value()) << model_name(f) << ": " << error_of(fit(f, good));
    auto first = predict(f, 5).value();
    std::string meta = metadata_text(f);
    EXPECT_EQ(predict(f, 5).value(), first) << model_name(f);
    EXPECT_FALSE(fit(f, bad).has_value()) << model_name(f);
    EXPECT_EQ(predict(f, 5).value(), first) << model_name(f);
    EXPECT_EQ(metadata_text(f), meta) << model_name(f);
    for (const auto& p : first.predictions) EXPECT_EQ(p.model, model_name(f));
    EXPECT_EQ(first.predictions.size(), 6u * 5u);
  }
}

TEST(Interface, PredictionsAreOrderedAndStepped) {
  // The rows arrive with b before a, and b has one row more than the others. All three series end
  // on 31 January, so the first step must cross into February.
  ForecastFrame frame = ForecastFrame::create(
                            {ForecastRow::make("b", *datetime::DateTime::from_parts(2024, 1, 30), 1.0),
                             ForecastRow::make("b", *datetime::DateTime::from_parts(2024, 1, 31), 2.0),
                             ForecastRow::make("a", *datetime::DateTime::from_parts(2024, 1, 31), 3.0),
                             ForecastRow::make("c", *datetime::DateTime::from_parts(2024, 1, 31), 4.0)},
                            ForecastFrequency::daily(), {})
                            .value();
  NaiveForecaster naive;
  ASSERT_TRUE(naive.fit(frame).has_value());
  auto r = naive.predict(2).value();
  ASSERT_EQ(r.predictions.size(), 6u);
  const char* ids[] = {"a", "a", "b", "b", "c", "c"};
  // The output is grouped by series id in ascending order and then by horizon, so i % 2 is the
  // step minus one: even entries fall on 1 February, odd ones on 2 February.
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(r.predictions[i].series_id, ids[i]);
    EXPECT_EQ(r.predictions[i].horizon, i % 2 + 1);
    EXPECT_EQ(r.predictions[i].timestamp, *datetime::DateTime::from_parts(2024, 2, 1 + static_cast<unsigned>(i % 2)));
  }
}

TEST(Interface, HorizonsThatCannotBeHeldAreErrors) {
  NaiveForecaster naive;
  ASSERT_TRUE(naive.fit(single({1, 2})).has_value());
  EXPECT_EQ(error_of(naive.predict(std::uint64_t{1} << 31)), "invalid input: forecast timestamp overflow");
  // The largest 64-bit horizon must give the same error as 2^31, so the date arithmetic may not
  // wrap back into a valid date.
  EXPECT_EQ(error_of(naive.predict(std::numeric_limits<std::uint64_t>::max())), "invalid input: forecast timestamp overflow");
  // Ten million daily steps stay in the calendar; for 100,000 series they do
  // not fit in memory.
  std::vector<ForecastRow> rows;
  for (int s = 0; s < 100000; ++s) rows.push_back(ForecastRow::make("s" + std::to_string(s), local_test::day(0), 1.0));
  ASSERT_TRUE(naive.fit(ForecastFrame::create(std::move(rows), ForecastFrequency::daily(), {}).value()).has_value());
  // Ten million steps for 100,000 series are 10^12 rows. The request has to come back as an
  // ordinary error that names both factors, not as an allocation exception.
  EXPECT_EQ(error_of(naive.predict(10'000'000)),
            "invalid input: forecast horizon 10000000 for 100000 series needs more prediction rows than can be held in "
            "memory");
}

TEST(Interface, Metadata) {
  // No forecaster here is fitted, so the searching models report null selections and empty score
  // lists. A null validation_window means no search has run, which differs from the window 0 of an
  // in-sample search. Keys are in alphabetical order, and the text is compared exactly.
  struct Case {
    LocalForecaster f;
    const char* want;
  } cases[] = {
      {NaiveForecaster{}, R"({"model":"naive"})"},
      {SeasonalNaiveForecaster::create(7).value(), R"({"model":"seasonal_naive","season_length":7})"},
      {WindowAverageForecaster::create(3).value(), R"({"model":"window_average","window_size":3})"},
      {SeasonalWindowAverageForecaster::create(7, 2).value(),
       R"({"model":"seasonal_window_average","season_length":7,"window_count":2})"},
      {ThetaForecaster::create(2.0, 0.2, std::nullopt).value(),
       R"({"alpha":0.2,"model":"theta","season_length":null,"seasonality":null,"theta":2.0})"},
      {ThetaForecaster::create(1.5, 0.3, ThetaSeasonality{12, SeasonalityMode::multiplicative}).value(),
       R"({"alpha":0.3,"model":"theta","season_length":12,"seasonality":"multiplicative","theta":1.5})"},
      {OptimizedThetaForecaster::create({2.0}, {0.5}, std::nullopt).value(),
       R"({"model":"optimized_theta","season_length":null,"seasonality":null,"selected_alpha":null,"selected_theta":null,"validation_scores":[],"validation_window":null})"},
      {ETSForecaster::create(0.5, 0.1, std::nullopt, std::nullopt).value(),
       R"({"alpha":0.5,"beta":0.1,"damping_phi":1.0,"gamma":null,"model":"ets","season_length":null})"},
      {AutoEtsForecaster::with_default_grids(7).value(),
       R"({"model":"auto_ets","season_length":7,"selected_params":null,"validation_scores":[],"validation_window":null})"},
      {ArimaForecaster::create(2, 1, 0).value(), R"({"d":1,"model":"arima","p":2,"q":0})"},
      {AutoARIMAForecaster::create(3, 1, 2).value(),
       R"({"max_d":1,"max_p":3,"max_q":2,"model":"auto_arima","selected_order":null,"validation_scores":[]})"},
  };
  for (const auto& c : cases) EXPECT_EQ(metadata_text(c.f), c.want);
}

TEST(Constructors, ChecksInOrder) {
  EXPECT_EQ(error_of(OptimizedThetaForecaster::create({}, {}, std::nullopt)), "invalid input: theta_grid must not be empty");
  EXPECT_EQ(error_of(OptimizedThetaForecaster::create({2.0}, {}, std::nullopt)), "invalid input: alpha_grid must not be empty");
  // The second theta and the only alpha are both invalid; the theta is reported, so the whole
  // theta grid is checked before the alpha grid. The next case has valid thetas and reaches the
  // second alpha.
  EXPECT_EQ(error_of(OptimizedThetaForecaster::create({1.0, -1.0}, {2.0}, std::nullopt)),
            "invalid input: theta must be a positive finite value with a finite reciprocal");
  EXPECT_EQ(error_of(OptimizedThetaForecaster::create({1.0}, {0.5, 2.0}, std::nullopt)),
            "invalid input: alpha must be finite and in (0, 1]");
  // Lowering one limit at a time shows the order p, d, q. The bounds are inclusive: 8, 2, 8 is
  // accepted below.
  EXPECT_EQ(error_of(AutoARIMAForecaster::create(9, 3, 9)), "invalid input: max_p must be <= 8 for auto_arima");
  EXPECT_EQ(error_of(AutoARIMAForecaster::create(8, 3, 9)), "invalid input: max_d must be <= 2 for auto_arima");
  EXPECT_EQ(error_of(AutoARIMAForecaster::create(8, 2, 9)), "invalid input: max_q must be <= 8 for auto_arima");
  EXPECT_TRUE(AutoARIMAForecaster::create(8, 2, 8).has_value());
  EXPECT_EQ(error_of(AutoEtsForecaster::with_default_grids(1)), "invalid input: ETS season_length must be greater than 1");
  EXPECT_EQ(error_of(AutoEtsForecaster::from_grids({}, {}, {}, {}, std::nullopt)),
            "invalid input: auto_ets alpha_grid must not be empty");
  EXPECT_EQ(error_of(AutoEtsForecaster::from_grids({0.5}, {0.1}, {std::nullopt}, {}, std::nullopt)),
            "invalid input: auto_ets damping_phi_grid must not be empty");
  // Gamma and season length come as a pair: a smoothing value without a season is refused, and so
  // is a season whose gamma grid holds only an absent value.
  EXPECT_EQ(error_of(AutoEtsForecaster::from_grids({0.5}, {0.1}, {0.1}, {1.0}, std::nullopt)),
            "invalid input: ETS gamma requires season_length");
  EXPECT_EQ(error_of(AutoEtsForecaster::from_grids({0.5}, {0.1}, {std::nullopt}, {1.0}, 12)),
            "invalid input: ETS season_length requires gamma");
  // Without a season the gamma grid has a single entry, so it does not multiply the number of
  // candidates.
  EXPECT_EQ(AutoEtsForecaster::with_default_grids(std::nullopt).value().gamma_grid.size(), 1u);
}

// The bank's seasonal member: 6 x 5 x 6 x 5 = 900 damped-trend candidates.
TEST(AutoEts, SeasonalDefaultGrids) {
  const AutoEtsForecaster f = AutoEtsForecaster::with_default_grids(7).value();
  EXPECT_EQ(f.alpha_grid, (std::vector<double>{0.1, 0.2, 0.3, 0.5, 0.8, 0.95}));
  EXPECT_EQ(f.beta_grid, (std::vector<double>{0.0, 0.05, 0.1, 0.2, 0.4}));
  // The 0.0 is a gamma that is present, meaning seasonal terms that are not updated, and is
  // distinct from the absent value used for models without a season.
  EXPECT_EQ(f.gamma_grid, (std::vector<std::optional<double>>{0.0, 0.05, 0.1, 0.2, 0.3, 0.5}));
  EXPECT_EQ(f.damping_phi_grid, (std::vector<double>{0.8, 0.9, 0.95, 0.98, 1.0}));
  EXPECT_EQ(f.alpha_grid.size() * f.beta_grid.size() * f.gamma_grid.size() * f.damping_phi_grid.size(), 900u);
}

// Grids whose product wraps past 2^64 (to none, or to some 1e15) or passes
// what a score list can hold are refused when built, not in the fit.
TEST(Constructors, GridProductsBeyondAnyScoreListAreRefused) {
  constexpr std::size_t k16 = std::size_t{1} << 16;
  struct Case {
    std::array<std::size_t, 4> sizes;
    const char* message;
  };
  // (2^16)^4 is 2^64 and wraps to 0. (2^16 + 1)^4 wraps to about 2^50. The last product, 2^63,
  // does not wrap but is still more than a vector of scores can hold. A check on the wrapped
  // product alone would let the first one through.
  const Case cases[] = {
      {{k16, k16, k16, k16}, "auto_ets candidate grid is too large: 65536 x 65536 x 65536 x 65536 candidates"},
      {{k16 + 1, k16 + 1, k16 + 1, k16 + 1},
       "auto_ets candidate grid is too large: 65537 x 65537 x 65537 x 65537 candidates"},
      {{k16, k16, k16, k16 / 2}, "auto_ets candidate grid is too large: 65536 x 65536 x 65536 x 32768 candidates"},
  };
  for (const auto& c : cases) {
    // Only the four grids are allocated, some 65,000 values each, so the case is cheap although
    // the product is huge. The values are valid and gamma and season are both absent, which leaves
    // the size as the only reason to refuse.
    auto f = AutoEtsForecaster::from_grids(std::vector<double>(c.sizes[0], 0.5), std::vector<double>(c.sizes[1], 0.1),
                                           std::vector<std::optional<double>>(c.sizes[2]),
                                           std::vector<double>(c.sizes[3], 1.0), std::nullopt);
    EXPECT_EQ(error_of(f), std::string("invalid input: ") + c.message);
  }
  // The optimized theta grids that would wrap hold 2^32 values each, too many
  // to build here; its constructor asks the same count with its own score size.
  constexpr std::size_t k32 = std::size_t{1} << 32;
  constexpr std::string_view theta = OptimizedThetaForecaster::kModelName;
  EXPECT_EQ(error_of(check_candidate_count<ThetaCandidateScore>({k32, k32}, theta)),
            "invalid input: optimized_theta candidate grid is too large: 4294967296 x 4294967296 candidates");
  // The limit is inclusive: exactly max_size candidates pass. Half of it plus one, times two, lies
  // just above the limit for odd and even values alike, and does not wrap.
  const std::size_t most = std::vector<ThetaCandidateScore>().max_size();
  EXPECT_TRUE(check_candidate_count<ThetaCandidateScore>({most, 1}, theta).has_value());
  EXPECT_EQ(error_of(check_candidate_count<ThetaCandidateScore>({most / 2 + 1, 2}, theta)),
            fmt::format("invalid input: optimized_theta candidate grid is too large: {} x 2 candidates", most / 2 + 1));
  // 4096 x 4096 is about 16.8 million candidates and is accepted. The repeated values show that
  // construction does not refuse duplicates; nothing is fitted here.
  EXPECT_TRUE(OptimizedThetaForecaster::create(std::vector<double>(4096, 2.0), std::vector<double>(4096, 0.5), std::nullopt)
                  .has_value());
}

TEST(ThetaForecasters, WorkedExamplesAndGridOrder) {
  auto theta = ThetaForecaster::create(2.0, 0.5, std::nullopt).value();
  ASSERT_TRUE(theta.fit(single({1, 2, 3})).has_value());
  // The level at alpha 0.5 goes 1, 1.5, 2.25, and the fitted line continues with 4, 5, 6. Theta 2
  // weights both halves equally: (4 + 2.25) / 2 = 3.125, and each further step adds half the
  // slope.
  expect_close(means_of(theta.predict(3).value()), {3.125, 3.625, 4.125}, 1e-12);
  auto seasonal = ThetaForecaster::create(2.0, 0.5, theta_additive_seasonality(2).value()).value();
  // After the adjustment the level ends at 18.53125 and the line continues with 20.5 and 21.5.
  // Their averages are 19.515625 and 20.015625; putting back -4.5 and 4.5 gives the two expected
  // values.
  ASSERT_TRUE(seasonal.fit(single({10, 20, 12, 22, 14, 24})).has_value());
  // Indices -4.5, 4.5 from the centred averages: the adjusted series is the line 14.5 ... 19.5.
  expect_close(means_of(seasonal.predict(2).value()), {15.015625, 24.515625}, 1e-12);

  // Two rows score in-sample: every pair has mse (y1 - y0)^2 = 4, so the
  // smallest theta and then the smallest alpha win; scores keep grid order.
  auto opt = OptimizedThetaForecaster::create({3.0, 1.0}, {0.5, 0.1}, std::nullopt).value();
  ASSERT_TRUE(opt.fit(frame_of({{"a", {1, 3}}, {"b", {5, 3}}})).has_value());
  ASSERT_EQ(opt.validation_scores.size(), 4u);
  // Theta is the outer loop and alpha the inner one. The squared errors are 4 for a rising series
  // and a falling one alike, so their mean is 4 too.
  std::vector<ThetaCandidateScore> want = {{3.0, 0.5, 4.0}, {3.0, 0.1, 4.0}, {1.0, 0.5, 4.0}, {1.0, 0.1, 4.0}};
  EXPECT_EQ(opt.validation_scores, want);
  EXPECT_EQ(opt.selected_theta, 1.0);
  EXPECT_EQ(opt.selected_alpha, 0.1);
  EXPECT_EQ(opt.validation_window, 0u);
  // The result is kept in a named variable because looping directly over a member of the temporary
  // could leave the loop with a destroyed object.
  auto predicted = opt.predict(1).value();
  for (const auto& p : predicted.predictions) EXPECT_EQ(p.model, "optimized_theta");
}

TEST(Interface, SingleStepBodiesAgreeWithPredictions) {
  ForecastFrame panel = local_test::seasonal_panel(3, 2);
  auto theta = ThetaForecaster::create(2.0, 0.3, ThetaSeasonality{12, SeasonalityMode::multiplicative}).value();
  auto ets = ETSForecaster::create(0.4, 0.1, 0.2, 12).value();
  ASSERT_TRUE(theta.fit(panel).has_value());
  ASSERT_TRUE(ets.fit(panel).has_value());
  // Fourteen steps go past the season of 12, so the comparison also covers the wrap into a second
  // season.
  auto theta_rows = theta.predict(14).value().predictions;
  auto ets_rows = ets.predict(14).value().predictions;
  // One index runs through all series and steps, which relies on predictions being ordered by
  // series id and then by horizon, the same order as the map of states. It has to restart at 0 for
  // the second model.
  std::size_t i = 0;
  for (const auto& [id, state] : theta.fitted->states_by_series)
    for (std::uint64_t h = 1; h <= 14; ++h, ++i)
      EXPECT_EQ(predict_theta_series_step(id, state, theta, "theta", ForecastFrequency::daily(), h).value(), theta_rows[i]);
  i = 0;
  for (const auto& [id, state] : ets.fitted->states_by_series)
    for (std::uint64_t h = 1; h <= 14; ++h, ++i)
      EXPECT_EQ(predict_ets_series_step(id, state, ForecastFrequency::daily(), h).value(), ets_rows[i]);
}

TEST(EtsForecasters, ComponentsAndAutomaticSearch) {
  auto ets = ETSForecaster::create(0.5, 0.1, 0.2, 2).value();
  // Component lookups return an empty optional both before a fit and, as checked below with "S",
  // for an unknown id; ids are case-sensitive.
  EXPECT_FALSE(ets.series_residuals("s").has_value());
  ASSERT_TRUE(ets.fit(single({1, 3, 1, 3})).has_value());
  // The series alternates around a level of 2 with seasonal terms -1 and 1 and no trend, so the
  // forecast simply goes on with 1, 3, 1.
  expect_close(means_of(ets.predict(3).value()), {1, 3, 1}, 1e-15);
  ASSERT_TRUE(ets.series_seasonals("s").has_value());
  // A span does not own its values, so it is compared before anything could refit the forecaster.
  // It has one seasonal term for each of the four rows, not one for each season position.
  std::span<const double> seasonals = *ets.series_seasonals("s");
  expect_close({seasonals.begin(), seasonals.end()}, {-1, 1, -1, 1}, 1e-15);
  EXPECT_EQ(ets.series_levels("s")->size(), 4u);
  EXPECT_FALSE(ets.series_fitted_values("S").has_value());

  // Season 7: r = 14, so 14 rows score in-sample, 20 rows hold out 4, 40 rows 8.
  for (auto [rows, window] : {std::pair{14, 0}, std::pair{20, 4}, std::pair{40, 8}}) {
    std::vector<double> y;
    // The data has a pattern of seven steps plus a slope of 0.1, so both seasonal and trend
    // parameters matter in the search.
    for (int t = 0; t < rows; ++t) y.push_back(10.0 + (t % 7) + 0.1 * t);
    auto auto_ets = AutoEtsForecaster::with_default_grids(7).value();
    ASSERT_TRUE(auto_ets.fit(single(y)).has_value());
    EXPECT_EQ(auto_ets.validation_window, static_cast<std::uint64_t>(window));
    // The score list keeps every candidate of the default grid for all three row counts, whichever
    // way they were scored.
    EXPECT_EQ(auto_ets.validation_scores.size(), 900u);
    auto predicted = auto_ets.predict(2).value();
    for (const auto& p : predicted.predictions) EXPECT_EQ(p.model, "auto_ets");
  }
}

TEST(ArimaForecasters, AutomaticSelection) {
  // One candidate (0,0,0) forecasts the mean; with d allowed, (0,1,0) wins the
  // holdout and continues the unit steps.
  auto mean_only = AutoARIMAForecaster::create(0, 0, 0).value();
  ASSERT_TRUE(mean_only.fit(single({1, 2, 3, 4})).has_value());
  // With no differencing and no coefficients the forecast is the mean, (1+2+3+4)/4 = 2.5, at every
  // step.
  expect_close(means_of(mean_only.predict(3).value()), {2.5, 2.5, 2.5}, 1e-15);
  auto with_d = AutoARIMAForecaster::create(0, 1, 0).value();
  ASSERT_TRUE(with_d.fit(single({1, 2, 3, 4})).has_value());
  EXPECT_EQ(with_d.selected_order, (ArimaOrder{0, 1, 0}));
  // The mean of the first differences is 1, which is added to the last value 4 once per step.
  expect_close(means_of(with_d.predict(3).value()), {5, 6, 7}, 1e-15);
  auto labelled = with_d.predict(1).value();
  for (const auto& p : labelled.predictions) EXPECT_EQ(p.model, "auto_arima");

  auto grid = AutoARIMAForecaster::create(3, 1, 2).value();
  ASSERT_TRUE(grid.fit(single({1, 3, 2, 5})).has_value());
  // The limits span 4 x 2 x 3 = 24 orders, but only 13 are scored on these four rows. Positions in
  // the list therefore do not map to orders directly; the entries carry p, d and q themselves.
  ASSERT_EQ(grid.validation_scores.size(), 13u);
  for (std::size_t i = 1; i < grid.validation_scores.size(); ++i) {
    const auto& a = grid.validation_scores[i - 1];
    const auto& b = grid.validation_scores[i];
    // The comparison is strict, so it proves the order by d, then p, then q, and also that no
    // order is scored twice.
    EXPECT_LT(std::tie(a.d, a.p, a.q), std::tie(b.d, b.p, b.q));
  }
  EXPECT_EQ(error_of(grid.fit(single({1}))), "invalid input: auto_arima requires at least two rows per series for a real holdout");
}

TEST(ArimaForecasters, PolynomialScreen) {
  // One series of this panel fits ARIMA(1,1,1) with phi near 3.48 (checked
  // against an independent NumPy solve of the same normal equations): the
  // screen refuses it, and the automatic search passes over that order.
  ForecastFrame panel = local_test::seasonal_panel(6, 7);
  auto explosive = ArimaForecaster::create(1, 1, 1).value();
  EXPECT_EQ(error_of(explosive.fit(panel)), "invalid input: fitted ARIMA(1,1,1) has a non-stationary AR polynomial");
  // The refused model must not be left behind as a fitted state that predict would accept.
  EXPECT_FALSE(explosive.fitted.has_value());
  auto search = AutoARIMAForecaster::create(1, 1, 1).value();
  ASSERT_TRUE(search.fit(panel).has_value());
  EXPECT_NE(search.selected_order, (ArimaOrder{1, 1, 1}));
  for (const auto& s : search.validation_scores) {
    // An order may have no score at all; if this one has, it must be marked unstable so that the
    // selection can pass over it.
    if (s.p == 1 && s.d == 1 && s.q == 1) {
      EXPECT_FALSE(s.stable);
    }
  }
  // Below the 1.9 threshold nothing is tested: an AR(1) fit to an
  // alternating, growing series has |phi| above 1 and is still accepted.
  auto mild = ArimaForecaster::create(1, 0, 0).value();
  // Each value is -1.5 times the one before, which puts the AR coefficient between 1 and 1.9 in
  // size, the range the two checks below confirm.
  ASSERT_TRUE(mild.fit(single({1, -1.5, 2.25, -3.375, 5.0625, -7.59375})).has_value());
  double phi = mild.fitted->states_by_series.at("s").ar_coefficients[0];
  EXPECT_GT(std::fabs(phi), 1.0);
  EXPECT_LT(std::fabs(phi), 1.9);
}

TEST(Determinism, SearchesAgreeForOneAndEightThreads) {
  ForecastFrame panel = local_test::seasonal_panel(60, 11);
  // Each run builds its own pool and forecasters, so no fitted state carries over between thread
  // counts. Fits and predictions happen inside pool.run, so that the searches use that pool.
  auto run = [&](std::size_t threads) {
    std::vector<std::pair<ForecastResult, std::string>> out;
    parallel::Pool pool(threads);
    pool.run([&] {
      LocalForecaster all[] = {
          OptimizedThetaForecaster::create(kDefaultThetaGrid, kDefaultThetaAlphaGrid,
                                           ThetaSeasonality{12, SeasonalityMode::additive})
              .value(),
          AutoEtsForecaster::with_default_grids(12).value(),
          AutoARIMAForecaster::create(3, 1, 2).value(),
      };
      for (auto& f : all) {
        EXPECT_TRUE(fit(f, panel).has_value());
        out.emplace_back(predict(f, 12).value(), metadata_text(f));
      }
    });
    return out;
  };
  auto one = run(1);
  auto eight = run(8);
  ASSERT_EQ(one.size(), eight.size());
  for (std::size_t i = 0; i < one.size(); ++i) {
    // The equality is exact. A sum whose order depended on the number of threads could differ in
    // the last bits and fail here.
    EXPECT_EQ(one[i].first, eight[i].first);
    // The metadata holds the scores and the selected parameters, so a different winner among tied
    // candidates shows up even if the forecasts agree.
    EXPECT_EQ(one[i].second, eight[i].second);
  }
}

// Holders of mixed forecasters keep deep copies: fitting a copy leaves the
// original unfitted, and the erased name is the forecaster's own.
TEST(ForecastExpertWrapper, CopiesAreDeepAndOperationsForward) {
  auto expert = as_forecast_expert(SeasonalNaiveForecaster::create(2).value());
  EXPECT_EQ(expert.model_name(), SeasonalNaiveForecaster::kModelName);
  // The copy is taken before the fit, so a state shared between the two would make the original
  // able to predict as well, which the check after the forecast rules out.
  auto copy = expert;
  ASSERT_TRUE(copy.fit(single({1, 2, 3, 4})).has_value());
  expect_close(means_of(copy.predict(3).value()), {3, 4, 3}, 0.0);
  EXPECT_FALSE(expert.predict(1).has_value());
  // A failed fit of the copy keeps its fitted state.
  ASSERT_FALSE(copy.fit(single({1})).has_value());
  expect_close(means_of(copy.predict(2).value()), {3, 4}, 0.0);
  // The wrapper holds the forecaster as a LocalForecasterExpert, so that is the type to ask for.
  // Asking for another type gives a null pointer, not an error.
  ASSERT_NE(copy.get_if<LocalForecasterExpert>(), nullptr);
  EXPECT_EQ(copy.get_if<NaiveForecaster>(), nullptr);
}

}  // namespace
}  // namespace venlora::forecasting::local
