// The candidates of the automatic forecaster: the roster, the candidate
// configurations, what each name builds, the direct wrapper, eligibility,
// the validation scores and whole fits.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "forecasting/auto/candidates.hpp"
#include "forecasting/auto/direct_expert.hpp"
#include "forecasting/auto/selection.hpp"
#include "forecasting/expert/target_transforms.hpp"
#include "forecasting/lag_plus/lag_plus.hpp"
#include "forecasting/local/bank/classical_bank.hpp"
#include "forecasting/metrics.hpp"
#include "forecast_fixtures.hpp"
#include "support/json/write.hpp"
#include "support/parallel.hpp"

namespace venlora::testing {
namespace {

using V = std::vector<std::size_t>;

// Ten small trees keep the many fits in these tests short, and the longest lag of 7 leaves
// training rows even in short series.
fc::AutoForecastConfig small_config() {
  fc::AutoForecastConfig c;
  c.lag.lags = {1, 2, 7};
  c.booster.n_estimators = 10;
  c.booster.tree.min_samples_leaf = 3;
  return c;
}

TEST(AutoCandidates, RosterAndNames) {
  fc::AutoForecastConfig c;
  // The limit keeps the head of the roster, so the order of the roster decides which candidates
  // survive a small limit.
  c.max_candidate_count = 3;
  const auto three = fc::auto_candidate_roster(c);
  EXPECT_EQ(std::vector<std::string_view>(three.begin(), three.end()),
            (std::vector<std::string_view>{"venlora_lag", "recency_weighted_lag", "scaled_lag"}));
  // A limit above the roster size is no error and gives the full 13, the same roster as with no
  // limit.
  c.max_candidate_count = 40;
  EXPECT_EQ(fc::auto_candidate_roster(c).size(), 13u);
  c.max_candidate_count.reset();
  EXPECT_EQ(fc::auto_candidate_roster(c).back(), "intermittent_demand");

  // The first string is the candidate name and the second the model name the built expert reports.
  // Five candidates share venlora_lag because they are settings of one forecaster. The table has
  // fourteen names, one more than the full roster, so a name can be built without being on the
  // roster.
  const std::pair<std::string_view, std::string_view> names[] = {
      {"venlora_lag", "venlora_lag"},          {"recency_weighted_lag", "venlora_lag"},
      {"delta_lag", "venlora_lag"},            {"seasonal_delta_lag", "venlora_lag"},
      {"ewm_lag", "venlora_lag"},              {"scaled_lag", "scaled_lag"},
      {"scaled_delta_lag", "scaled_delta_lag"}, {"scaled_seasonal_delta_lag", "scaled_seasonal_delta_lag"},
      {"log1p_scaled_lag", "log1p_scaled_lag"}, {"venlora_direct", "venlora_direct"},
      {"venlora_rectified_recursive", "venlora_rectified_recursive"},
      {"lag_plus", "lag_plus"},                {"intermittent_demand", "intermittent_demand"},
      {"classical_expert_bank", "classical_expert_bank"},
  };
  for (auto [name, model] : names) {
    auto e = fc::build_forecast_expert(name, small_config(), 3);
    ASSERT_TRUE(e.has_value()) << name << ": " << e.error().message();
    EXPECT_EQ(e->model_name(), model);
  }
  // Names are matched exactly: a capital letter or an empty name is refused, and so is a model
  // name that is not a candidate.
  for (std::string_view bad : {"naive", "Venlora_lag", ""}) {
    auto e = fc::build_forecast_expert(bad, small_config(), 3);
    ASSERT_FALSE(e.has_value());
    EXPECT_EQ(message_of(e.error()), "unknown auto forecast candidate '" + std::string(bad) + "'");
  }
}

TEST(AutoCandidates, WhatTheNamesBuild) {
  fc::AutoForecastConfig c = small_config();
  // Season length 1 with no validation window gives a weighting parameter of 2. With season 7 and
  // window 12 the parameter is 12.
  c.season_length = 1;
  auto recency = fc::build_forecast_expert("recency_weighted_lag", c, 1).value();
  EXPECT_EQ(recency.get_if<fc::VenloraLagForecaster>()->weighting, fc::RecencyWeighting::exponential(2));
  c.season_length = 7;
  c.validation_window = 12;
  recency = fc::build_forecast_expert("recency_weighted_lag", c, 1).value();
  EXPECT_EQ(recency.get_if<fc::VenloraLagForecaster>()->weighting, fc::RecencyWeighting::exponential(12));

  // The percentages are given in descending order on purpose: the built forecaster holds them
  // sorted.
  c.lag.ewm_alpha_percents = {90, 50};
  auto ewm = fc::build_forecast_expert("ewm_lag", c, 1).value();
  EXPECT_EQ(ewm.get_if<fc::VenloraLagForecaster>()->lag.config.ewm_alpha_percents, (std::vector<std::uint8_t>{50, 90}));
  // An empty list does not switch the feature off for this candidate; it falls back to the single
  // value 90.
  c.lag.ewm_alpha_percents = {};
  ewm = fc::build_forecast_expert("ewm_lag", c, 1).value();
  EXPECT_EQ(ewm.get_if<fc::VenloraLagForecaster>()->lag.config.ewm_alpha_percents, (std::vector<std::uint8_t>{90}));
  EXPECT_EQ(fc::build_forecast_expert("seasonal_delta_lag", c, 1)->get_if<fc::VenloraLagForecaster>()->target_mode,
            fc::LagTargetMode::seasonal_delta(7));

  auto lag_plus = fc::build_forecast_expert("lag_plus", c, 1).value();
  // The window and the bucket period come from validation_window and season_length of the
  // automatic configuration, so the caller does not set them a second time.
  const auto& lp = lag_plus.get_if<fc::LagPlus>()->config();
  EXPECT_EQ(lp.validation_window, 12u);
  EXPECT_EQ(lp.seasonal_bucket_period, 7u);
  EXPECT_EQ(lp.shrinkage_strength, 4.0);

  // The third argument becomes the fit horizon of the direct expert, and zero is refused during
  // the build, before there is a frame to fit.
  auto direct = fc::build_forecast_expert("venlora_direct", c, 28).value();
  EXPECT_EQ(direct.get_if<fc::DirectForecastExpert>()->fit_horizon(), 28u);
  EXPECT_EQ(message_of(fc::build_forecast_expert("venlora_direct", c, 0).error()),
            "auto direct fit horizon must be positive");

  // The bank's roster: the automatic statistics roster with theta alpha 0.3.
  auto bank = fc::build_forecast_expert("classical_expert_bank", c, 1).value();
  const auto* b = bank.get_if<fc::local::ClassicalExpertBank>();
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->experts.size(), 20u);
  // Entries are read by position, and std::get throws if another kind of expert sits there. A
  // reordered bank therefore fails here even if its size is unchanged.
  EXPECT_EQ(std::get<fc::local::experts::Theta>(b->experts[3]).alpha, 0.3);
  EXPECT_EQ(std::get<fc::local::experts::Theta>(b->experts[4]).alpha, 0.5);
  EXPECT_EQ(b->validation_window, 12u);
  // The size of the bank depends on the season: 20 experts for season length 7, but 13 for season
  // length 1. With the validation window also reset, the bank's window becomes 1.
  c.season_length = 1;
  c.validation_window.reset();
  bank = fc::build_forecast_expert("classical_expert_bank", c, 1).value();
  EXPECT_EQ(bank.get_if<fc::local::ClassicalExpertBank>()->experts.size(), 13u);
  EXPECT_EQ(bank.get_if<fc::local::ClassicalExpertBank>()->validation_window, 1u);
  ASSERT_TRUE(bank.fit(daily_frame(seasonal_panel(2, 30))).has_value());
  const auto banked = bank.predict(3).value();
  // Two series with three steps each give six predictions, labelled with the name of the bank and
  // not that of an expert inside it.
  ASSERT_EQ(banked.predictions.size(), 6u);
  EXPECT_EQ(banked.predictions[0].model, "classical_expert_bank");

