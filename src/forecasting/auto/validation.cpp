#include "forecasting/auto/validation.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

#include <fmt/format.h>

#include "forecasting/auto/candidates.hpp"
#include "forecasting/global/restrict_lag_features.hpp"
#include "forecasting/lag_features/builder.hpp"
#include "forecasting/metrics.hpp"

namespace venlora::forecasting {

namespace {

double zero_share(const std::vector<ForecastRow>& rows) {
  std::size_t zeros = 0;
  for (const auto& r : rows) zeros += r.target == 0.0;
  return static_cast<double>(zeros) / static_cast<double>(rows.size());
}

bool all_nonnegative(const std::vector<ForecastRow>& rows) {
  return std::all_of(rows.begin(), rows.end(), [](const ForecastRow& r) { return r.target >= 0.0; });
}

bool suits_direct(const ForecastFrame& frame, const AutoForecastConfig& plan) {
  const auto& rows = frame.rows();
  if (!rows.empty() && !(zero_share(rows) < 0.25)) return false;
  const std::uint64_t m = shortest_series_length(rows);
  if (m <= plan.max_direct_horizon) return false;
  std::uint64_t w0 = plan.validation_window ? *plan.validation_window
                                            : (m < 5 ? 1 : std::min<std::uint64_t>(m / 5, 8));
  w0 = std::max<std::uint64_t>(w0, 1);
  const std::uint64_t k = std::min(floored_difference(m, 4) / w0, plan.validation_origin_count);
  const std::uint64_t held = w0 * std::max<std::uint64_t>(k, 1);
  return floored_difference(m, held) > 4;
}

// At least a quarter of the long enough series changed level between the
// last two windows.
bool suits_recency_weighting(const ForecastFrame& frame, const AutoForecastConfig& plan) {
  const std::uint64_t w = std::min<std::uint64_t>(
      std::max<std::uint64_t>({plan.season_length, plan.validation_window.value_or(1), 2}), 28);
  std::uint64_t considered = 0, shifted = 0;
  for (const auto& [id, rows] : collect_series_ids(frame.rows())) {
    if (rows.size() < 2 * w) continue;
    ++considered;
    const std::size_t begin = rows.size() - 2 * w;
    double before = 0.0, last = 0.0, absolute = 0.0;
    for (std::size_t i = 0; i < 2 * w; ++i) {
      const double y = rows[begin + i].target;
      (i < w ? before : last) += y;
      absolute += std::fabs(y);
    }
    const double a = last / static_cast<double>(w);
    const double b = before / static_cast<double>(w);
    const double s = absolute / static_cast<double>(2 * w);
    if (s > 0.0 && std::fabs(a - b) / s >= 0.35) ++shifted;
  }
  return considered > 0 && considered <= 4 * shifted;
}

// Negative and NaN means become 0.
std::vector<ForecastPrediction> clipped(const ForecastResult& forecast) {
  std::vector<ForecastPrediction> rows = forecast.predictions;
  for (auto& p : rows) p.mean = p.mean > 0.0 ? p.mean : 0.0;
  return rows;
}

using ScoreKey = std::pair<std::optional<std::string>, std::optional<std::uint64_t>>;

// The scores of one origin, appended to the lists of their keys.
CoreResult<void> score_origin(const CandidateValidationContext& ctx, std::string_view name,
                              const AutoForecastConfig& candidate, const RollingValidationOrigin& origin,
                              std::map<ScoreKey, std::vector<double>>& values) {
  const std::uint64_t h = longest_series_length(origin.holdout);
  const std::uint64_t m = shortest_series_length(origin.training.rows());
  AutoForecastConfig restricted = candidate;
  restricted.lag = restrict_lag_features(candidate.lag, candidate_lag_limit(name, m, h));
  ForecastExpert expert = VL_TRY(build_forecast_expert(name, restricted, h));
  VL_CHECK(expert.fit(origin.training));
  ForecastResult forecast = VL_TRY(expert.predict(h));
  if (ctx.clip_negative) forecast = VL_TRY(ForecastResult::from_predictions(clipped(forecast)));

  std::vector<ForecastActual> actuals;
  actuals.reserve(origin.holdout.size());
  for (const auto& [id, rows] : collect_series_ids(origin.holdout))
    for (std::size_t k = 0; k < rows.size(); ++k) actuals.push_back(ForecastActual{id, rows[k].timestamp, k + 1, rows[k].target});

  const ForecastObjective objective = ctx.plan.objective;
  auto score = [&](const ForecastResult& f, const std::vector<ForecastActual>& a) -> CoreResult<double> {
    const ForecastMetricSet metrics = VL_TRY(evaluate_forecast_metrics(f, a, {}, std::nullopt));
    return objective_value(metrics, objective);
  };
  values[ScoreKey{}].push_back(VL_TRY(score(forecast, actuals)));

  std::map<std::uint64_t, std::vector<ForecastActual>> by_step;
  std::map<std::string, std::vector<ForecastActual>> by_series;
  for (const auto& a : actuals) {
    by_step[a.horizon].push_back(a);
    by_series[a.series_id].push_back(a);
  }
  for (const auto& [step, step_actuals] : by_step) {
    std::vector<ForecastPrediction> rows;
    for (const auto& p : forecast.predictions)
      if (p.horizon == step) rows.push_back(p);
    if (rows.empty())
      return invalid_input(fmt::format("auto forecast candidate {} omitted horizon {} predictions", name, step));
    const ForecastResult part = VL_TRY(ForecastResult::from_predictions(std::move(rows)));
    values[ScoreKey{std::nullopt, step}].push_back(VL_TRY(score(part, step_actuals)));
  }
  if (by_series.size() >= 2) {
    for (const auto& [series, series_actuals] : by_series) {
      std::vector<ForecastPrediction> rows;
      for (const auto& p : forecast.predictions)
        if (p.series_id == series) rows.push_back(p);
      if (rows.empty())
        return invalid_input(fmt::format("auto forecast candidate {} omitted predictions for series {}", name, series));
      const ForecastResult part = VL_TRY(ForecastResult::from_predictions(std::move(rows)));
      values[ScoreKey{series, std::nullopt}].push_back(VL_TRY(score(part, series_actuals)));
    }
  }
  return {};
}

}  // namespace

bool candidate_suits_frame(std::string_view name, const ForecastFrame& frame, const AutoForecastConfig& plan) {
  const auto& rows = frame.rows();
  if (name == "log1p_scaled_lag") return all_nonnegative(rows);
  if (name == "intermittent_demand") return !rows.empty() && all_nonnegative(rows) && zero_share(rows) >= 0.25;
  if (name == "venlora_direct") return suits_direct(frame, plan);
  if (name == "venlora_rectified_recursive")
    return suits_direct(frame, plan) && shortest_series_length(rows) > plan.max_direct_horizon + 2;
  if (name == "recency_weighted_lag") return suits_recency_weighting(frame, plan);
  return true;
}

bool candidate_suits_origin(std::string_view name, const RollingValidationOrigin& origin, std::uint64_t season_length) {
  const std::uint64_t m = shortest_series_length(origin.training.rows());
  const std::uint64_t h = longest_series_length(origin.holdout);
  if (name == "lag_plus" || name == "venlora_direct") return h < m;
  if (name == "venlora_rectified_recursive") return h + 1 < m;
  if (name == "seasonal_delta_lag" || name == "scaled_seasonal_delta_lag") return season_length < m;
  return true;
}

std::uint64_t candidate_lag_limit(std::string_view name, std::uint64_t shortest, std::uint64_t steps) {
  const std::uint64_t m = shortest;
  if (name == "lag_plus") return m <= steps ? 0 : m - steps - 1;
  if (name == "venlora_rectified_recursive") {
    const std::uint64_t w = std::max<std::uint64_t>(m < 5 ? 1 : std::min<std::uint64_t>(m / 5, 28), steps);
    return m <= w ? 0 : m - w - 1;
  }
  if (name == "venlora_direct") return floored_difference(m, steps);
  return floored_difference(m, 1);
}

double objective_value(const ForecastMetricSet& metrics, ForecastObjective objective) {
  switch (objective.kind) {
    case ForecastObjective::Kind::kRmse:
      return metrics.rmse;
    case ForecastObjective::Kind::kWape:
      return metrics.wape;
    case ForecastObjective::Kind::kRmseWape:
      return (metrics.normalized_rmse + metrics.wape) / 2.0;
  }
  return metrics.rmse;
}

CoreResult<std::optional<std::vector<gating::ValidationScore>>> validate_auto_candidate(
    const CandidateValidationContext& ctx, std::string_view name) {
  if (!candidate_suits_frame(name, ctx.frame, ctx.plan)) return std::nullopt;
  for (const auto& origin : ctx.origins)
    if (!candidate_suits_origin(name, origin, ctx.plan.season_length)) return std::nullopt;
  const AutoForecastConfig candidate = candidate_config_for(name, ctx.plan, ctx.frame.rows());
  std::map<ScoreKey, std::vector<double>> values;
  for (const auto& origin : ctx.origins) {
    auto scored = score_origin(ctx, name, candidate, origin, values);
    if (!scored)
      return invalid_input(
          fmt::format("auto forecast candidate {} failed validation: {}", name, scored.error().message()));
  }
  std::vector<gating::ValidationScore> out;
  out.reserve(values.size());
  const std::string metric(ctx.plan.objective.name());
  for (const auto& [key, list] : values) {
    double sum = 0.0;
    for (double v : list) sum += v;
    out.push_back(gating::ValidationScore{std::string(name), key.first, key.second, metric,
                                          sum / static_cast<double>(list.size())});
  }
  return out;
}

}  // namespace venlora::forecasting
