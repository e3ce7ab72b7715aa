#include <cmath>
#include <map>
#include <tuple>

#include "forecasting/auto/config.hpp"

namespace venlora::forecasting {

namespace {

using Key = std::tuple<std::string, std::uint64_t, Timestamp>;  // series, horizon, timestamp

double weight_in(const gating::WeightMap& map, const std::string& name) {
  auto it = map.find(name);
  return it == map.end() ? 0.0 : it->second;
}

// Series weights where the series has them, else the row's horizon weights,
// else the global weights; a member absent from the chosen map weighs 0.
double member_weight(const AutoForecastFit& fit, const std::string& name, const ForecastPrediction& row) {
  if (!fit.series_weights.empty()) {
    auto s = fit.series_weights.find(row.series_id);
    if (s != fit.series_weights.end()) return weight_in(s->second, name);
  }
  auto h = fit.horizon_weights.find(row.horizon);
  if (h != fit.horizon_weights.end()) return weight_in(h->second, name);
  return weight_in(fit.weights, name);
}

json::Value weight_map_json(const gating::WeightMap& map) {
  json::Value v = json::Value::object();
  for (const auto& [name, w] : map) v.set(name, std::isfinite(w) ? json::Value(w) : json::Value(nullptr));
  return v;
}

json::Value score_json(const gating::ValidationScore& s) {
  json::Value v = json::Value::object();
  v.set("expert", s.expert);
  v.set("series_id", s.series_id ? json::Value(*s.series_id) : json::Value(nullptr));
  v.set("horizon", s.horizon ? json::Value(*s.horizon) : json::Value(nullptr));
  v.set("metric", s.metric);
  v.set("value", std::isfinite(s.value) ? json::Value(s.value) : json::Value(nullptr));
  return v;
}

}  // namespace

CoreResult<ForecastResult> AutoForecastModel::predict(std::uint64_t horizon) const {
  if (horizon == 0) return invalid_input("forecast horizon must be positive");
  if (!fitted) return invalid_input("auto forecast model must be fitted");
  std::map<Key, double> totals;
  std::vector<std::tuple<std::string_view, std::uint64_t, Timestamp>> index;
  bool first = true;
  for (const auto& member : fitted->members) {
    const ForecastResult result = VL_TRY(member.expert.predict(horizon));
    if (first) index.reserve(result.predictions.size());
    std::size_t position = 0;
    bool mismatched = !first && result.predictions.size() != index.size();
    for (const auto& row : result.predictions) {
      const double w = member_weight(*fitted, member.name, row);
      auto [it, inserted] = totals.try_emplace(Key{row.series_id, row.horizon, row.timestamp}, 0.0);
      it->second += w * row.mean;
      if (first) {
        index.emplace_back(std::get<0>(it->first), row.horizon, row.timestamp);
      } else if (!mismatched) {
        const auto& [s, h, t] = index[position];
        mismatched = s != row.series_id || h != row.horizon || t != row.timestamp;
      }
      ++position;
    }
    if (mismatched)
      return invalid_input("auto forecast member '" + member.name + "' produced a mismatched forecast index");
    first = false;
  }
  std::vector<ForecastPrediction> rows;
  rows.reserve(totals.size());
  for (const auto& [key, total] : totals) {
    const auto& [series, h, t] = key;
    const double mean = fitted->nonnegative_output && !(total > 0.0) ? 0.0 : total;
    rows.push_back(ForecastPrediction{series, t, h, std::string(kModelName), mean});
  }
  return ForecastResult::from_predictions(std::move(rows));
}

json::Value AutoForecastModel::metadata_json() const {
  json::Value v = json::Value::object();
  v.set("baseline", gating::kLagCandidate);
  v.set("baseline_displacement_gain", config.baseline_displacement_gain);
  json::Value bounds = json::Value::object();
  bounds.set("max", config.max_blend_weight);
  bounds.set("min", config.min_blend_weight);
  v.set("blend_bounds", std::move(bounds));
  v.set("hard_winner_relative_gain", config.hard_winner_relative_gain);
  v.set("max_direct_horizon", config.max_direct_horizon);
  v.set("mode", kModelName);
  v.set("objective", config.objective.name());
  v.set("season_length", config.season_length);
  v.set("series_weight_min_validation_points", kSeriesWeightMinValidationPoints);
  if (!fitted) {
    for (const char* key : {"effective_lag_config", "horizon_weights", "members", "nonnegative_output", "series_weights",
                            "validation_origin_count", "validation_scores", "validation_window", "weights"})
      v.set(key, nullptr);
    return v;
  }
  const AutoForecastFit& f = *fitted;
  v.set("effective_lag_config", f.effective_lag_config.to_json_value());
  json::Value horizons = json::Value::object();
  for (const auto& [h, map] : f.horizon_weights) horizons.set(std::to_string(h), weight_map_json(map));
  v.set("horizon_weights", std::move(horizons));
  v.set("members", f.member_metadata);
  v.set("nonnegative_output", f.nonnegative_output);
  json::Value series = json::Value::object();
  for (const auto& [id, map] : f.series_weights) series.set(id, weight_map_json(map));
  v.set("series_weights", std::move(series));
  v.set("validation_origin_count", f.validation_origin_count);
  json::Value scores = json::Value::array();
  for (const auto& s : f.validation_scores) scores.push(score_json(s));
  v.set("validation_scores", std::move(scores));
  v.set("validation_window", f.validation_window);
  v.set("weights", weight_map_json(f.weights));
  return v;
}

}  // namespace venlora::forecasting