  // A backend the lag model cannot resolve fails in the build.
  c.backend = "nosuch";
  // The backend is resolved while the expert is built, so a caller can see the failure without
  // fitting anything.
  EXPECT_FALSE(fc::build_forecast_expert("venlora_lag", c, 1).has_value());
}

TEST(AutoCandidates, CandidateConfigurations) {
  fc::AutoForecastConfig c;
  c.lag.lags.resize(40);
  // Lags 1..40 are as long as the shorter series below, so the candidates that need room for their
  // horizons have something to cut.
  for (std::size_t i = 0; i < 40; ++i) c.lag.lags[i] = i + 1;
  c.validation_window = 5;
  c.validation_origin_count = 2;
  c.max_direct_horizon = 28;
  const auto rows = daily_rows({{"a", std::vector<double>(40, 1.0)}, {"b", std::vector<double>(55, 1.0)}});
  // Reads the last lag as the largest, which holds because the lags are filled in ascending order.
  // An empty list counts as 0.
  auto max_lag = [](const fc::AutoForecastConfig& x) { return x.lag.lags.empty() ? 0 : x.lag.lags.back(); };
  // The direct candidate keeps lags up to 12 and the rectified one up to 11, while lag_plus gets
  // the configured lag settings back unchanged.
  EXPECT_EQ(max_lag(fc::candidate_config_for("venlora_direct", c, rows)), 12u);
  EXPECT_EQ(max_lag(fc::candidate_config_for("venlora_rectified_recursive", c, rows)), 11u);
  EXPECT_EQ(fc::candidate_config_for("lag_plus", c, rows).lag, c.lag);
  // No rows left after the holdouts: a lookback of 0.
  const auto short_rows = daily_rows({{"a", std::vector<double>(10, 1.0)}});
  // Ten rows are fewer than the direct horizon of 28. The result is an empty lag list, not an
  // error and not a wrapped unsigned number.
  EXPECT_TRUE(fc::candidate_config_for("venlora_direct", c, short_rows).lag.lags.empty());
  EXPECT_TRUE(fc::candidate_config_for("venlora_rectified_recursive", c, short_rows).lag.lags.empty());
  EXPECT_EQ(fc::shortest_series_length(rows), 40u);
  EXPECT_EQ(fc::longest_series_length(rows), 55u);
  // With no rows the two helpers differ: the shortest length is 0, but the longest is 1.
  EXPECT_EQ(fc::shortest_series_length({}), 0u);
  EXPECT_EQ(fc::longest_series_length({}), 1u);
}

TEST(AutoCandidates, DirectWrapper) {
  const auto panel = seasonal_panel(2, 40);
  auto expert = fc::build_forecast_expert("venlora_rectified_recursive", small_config(), 4).value();
  fc::ForecastFrameMetadata loose;
  // The frame has to permit missing and irregular data for both refusals below to come from the
  // expert.
  loose.allow_missing_targets = true;
  loose.allow_irregular = true;
  auto nan = panel;
  // One NaN at the end of the last series is enough to refuse the whole frame. The frame is also
  // marked as irregular, so this message shows that the check for missing targets comes first.
  nan.rbegin()->second.back() = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(message_of(expert.fit(daily_frame(nan, loose)).error()),
            "venlora_rectified_recursive requires observed finite targets; drop missing target rows or use a model "
            "that supports allow_missing_targets");
  // The same panel fits a few lines later without these flags, so its days are regular. The
  // refusal follows from the frame allowing irregular data, not from a gap in it.
  EXPECT_EQ(message_of(expert.fit(daily_frame(panel, loose)).error()),
            "venlora_rectified_recursive requires a regular ForecastFrame; use a regularized frame or a model that "
            "supports irregular history");
  ASSERT_TRUE(expert.fit(daily_frame(panel)).has_value());
  EXPECT_EQ(expert.predict(4)->predictions.size(), 8u);
  // The expert is tied to the horizon it was fitted for: four steps work, and a fifth is refused
  // instead of being extrapolated.
  EXPECT_EQ(message_of(expert.predict(5).error()),
            "rectified recursive forecaster was fitted for 4 horizons but 5 were requested");
  const json::Value m = expert.metadata_json();
  EXPECT_EQ(m.find("mode")->as_string(), "venlora_rectified_recursive");
  EXPECT_EQ(m.find("fit_horizon")->as_u64(), 4u);
  // The wrapped model's own metadata sits under "inner", and it carries the candidate name as
  // well.
  EXPECT_EQ(m.find("inner")->find("model")->as_string(), "venlora_rectified_recursive");
}

TEST(AutoCandidates, EligibilityOnTheFrame) {
  fc::AutoForecastConfig plan;
  plan.validation_origin_count = 2;
  plan.max_direct_horizon = 28;
  auto frame_of = [](std::vector<double> y) { return daily_frame({{"a", std::move(y)}}); };
  std::vector<double> negative(40, 5.0);
  // A single negative value among 40 is enough to rule out the candidates that need nonnegative
  // targets.
  negative[3] = -1.0;
  std::vector<double> quarter_zero(40, 5.0);
  // Zeros at positions 0, 4, ..., 36 make 10 of 40, exactly a quarter.
  for (std::size_t i = 0; i < 10; ++i) quarter_zero[i * 4] = 0.0;
  std::vector<double> thirty(30, 5.0);
  struct Case {
    std::string name;
    std::vector<double> y;
    bool eligible;
  };
  // Rows are meant to be read in pairs. The quarter of zeros makes intermittent_demand eligible
  // and venlora_direct not, although venlora_direct accepts the shorter series without zeros. That
  // shorter series of 30 in turn turns away venlora_rectified_recursive. A plain venlora_lag
  // accepts even negative targets.
  const Case cases[] = {
      {"log1p_scaled_lag", negative, false},         {"intermittent_demand", negative, false},
      {"log1p_scaled_lag", quarter_zero, true},      {"intermittent_demand", quarter_zero, true},
      {"venlora_direct", quarter_zero, false},       {"venlora_rectified_recursive", quarter_zero, false},
      {"intermittent_demand", thirty, false},        {"venlora_direct", thirty, true},
      {"venlora_rectified_recursive", thirty, false}, {"venlora_lag", negative, true},
      {"recency_weighted_lag", std::vector<double>(13, 1.0), false},
  };
  for (const auto& c : cases) EXPECT_EQ(fc::candidate_suits_frame(c.name, frame_of(c.y), plan), c.eligible) << c.name;
  // A level shift in one of two long series is a quarter or more.
  std::vector<double> shifted(14, 1.0);
  // The series sits at 1 for seven days and at 3 for the next seven, so its recent level differs
  // clearly from its older one.
  for (std::size_t i = 7; i < 14; ++i) shifted[i] = 3.0;
  const auto shift = daily_frame({{"a", shifted}, {"b", std::vector<double>(14, 1.0)}});
  EXPECT_TRUE(fc::candidate_suits_frame("recency_weighted_lag", shift, plan));
  const auto flat = daily_frame({{"a", std::vector<double>(14, 1.0)}});
  // Same length as the shifted series but no shift, which shows that 14 rows alone do not make the
  // candidate eligible.
  EXPECT_FALSE(fc::candidate_suits_frame("recency_weighted_lag", flat, plan));
}

TEST(AutoCandidates, EligibilityPerOriginAndLagLimits) {
  // Builds one origin by hand: training on days 0..train-1 and a holdout that continues on the
  // next day, so the two parts do not overlap.
  auto origin = [](std::size_t train, std::size_t hold) {
    fc::RollingValidationOrigin o{daily_frame({{"a", std::vector<double>(train, 1.0)}}), {}};
    for (std::size_t i = 0; i < hold; ++i) o.holdout.push_back(fc::ForecastRow{"a", day(int(train + i)), 1.0, {}});
    return o;
  };
  EXPECT_FALSE(fc::candidate_suits_origin("lag_plus", origin(3, 3), 7));
  EXPECT_FALSE(fc::candidate_suits_origin("venlora_direct", origin(3, 3), 7));
  // The boundary for a holdout of 3: five training rows are enough and four are not.
  EXPECT_TRUE(fc::candidate_suits_origin("venlora_rectified_recursive", origin(5, 3), 7));
  EXPECT_FALSE(fc::candidate_suits_origin("venlora_rectified_recursive", origin(4, 3), 7));
  // The seasonal candidates need more rows than the season of 7: seven are refused and eight
  // accepted. A row has to exist one full season earlier before a difference can be taken.
  EXPECT_FALSE(fc::candidate_suits_origin("seasonal_delta_lag", origin(7, 1), 7));
  EXPECT_TRUE(fc::candidate_suits_origin("scaled_seasonal_delta_lag", origin(8, 1), 7));
  EXPECT_TRUE(fc::candidate_suits_origin("venlora_lag", origin(2, 3), 7));

  struct Case {
    std::string name;
    std::uint64_t m, h, limit;
  };
  // m is the number of rows and h the horizon. In these rows venlora_lag allows m - 1,
  // venlora_direct m - h and lag_plus m - h - 1, so 20 rows with horizon 4 give 19, 16 and 15. Too
  // few rows give 0, as with venlora_direct for m = 3 and h = 4, where an unsigned subtraction
  // would wrap.
  const Case cases[] = {{"lag_plus", 20, 4, 15}, {"lag_plus", 4, 4, 0},         {"venlora_direct", 20, 4, 16},
                        {"venlora_direct", 3, 4, 0}, {"venlora_rectified_recursive", 20, 2, 15},
                        {"venlora_rectified_recursive", 20, 6, 13}, {"venlora_rectified_recursive", 4, 1, 2},
                        {"venlora_lag", 20, 4, 19}, {"venlora_lag", 0, 1, 0}};
  for (const auto& c : cases) EXPECT_EQ(fc::candidate_lag_limit(c.name, c.m, c.h), c.limit) << c.name << " " << c.m;

  fc::ForecastMetricSet metrics;
  metrics.rmse = 3.0;
  metrics.normalized_rmse = 0.2;
  metrics.wape = 0.3;
  // The combined objective is the mean of the normalised RMSE and the WAPE, (0.2 + 0.3) / 2 =
  // 0.25. The raw RMSE of 3.0 does not enter it, since it depends on the units of the target.
  EXPECT_DOUBLE_EQ(fc::objective_value(metrics, {fc::ForecastObjective::Kind::kRmseWape}), 0.25);
  EXPECT_EQ(fc::objective_value(metrics, {fc::ForecastObjective::Kind::kRmse}), 3.0);
  EXPECT_EQ(fc::objective_value(metrics, {fc::ForecastObjective::Kind::kWape}), 0.3);
}

TEST(AutoCandidates, ValidationScoresPerScope) {
  fc::AutoForecastConfig config = small_config();
  // The window of 2 fixes the number of per-step scores and is also the horizon passed to build
  // and predict further down.
  config.validation_window = 2;
  for (std::size_t series : {1u, 2u}) {
    const fc::ForecastFrame frame = daily_frame(seasonal_panel(series, 30));
    const auto prep = fc::prepare_auto_forecast(config, frame).value();
    const fc::CandidateValidationContext ctx{frame, prep.plan, prep.origins, prep.nonnegative_output};
    // The first value() unwraps success or error, the second a score list that can be absent, so
    // this candidate must both succeed and yield scores.
    const auto scores = fc::validate_auto_candidate(ctx, "venlora_lag").value().value();
    // Overall, two steps, and per series only for a panel.
    ASSERT_EQ(scores.size(), series == 1 ? 3u : 5u);
    // The position carries meaning: the overall score comes first with neither a series nor a
    // step, then one score per step, then one per series.
    EXPECT_FALSE(scores[0].series_id || scores[0].horizon);
    EXPECT_EQ(scores[1].horizon, 1u);
    EXPECT_EQ(scores[2].horizon, 2u);
    if (series == 2) {
      // The series score comes right after the two step scores, at index 1 + 2 = 3.
      EXPECT_EQ(scores[3].series_id, "s100");
    }
    for (const auto& s : scores) {
      EXPECT_EQ(s.expert, "venlora_lag");
      EXPECT_EQ(s.metric, "rmse_wape");
    }

    // The overall score: the mean over the origins of each origin's forecast
    // scored by hand.
    double total = 0.0;
    // Each origin is scored separately and the scores are then averaged. Pooling the errors of all
    // origins first would in general give another number, because each origin has its own divisor.
    for (const auto& origin : prep.origins) {
      auto expert = fc::build_forecast_expert("venlora_lag", prep.plan, 2).value();
      ASSERT_TRUE(expert.fit(origin.training).has_value());
      const auto forecast = expert.predict(2).value();
      double se = 0.0, ae = 0.0, ay = 0.0;
      for (const auto& p : forecast.predictions) {
        // Predictions and holdout rows are matched by series and timestamp, so their orders need
        // not agree. A prediction without a match would be scored against 0.
        double y = 0.0;
        for (const auto& r : origin.holdout)
          if (r.series_id == p.series_id && r.timestamp == p.timestamp) y = r.target;
        // Negative means are raised to zero before the error is taken, the counterpart of the
        // nonnegative_output flag in the validation context.
        const double mean = p.mean > 0.0 ? p.mean : 0.0;
        se += (mean - y) * (mean - y);
        ae += std::fabs(mean - y);
        ay += std::fabs(y);
      }
      const double n = static_cast<double>(forecast.predictions.size());
      // RMSE over the mean absolute target, averaged with absolute error over absolute target. For
      // targets 10 and 10 with errors 0 and 2 the parts are sqrt(4 / 2) / 10 = 0.141 and 2 / 20 =
      // 0.1, so the score is about 0.121. Targets that sum to zero would make it a division by
      // zero.
      total += (std::sqrt(se / n) / (ay / n) + ae / ay) / 2.0;
    }
    // Compared with a tolerance, since the same sums taken in another order can differ in the last
    // bits.
    EXPECT_NEAR(scores[0].value, total / static_cast<double>(prep.origins.size()), 1e-9);
  }
}

TEST(AutoCandidates, ValidationFailureNamesTheCandidate) {
  fc::AutoForecastConfig config = small_config();
  config.backend = "nosuch";
  const fc::ForecastFrame frame = daily_frame(seasonal_panel(2, 30));
  // Preparation succeeds although the backend is unknown, so the error shows up later, when a
  // candidate is validated.
  const auto prep = fc::prepare_auto_forecast(config, frame).value();
  const fc::CandidateValidationContext ctx{frame, prep.plan, prep.origins, prep.nonnegative_output};
  auto failed = fc::validate_auto_candidate(ctx, "scaled_lag");
  ASSERT_FALSE(failed.has_value());
  // rfind with position 0 tests for a prefix. The text after it comes from the backend lookup and
  // is left open.
  EXPECT_EQ(message_of(failed.error()).rfind("auto forecast candidate scaled_lag failed validation: invalid input: ", 0), 0u)
      << message_of(failed.error());
  fc::AutoForecastModel model = fc::AutoForecastModel::create(config).value();
  auto fit = model.fit(frame);
  ASSERT_FALSE(fit.has_value());
  EXPECT_EQ(message_of(fit.error()).rfind("auto forecast candidate ", 0), 0u);
  // The first fit failed, so the model must not hold a partly filled state.
  EXPECT_FALSE(model.fitted.has_value());
}

TEST(AutoForecastFit, FailingCandidatesReportTheFirstOnOneAndEightThreads) {
  // An unknown backend fails every candidate's validation, each naming
  // itself: the fit reports the first of the roster. Two unknown names among
  // the members fail their build: the first of them is reported.
  fc::AutoForecastConfig config = small_config();
  config.backend = "nosuch";
  const fc::ForecastFrame frame = daily_frame(seasonal_panel(2, 30));
  const auto prep = fc::prepare_auto_forecast(config, frame).value();
  const auto roster = fc::auto_candidate_roster(prep.plan);
  // With several failing candidates there is a real choice of which error to report; a roster of
  // one would pass trivially.
  ASSERT_GT(roster.size(), 2u);
  const std::string first = "auto forecast candidate " + std::string(roster[0]) + " failed validation: ";
  const fc::AutoForecastConfig good = small_config();
  // The first name is valid, so the reported failure is not simply the one at position 0. With two
  // unknown names, the earlier has to win even if the later one fails sooner on another thread.
  const std::vector<std::string> names{"classical_expert_bank", "nope_a", "intermittent_demand", "nope_b"};
  for (std::size_t threads : {1u, 8u}) {
    parallel::Pool pool(threads);
    // Thread timing varies between runs, so an error chosen by arrival order might pass once; ten
    // repeats make that less likely.
    for (int repeat = 0; repeat < 10; ++repeat) {
      // Runs the whole fit inside the pool, so the thread count under test applies to the work
      // done there.
      auto fit = pool.run([&] { return fc::AutoForecastModel::create(config).value().fit(frame); });
      ASSERT_FALSE(fit.has_value());
      ASSERT_EQ(message_of(fit.error()).rfind(first, 0), 0u) << message_of(fit.error()) << " on " << threads;
      auto members = pool.run([&] { return fc::fit_auto_members(names, good, frame); });
      ASSERT_FALSE(members.has_value());
      ASSERT_EQ(message_of(members.error()), "unknown auto forecast candidate 'nope_a'") << threads << " threads";
    }
  }
}

TEST(AutoForecastFit, SingleCandidateIsTheOnlyMember) {
  fc::AutoForecastConfig config = small_config();
  config.max_candidate_count = 1;
  fc::AutoForecastModel model = fc::AutoForecastModel::create(config).value();
  const fc::ForecastFrame frame = daily_frame(seasonal_panel(3, 40));
  ASSERT_TRUE(model.fit(frame).has_value());
  const auto& fit = *model.fitted;
  ASSERT_EQ(fit.members.size(), 1u);
  EXPECT_EQ(fit.members[0].name, "venlora_lag");
  // A lone candidate has nothing to share its weight with and gets exactly 1.0, which lets the
  // forecasts below be compared for equality.
  EXPECT_EQ(fit.weights, (fc::gating::WeightMap{{"venlora_lag", 1.0}}));
  // The configuration sets no window, so 8 is chosen by the fit. There is one set of weights per
  // step of that window and one per series.
  EXPECT_EQ(fit.horizon_weights.size(), 8u);
  EXPECT_EQ(fit.series_weights.size(), 3u);
  EXPECT_EQ(fit.validation_window, 8u);
  // The single member's forecast, relabelled.
  const auto mine = model.predict(5).value();
  const auto member = fit.members[0].expert.predict(5).value();
  // Weighting with 1.0 must leave the member's numbers untouched, so only the label may differ.
  EXPECT_EQ(means_of(mine), means_of(member));
  EXPECT_EQ(mine.predictions[0].model, "venlora_auto_forecast");

  // A failed refit leaves the fitted state as it was.
  const std::string before = json::write_compact(model.metadata_json());
  // Four rows per series are too few for a fit. The earlier fitted state must survive, so new
  // results may replace it only once the whole fit has succeeded.
  ASSERT_FALSE(model.fit(daily_frame(seasonal_panel(2, 4))).has_value());
  EXPECT_EQ(json::write_compact(model.metadata_json()), before);
  // The unfitted clone keeps the configuration only.
  const auto clone = model.clone_unfitted();
  EXPECT_FALSE(clone.fitted.has_value());
  EXPECT_EQ(clone.config.max_candidate_count, 1u);
}

TEST(AutoForecastFit, SameResultOnOneAndEightThreads) {
  fc::AutoForecastConfig config = small_config();
  const fc::ForecastFrame frame = daily_frame(seasonal_panel(3, 45));
  // Fits and predicts inside the pool and returns two things to compare: the metadata as text and
  // the forecast means.
  auto run = [&](std::size_t threads) {
    return parallel::cached_pool(threads).run([&] {
      fc::AutoForecastModel model = fc::AutoForecastModel::create(config).value();
      // The lambda returns a value, so EXPECT is used here: a fatal ASSERT needs a function that
      // returns void.
      EXPECT_TRUE(model.fit(frame).has_value());
      return std::make_pair(json::write_compact(model.metadata_json()), means_of(model.predict(6).value()));
    });
  };
  const auto one = run(1);
  const auto eight = run(8);
  // Both comparisons are exact, without a tolerance. A sum whose order depended on the thread
  // count could change the last bits and fail here.
  EXPECT_EQ(one.first, eight.first);
  EXPECT_EQ(one.second, eight.second);
  // Guards against an empty success: the compared metadata has to mention lag_plus, so the fit
  // covered more than the plain lag model.
  EXPECT_NE(one.first.find("\"lag_plus\""), std::string::npos);
}

}  // namespace
}  // namespace venlora::testing
