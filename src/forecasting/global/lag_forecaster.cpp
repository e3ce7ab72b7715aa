/*
 * Trains one booster on lag features drawn from the series of a frame together. create checks the
 * modes, selects the backend and prepares the feature builder. fit then builds training rows,
 * subtracts a reference from each target, optionally weights rows by recency, and trains. The
 * result is stored with the history as the last step, so a fit that returns an error leaves the
 * earlier fitted state in place. metadata_json works before and after fitting.
 */
#include "forecasting/global/lag_forecaster.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "core/booster/model.hpp"
#include "forecasting/global/model_rows.hpp"
#include "forecasting/lag_features/builder.hpp"

namespace venlora::forecasting {

namespace {

using RowIterator = std::vector<ForecastRow>::const_iterator;

// The first history row whose timestamp is not earlier than `t`.
RowIterator first_not_before(const std::vector<ForecastRow>& rows, const Timestamp& t) {
  // The rows must be sorted by timestamp. If they are all earlier than t, the result is the end
  // iterator.
  return std::lower_bound(rows.begin(), rows.end(), t,
                          [](const ForecastRow& r, const Timestamp& ts) { return r.timestamp < ts; });
}

// The reference the target mode subtracts, or nothing when the row is dropped.
CoreResult<std::optional<double>> reference_value(const LagTargetMode& mode, const SeriesRows& history,
                                                  const LagTrainingRow& row) {
  // Subtracting zero leaves the target as it is, so level mode drops no row and needs no history
  // lookup.
  if (mode.kind == LagTargetMode::Kind::kLevel) return std::optional<double>(0.0);
  auto series = history.find(row.series_id);
  if (series == history.end()) return invalid_input(fmt::format("missing history for series {}", row.series_id));
  const auto& rows = series->second;
  // The rows strictly earlier than the training row, found by binary search:
  // the histories are sorted by timestamp.
  const auto earlier = static_cast<std::size_t>(first_not_before(rows, row.timestamp) - rows.begin());
  if (mode.kind == LagTargetMode::Kind::kDelta) {
    // An empty optional means the row is skipped, while an error aborts the whole fit. The first
    // row of a series has no predecessor and is skipped.
    if (earlier == 0) return std::optional<double>{};
    return std::optional<double>(rows[earlier - 1].target);
  }
  // The season is counted in rows, not in calendar time, which is why fit insists on a regular
  // frame. With 10 earlier rows and a season of 7 the reference is the row at index 3.
  if (earlier < mode.season_length) return std::optional<double>{};
  return std::optional<double>(rows[earlier - mode.season_length].target);
}

}  // namespace

std::string LagTargetMode::name() const {
  switch (kind) {
    case Kind::kLevel: return "level";
    case Kind::kDelta: return "delta_from_last";
    case Kind::kSeasonalDelta: return fmt::format("seasonal_delta_{}", season_length);
  }
  return "level";
}

std::string RecencyWeighting::name() const {
  if (kind == Kind::kNone) return "uniform";
  return fmt::format("exponential_recency_half_life_{}", half_life);
}

CoreResult<void> check_horizon_size(std::uint64_t horizon) {
  if (horizon > kMaxForecastHorizon) return invalid_input("forecast horizon is too large");
  return {};
}

CoreResult<void> check_observed_regular_frame(const ForecastFrame& frame, std::string_view model) {
  for (const auto& row : frame.rows())
    if (std::isnan(row.target))
      return invalid_input(fmt::format("{} requires observed finite targets; drop missing target rows or use a model "
                                       "that supports allow_missing_targets",
                                       model));
  if (frame.metadata().allow_irregular)
    return invalid_input(fmt::format("{} requires a regular ForecastFrame; use a regularized frame or a model that "
                                     "supports irregular history",
                                     model));
  return {};
}

// A row's weight halves for each half_life observations that follow it in its own series, so the
// ends of a short and a long series count alike. With a half-life of 2 and five rows, the third
// row has age 2 and weight 0.5 before scaling.
CoreResult<std::vector<double>> exponential_recency_weights(
    const SeriesRows& history, const std::vector<std::pair<const std::string*, Timestamp>>& rows,
    std::uint64_t half_life) {
  std::vector<double> weights;
  weights.reserve(rows.size());
  const double h = static_cast<double>(half_life);
  for (const auto& [series_id, timestamp] : rows) {
    auto series = history.find(*series_id);
    if (series == history.end()) return invalid_input(fmt::format("missing history for series {}", *series_id));
    const auto& series_rows = series->second;
    // The sorted history is its own index: the first equal timestamp is the
    // lower bound.
    auto at = first_not_before(series_rows, timestamp);
    // The lower bound may land on a later timestamp, so equality has to be tested as well.
    if (at == series_rows.end() || !(at->timestamp == timestamp))
      return invalid_input(fmt::format("missing history timestamp {} for series {}",
                                       format_timestamp_message(timestamp), *series_id));
    // The position counts from 1, so the newest row gets age 0 and the unsigned subtraction cannot
    // wrap.
    const auto j = static_cast<std::uint64_t>(at - series_rows.begin()) + 1;
    const auto age = static_cast<double>(static_cast<std::uint64_t>(series_rows.size()) - j);
    weights.push_back(std::pow(2.0, -age / h));
  }
  double sum = 0.0;
  for (double w : weights) sum += w;
  const double mean = sum / static_cast<double>(weights.size());
  // This also catches an empty row list, whose mean is 0/0, and weights so small that they
  // underflow to zero.
  if (!(std::isfinite(mean) && mean > 0.0)) return invalid_input("sample weights must have positive finite mean");
  // Dividing by the mean makes the weights average 1, so their total matches the row count, as
  // with uniform weights.
  for (double& w : weights) w /= mean;
  return weights;
}

CoreResult<VenloraLagForecaster> VenloraLagForecaster::create(LagFeatureConfig lag, core::BoosterConfig booster,
                                                              LagTargetMode mode, RecencyWeighting weighting,
                                                              std::optional<std::string_view> backend) {
  // A zero season would make the reference index equal the row's own position, and a zero
  // half-life would divide by zero, so both are refused here.
  if (mode.kind == LagTargetMode::Kind::kSeasonalDelta && mode.season_length == 0)
    return invalid_input("seasonal_delta target mode requires a positive season length");
  if (weighting.kind == RecencyWeighting::Kind::kExponential && weighting.half_life == 0)
    return invalid_input("exponential recency half_life must be positive");
  auto selection = accelerator::select_backend_for_operation(backend, accelerator::AcceleratorOperation::Dense);
  if (!selection) return invalid_input(selection.error().display());
  LagFeatureBuilder builder = VL_TRY(lag_feature_builder(std::move(lag)));
  return VenloraLagForecaster{std::move(builder), mode, weighting, std::move(booster), std::move(*selection),
                              std::nullopt};
}

CoreResult<void> VenloraLagForecaster::fit(const ForecastFrame& frame) {
  VL_CHECK(check_observed_regular_frame(frame, kModelName));
  // The rows by series: the history check's lengths, then the fitted history.
  SeriesRows history = collect_series_ids(frame.rows());
  std::size_t shortest = 0;
  bool first = true;
  for (const auto& [id, rows] : history) {
    // The flag lets the first series set the minimum, and an empty history leaves it at 0.
    shortest = first ? rows.size() : std::min(shortest, rows.size());
    first = false;
  }
  // One observation of each series serves as the target itself. A shortest series of 10 rows
  // allows a lookback of 9, and one series that is too short fails the whole fit. The zero case
  // avoids unsigned wraparound.
  const std::size_t available = shortest == 0 ? 0 : shortest - 1;
  const std::size_t required = lag.config.max_lookback();
  if (required > available)
    return invalid_input(fmt::format("venlora_lag lag configuration requires at least {} prior observations per "
                                     "training row, but the shortest series can provide at most {}",
                                     required, available));
  std::vector<LagTrainingRow> training = VL_TRY(build_lag_training_rows(lag, frame.rows()));
  if (training.empty()) return invalid_input("not enough history to build lag training rows");

  std::vector<std::vector<double>> features;
  std::vector<double> targets;
  std::vector<std::pair<const std::string*, Timestamp>> kept;
  features.reserve(training.size());
  targets.reserve(training.size());
  kept.reserve(training.size());
  for (auto& row : training) {
    auto reference = VL_TRY(reference_value(target_mode, history, row));
    if (!reference) continue;
    targets.push_back(row.target - *reference);
    // The pointer refers to the id inside training, which must therefore outlive kept. Moving the
    // features out below does not touch the id. Targets, ids and features are appended together,
    // so a skipped row leaves them aligned by index.
    kept.emplace_back(&row.series_id, row.timestamp);
    features.push_back(std::move(row.features));
  }
  // A season longer than the history ends up here, since it drops each row.
  if (targets.empty())
    return invalid_input("not enough target history to build lag training rows for the configured target mode");
  const core::Dataset dataset = VL_TRY(named_lag_dataset(std::move(features), lag.feature_names));
  std::optional<std::vector<double>> weights;
  if (weighting.kind == RecencyWeighting::Kind::kExponential)
    weights = VL_TRY(exponential_recency_weights(history, kept, weighting.half_life));
  std::optional<std::span<const double>> weight_view;
  // The view borrows from weights, which lives until after training; uniform weighting passes no
  // view.
  if (weights) weight_view = std::span<const double>(*weights);
  core::Model model = VL_TRY(fit_booster_on(booster, backend.selected, dataset, targets, weight_view));
  // The history is moved only now because the references and weights above read it. The stored row
  // count excludes skipped rows.
  fitted = LagFitted{std::move(model), frame.frequency(), std::move(history), targets.size()};
  return {};
}

json::Value VenloraLagForecaster::metadata_json() const {
  json::Value out = json::Value::object();
  out.set("model", json::Value(kModelName));
  out.set("feature_names", string_array_value(lag.feature_names));
  out.set("lag_config", lag.config.to_json_value());
  out.set("booster_config", booster.to_json_value());
  out.set("target_mode", json::Value(target_mode.name()));
  out.set("sample_weight_mode", json::Value(weighting.name()));
  out.set("backend", backend_selection_value(backend));
  // These members appear only after a successful fit; a model without metadata yields an explicit
  // null.
  if (fitted) {
    out.set("training_rows", json::Value(fitted->training_rows));
    out.set("series_count", json::Value(static_cast<std::uint64_t>(fitted->history.size())));
    out.set("native_model_metadata",
            fitted->model.metadata ? model_metadata_json_value(*fitted->model.metadata) : json::Value(nullptr));
  }
  return out;
}

}  // namespace venlora::forecasting
