// The theta and optimized theta forecasters.
#include <cmath>

#include <fmt/format.h>

#include "forecasting/local/configuration/input_checks.hpp"
#include "forecasting/local/fitted/predict_local_states.hpp"
#include "forecasting/local/fitted/series_map.hpp"
#include "forecasting/local/fitted/validation.hpp"
#include "forecasting/local/forecasters/optimized_theta.hpp"
#include "forecasting/local/forecasters/theta.hpp"
#include "support/cancel.hpp"
#include "support/parallel.hpp"

namespace venlora::forecasting::local {

// Sets both keys in either case, so metadata has the same members with and without a seasonality.
void set_seasonality_members(json::Value& object, const std::optional<ThetaSeasonality>& seasonality) {
  if (seasonality) {
    object.set("season_length", seasonality->season_length);
    object.set("seasonality", seasonality_mode_name(seasonality->mode));
  } else {
    object.set("season_length", nullptr);
    object.set("seasonality", nullptr);
  }
}

// ------------------------------------------------------------------ theta

CoreResult<ThetaForecaster> ThetaForecaster::create(double theta, double alpha,
                                                    std::optional<ThetaSeasonality> seasonality) {
  VL_CHECK(validate_theta_alpha(theta, alpha));
  // Aggregate initialisation follows the declaration order of the fields. theta and alpha are both
  // doubles, so swapping them would still compile and silently exchange their meaning.
  return ThetaForecaster{seasonality, theta, alpha, std::nullopt};
}

CoreResult<void> ThetaForecaster::fit(const ForecastFrame& frame) {
  VL_CHECK(check_complete_regular_frame(frame, kModelName));
  // The assignment happens only once every series has been fitted; an error returns first and
  // leaves an earlier fitted state in place.
  fitted = VL_TRY(fit_series_states<ThetaSeriesState>(frame, [this](const std::string& id, std::span<const ForecastRow> rows) {
    return fit_theta_series(id, rows, theta, alpha, seasonality, true);
  }));
  return {};
}

CoreResult<ForecastResult> ThetaForecaster::predict_as(std::uint64_t horizon, std::string_view model_name) const {
  return predict_series_states(fitted, horizon, model_name,
                               [this](const std::string&, const ThetaSeriesState& s, std::span<double> out) {
                                 return theta_forecasts(s, seasonality, 1, out);
                               });
}

// Only the seasonality is taken from the forecaster, so the state must have been fitted with that
// same seasonality. The mean is computed before the timestamp, so its error is the one reported
// when both would fail.
CoreResult<ForecastPrediction> predict_theta_series_step(const std::string& series_id, const ThetaSeriesState& state,
                                                         const ThetaForecaster& forecaster, std::string_view model_name,
                                                         ForecastFrequency frequency, std::uint64_t h) {
  double mean = VL_TRY(forecast_theta_series(state, forecaster.seasonality, h));
  Timestamp t = VL_TRY(frequency.step_timestamp(state.last_timestamp, h));
  return ForecastPrediction{series_id, t, h, std::string(model_name), mean};
}

json::Value ThetaForecaster::metadata_json() const {
  json::Value v = json::Value::object();
  v.set("alpha", alpha);
  v.set("model", kModelName);
  set_seasonality_members(v, seasonality);
  v.set("theta", theta);
  return v;
}

// ------------------------------------------------------------------ optimized theta

CoreResult<OptimizedThetaForecaster> OptimizedThetaForecaster::create(std::vector<double> theta_grid,
                                                                      std::vector<double> alpha_grid,
                                                                      std::optional<ThetaSeasonality> seasonality) {
  if (theta_grid.empty()) return invalid_input("theta_grid must not be empty");
  if (alpha_grid.empty()) return invalid_input("alpha_grid must not be empty");
  // The check takes a pair, so each grid value is tested beside a fixed partner: thetas with alpha
  // 0.5, alphas with theta 1.0. An error then concerns the grid value and not a combination of
  // two.
  for (double theta : theta_grid) VL_CHECK(validate_theta_alpha(theta, 0.5));
  for (double alpha : alpha_grid) VL_CHECK(validate_theta_alpha(1.0, alpha));
  // Has to run before the moves below, which take the contents of the two vectors whose sizes it
  // reads.
  VL_CHECK(check_candidate_count<ThetaCandidateScore>({theta_grid.size(), alpha_grid.size()}, kModelName));
  OptimizedThetaForecaster f;
  f.theta_grid = std::move(theta_grid);
  f.alpha_grid = std::move(alpha_grid);
  f.seasonality = seasonality;
  return f;
}

namespace {

constexpr std::string_view kOptimizedTheta = OptimizedThetaForecaster::kModelName;

// What the scoring of every candidate shares for one series: the targets, the
// adjusted training part with its pattern and slope, and with in-sample
// scoring the expanding slopes.
struct ThetaSeriesValidation {
  std::vector<double> y;
  std::vector<double> adjusted;
  std::optional<std::vector<double>> pattern;
  std::vector<double> slopes;
  double slope = 0.0;
};

CoreResult<ThetaSeriesValidation> prepare_theta_validation(const std::string& id, std::span<const ForecastRow> rows,
                                                           std::uint64_t w,
                                                           const std::optional<ThetaSeasonality>& seasonality) {
  ThetaSeriesValidation v;
  v.y = target_values(rows);
  // w must not exceed the row count, as the subtraction is unsigned. With 24 rows and w = 4 the
  // first 20 rows train and the last 4 are held out; with w = 0 all rows train.
  const std::size_t train = rows.size() - w;
  if (train < 2) return invalid_input(fmt::format("series {} requires at least two rows for theta forecasting", id));
  // Only the training rows shape the seasonal pattern; letting the held-out targets in would make
  // the validation error look better than a real forecast. v.y still keeps the full history, since
  // scoring compares against the held-out end.
  auto adjustment = VL_TRY(theta_seasonal_adjustment(id, std::span<const double>(v.y).first(train), seasonality));
  v.adjusted = std::move(adjustment.adjusted);
  v.pattern = std::move(adjustment.pattern);
  v.slope = least_squares_slope(v.adjusted);
  // The expanding slopes are read only by in-sample scoring, so they stay empty when there is a
  // holdout.
  if (w == 0) v.slopes = VL_TRY(expanding_slopes(v.adjusted));
  return v;
}

// The arithmetic of fit_theta_series followed by its residuals or forecasts,
// without building the per-row lists.
CoreResult<ValidationTotals> score_theta_series(const std::string& id, const ThetaSeriesValidation& v, std::uint64_t w,
                                                double theta, double alpha,
                                                const std::optional<ThetaSeasonality>& seasonality) {
  const auto& a = v.adjusted;
  const std::size_t n = a.size();
  const double decay = 1.0 - alpha;
  double s = a[0];
  // Without a holdout every training row after the first is predicted from the rows before it.
  if (w == 0) {
    const double weight = 1.0 - 1.0 / theta;
    const double inv_alpha = 1.0 / alpha;
    double power = 1.0;
    double sse = 0.0;
    for (std::size_t t = 1; t < n; ++t) {
      // s takes in a[t - 1] and not a[t], so the prediction for row t never sees its own value. At
      // t = 1 it is still a[0].
      s = alpha * a[t - 1] + decay * s;
      power *= decay;
      // power is decay to the power t, so the bracket equals (1 - decay^t) / alpha. With alpha =
      // 0.5 and t = 2 that is 2 - 0.25 / 0.5 = 1.5. With theta = 1 the weight is zero and the
      // slope drops out.
      double f = s + weight * v.slopes[t] * (inv_alpha - power / alpha);
      double r = v.y[t] - reseasonalize(f, t, v.pattern, seasonality);
      sse += r * r;
    }
    // Row 0 has nothing before it to be predicted from, hence one term fewer than rows.
    return ValidationTotals{sse, n - 1};
  }
  // Ends with a[0] to a[n - 2] absorbed; the last training value is left for theta_final_level,
  // which gets s as a one-element span instead of a list of levels per row.
  for (std::size_t t = 1; t < n; ++t) s = alpha * a[t - 1] + decay * s;
  const double level = theta_final_level(a, std::span<const double>(&s, 1), alpha);
  const ThetaForecastBasis basis = theta_forecast_basis(level, v.slope, theta, alpha, n, v.pattern ? &*v.pattern : nullptr,
                                                        seasonality ? &*seasonality : nullptr);
  double sse = 0.0;
  for (std::uint64_t h = 1; h <= w; ++h) {
    // y covers the whole history while n counts training rows only, so step h is compared with
    // index n + h - 1: for n = 20, step 1 meets y[20], the first held-out target.
    double e = theta_forecast_at(basis, h) - v.y[n + h - 1];
    sse += e * e;
  }
  if (!std::isfinite(sse))
    return invalid_input(fmt::format("series {} {} validation error must be finite", id, kOptimizedTheta));
  return ValidationTotals{sse, w};
}

// Smallest mse, then the smaller theta, then the smaller alpha; the first of
// equals stays.
bool theta_score_less(const ThetaCandidateScore& a, const ThetaCandidateScore& b) {
  VL_ASSERT(!std::isnan(a.mse) && !std::isnan(b.mse), "theta grid scores are finite");
  // theta is compared before alpha, so at equal error (1.5, 0.4) beats (2.0, 0.1).
  if (a.mse != b.mse) return a.mse < b.mse;
  if (a.theta != b.theta) return a.theta < b.theta;
  return a.alpha < b.alpha;
}

}  // namespace

// Prepares each series once, scores all pairs on that shared data, then refits the best. The
// selection fields are assigned after the last step that can return an error, so a failed or
// cancelled fit leaves an earlier selection whole.
CoreResult<void> OptimizedThetaForecaster::fit(const ForecastFrame& frame) {
  VL_CHECK(check_complete_regular_frame(frame, kModelName));
  SeriesViews histories = series_views(frame);
  const std::uint64_t m = seasonality ? seasonality->season_length : 0;
  const std::uint64_t required = VL_TRY(seasonal_history_requirement(m, seasonality.has_value(), kModelName));
  // One window serves all series and all candidates, which keeps their errors comparable.
  const std::uint64_t w = VL_TRY(choose_grid_validation_window(histories, required, kModelName));

  auto series = VL_TRY(map_series(histories, [&](const std::string& id, std::span<const ForecastRow> rows) {
    return prepare_theta_validation(id, rows, w, seasonality);
  }));
  auto ids = map_entries(histories);

  const std::size_t alphas = alpha_grid.size();
  const std::size_t candidates = theta_grid.size() * alphas;
  // Each candidate writes its own score; the error reported is the first
  // candidate's in grid order. Once a candidate fails (a stop request among
  // them) the later ones are skipped, so a stopped search of millions of
  // pairs ends at once instead of filling every slot with the error.
  std::vector<ThetaCandidateScore> scores(candidates);
  VL_CHECK(parallel::try_for_each(candidates, [&](std::size_t c) -> CoreResult<void> {
    if (cancel::requested()) return invalid_input(cancel::kCancelledMessage);
    // Unfolds the flat index with alpha running fastest. With the default grids of five values
    // each, c = 7 gives theta_grid[1] = 1.5 and alpha_grid[2] = 0.4.
    const double theta = theta_grid[c / alphas];
    const double alpha = alpha_grid[c % alphas];
    std::vector<std::optional<CoreResult<ValidationTotals>>> slots(series.size());
    parallel::parallel_for(0, series.size(), [&](std::size_t i) {
      // One candidate over a large panel is long too.
      if (cancel::requested()) {
        // A skipped series must still fill its slot, because the merge below dereferences each
        // one.
        slots[i].emplace(invalid_input(cancel::kCancelledMessage));
        return;
      }
      // ids and series are matched by position, so both must keep the order of histories.
      slots[i].emplace(score_theta_series(ids[i]->first, series[i], w, theta, alpha, seasonality));
    });
    ValidationTotals total;
    // Merging in series order, not in order of completion, keeps the floating-point sum
    // independent of thread timing and reports the first failing series.
    for (auto& slot : slots) total = merge_validation_totals(total, VL_TRY(std::move(*slot)));
    // Errors are pooled over the panel before the mean is taken. In-sample, series of 10 and 5
    // rows add 9 and 4 terms, so longer series weigh more.
    scores[c] = {theta, alpha, VL_TRY(validation_mse(total, kModelName))};
    return {};
  }));
  // create refuses empty grids, but the fields are public and a default-built forecaster has none;
  // scores[best] would then read past the end.
  if (scores.empty()) return invalid_input("theta validation grid must not be empty");
  std::size_t best = 0;
  for (std::size_t c = 1; c < scores.size(); ++c)
    if (theta_score_less(scores[c], scores[best])) best = c;

  ThetaForecaster winner = VL_TRY(ThetaForecaster::create(scores[best].theta, scores[best].alpha, seasonality));
  VL_CHECK(winner.fit(frame));
  // A stop request that came during the refit discards the winner before anything is stored.
  if (cancel::requested()) return invalid_input(cancel::kCancelledMessage);
  selected_theta = scores[best].theta;
  selected_alpha = scores[best].alpha;
  validation_window = w;
  validation_scores = std::move(scores);
  selected_model = std::move(winner);
  return {};
}

CoreResult<ForecastResult> OptimizedThetaForecaster::predict(std::uint64_t horizon) const {
  if (!selected_model) return invalid_input("forecaster must be fitted before predict");
  // Passes this model's name, otherwise the rows would be labelled "theta".
  return selected_model->predict_as(horizon, kModelName);
}

json::Value OptimizedThetaForecaster::metadata_json() const {
  auto optional_number = [](const std::optional<double>& v) { return v ? json::Value(*v) : json::Value(nullptr); };
  json::Value v = json::Value::object();
  v.set("model", kModelName);
  set_seasonality_members(v, seasonality);
  v.set("selected_alpha", optional_number(selected_alpha));
  v.set("selected_theta", optional_number(selected_theta));
  json::Value scores = json::Value::array();
  for (const auto& s : validation_scores) {
    json::Value item = json::Value::object();
    item.set("alpha", s.alpha);
    item.set("mse", s.mse);
    item.set("theta", s.theta);
    scores.push(std::move(item));
  }
  v.set("validation_scores", std::move(scores));
  // Zero is a real value here, meaning in-sample scoring; null means no fit has succeeded yet.
  v.set("validation_window", validation_window ? json::Value(*validation_window) : json::Value(nullptr));
  return v;
}

}  // namespace venlora::forecasting::local
