/*
 * Lets a forecaster learn on transformed targets while its callers see the original scale. Fit
 * refuses missing targets, rebuilds the frame with transformed values and fits the inner
 * forecaster on it; predict asks the inner forecaster and maps means, bounds and details back
 * under the wrapper's own name. The scaled variant keeps a mean and scale per series from fit,
 * which predict needs for the way back, while the log1p variant needs no such numbers. Component
 * decompositions are not converted but labelled as being on the transformed scale.
 */
#include "forecasting/expert/target_transforms.hpp"

#include <cmath>

#include <fmt/format.h>

#include "support/datetime.hpp"

namespace venlora::forecasting {

namespace {

// Both fits call this first, because a single NaN target would turn the mean of its whole series
// into NaN and would pass the sign test of the log1p transform.
CoreResult<void> require_observed_targets(const ForecastFrame& frame, std::string_view name) {
  for (const auto& row : frame.rows())
    if (std::isnan(row.target))
      return invalid_input(fmt::format("{} requires observed finite targets; drop missing target rows or use a model "
                                       "that supports allow_missing_targets",
                                       name));
  return {};
}

// max where a NaN on one side yields the other side.
double max_ignoring_nan(double a, double b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return a > b ? a : b;
}

// x when x > 0, else 0: a negative or NaN value becomes 0.
double clamp_nonnegative(double x) { return x > 0.0 ? x : 0.0; }

// The inner model's name is kept here because the inverted detail carries the wrapper's name
// instead. The inner_metadata key is set even when the inner detail has none.
json::Value detail_metadata(const ForecastPredictionDetail& d, std::string_view transform) {
  json::Value m = json::Value::object();
  m.set("target_transform", json::Value(transform));
  m.set("inner_model", json::Value(d.model));
  m.set("inner_metadata", d.metadata ? *d.metadata : json::Value());
  return m;
}

// The pointer refers into the map, so it holds only while that entry stays in place. A series that
// was not in the fitted frame has no entry and ends the inversion with an error.
CoreResult<const LocalScaleStats*> stats_of(const std::map<std::string, LocalScaleStats>& stats,
                                            const std::string& series) {
  auto it = stats.find(series);
  if (it == stats.end()) return invalid_input("missing local scale stats for series " + series);
  return &it->second;
}

}  // namespace

// Targets 2, 2, 6, 6 have mean 4 and squared deviations summing to 16; dividing by n = 4 gives
// scale 2, if min_scale is not larger, and the rows become -1, -1, 1, 1.
CoreResult<StandardisedFrame> standardise_frame(double min_scale, const ForecastFrame& frame) {
  // Rows of a frame are grouped by series in ascending id order already.
  std::map<std::string, LocalScaleStats> stats;
  std::vector<ForecastRow> rows;
  rows.reserve(frame.row_count());
  const auto& all = frame.rows();
  // Each pass handles one run of equal series ids. The grouping matters: a series split into two
  // runs would be scaled by two sets of stats, while emplace keeps just the first.
  for (std::size_t begin = 0; begin < all.size();) {
    std::size_t end = begin;
    while (end < all.size() && all[end].series_id == all[begin].series_id) ++end;
    const double n = static_cast<double>(end - begin);
    double sum = 0.0;
    for (std::size_t i = begin; i < end; ++i) sum += all[i].target;
    const double mean = sum / n;
    double squares = 0.0;
    for (std::size_t i = begin; i < end; ++i) squares += (all[i].target - mean) * (all[i].target - mean);
    // A constant series has deviation 0, so a positive min_scale is what keeps the division below
    // from being by zero.
    const double scale = max_ignoring_nan(std::sqrt(squares / n), min_scale);
    // An infinite target makes the deviation NaN, which min_scale then replaces, so the mean has
    // to be tested as well as the scale. Squares that overflow are caught through the scale.
    if (!std::isfinite(mean) || !std::isfinite(scale))
      return invalid_input("local standard scaler produced non-finite stats");
    stats.emplace(all[begin].series_id, LocalScaleStats{mean, scale});
    for (std::size_t i = begin; i < end; ++i) {
      ForecastRow row = all[i];
      row.target = (row.target - mean) / scale;
      rows.push_back(std::move(row));
    }
    begin = end;
  }
  auto standardised = VL_TRY(ForecastFrame::create(std::move(rows), frame.frequency(), frame.metadata()));
  return StandardisedFrame{std::move(stats), std::move(standardised)};
}

CoreResult<ForecastResult> invert_local_standard_scaler(const std::map<std::string, LocalScaleStats>& stats,
                                                        const ForecastResult& inner, std::string_view name) {
  std::vector<ForecastPrediction> predictions;
  predictions.reserve(inner.predictions.size());
  for (const auto& p : inner.predictions) {
    const LocalScaleStats* s = VL_TRY(stats_of(stats, p.series_id));
    ForecastPrediction out = p;
    out.model = std::string(name);
    out.mean = p.mean * s->scale + s->mean;
    predictions.push_back(std::move(out));
  }
  std::vector<ForecastIntervalPrediction> intervals;
  intervals.reserve(inner.intervals.size());
  for (const auto& iv : inner.intervals) {
    const LocalScaleStats* s = VL_TRY(stats_of(stats, iv.series_id));
    ForecastIntervalPrediction out = iv;
    out.model = std::string(name);
    // The scale from standardise_frame is never negative, so a lower bound not above its upper one
    // stays that way.
    out.lower = s->mean + s->scale * iv.lower;
    out.upper = s->mean + s->scale * iv.upper;
    intervals.push_back(std::move(out));
  }
  std::vector<ForecastPredictionDetail> details;
  details.reserve(inner.details.size());
  for (const auto& d : inner.details) {
    const LocalScaleStats* s = VL_TRY(stats_of(stats, d.series_id));
    ForecastPredictionDetail out;
    out.series_id = d.series_id;
    out.timestamp = d.timestamp;
    out.horizon = d.horizon;
    out.model = std::string(name);
    // A level takes both scale and mean, a difference only the scale, a variance the scale twice.
    // With mean 4 and scale 2, base 1.5 becomes 7, correction 0.5 becomes 1 and variance 0.25
    // becomes 1; base plus correction is 8, just as 2.0 * 2 + 4.
    if (d.base_mean) out.base_mean = *d.base_mean * s->scale + s->mean;
    if (d.spatial_correction) out.spatial_correction = *d.spatial_correction * s->scale;
    if (d.kriging_variance) out.kriging_variance = (*d.kriging_variance * s->scale) * s->scale;
    out.selected_neighbors = d.selected_neighbors;
    out.component_decomposition = wrap_transformed_components(d.component_decomposition, "local_standard_scaler");
    out.metadata = detail_metadata(d, "local_standard_scaler");
    details.push_back(std::move(out));
  }
  return ForecastResult::from_parts(std::move(predictions), std::move(intervals), std::move(details));
}

json::Value local_standard_scaler_metadata(const LocalStandardScaler& scaler) {
  json::Value stats = json::Value::object();
  for (const auto& [series, s] : scaler.stats) {
    json::Value entry = json::Value::object();
    entry.set("mean", json::Value(s.mean));
    entry.set("scale", json::Value(s.scale));
    stats.set(series, std::move(entry));
  }
  json::Value m = json::Value::object();
  m.set("min_scale", json::Value(scaler.min_scale));
  m.set("series_count", json::Value(scaler.stats.size()));
  m.set("stats", std::move(stats));
  m.set("transform", json::Value("local_standard_scaler"));
  return m;
}

CoreResult<ForecastRow> log1p_transform_row(const ForecastRow& row) {
  // Values between -1 and 0 have a logarithm here too, but are refused because the inverse clamps
  // at 0 and could not give them back. A target of 0 maps to 0.
  if (row.target < 0.0) return invalid_input("log1p target transform requires nonnegative targets");
  ForecastRow out = row;
  out.target = std::log1p(row.target);
  return out;
}

CoreResult<ForecastResult> invert_log1p_result(const ForecastResult& inner, std::string_view name) {
  std::vector<ForecastPrediction> predictions;
  predictions.reserve(inner.predictions.size());
  for (const auto& p : inner.predictions) {
    ForecastPrediction out = p;
    out.model = std::string(name);
    // A negative inner mean would come back below zero: -0.2 gives about -0.18, which the clamp
    // turns into 0.
    out.mean = clamp_nonnegative(std::expm1(p.mean));
    predictions.push_back(std::move(out));
  }
  std::vector<ForecastIntervalPrediction> intervals;
  intervals.reserve(inner.intervals.size());
  for (const auto& iv : inner.intervals) {
    ForecastIntervalPrediction out = iv;
    out.model = std::string(name);
    out.lower = clamp_nonnegative(std::expm1(iv.lower));
    out.upper = clamp_nonnegative(std::expm1(iv.upper));
    intervals.push_back(std::move(out));
  }
  std::vector<ForecastPredictionDetail> details;
  details.reserve(inner.details.size());
  for (const auto& d : inner.details) {
    // A sum on the log scale is a product on the original one, so a correction has no size of its
    // own without the base it applies to.
    if (d.spatial_correction && !d.base_mean)
      return invalid_input(fmt::format("cannot invert log1p spatial correction without base_mean for series {} at {}",
                                       d.series_id, datetime::format_datetime(d.timestamp, ' ')));
    ForecastPredictionDetail out;
    out.series_id = d.series_id;
    out.timestamp = d.timestamp;
    out.horizon = d.horizon;
    out.model = std::string(name);
    if (d.base_mean) out.base_mean = clamp_nonnegative(std::expm1(*d.base_mean));
    // Taken as the corrected level minus the base level, so that base plus correction gives the
    // corrected forecast. An inner base of log1p(9) with correction ln 2 gives 19 - 9 = 10. It
    // reads out.base_mean, which must be set first.
    if (d.spatial_correction)
      out.spatial_correction = clamp_nonnegative(std::expm1(*d.base_mean + *d.spatial_correction)) - *out.base_mean;
    out.selected_neighbors = d.selected_neighbors;
    out.component_decomposition = wrap_transformed_components(d.component_decomposition, "log1p");
    json::Value m = detail_metadata(d, "log1p");
    // A variance on the log scale cannot be brought back by a fixed factor, so kriging_variance
    // stays empty in the result and the inner figure is kept in the metadata.
    m.set("inner_kriging_variance", d.kriging_variance ? json::Value(*d.kriging_variance) : json::Value());
    out.metadata = std::move(m);
    details.push_back(std::move(out));
  }
  return ForecastResult::from_parts(std::move(predictions), std::move(intervals), std::move(details));
}

// An absent decomposition stays absent; a present one is stored unchanged under "value", with
// labels telling a reader that its numbers are not on the original scale.
std::optional<json::Value> wrap_transformed_components(const std::optional<json::Value>& components,
                                                       std::string_view transform) {
  if (!components) return std::nullopt;
  json::Value wrapped = json::Value::object();
  wrapped.set("scale", json::Value("inner_transformed_target"));
  wrapped.set("target_transform", json::Value(transform));
  wrapped.set("value", *components);
  return wrapped;
}

CoreResult<void> ScaledTargetExpert::fit(const ForecastFrame& frame) {
  VL_CHECK(require_observed_targets(frame, name_));
  auto standardised = VL_TRY(standardise_frame(scaler_.min_scale, frame));
  VL_CHECK(inner_.fit(standardised.frame));
  // Replaced only after the inner fit succeeded: new stats beside an inner model still fitted on
  // the old ones would shift and stretch its forecasts wrongly.
  scaler_.stats = std::move(standardised.stats);
  return {};
}

CoreResult<ForecastResult> ScaledTargetExpert::predict(std::uint64_t horizon) const {
  auto inner = VL_TRY(inner_.predict(horizon));
  return invert_local_standard_scaler(scaler_.stats, inner, name_);
}

json::Value ScaledTargetExpert::metadata_json() const {
  json::Value m = json::Value::object();
  m.set("model", json::Value(name_));
  m.set("target_transform", local_standard_scaler_metadata(scaler_));
  m.set("inner", inner_.metadata_json());
  return m;
}

CoreResult<void> Log1pTargetExpert::fit(const ForecastFrame& frame) {
  VL_CHECK(require_observed_targets(frame, name_));
  std::vector<ForecastRow> rows;
  rows.reserve(frame.row_count());
  // A negative target in any row returns here, before the inner forecaster has been touched.
  for (const auto& row : frame.rows()) rows.push_back(VL_TRY(log1p_transform_row(row)));
  auto transformed = VL_TRY(ForecastFrame::create(std::move(rows), frame.frequency(), frame.metadata()));
  return inner_.fit(transformed);
}

CoreResult<ForecastResult> Log1pTargetExpert::predict(std::uint64_t horizon) const {
  auto inner = VL_TRY(inner_.predict(horizon));
  return invert_log1p_result(inner, name_);
}

// The transform has no fitted numbers to report, so only the inner document can change with a fit.
json::Value Log1pTargetExpert::metadata_json() const {
  json::Value transform = json::Value::object();
  transform.set("transform", json::Value("log1p"));
  transform.set("inverse", json::Value("expm1_clamped_nonnegative"));
  json::Value m = json::Value::object();
  m.set("model", json::Value(name_));
  m.set("target_transform", std::move(transform));
  m.set("inner", inner_.metadata_json());
  return m;
}

}  // namespace venlora::forecasting
