// Prediction and metadata of the spatial piecewise kriging forecaster.
#include <cmath>

#include <fmt/format.h>

#include "forecasting/local/fitted/predict_local_states.hpp"
#include "forecasting/local/kriging/kriging_forecaster.hpp"
#include "forecasting/local/kriging/spatial_piecewise.hpp"
#include "forecasting/local/piecewise/design.hpp"
#include "support/parallel.hpp"

namespace venlora::forecasting::local {

namespace {

// Hybrid answers true to both questions, and each of the other two modes to exactly one.
bool has_corrections(SpatialPiecewiseKrigingMode mode) { return mode != SpatialPiecewiseKrigingMode::KrigedRegressors; }
bool has_kriged_regressors(SpatialPiecewiseKrigingMode mode) {
  return mode != SpatialPiecewiseKrigingMode::ResidualKriging;
}

// JSON has no notation for NaN or infinity, so such values become null.
json::Value number_or_null(double v) { return std::isfinite(v) ? json::Value(v) : json::Value(); }

}  // namespace

// Estimates the last residual of each series from those of the other series. `fitted` is
// dereferenced without a test, so the caller must have checked it, as predict() does.
CoreResult<std::map<std::string, ResidualKrigingCorrection>>
SpatialPiecewiseKrigingForecaster::residual_kriging_corrections() const {
  const auto& ids = fitted->series_ids;
  const auto sources =
      VL_TRY(spatial_piecewise_residual_observations(ids, settings.coordinates, fitted->residual_levels));
  if (sources.size() < 2)
    return invalid_input("residual kriging requires at least two spatial series so each target can be held out");
  double mean = 0.0;
  for (const auto& s : sources) mean += s.value;
  mean /= static_cast<double>(sources.size());
  double spread = 0.0;
  for (const auto& s : sources) spread += (s.value - mean) * (s.value - mean);
  // Used only by the neighbour fallback, as a variance when no kriging variance exists. Residuals
  // 1, 2 and 3 have mean 2 and squared deviations summing to 2, so it is 2 / 3.
  const double population_variance = spread / static_cast<double>(sources.size());

  // Each series held out in turn; every solve writes its own slot and the
  // first failing series (in order) decides the error.
  std::vector<ResidualKrigingCorrection> slots(sources.size());
  VL_CHECK(parallel::try_for_each(sources.size(), [&](std::size_t i) -> CoreResult<void> {
    std::vector<geostats::kriging::KrigingObservation> others;
    others.reserve(sources.size() - 1);
    // Keeps the order of the remaining sources; the index shift below depends on it.
    for (std::size_t j = 0; j < sources.size(); ++j)
      if (j != i) others.push_back(sources[j]);
    const geostats::kriging::KrigingTarget target{sources[i].x, sources[i].y};
    auto predicted = geostats::kriging::ordinary_kriging_predict_many(others, std::span(&target, 1), settings.kriging_config,
                                                            backend.selected);
    ResidualKrigingCorrection& c = slots[i];
    if (predicted) {
      c.prediction = std::move(predicted->front());
      // Indices come back relative to `others`, which lacks entry i, so those at or after the gap
      // move up by one. With i = 1 of four series, `others` holds 0, 2, 3: index 0 stays 0, 1
      // becomes 2 and 2 becomes 3.
      for (auto& index : c.prediction.neighbor_indices)
        if (index >= i) ++index;
      return {};
    }
    // The too-few-neighbours messages all name "neighbors"; any other
    // failure (a singular system) is never papered over.
    if (!settings.allow_neighbor_fallback ||
        predicted.error().message().find("neighbors") == std::string::npos)
      return std::unexpected(std::move(predicted.error()));
    // A zero mean adds no correction to the base forecast, and the neighbour list stays empty. The
    // flag lets the details tell this case from a kriged residual that happens to be zero.
    c.prediction = geostats::kriging::KrigingPrediction{target.x, target.y, 0.0, population_variance, {}, {}};
    c.neighbor_fallback = true;
    return {};
  }));
  std::map<std::string, ResidualKrigingCorrection> out;
  // Relies on `sources` holding one entry per id, in the order of `ids`.
  for (std::size_t i = 0; i < ids.size(); ++i) out.emplace(ids[i], std::move(slots[i]));
  return out;
}

// Runs the base model, adds the shrunken kriged residual to each mean, and rebuilds details and
// intervals around the result. The fitted state is never changed, so repeated calls with different
// horizons do not affect each other.
CoreResult<ForecastResult> SpatialPiecewiseKrigingForecaster::predict(std::uint64_t horizon) const {
  if (horizon == 0) return invalid_input("forecast horizon must be positive");
  if (!fitted) return invalid_input("forecaster must be fitted before predict");
  // A copy, because the kriged modes write future regressor paths into its configuration below.
  PiecewiseLinearSeasonalForecaster base = fitted->forecaster;

  // A horizon whose steps or rows cannot be held fails before the regressor
  // paths of that length are built.
  const ForecastFrequency frequency = fitted->frame.frequency();
  for (const auto& [id, cutoff] : fitted->cutoffs) VL_CHECK(check_step_timestamps(frequency, cutoff, horizon));
  // An estimate of the bytes for one series at one step: a prediction, a detail, a flat 256, one
  // interval per level and one double per kriged regressor. Multiplied by the series count it
  // gives the cost of a step, so 20 series with two levels count 40 intervals.
  const std::uint64_t per_step =
      sizeof(ForecastPrediction) + sizeof(ForecastPredictionDetail) + 256 +
      base.config.interval_levels.size() * sizeof(ForecastIntervalPrediction) +
      (has_kriged_regressors(settings.mode) ? settings.spatial_regressors.size() * sizeof(double) : 0);
  VL_CHECK(check_forecast_steps_capacity(horizon, fitted->series_ids.size() * per_step));

  if (has_kriged_regressors(settings.mode)) {
    // The working frame already holds kriged covariates, so these are the last kriged values.
    // Later rows overwrite earlier ones: 3, 4, 5 in time order leaves 5.
    std::map<std::string, std::map<std::string, double>> last_values;
    for (const auto& row : fitted->frame.rows()) {
      auto& values = last_values[row.series_id];
      for (const auto& name : settings.spatial_regressors)
        if (auto it = row.covariates.find(name); it != row.covariates.end()) values.insert_or_assign(name, it->second);
    }
    PiecewiseLinearSeasonalConfig config = base.config;
    for (auto& [id, paths] : expand_spatial_regressor_paths(last_values, horizon)) {
      auto it = config.future_regressors_by_series.find(id);
      if (it == config.future_regressors_by_series.end()) {
        config.future_regressors_by_series.emplace(id, std::move(paths));
        continue;
      }
      // Merges by name, so paths the caller supplied for other regressors of this series survive.
      // No supplied path is replaced, since create() refuses spatial names among the future
      // regressors.
      for (auto& [name, path] : paths) it->second.insert_or_assign(name, std::move(path));
    }
    // Validated with the new paths in place, and before base.predict() reads them.
    VL_CHECK(config.validate());
    base.config = std::move(config);
  }

  ForecastResult forecast = VL_TRY(base.predict(horizon));
  std::map<std::string, ResidualKrigingCorrection> corrections;
  if (has_corrections(settings.mode)) corrections = VL_TRY(residual_kriging_corrections());

  // A base series left without a band (no row beyond its coefficients) is
  // named in its details here too.
  std::map<std::string, json::Value> band_refused;
  // Details repeat per step, and try_emplace keeps the first reason found for a series.
  for (const auto& d : forecast.details)
    if (const json::Value* why = d.metadata ? d.metadata->find("band_refused") : nullptr)
      band_refused.try_emplace(d.series_id, *why);
  const bool logistic = base.config.growth == PiecewiseLinearGrowth::kLogistic;
  // Points into the fitted diagnostics and is null if the key is absent; the details then carry a
  // JSON null.
  const json::Value* runtime = fitted->diagnostics.find("runtime_seconds");
  std::vector<ForecastPrediction> predictions;
  std::vector<ForecastPredictionDetail> details;
  predictions.reserve(forecast.predictions.size());
  details.reserve(forecast.predictions.size());
  for (const auto& p : forecast.predictions) {
    auto c = corrections.find(p.series_id);
    const bool corrected = c != corrections.end();
    // In the mode without corrections the map is empty, so delta is 0. The factor is asked for per
    // horizon, while the kriged mean is the same for all steps of a series.
    const double delta = corrected ? shrinkage_factor(settings.residual_shrinkage, p.horizon) * c->second.prediction.mean : 0.0;
    const LogisticBounds bounds =
        VL_TRY(resolve_logistic_floor_cap(RegressorLookup::future(&p.series_id, p.horizon), base.config));
    double m = p.mean + delta;
    // Clamping would turn a NaN into a bound and hide it.
    if (!std::isfinite(m))
      return invalid_input(fmt::format("spatial piecewise kriging mean for series {} at horizon {} is not finite",
                                       p.series_id, p.horizon));
    if (logistic) {
      VL_ASSERT(bounds.has_cap, "validated logistic cap");
      // With a base mean of 10, a factor of 0.5 and a kriged residual of 2, m is 11; a cap of 10.5
      // brings it back to 10.5.
      m = clamp_logistic(m, bounds.floor, bounds.cap);
    }
    predictions.push_back({p.series_id, p.timestamp, p.horizon, std::string(kModelName), m});

    ForecastPredictionDetail d;
    d.series_id = p.series_id;
    d.timestamp = p.timestamp;
    d.horizon = p.horizon;
    d.model = std::string(kModelName);
    d.base_mean = p.mean;
    json::Value meta = json::Value::object();
    meta.set("mode", json::Value(mode_name(settings.mode)));
    meta.set("residual_shrinkage", number_or_null(settings.residual_shrinkage));
    if (corrected) {
      const auto& k = c->second.prediction;
      // Measured after clamping, so base_mean plus this value gives the published mean up to
      // rounding. In the example above it is 0.5, not the delta of 1.
      d.spatial_correction = m - p.mean;
      d.kriging_variance = k.variance;
      // The indices were already shifted to count over all series, so they can be used on
      // series_ids directly.
      for (auto index : k.neighbor_indices) d.selected_neighbors.push_back(fitted->series_ids[index]);
      meta.set("neighbor_fallback", json::Value(c->second.neighbor_fallback));
      meta.set("neighbor_count", json::Value(static_cast<std::uint64_t>(k.neighbor_indices.size())));
      meta.set("correction_magnitude", number_or_null(std::abs(m - p.mean)));
      meta.set("kriging_variance", number_or_null(k.variance));
    } else {
      // Sets the same keys as the corrected case, so a reader finds them in every mode; null marks
      // a quantity that was not computed.
      meta.set("neighbor_fallback", json::Value(false));
      meta.set("neighbor_count", json::Value(std::uint64_t{0}));
      meta.set("correction_magnitude", json::Value());
      meta.set("kriging_variance", json::Value());
    }
    meta.set("fit_runtime_seconds", runtime ? *runtime : json::Value());
    auto cutoff = fitted->cutoffs.find(p.series_id);
    meta.set("cutoff", cutoff == fitted->cutoffs.end() ? json::Value()
                                                        : json::Value(format_timestamp_seconds(cutoff->second)));
    if (auto why = band_refused.find(p.series_id); why != band_refused.end()) meta.set("band_refused", why->second);
    d.metadata = std::move(meta);
    details.push_back(std::move(d));
  }

  // Holds the means before correction, taken from the base forecast and not from `predictions`,
  // under the key that links an interval to its point.
  std::map<std::string, double> base_means;
  for (const auto& p : forecast.predictions)
    base_means.emplace(spatial_prediction_key(p.series_id, p.timestamp, p.horizon), p.mean);
  std::map<std::string, SeriesKrigingResult> results;
  // Empty without corrections, in which case the interval builder receives no kriging result for
  // any series.
  for (const auto& [id, c] : corrections) results.emplace(id, SeriesKrigingResult{c.prediction.mean, c.prediction.variance});
  auto intervals = VL_TRY(build_spatial_piecewise_intervals(forecast.intervals, base_means, results,
                                                            settings.residual_shrinkage, base.config));
  return ForecastResult::from_parts(std::move(predictions), std::move(intervals), std::move(details));
}

// Can be called before a fit: everything but "fit" comes from the settings and the backend, and
// "fit" is then an empty object.
json::Value SpatialPiecewiseKrigingForecaster::metadata_json() const {
  const PiecewiseLinearSeasonalConfig config = working_config();
  json::Value piecewise = json::Value::object();
  piecewise.set("growth", json::Value(growth_word(config.growth)));
  piecewise.set("component_mode", json::Value(component_mode_word(config.component_mode)));
  piecewise.set("changepoints", json::Value(config.changepoints));
  piecewise.set("weekly_fourier_order", json::Value(config.weekly_fourier_order));
  piecewise.set("daily_fourier_order", json::Value(config.daily_fourier_order));
  piecewise.set("yearly_fourier_order", json::Value(config.yearly_fourier_order));
  json::Array extra;
  for (const auto& name : config.extra_regressors) extra.emplace_back(name);
  piecewise.set("extra_regressors", json::Value(std::move(extra)));

  const auto& k = settings.kriging_config;
  json::Value variogram = json::Value::object();
  variogram.set("range", number_or_null(k.range));
  variogram.set("nugget", number_or_null(k.nugget));
  variogram.set("sill", number_or_null(k.sill));
  variogram.set("variogram_model", json::Value(geostats::kriging::lower_name(k.variogram_model)));
  variogram.set("drift", json::Value(geostats::kriging::lower_name(k.drift)));
  variogram.set("anisotropy_angle_degrees", number_or_null(k.anisotropy_angle_degrees));
  variogram.set("anisotropy_scaling", number_or_null(k.anisotropy_scaling));
  // Null stands for a limit that is not set, for this field and for max_distance.
  variogram.set("max_neighbors", k.max_neighbors ? json::Value(*k.max_neighbors) : json::Value());
  variogram.set("min_neighbors", json::Value(k.min_neighbors));
  variogram.set("max_distance", k.max_distance ? number_or_null(*k.max_distance) : json::Value());

  json::Array regressors;
  for (const auto& name : settings.spatial_regressors) regressors.emplace_back(name);

  json::Value out = json::Value::object();
  out.set("model", json::Value(kModelName));
  out.set("mode", json::Value(mode_name(settings.mode)));
  out.set("piecewise", std::move(piecewise));
  out.set("variogram", std::move(variogram));
  out.set("spatial_regressors", json::Value(std::move(regressors)));
  // Counts the configured coordinates, which may exceed the number of series in the fitted panel,
  // because fit() only requires that each series has one.
  out.set("series_count", json::Value(static_cast<std::uint64_t>(settings.coordinates.size())));
  out.set("residual_shrinkage", number_or_null(settings.residual_shrinkage));
  out.set("allow_neighbor_fallback", json::Value(settings.allow_neighbor_fallback));
  out.set("backend", backend_selection_value(backend));
  out.set("fit", fitted ? fitted->diagnostics : json::Value::object());
  return out;
}

}  // namespace venlora::forecasting::local
