// The automatic Kalman forecasters: candidates scored in parallel (and inside
// each candidate the series in parallel), kept in grid order, the winner
// refitted on the whole frame.
#include <cmath>
#include <compare>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "forecasting/local/algorithms/kalman_validation.hpp"
#include "forecasting/local/configuration/input_checks.hpp"
#include "forecasting/local/fitted/series_map.hpp"
#include "forecasting/local/fitted/validation.hpp"
#include "forecasting/local/forecasters/auto_kalman.hpp"
#include "forecasting/local/forecasters/auto_local_level_kalman.hpp"
#include "support/cancel.hpp"
#include "support/parallel.hpp"

namespace venlora::forecasting::local {

namespace {

CoreResult<void> check_grid(const std::vector<double>& grid, std::string_view name) {
  if (grid.empty()) return invalid_input(fmt::format("auto_kalman {} must not be empty", name));
  // Zero, negative, infinite and NaN values are refused. Order and repeats are not looked at, so
  // an unsorted grid is accepted as it is.
  for (double x : grid)
    if (!(std::isfinite(x) && x > 0.0))
      return invalid_input(fmt::format("auto_kalman {} values must be positive finite numbers", name));
  return {};
}

CoreResult<void> check_window(std::optional<std::uint64_t> window, std::string_view model_name) {
  // An absent window passes; it is handed on as absent when the holdout of each series is chosen.
  if (window && *window == 0)
    return invalid_input(fmt::format("{} validation_window must be positive when provided", model_name));
  return {};
}

// Each series' targets and holdout length, read once for every candidate.
std::vector<KalmanValidationSeries> validation_series(const ForecastFrame& frame, std::uint64_t min_rows,
                                                      std::optional<std::uint64_t> window, std::string_view model) {
  SeriesViews views = series_views(frame);
  // The entries point into views, so views has to outlive the loop below.
  auto entries = map_entries(views);
  std::vector<KalmanValidationSeries> out(entries.size());
  // The output is sized beforehand and each index writes only its own element, so the series keep
  // their map order without locking.
  parallel::parallel_for(0, entries.size(), [&](std::size_t i) {
    const auto& [id, rows] = *entries[i];
    out[i].series_id = id;
    out[i].targets = target_values(rows);
    // The row count passed is that of this series, not the shortest history of the frame as in the
    // ARIMA search.
    out[i].window = choose_validation_window(id, rows.size(), min_rows, window, model);
  });
  return out;
}

// Lexicographic "a is smaller than b" over the keys; the keys are finite.
bool keys_less(std::initializer_list<std::pair<double, double>> keys) {
  for (const auto& [a, b] : keys) {
    // Each pair is (challenger, incumbent). The first pair that differs decides: {1.0, 1.0}, {2.0,
    // 3.0} gives true through the second pair, and later pairs are not read.
    const std::partial_ordering o = a <=> b;
    // A NaN on either side makes the comparison unordered, which would leave the choice of a
    // winner undefined.
    VL_ASSERT(o != std::partial_ordering::unordered, "theta grid scores are finite");
    if (o != std::partial_ordering::equivalent) return o == std::partial_ordering::less;
  }
  // Full equality is not "less", and that is what lets the earlier candidate keep its place on a
  // tie.
  return false;
}

// An absent window is written as null, not left out of the metadata.
json::Value window_value(const std::optional<std::uint64_t>& w) { return w ? json::Value(*w) : json::Value(nullptr); }

}  // namespace

// ------------------------------------------------------------------ auto kalman

CoreResult<AutoKalmanForecaster> build_auto_kalman_config(std::vector<double> level_grid,
                                                          std::vector<double> trend_grid,
                                                          std::vector<double> observation_grid,
                                                          std::optional<std::uint64_t> validation_window) {
  VL_CHECK(check_grid(level_grid, "level_process_variance_grid"));
  VL_CHECK(check_grid(trend_grid, "trend_process_variance_grid"));
  VL_CHECK(check_grid(observation_grid, "observation_variance_grid"));
  VL_CHECK(check_window(validation_window, AutoKalmanForecaster::kModelName));
  // With the empty grids already refused, this bounds the product of the three sizes. The fit
  // multiplies the same sizes without a test of its own, so a grid changed after this point
  // escapes the check.
  VL_CHECK(check_candidate_count<AutoKalmanValidationScore>(
      {level_grid.size(), trend_grid.size(), observation_grid.size()}, AutoKalmanForecaster::kModelName));
  AutoKalmanForecaster f;
  f.validation_window = validation_window;
  // The grids are moved only after the last check has read their sizes.
  f.level_process_variance_grid = std::move(level_grid);
  f.trend_process_variance_grid = std::move(trend_grid);
  f.observation_variance_grid = std::move(observation_grid);
  return f;
}

AutoKalmanForecaster default_auto_kalman_config() {
  // Four values in each grid give 4 x 4 x 4 = 64 candidates, and no window is fixed.
  auto f = build_auto_kalman_config(kDefaultLevelVarianceGrid, kDefaultTrendVarianceGrid,
                                    kDefaultObservationVarianceGrid, std::nullopt);
  VL_ASSERT(f.has_value(), "the default kalman grids are valid");
  // Moving out of the result hands the grids over without copying them.
  return std::move(*f);
}

const AutoKalmanValidationScore& select_best_kalman_candidate(std::span<const AutoKalmanValidationScore> scores) {
  // Both scores[0] and subspan(1) need at least one element, so the caller has to rule out an
  // empty list.
  VL_ASSERT(!scores.empty(), "a kalman search has candidates");
  const AutoKalmanValidationScore* best = &scores[0];
  for (const auto& s : scores.subspan(1)) {
    // The likelihood decides first and the error only breaks its ties: a score with nll 1.2 and
    // mse 5 beats one with nll 1.3 and mse 2. The variances come last, so smaller ones win when
    // both scores are equal.
    if (keys_less({{s.negative_log_likelihood, best->negative_log_likelihood},
                   {s.mse, best->mse},
                   {s.level_process_variance, best->level_process_variance},
                   {s.trend_process_variance, best->trend_process_variance},
                   {s.observation_variance, best->observation_variance}}))
      best = &s;
  }
  // The reference points into the caller's storage and is valid only as long as that is.
  return *best;
}

CoreResult<void> AutoKalmanForecaster::fit(const ForecastFrame& frame) {
  VL_CHECK(check_complete_regular_frame(frame, kModelName));
  // Built once, then read by every candidate in parallel.
  const auto series = validation_series(frame, kMinTrainingRows, validation_window, kModelName);
  const auto& lg = level_process_variance_grid;
  const auto& tg = trend_process_variance_grid;
  const auto& og = observation_variance_grid;
  const std::size_t nt = tg.size();
  const std::size_t no = og.size();
  // Candidate c is (level c / (nt no), trend (c / no) % nt, observation c % no):
  // level outer, observation inner, so candidate order is grid order.
  auto variances_of = [&](std::size_t c) { return KalmanVariances{lg[c / (nt * no)], tg[(c / no) % nt], og[c % no]}; };
  // With an empty grid the count is 0 and the body does not run, so the divisions by nt and no
  // cannot meet a zero; the test after the search then reports the empty grid.
  auto scores = VL_TRY(parallel::try_map<AutoKalmanValidationScore>(
      lg.size() * nt * no, [&](std::size_t c) -> CoreResult<AutoKalmanValidationScore> {
        // Cancellation is polled once per candidate, before its scoring starts.
        if (cancel::requested()) return invalid_input(cancel::kCancelledMessage);
        // With the default grids nt = no = 4, so c = 27 picks level 27 / 16 = 1, trend (27 / 4) %
        // 4 = 2 and observation 27 % 4 = 3, that is 0.01, 0.005 and 2.0.
        const KalmanVariances v = variances_of(c);
        const KalmanCandidateScore s = VL_TRY(score_auto_kalman_candidate(v, series));
        return AutoKalmanValidationScore{v.level_process_variance, v.trend_process_variance, v.observation_variance,
                                         s.mse, s.nll};
      }));
  if (scores.empty()) return invalid_input("auto_kalman candidate grid must not be empty");
  const auto& best = select_best_kalman_candidate(scores);
  // The winner's variances are copied out here, so nothing depends on best once scores has been
  // moved into the member.
  const KalmanVariances chosen{best.level_process_variance, best.trend_process_variance, best.observation_variance};
  KalmanForecaster model = VL_TRY(KalmanForecaster::create(chosen));
  // The final model is fitted on the whole frame, holdout rows included. It is still a local: if
  // this fails, the members keep the result of an earlier fit.
  VL_CHECK(model.fit(frame));
  selected_params = chosen;
  validation_scores = std::move(scores);
  selected_model = std::move(model);
  return {};
}

CoreResult<ForecastResult> AutoKalmanForecaster::predict(std::uint64_t horizon) const {
  if (!selected_model) return invalid_input("forecaster must be fitted before predict");
  // The inner model is a plain Kalman forecaster; passing the name labels its forecasts with the
  // automatic model instead.
  return selected_model->predict_as(horizon, kModelName);
}

json::Value AutoKalmanForecaster::metadata_json() const {
  json::Value v = json::Value::object();
  v.set("model", kModelName);
  // Until a fit succeeds the parameters are null and the score array is empty, while the keys stay
  // the same.
  if (selected_params) {
    json::Value p = json::Value::object();
    p.set("level_process_variance", selected_params->level_process_variance);
    p.set("observation_variance", selected_params->observation_variance);
    p.set("trend_process_variance", selected_params->trend_process_variance);
    v.set("selected_params", std::move(p));
  } else {
    v.set("selected_params", nullptr);
  }
  json::Value scores = json::Value::array();
  // Scores appear in grid order, not ranked, so the first entry is not necessarily the winner.
  for (const auto& s : validation_scores) {
    json::Value o = json::Value::object();
    o.set("level_process_variance", s.level_process_variance);
    o.set("mse", s.mse);
    o.set("negative_log_likelihood", s.negative_log_likelihood);
    o.set("observation_variance", s.observation_variance);
    o.set("trend_process_variance", s.trend_process_variance);
    scores.push(std::move(o));
  }
  v.set("validation_scores", std::move(scores));
  // This is the configured window; the lengths chosen for the individual series are not reported.
  v.set("validation_window", window_value(validation_window));
  return v;
}

// ------------------------------------------------------------------ auto local level

CoreResult<AutoLocalLevelKalmanForecaster> build_auto_local_level_kalman_config(
    std::vector<double> level_grid, std::vector<double> observation_grid,
    std::optional<std::uint64_t> validation_window) {
  // The same sequence as for the three-grid search without the trend grid: values first, then the
  // window, then the candidate count, and the moves at the end.
  VL_CHECK(check_grid(level_grid, "level_process_variance_grid"));
  VL_CHECK(check_grid(observation_grid, "observation_variance_grid"));
  VL_CHECK(check_window(validation_window, AutoLocalLevelKalmanForecaster::kModelName));
  VL_CHECK(check_candidate_count<AutoLocalLevelKalmanValidationScore>(
      {level_grid.size(), observation_grid.size()}, AutoLocalLevelKalmanForecaster::kModelName));
  AutoLocalLevelKalmanForecaster f;
  f.validation_window = validation_window;
  f.level_process_variance_grid = std::move(level_grid);
  f.observation_variance_grid = std::move(observation_grid);
  return f;
}

AutoLocalLevelKalmanForecaster default_auto_local_level_kalman_config() {
  // Reuses the level and observation defaults of the three-grid search, which gives 4 x 4 = 16
  // candidates.
  auto f = build_auto_local_level_kalman_config(kDefaultLevelVarianceGrid, kDefaultObservationVarianceGrid,
                                                std::nullopt);
  VL_ASSERT(f.has_value(), "the default local level kalman grids are valid");
  return std::move(*f);
}

const AutoLocalLevelKalmanValidationScore& select_best_local_level_kalman_candidate(
    std::span<const AutoLocalLevelKalmanValidationScore> scores) {
  VL_ASSERT(!scores.empty(), "a kalman search has candidates");
  const AutoLocalLevelKalmanValidationScore* best = &scores[0];
  for (const auto& s : scores.subspan(1)) {
    // The keys match the three-grid selection except for the trend variance. A strict comparison
    // replaces the incumbent, so repeated grid values resolve to the earlier candidate.
    if (keys_less({{s.negative_log_likelihood, best->negative_log_likelihood},
                   {s.mse, best->mse},
                   {s.level_process_variance, best->level_process_variance},
                   {s.observation_variance, best->observation_variance}}))
      best = &s;
  }
  return *best;
}

CoreResult<void> AutoLocalLevelKalmanForecaster::fit(const ForecastFrame& frame) {
  VL_CHECK(check_complete_regular_frame(frame, kModelName));
  const auto series = validation_series(frame, kMinTrainingRows, validation_window, kModelName);
  const auto& lg = level_process_variance_grid;
  const auto& og = observation_variance_grid;
  const std::size_t no = og.size();
  auto scores = VL_TRY(parallel::try_map<AutoLocalLevelKalmanValidationScore>(
      lg.size() * no, [&](std::size_t c) -> CoreResult<AutoLocalLevelKalmanValidationScore> {
        if (cancel::requested()) return invalid_input(cancel::kCancelledMessage);
        // The level is the outer index and the observation the inner one. With the default grids c
        // = 7 gives level 7 / 4 = 1 and observation 7 % 4 = 3, that is 0.01 and 2.0.
        const double q = lg[c / no];
        const double r = og[c % no];
        const KalmanCandidateScore s = VL_TRY(score_auto_local_level_kalman_candidate(q, r, series));
        return AutoLocalLevelKalmanValidationScore{q, r, s.mse, s.nll};
      }));
  if (scores.empty()) return invalid_input("auto_local_level_kalman candidate grid must not be empty");
  const auto& best = select_best_local_level_kalman_candidate(scores);
  // Copied by value for the same reason as in the three-grid fit: best refers into scores, which
  // is moved away below.
  const LocalLevelVariances chosen{best.level_process_variance, best.observation_variance};
  LocalLevelKalmanForecaster model =
      VL_TRY(LocalLevelKalmanForecaster::create(chosen.level_process_variance, chosen.observation_variance));
  VL_CHECK(model.fit(frame));
  // Nothing is stored until the refit has succeeded, so parameters, scores and model always come
  // from the same search.
  selected_params = chosen;
  validation_scores = std::move(scores);
  selected_model = std::move(model);
  return {};
}

CoreResult<ForecastResult> AutoLocalLevelKalmanForecaster::predict(std::uint64_t horizon) const {
  // The model is set only by a successful fit, which makes it the test for being fitted.
  if (!selected_model) return invalid_input("forecaster must be fitted before predict");
  return selected_model->predict_as(horizon, kModelName);
}

json::Value AutoLocalLevelKalmanForecaster::metadata_json() const {
  json::Value v = json::Value::object();
  v.set("model", kModelName);
  // The layout follows the three-grid metadata without the trend entries, with null parameters
  // before a fit.
  if (selected_params) {
    json::Value p = json::Value::object();
    p.set("level_process_variance", selected_params->level_process_variance);
    p.set("observation_variance", selected_params->observation_variance);
    v.set("selected_params", std::move(p));
  } else {
    v.set("selected_params", nullptr);
  }
  json::Value scores = json::Value::array();
  for (const auto& s : validation_scores) {
    json::Value o = json::Value::object();
    o.set("level_process_variance", s.level_process_variance);
    o.set("mse", s.mse);
    o.set("negative_log_likelihood", s.negative_log_likelihood);
    o.set("observation_variance", s.observation_variance);
    scores.push(std::move(o));
  }
  v.set("validation_scores", std::move(scores));
  v.set("validation_window", window_value(validation_window));
  return v;
}

}  // namespace venlora::forecasting::local
