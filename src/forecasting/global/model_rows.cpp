#include "forecasting/global/model_rows.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "forecasting/lag_features/builder.hpp"

namespace venlora::forecasting {

double predict_single_row(const core::Model& model, std::span<const double> row) {
  double sum = -0.0;
  for (const core::Tree& tree : model.trees) sum += tree.root.predict_slice(row) * model.learning_rate;
  const double value = model.init_prediction + sum;
  return model.prediction_transform == core::PredictionTransform::Expm1 ? std::expm1(value) : value;
}

namespace {

// The rows before a timestamp that decide its features, when only a recent
// window does: without EWM paths and elapsed-time calendar features (which
// read the whole series) a row needs the last max(lookback, partial windows)
// observations. Nothing when the whole history is needed.
std::optional<std::size_t> feature_window(const LagFeatureConfig& c) {
  if (!c.ewm_alpha_percents.empty()) return std::nullopt;
  for (const auto& f : c.calendar_features)
    if (f.kind == CalendarFeature::Kind::kElapsedIndex || f.kind == CalendarFeature::Kind::kElapsedPhase)
      return std::nullopt;
  std::size_t w = std::max<std::size_t>(c.max_lookback(), 1);
  for (auto p : c.partial_rolling_mean_windows) w = std::max(w, p);
  return w;
}

}  // namespace

RowScorer::RowScorer(const core::Model& model) : model_(&model), flat_(build_flat_ensemble(model.ensemble_view())) {}

double RowScorer::operator()(std::span<const double> row) const {
  if (!flat_) return predict_single_row(*model_, row);
  // The arithmetic of predict_single_row; the features are finite, so the
  // flat routing (value <= threshold goes left) is the trees' own.
  double sum = -0.0;
  const double* x = row.data();
  for (const auto& tree : flat_->trees) {
    std::size_t i = 0;
    while (!tree[i].is_leaf) i = tree[i].threshold >= x[tree[i].feature] ? tree[i].left : tree[i].right;
    sum += tree[i].value * model_->learning_rate;
  }
  const double value = model_->init_prediction + sum;
  return model_->prediction_transform == core::PredictionTransform::Expm1 ? std::expm1(value) : value;
}

std::size_t recursion_tail(const LagFeatureConfig& config, std::size_t reference) {
  const auto window = feature_window(config);
  if (!window) return std::numeric_limits<std::size_t>::max();
  return std::max({*window, reference, std::size_t{1}});
}

CoreResult<std::vector<double>> future_feature_row(const LagFeatureBuilder& lag, std::string_view series_id,
                                                   std::span<const ForecastRow> history, const Timestamp& timestamp,
                                                   const std::map<std::string, double>* covariates) {
  // The histories handed here are one series' rows in ascending order, so the
  // builder's checks of the whole history (which cost a pass over it at every
  // step) hold; anything else goes through them.
  if (history.empty() || !(history.back().timestamp < timestamp) || history.back().series_id != series_id)
    return build_lag_feature_row(lag, series_id, history, timestamp, covariates);
  ForecastRow current;
  if (covariates) current = ForecastRow{std::string(series_id), timestamp, 0.0, *covariates};
  // The same numbers from the recent rows alone: recursion and horizon sets
  // ask for a row at every step of every origin.
  if (auto window = feature_window(lag.config); window && *window < history.size())
    history = history.last(*window);
  auto features =
      VL_TRY(lag_features_at(lag, series_id, history, history.size(), timestamp, covariates ? &current : nullptr));
  if (!features)
    return invalid_input(fmt::format("series {} does not have enough prior history for lag features", series_id));
  return std::move(*features);
}

CoreResult<core::Dataset> named_lag_dataset(std::vector<std::vector<double>> rows, const std::vector<std::string>& names) {
  core::Dataset dataset = VL_TRY(core::Dataset::from_row_vectors(std::move(rows)));
  core::FeatureSchema schema{names, std::vector<core::FeatureKind>(names.size(), core::numeric_kind())};
  return core::Dataset::attach_feature_schema(std::move(dataset), std::move(schema));
}

CoreResult<core::Model> fit_booster_on(const core::BoosterConfig& booster, std::string_view selected, const core::Dataset& dataset,
                                 std::span<const double> targets, std::optional<std::span<const double>> weights) {
  const core::ResolvedBoosterConfig resolved = VL_TRY(booster.resolve_backend(selected));
  return booster_fit(resolved, dataset, targets, weights);
}

CoreResult<std::vector<Timestamp>> series_last_timestamps(const std::map<std::string, std::vector<ForecastRow>>& history) {
  std::vector<Timestamp> out;
  out.reserve(history.size());
  for (const auto& [id, rows] : history) {
    if (rows.empty()) return invalid_input(fmt::format("series {} has no history", id));
    out.push_back(rows.back().timestamp);
  }
  return out;
}

std::string_view horizon_strategy_name(HorizonStrategy strategy) {
  switch (strategy) {
    case HorizonStrategy::kDirect: return "direct";
    case HorizonStrategy::kRecursive: return "recursive";
    case HorizonStrategy::kRectifiedRecursive: return "rectified_recursive";
  }
  return "recursive";
}

json::Value backend_selection_value(const accelerator::BackendSelection& selection) {
  std::vector<std::string> available = selection.available;
  json::Value out = json::Value::object();
  out.set("available", string_array_value(available));
  out.set("requested", json::Value(selection.requested));
  out.set("selected", json::Value(selection.selected));
  return out;
}

json::Value string_array_value(std::span<const std::string> items) {
  json::Value out = json::Value::array();
  for (const auto& s : items) out.push(json::Value(s));
  return out;
}

json::Value count_array_value(std::span<const std::uint64_t> items) {
  json::Value out = json::Value::array();
  for (auto v : items) out.push(json::Value(v));
  return out;
}

}  // namespace venlora::forecasting
