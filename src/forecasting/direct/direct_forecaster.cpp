#include "forecasting/direct/direct_forecaster.hpp"


#include <fmt/format.h>

#include "core/booster/prediction.hpp"
#include "forecasting/direct/horizon_training.hpp"
#include "forecasting/global/model_rows.hpp"
#include "forecasting/lag_features/builder.hpp"
#include "support/parallel.hpp"

namespace venlora::forecasting {

namespace {

ForecastPrediction direct_row(const std::string& id, const Timestamp& t, std::uint64_t h, double mean) {
  return ForecastPrediction{id, t, h, std::string(VenloraDirectForecaster::kModelName), mean};
}

CoreResult<std::vector<ForecastPrediction>> predict_direct_series(const VenloraDirectForecaster& f,
                                                                  const std::vector<RowScorer>& scores,
                                                                  const std::string& id,
                                                                  const std::vector<ForecastRow>& rows,
                                                                  std::uint64_t horizon) {
  const DirectFitted& state = *f.fitted;
  const Timestamp last = rows.back().timestamp;
  std::vector<ForecastPrediction> out;
  out.reserve(horizon);
  for (std::uint64_t i = 1; i <= horizon; ++i) {
    const Timestamp at = VL_TRY(state.frequency.step_timestamp(last, i));
    const std::vector<double> x = VL_TRY(future_feature_row(f.lag, id, rows, at, nullptr));
    out.push_back(direct_row(id, at, i, scores[i - 1](x)));
  }
  return out;
}

}  // namespace

CoreResult<VenloraDirectForecaster> VenloraDirectForecaster::create(LagFeatureConfig lag, core::BoosterConfig booster,
                                                                    std::optional<std::string_view> backend) {
  auto selection = accelerator::select_backend_for_operation(backend, accelerator::AcceleratorOperation::Dense);
  if (!selection) return invalid_input(selection.error().display());
  LagFeatureBuilder builder = VL_TRY(lag_feature_builder(std::move(lag)));
  return VenloraDirectForecaster{std::move(booster), std::move(builder), std::move(*selection), std::nullopt};
}

CoreResult<void> VenloraDirectForecaster::fit(const ForecastFrame& frame, std::uint64_t horizon) {
  VL_CHECK(check_observed_regular_frame(frame, kModelName));
  if (horizon == 0) return invalid_input("forecast horizon must be positive");
  // One task and one model per horizon: refused before anything is sized.
  VL_CHECK(check_horizon_size(horizon));
  VL_CHECK(check_direct_history(frame.rows(), lag.config, horizon, kModelName));
  HorizonModels fits = VL_TRY(fan_out_horizons(horizon, backend.selected, [&](std::uint64_t h) {
    return fit_horizon_model(frame, lag, booster, backend.selected, h);
  }));
  fitted = DirectFitted{frame.frequency(), std::move(fits.models), std::move(fits.training_rows_by_horizon),
                        collect_series_ids(frame.rows())};
  return {};
}

CoreResult<ForecastResult> VenloraDirectForecaster::predict(std::uint64_t horizon) const {
  if (horizon == 0) return invalid_input("forecast horizon must be positive");
  if (!fitted) return invalid_input("forecaster must be fitted before predict");
  const std::uint64_t fitted_horizon = fitted->models.size();
  if (horizon > fitted_horizon)
    return invalid_input(fmt::format("direct forecaster was fitted for {} horizons but {} were requested",
                                     fitted_horizon, horizon));
  std::vector<ForecastPrediction> rows;
  if (backend.selected == "cpu") {
    std::vector<const std::pair<const std::string, std::vector<ForecastRow>>*> series;
    for (const auto& entry : fitted->history) series.push_back(&entry);
    std::vector<RowScorer> scores;
    scores.reserve(horizon);
    for (std::uint64_t h = 0; h < horizon; ++h) scores.emplace_back(fitted->models[h]);
    auto per_series = VL_TRY(parallel::try_map(series.size(), [&](std::size_t i) {
      return predict_direct_series(*this, scores, series[i]->first, series[i]->second, horizon);
    }));
    rows.reserve(series.size() * horizon);
    for (auto& part : per_series)
      rows.insert(rows.end(), std::make_move_iterator(part.begin()), std::make_move_iterator(part.end()));
  } else {
    const std::vector<Timestamp> lasts = VL_TRY(series_last_timestamps(fitted->history));
    rows.reserve(fitted->history.size() * horizon);
    for (std::uint64_t i = 1; i <= horizon; ++i) {
      std::vector<std::vector<double>> features;
      std::vector<Timestamp> stamps;
      features.reserve(lasts.size());
      stamps.reserve(lasts.size());
      std::size_t s = 0;
      for (const auto& [id, series_rows] : fitted->history) {
        stamps.push_back(VL_TRY(fitted->frequency.step_timestamp(lasts[s++], i)));
        features.push_back(VL_TRY(future_feature_row(lag, id, series_rows, stamps.back(), nullptr)));
      }
      const core::Dataset dataset = VL_TRY(core::Dataset::from_row_vectors(std::move(features)));
      const std::vector<double> values = VL_TRY(predict_model_with_backend(fitted->models[i - 1], dataset, backend));
      s = 0;
      for (const auto& [id, series_rows] : fitted->history) {
        rows.push_back(direct_row(id, stamps[s], i, values[s]));
        ++s;
      }
    }
  }
  return ForecastResult::from_predictions(std::move(rows));
}

json::Value VenloraDirectForecaster::metadata_json() const {
  json::Value out = json::Value::object();
  out.set("model", json::Value(kModelName));
  out.set("strategy", json::Value(horizon_strategy_name(HorizonStrategy::kDirect)));
  out.set("feature_names", string_array_value(lag.feature_names));
  out.set("lag_config", lag.config.to_json_value());
  out.set("booster_config", booster.to_json_value());
  out.set("backend", backend_selection_value(backend));
  if (fitted) {
    out.set("fitted_horizon", json::Value(static_cast<std::uint64_t>(fitted->models.size())));
    out.set("training_rows_by_horizon", count_array_value(fitted->training_rows_by_horizon));
  }
  return out;
}

}  // namespace venlora::forecasting
