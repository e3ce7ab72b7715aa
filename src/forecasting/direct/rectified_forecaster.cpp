/*
 * Adds a learned correction per horizon to a recursive lag forecast. Creation settles the backend
 * and validates the configuration; fitting trains the base on the whole frame, trains the
 * corrections on the residuals of a separate holdout baseline, and keeps the observed history.
 * Prediction runs the base first, then builds each row's features from that stored history and
 * adds the correction model's output for its horizon. It needs an earlier successful fit and
 * serves horizons up to the fitted one.
 */
#include "forecasting/direct/rectified_forecaster.hpp"


#include <fmt/format.h>

#include "core/booster/prediction.hpp"
#include "forecasting/direct/horizon_training.hpp"
#include "forecasting/direct/rectified_baseline.hpp"
#include "forecasting/global/model_rows.hpp"
#include "forecasting/lag_features/builder.hpp"
#include "support/parallel.hpp"

namespace venlora::forecasting {

// Features come from observed rows alone, even for a later horizon; the base's own forecasts are
// not appended. This matches the correction models' training rows, which pair the history up to an
// origin with the target's timestamp. A series unknown to the fit is an error.
CoreResult<std::vector<double>> rectified_feature_rows(const ForecastPrediction& prediction, const SeriesRows& history,
                                                       const LagFeatureBuilder& lag) {
  auto series = history.find(prediction.series_id);
  if (series == history.end()) return invalid_input(fmt::format("missing history for series {}", prediction.series_id));
  return future_feature_row(lag, prediction.series_id, series->second, prediction.timestamp, nullptr);
}

CoreResult<RectifiedRecursiveForecaster> RectifiedRecursiveForecaster::create(LagFeatureConfig lag,
                                                                              core::BoosterConfig booster,
                                                                              std::optional<std::string_view> backend) {
  auto selection = accelerator::select_backend_for_operation(backend, accelerator::AcceleratorOperation::Dense);
  if (!selection) return invalid_input(selection.error().display());
  // Runs while `lag`, `booster` and the selection are still whole; they are moved from further
  // down.
  VenloraLagForecaster base = VL_TRY(validate_lag_model_config(lag, booster, LagTargetMode::level(),
                                                               RecencyWeighting::none(), selection->selected));
  LagFeatureBuilder builder = VL_TRY(lag_feature_builder(std::move(lag)));
  return RectifiedRecursiveForecaster{std::move(base), std::move(booster), std::move(builder), std::move(*selection),
                                      std::nullopt};
}

CoreResult<void> RectifiedRecursiveForecaster::fit(const ForecastFrame& frame, std::uint64_t horizon) {
  VL_CHECK(check_observed_regular_frame(frame, kModelName));
  if (horizon == 0) return invalid_input("forecast horizon must be positive");
  // One task, one list and one model per horizon: refused before anything is sized.
  VL_CHECK(check_horizon_size(horizon));
  // The baseline below asks for one row more than this check. With a lookback of 7 and horizon 3,
  // a series of 10 rows passes here but is refused there, where 11 are needed.
  VL_CHECK(check_direct_history(frame.rows(), lag.config, horizon, kModelName));
  VenloraLagForecaster fresh = VL_TRY(validate_lag_model_config(lag.config, booster, LagTargetMode::level(),
                                                                RecencyWeighting::none(), backend.selected));
  // The base learns from all rows, the held-out window included. The corrections learn from the
  // errors of another model, which has not been trained on that window.
  VL_CHECK(fresh.fit(frame));
  const RectifiedBaseline baseline =
      VL_TRY(compute_rectified_holdout_baseline(frame, lag, booster, horizon, backend.selected));
  // Jobs for different horizons may run at the same time on the cpu; they share the frame, the
  // builder and the baseline lists, and take them as const.
  HorizonModels fits = VL_TRY(fan_out_horizons(horizon, backend.selected, [&](std::uint64_t h) {
    return fit_correction_model(frame, lag, booster, backend.selected, h, baseline.lists);
  }));
  base = std::move(fresh);
  fitted = RectifiedFitted{std::move(fits.models), std::move(fits.training_rows_by_horizon),
                           collect_series_ids(frame.rows()), baseline.validation_window};
  return {};
}

CoreResult<ForecastResult> RectifiedRecursiveForecaster::predict(std::uint64_t horizon) const {
  if (horizon == 0) return invalid_input("forecast horizon must be positive");
  if (!fitted) return invalid_input("forecaster must be fitted before predict");
  const std::uint64_t fitted_horizon = fitted->corrections.size();
  // A forecaster fitted for 12 horizons answers a request for 3 with its first three corrections,
  // while 13 would index past the last model.
  if (horizon > fitted_horizon)
    return invalid_input(fmt::format("rectified recursive forecaster was fitted for {} horizons but {} were requested",
                                     fitted_horizon, horizon));
  ForecastResult base_result = VL_TRY(base.predict(horizon));
  std::vector<ForecastPrediction> predictions = std::move(base_result.predictions);
  if (backend.selected == "cpu") {
    // One scorer per requested horizon is built ahead of the loop, so the parallel tasks share
    // them instead of building one per row.
    std::vector<RowScorer> scores;
    scores.reserve(horizon);
    for (std::uint64_t h = 0; h < horizon; ++h) scores.emplace_back(fitted->corrections[h]);
    // Each task writes to its own prediction alone, so the tasks need no lock.
    VL_CHECK(parallel::try_for_each(predictions.size(), [&](std::size_t i) -> CoreResult<void> {
      ForecastPrediction& p = predictions[i];
      const std::vector<double> x = VL_TRY(rectified_feature_rows(p, fitted->history, lag));
      p.model = std::string(kModelName);
      // The models were trained on target minus base, so their output is added: a base mean of 40
      // with a correction of -1.5 becomes 38.5.
      p.mean = p.mean + scores[p.horizon - 1](x);
      return {};
    }));
  } else {
    // Each horizon has its own model, so the rows are batched by horizon and sent as one dataset
    // per model.
    for (std::uint64_t h = 1; h <= horizon; ++h) {
      std::vector<std::size_t> selected;
      std::vector<std::vector<double>> rows;
      for (std::size_t i = 0; i < predictions.size(); ++i) {
        if (predictions[i].horizon != h) continue;
        // Remembers where each batch row came from, so correction j finds its prediction whatever
        // order the horizons appear in.
        selected.push_back(i);
        rows.push_back(VL_TRY(rectified_feature_rows(predictions[i], fitted->history, lag)));
      }
      // A horizon without predictions would otherwise lead to a dataset with no rows.
      if (selected.empty()) continue;
      const core::Dataset dataset = VL_TRY(core::Dataset::from_row_vectors(std::move(rows)));
      const std::vector<double> corrections =
          VL_TRY(predict_model_with_backend(fitted->corrections[h - 1], dataset, backend));
      for (std::size_t j = 0; j < selected.size(); ++j) {
        ForecastPrediction& p = predictions[selected[j]];
        p.model = std::string(kModelName);
        p.mean = p.mean + corrections[j];
      }
    }
  }
  // Of the base result, just the predictions are carried on; the result is built anew from the
  // corrected means.
  return ForecastResult::from_predictions(std::move(predictions));
}

// The base's own metadata is nested under "recursive". The horizon, row counts and window appear
// once a fit has succeeded, so their absence marks an unfitted forecaster.
json::Value RectifiedRecursiveForecaster::metadata_json() const {
  json::Value out = json::Value::object();
  out.set("model", json::Value(kModelName));
  out.set("strategy", json::Value(horizon_strategy_name(HorizonStrategy::kRectifiedRecursive)));
  out.set("feature_names", string_array_value(lag.feature_names));
  out.set("lag_config", lag.config.to_json_value());
  out.set("booster_config", booster.to_json_value());
  out.set("recursive", base.metadata_json());
  out.set("backend", backend_selection_value(backend));
  if (fitted) {
    out.set("fitted_horizon", json::Value(static_cast<std::uint64_t>(fitted->corrections.size())));
    out.set("training_rows_by_horizon", count_array_value(fitted->training_rows_by_horizon));
    out.set("validation_window", json::Value(fitted->validation_window));
  }
  return out;
}

}  // namespace venlora::forecasting
