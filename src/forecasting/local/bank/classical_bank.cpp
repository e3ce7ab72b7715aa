/*
 * Picks one forecaster from a list by holding out the last rows of each series, scoring each
 * candidate that has enough history, and refitting the best one on the whole frame. Fitting must
 * come before predicting, because the refitted forecaster and the ranked scores are kept in one
 * optional that prediction and metadata read. A second bank wraps the first with a ready-made
 * candidate list and passes its calls through, putting its own model name on the forecasts.
 */
#include "forecasting/local/bank/classical_bank.hpp"

#include <algorithm>
#include <cmath>
#include <compare>
#include <map>

#include <fmt/format.h>

#include "forecasting/local/configuration/input_checks.hpp"
#include "forecasting/local/fitted/fitted_local_state.hpp"
#include "forecasting/metrics.hpp"
#include "support/cancel.hpp"

namespace venlora::forecasting::local {

namespace {

// JSON has no NaN or infinity, so such a score is written as null.
json::Value number_or_null(double v) { return std::isfinite(v) ? json::Value(v) : json::Value(nullptr); }

// Rebuilds the forecast under the wrapper's name, keeping series, timestamps, horizons and means;
// an error from the rebuild goes to the caller.
CoreResult<ForecastResult> relabelled(const ForecastResult& inner, std::string_view model) {
  std::vector<ForecastPrediction> out;
  out.reserve(inner.predictions.size());
  for (const auto& p : inner.predictions)
    out.push_back(ForecastPrediction{p.series_id, p.timestamp, p.horizon, std::string(model), p.mean});
  return ForecastResult::from_predictions(std::move(out));
}

// The score of one expert, or nothing when it is dropped.
std::optional<ClassicalValidationScore> score_expert(const ClassicalExpertConfig& expert, const ForecastFrame& train,
                                                     const std::vector<const ForecastRow*>& holdout,
                                                     const std::map<std::string, std::uint64_t>& train_rows,
                                                     std::uint64_t horizon, const ClassicalValidationObjective& objective,
                                                     const std::vector<std::vector<double>>& train_targets) {
  // A candidate that cannot be built, fitted or run gives no score instead of an error, so one
  // failure does not end the selection.
  auto forecaster = build_forecaster(expert);
  if (!forecaster || !fit(*forecaster, train)) return std::nullopt;
  auto result = predict(*forecaster, horizon);
  if (!result) return std::nullopt;
  // The keys view the series ids inside result, which must outlive this map. If a series and
  // horizon occur twice, emplace keeps the first prediction.
  std::map<std::pair<std::string_view, std::uint64_t>, double> first;
  for (const auto& p : result->predictions) first.emplace(std::pair<std::string_view, std::uint64_t>(p.series_id, p.horizon), p.mean);
  double squared = 0.0, absolute = 0.0, smape = 0.0;
  std::uint64_t smape_count = 0;
  std::string_view series;
  std::uint64_t h = 0;
  for (const ForecastRow* r : holdout) {
    // Holdout rows are grouped by series in time order: h counts within a series.
    h = r->series_id == series ? h + 1 : 1;
    series = r->series_id;
    if (!train_rows.contains(r->series_id)) return std::nullopt;
    auto it = first.find({r->series_id, h});
    // A holdout row without a prediction drops the expert. Scoring it on the remaining rows would
    // make its loss incomparable with the others.
    if (it == first.end()) return std::nullopt;
    const double p = it->second, a = r->target, d = p - a;
    squared += d * d;
    absolute += std::fabs(d);
    // A row where prediction and actual are both zero would divide zero by zero, so it is left out
    // of the sMAPE mean. For p = 8 and a = 12 the term is 2 * 4 / 20 = 0.4.
    if (std::fabs(p) + std::fabs(a) > 0.0) {
      smape += 2.0 * std::fabs(d) / (std::fabs(p) + std::fabs(a));
      smape_count += 1;
    }
  }
  const double n = static_cast<double>(holdout.size());
  const double mse = squared / n;
  double loss = mse;
  if (objective.smape_mase_seasonality) {
    auto scale = competition_mase_scale(train_targets, *objective.smape_mase_seasonality);
    if (!scale) return std::nullopt;
    const double s = smape_count ? smape / static_cast<double>(smape_count) : 0.0;
    // With sMAPE 0.4, mean absolute error 4 and scale 2, the loss is 0.5 * (0.4 + 2) = 1.2. The
    // floor of 1e-12 avoids a division by zero when the training scale is zero. The plain mse is
    // still stored beside this loss.
    loss = 0.5 * (s + (absolute / n) / std::max(*scale, 1e-12));
  }
  return ClassicalValidationScore{expert, mse, loss, holdout.size()};
}

}  // namespace

json::Value classical_bank_validation_score_json(const ClassicalValidationScore& score) {
  json::Value v = json::Value::object();
  v.set("expert", expert_json(score.expert));
  v.set("mse", number_or_null(score.mse));
  v.set("validation_loss", number_or_null(score.validation_loss));
  v.set("validation_rows", score.validation_rows);
  return v;
}

// Builds each expert once as a trial, so bad parameters surface here with their index and not as a
// silently dropped candidate during fit. The returned bank is unfitted.
CoreResult<ClassicalExpertBank> validate_classical_bank_config(std::vector<ClassicalExpertConfig> experts,
                                                               std::optional<std::uint64_t> validation_window,
                                                               ClassicalValidationObjective objective) {
  if (experts.empty()) return invalid_input("classical expert bank requires at least one expert");
  if (validation_window && *validation_window == 0) return invalid_input("validation_window must be positive when provided");
  if (objective.smape_mase_seasonality && *objective.smape_mase_seasonality == 0)
    return invalid_input("smape_mase_average seasonality must be positive");
  for (std::size_t i = 0; i < experts.size(); ++i) {
    auto built = build_forecaster(experts[i]);
    if (!built)
      return invalid_input(fmt::format("classical expert {} at index {} is invalid: {}", expert_name(experts[i]), i,
                                       built.error().message()));
    // Comparing only with earlier entries makes the reported index that of the later duplicate.
    for (std::size_t j = 0; j < i; ++j)
      if (experts_equal(experts[i], experts[j]))
        return invalid_input(
            fmt::format("classical expert bank contains duplicate expert {} at index {}", expert_name(experts[i]), i));
  }
  return ClassicalExpertBank{std::move(experts), validation_window, objective, std::nullopt};
}

// The fitted state is assigned only after a successful refit, so a call that returns an error
// leaves an earlier fit in place.
CoreResult<void> ClassicalExpertBank::fit(const ForecastFrame& frame) {
  VL_CHECK(check_complete_regular_frame(frame, kModelName));
  const SeriesViews views = series_views(frame);
  if (views.empty()) return invalid_input("classical expert bank requires at least one series");
  std::size_t min_history = views.begin()->second.size();
  for (const auto& [id, rows] : views) min_history = std::min(min_history, rows.size());
  std::uint64_t w = 0;
  if (validation_window) {
    w = *validation_window;
    if (w >= min_history)
      return invalid_input(fmt::format(
          "classical expert validation_window must be smaller than every series history; minimum history is {}, got {}",
          min_history, w));
  } else {
    if (min_history < 2) return invalid_input("classical expert bank requires at least two rows per series for a real holdout");
    // The shortest series sets one window for all: 4 rows hold out 1, 20 rows hold out 4, and 40
    // or more hold out 8.
    w = min_history < 5 ? 1 : std::min<std::uint64_t>(min_history / 5, 8);
  }
  std::vector<ForecastRow> train_rows;
  std::vector<const ForecastRow*> holdout;
  std::map<std::string, std::uint64_t> train_counts;
  std::vector<std::vector<double>> train_targets;
  for (const auto& [id, rows] : views) {
    if (rows.size() <= w) return invalid_input("not enough history for classical bank validation");
    // The window must be smaller than the row count, or this unsigned subtraction would wrap or
    // leave no training rows. With 10 rows and a window of 2 the cut is 8: rows 0 to 7 train, and
    // rows 8 and 9 become horizons 1 and 2.
    const std::size_t cut = rows.size() - w;
    train_rows.insert(train_rows.end(), rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(cut));
    // Stores pointers, not copies, so the viewed rows must stay alive until scoring ends.
    // Appending series by series is what lets score_expert restart its horizon count when the id
    // changes.
    for (std::size_t i = cut; i < rows.size(); ++i) holdout.push_back(&rows[i]);
    train_counts.emplace(id, cut);
    train_targets.push_back(target_values(rows.subspan(0, cut)));
  }
  const ForecastFrame train = VL_TRY(ForecastFrame::create(std::move(train_rows), frame.frequency(), frame.metadata()));
  if (train_counts.empty()) return invalid_input("classical expert bank validation train split is empty");
  // An expert is fitted on all series together, so the shortest training part decides whether it
  // may compete.
  std::uint64_t min_train = train_counts.begin()->second;
  for (const auto& [id, n] : train_counts) min_train = std::min(min_train, n);

  std::vector<ClassicalValidationScore> scores;
  for (const auto& expert : experts) {
    // Cancellation ends the whole fit with an error, unlike a failing expert, which is just
    // skipped.
    if (cancel::requested()) return invalid_input(cancel::kCancelledMessage);
    const auto need = expert_minimum_rows(expert);
    if (!need || min_train < *need) continue;
    auto s = score_expert(expert, train, holdout, train_counts, w, objective, train_targets);
    if (s) scores.push_back(std::move(*s));
  }
  if (scores.empty()) return invalid_input("no classical expert has enough training history for an honest validation score");
  std::stable_sort(scores.begin(), scores.end(), [](const auto& a, const auto& b) {
    // A plain less-than on doubles breaks the ordering that the sort requires once a NaN appears;
    // strong_order ranks every value. Equal losses fall to the tie rank, then the name, and
    // finally the configured order, which the stable sort keeps.
    const auto order = std::strong_order(a.validation_loss, b.validation_loss);
    if (order != 0) return order < 0;
    const auto ra = expert_tie_rank(a.expert), rb = expert_tie_rank(b.expert);
    if (ra != rb) return ra < rb;
    return expert_name(a.expert) < expert_name(b.expert);
  });
  // Tries the experts from lowest loss upwards and stops at the first that fits the complete
  // frame, so the selected one need not be the first score.
  for (const auto& s : scores) {
    auto forecaster = build_forecaster(s.expert);
    // The qualifier is needed because a bare fit would find this class's own member.
    if (!forecaster || !local::fit(*forecaster, frame)) continue;
    // s lives inside scores, so its configuration is copied before the vector is moved away. The
    // loop must return right after that move.
    ClassicalExpertConfig selected = s.expert;
    fitted = Fitted{std::move(selected), std::move(scores), std::move(*forecaster)};
    return {};
  }
  return invalid_input("no classical expert could be refit on the complete frame");
}

CoreResult<ForecastResult> ClassicalExpertBank::predict(std::uint64_t horizon) const {
  if (horizon == 0) return invalid_input("forecast horizon must be positive");
  if (!fitted) return invalid_input("forecaster must be fitted before predict");
  const ForecastResult inner = VL_TRY(local::predict(fitted->forecaster, horizon));
  return relabelled(inner, kModelName);
}

// Before a fit the selected expert is null and the score list is empty. Afterwards the scores
// appear in ranked order.
json::Value ClassicalExpertBank::metadata_json() const {
  json::Value v = json::Value::object();
  json::Value roster = json::Value::array();
  for (const auto& e : experts) roster.push(expert_json(e));
  v.set("experts", std::move(roster));
  v.set("model", kModelName);
  v.set("selected_expert", fitted ? expert_json(fitted->selected) : json::Value(nullptr));
  v.set("validation_objective", objective.smape_mase_seasonality ? "smape_mase_average" : "mean_squared_error");
  json::Value scores = json::Value::array();
  if (fitted)
    for (const auto& s : fitted->scores) scores.push(classical_bank_validation_score_json(s));
  v.set("validation_scores", std::move(scores));
  v.set("validation_window", validation_window ? json::Value(*validation_window) : json::Value(nullptr));
  return v;
}

// A season length of 0 or 1 gives the 13 general candidates; a larger one adds 7 seasonal ones,
// for 20. List order matters only as the last tie-break.
std::vector<ClassicalExpertConfig> autostats_roster(std::uint64_t m) {
  using namespace experts;
  std::vector<ClassicalExpertConfig> out{
      Naive{},          WindowAverage{3},      WindowAverage{7}, Theta{2.0, 0.2}, Theta{2.0, 0.5},
      OptimizedTheta{}, Ets{0.3, 0.1},         Ets{0.5, 0.1},    AutoArima{2, 1}, LocalLevelKalman{},
      Kalman{},         AutoLocalLevelKalman{}, AutoKalman{}};
  if (m > 1) {
    out.insert(out.end(), {SeasonalNaive{m}, SeasonalWindowAverage{m, 3}, OptimizedTheta{m},
                           SeasonalEts{0.3, 0.1, 0.1, m}, SeasonalEts{0.5, 0.1, 0.1, m}, SeasonalEts{0.5, 0.1, 0.3, m},
                           AutoEts{m}});
  }
  return out;
}

// The roster passes through the same validation as a hand-written list, so a zero window or zero
// objective seasonality fails here, before any fit.
CoreResult<AutoStatsBank> AutoStatsBank::create(std::uint64_t season_length, std::optional<std::uint64_t> validation_window,
                                                ClassicalValidationObjective objective) {
  auto bank = VL_TRY(validate_classical_bank_config(autostats_roster(season_length), validation_window, objective));
  return AutoStatsBank{std::move(bank), season_length};
}

CoreResult<void> AutoStatsBank::fit(const ForecastFrame& frame) {
  // The inner bank repeats this check under its own name; running it here first passes this
  // model's name for the error.
  VL_CHECK(check_complete_regular_frame(frame, kModelName));
  return bank.fit(frame);
}

CoreResult<ForecastResult> AutoStatsBank::predict(std::uint64_t horizon) const {
  const ForecastResult inner = VL_TRY(bank.predict(horizon));
  // The inner bank has already replaced the expert's name with its own, so this is the second
  // relabelling.
  return relabelled(inner, kModelName);
}

json::Value AutoStatsBank::metadata_json() const {
  json::Value v = json::Value::object();
  v.set("classical_bank", bank.metadata_json());
  v.set("model", kModelName);
  v.set("season_length", season_length);
  // Repeats the choice found in the nested bank metadata at the top level, null until the bank is
  // fitted.
  v.set("selected_expert", bank.fitted ? expert_json(bank.fitted->selected) : json::Value(nullptr));
  return v;
}

}  // namespace venlora::forecasting::local
