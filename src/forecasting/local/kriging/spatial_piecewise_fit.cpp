// Construction and fit of the spatial piecewise kriging forecaster.
#include <algorithm>
#include <chrono>
#include <cmath>

#include <fmt/format.h>

#include "forecasting/local/fitted/fitted_local_state.hpp"
#include "forecasting/local/kriging/spatial_piecewise.hpp"
#include "geostats/kriging/accelerated.hpp"
#include "support/parallel.hpp"

namespace venlora::forecasting::local {

std::string_view mode_name(SpatialPiecewiseKrigingMode mode) {
  switch (mode) {
    case SpatialPiecewiseKrigingMode::KrigedRegressors: return "kriged_regressors";
    case SpatialPiecewiseKrigingMode::ResidualKriging: return "residual_kriging";
    case SpatialPiecewiseKrigingMode::Hybrid: return "hybrid";
  }
  return "residual_kriging";
}

std::optional<SpatialPiecewiseKrigingMode> spatial_piecewise_mode_from_name(std::string_view normalized) {
  if (normalized == "kriged_regressors" || normalized == "regressors") return SpatialPiecewiseKrigingMode::KrigedRegressors;
  if (normalized == "residual_kriging" || normalized == "residual") return SpatialPiecewiseKrigingMode::ResidualKriging;
  if (normalized == "hybrid") return SpatialPiecewiseKrigingMode::Hybrid;
  return std::nullopt;
}

// Takes the settings by value and moves them into the result only after the last check. `pc` below
// refers into `settings`, so nothing may use it after that move.
CoreResult<SpatialPiecewiseKrigingForecaster> SpatialPiecewiseKrigingForecaster::create(
    SpatialPiecewiseKrigingSettings settings, std::string_view backend_name) {
  VL_CHECK(geostats::kriging::KrigingConfig::validate(settings.kriging_config));
  if (settings.coordinates.empty()) return invalid_input("spatial piecewise kriging coordinates must not be empty");
  // The map is walked in byte order of the ids, so with several bad coordinates the error names
  // the smallest id.
  for (const auto& [id, xy] : settings.coordinates) {
    if (id.empty()) return invalid_input("spatial piecewise kriging series ids must not be empty");
    if (!std::isfinite(xy.first) || !std::isfinite(xy.second))
      return invalid_input(fmt::format("spatial piecewise kriging coordinate for series {} must be finite", id));
  }
  // Both ends of the range are accepted. The finite test comes first because a NaN would pass both
  // comparisons.
  const double rho = settings.residual_shrinkage;
  if (!std::isfinite(rho) || rho < 0.0 || rho > 1.0)
    return invalid_input("residual_shrinkage must be finite and in [0, 1]");
  // Only the residual mode can run without spatial regressors. The checks on duplicates, empty
  // names and leaks below still apply to a list given in that mode.
  if (settings.mode != SpatialPiecewiseKrigingMode::ResidualKriging && settings.spatial_regressors.empty())
    return invalid_input("kriged_regressors and hybrid modes require at least one spatial_regressor");
  // Sorts a copy, because the order of the caller's list is kept and decides the order in which
  // working_config() appends the names. For "a", "b", "a" the copy shrinks to 2 names against 3,
  // and the settings are refused.
  std::vector<std::string> unique = settings.spatial_regressors;
  std::sort(unique.begin(), unique.end());
  unique.erase(std::unique(unique.begin(), unique.end()), unique.end());
  if (unique.size() != settings.spatial_regressors.size())
    return invalid_input("spatial_regressors must not contain duplicates");
  const auto& pc = settings.piecewise_config;
  for (const auto& name : settings.spatial_regressors) {
    if (name.empty()) return invalid_input("spatial_regressors must not contain empty names");
    // A covariate whose future values are supplied would hand later
    // observations to the kriging of earlier rows.
    bool leaks = pc.future_regressors.contains(name);
    // A name supplied for a single series is enough to refuse it, since its value would enter the
    // kriging for the other series too.
    for (const auto& entry : pc.future_regressors_by_series) leaks = leaks || entry.second.contains(name);
    if (leaks) return invalid_input(fmt::format("future spatial regressor {} would leak future observations", name));
  }
  VL_CHECK(pc.validate());
  auto selection = VL_TRY(geostats::kriging::resolve_kriging_backend(backend_name));
  SpatialPiecewiseKrigingForecaster out;
  out.settings = std::move(settings);
  out.backend = std::move(selection);
  return out;
}

// Derived afresh from the settings at each call, so fit() and metadata_json() agree without a
// stored copy. Names already present keep their place: extra "t" with spatial "t", "w" gives "t",
// "w".
PiecewiseLinearSeasonalConfig SpatialPiecewiseKrigingForecaster::working_config() const {
  PiecewiseLinearSeasonalConfig config = settings.piecewise_config;
  if (settings.mode == SpatialPiecewiseKrigingMode::ResidualKriging) return config;
  for (const auto& name : settings.spatial_regressors)
    if (std::find(config.extra_regressors.begin(), config.extra_regressors.end(), name) == config.extra_regressors.end())
      config.extra_regressors.push_back(name);
  return config;
}

// Replaces each spatial regressor in a copy of the rows by its kriged estimate, one timestamp at a
// time. Rows that had a value are overwritten as well as rows that lacked one. With A = 1, B
// absent and C = 3 at one timestamp, two observations serve three targets, and all three rows
// receive an estimate.
CoreResult<ForecastFrame> SpatialPiecewiseKrigingForecaster::krige_spatial_regressors(const ForecastFrame& frame) const {
  std::vector<ForecastRow> rows = frame.rows();
  std::map<Timestamp, std::vector<std::size_t>> groups;
  // Stores row positions, not rows, so the estimates can be written back in place.
  for (std::size_t i = 0; i < rows.size(); ++i) groups[rows[i].timestamp].push_back(i);
  for (const auto& name : settings.spatial_regressors) {
    for (const auto& [timestamp, positions] : groups) {
      // Only the values seen at this timestamp feed its kriging.
      std::vector<geostats::kriging::KrigingObservation> observations;
      for (std::size_t p : positions) {
        auto value = rows[p].covariates.find(name);
        // A row without the covariate adds no observation but stays a target, which is how gaps
        // are filled.
        if (value == rows[p].covariates.end()) continue;
        auto xy = settings.coordinates.find(rows[p].series_id);
        if (xy == settings.coordinates.end())
          return invalid_input(
              fmt::format("missing spatial piecewise kriging coordinate for series {}", rows[p].series_id));
        observations.push_back({xy->second.first, xy->second.second, value->second});
      }
      // A timestamp at which no series has the covariate fails the call; nothing is carried over
      // from another timestamp.
      if (observations.empty())
        return invalid_input(fmt::format("spatial regressor {} has no observed cutoff-safe values", name));
      const auto targets = VL_TRY(spatial_piecewise_row_coordinates(positions, rows, settings.coordinates));
      const auto predictions = VL_TRY(
          geostats::kriging::ordinary_kriging_predict_many(observations, targets, settings.kriging_config, backend.selected));
      // Writing starts only after all predictions of this group are made, so no estimate feeds
      // another one. predictions[k] must belong to positions[k], which holds as long as the
      // targets follow the order of `positions`.
      for (std::size_t k = 0; k < positions.size(); ++k)
        rows[positions[k]].covariates.insert_or_assign(name, predictions[k].mean);
    }
  }
  // The names are marked as known in the future because predict() supplies their paths over the
  // horizon. A name already listed is not added twice.
  ForecastFrameMetadata metadata = frame.metadata();
  for (const auto& name : settings.spatial_regressors)
    if (std::find(metadata.known_future_covariates.begin(), metadata.known_future_covariates.end(), name) ==
        metadata.known_future_covariates.end())
      metadata.known_future_covariates.push_back(name);
  return ForecastFrame::create(std::move(rows), frame.frequency(), std::move(metadata));
}

// Checks the panel, fits the base model on the working frame, then keeps what predict() needs: the
// last residual and the cutoff of each series. All of it is built in locals, so an early return
// leaves an earlier fit usable.
CoreResult<void> SpatialPiecewiseKrigingForecaster::fit(const ForecastFrame& frame) {
  for (const auto& row : frame.rows())
    if (std::isnan(row.target))
      return invalid_input(fmt::format(
          "{} requires observed finite targets; drop missing target rows or use a model that supports "
          "allow_missing_targets",
          kModelName));
  VL_CHECK(require_common_panel_cutoff(frame, kModelName));
  const auto& input_rows = frame.rows();
  // Looks up a coordinate once per run of rows with the same id. In residual mode this is the
  // check that stops an unplaced series before the base model is fitted.
  for (std::size_t i = 0; i < input_rows.size(); ++i) {
    if (i > 0 && input_rows[i].series_id == input_rows[i - 1].series_id) continue;
    if (!settings.coordinates.contains(input_rows[i].series_id))
      return invalid_input(
          fmt::format("missing spatial piecewise kriging coordinate for series {}", input_rows[i].series_id));
  }
  const auto started = std::chrono::steady_clock::now();

  PiecewiseLinearSeasonalConfig config = working_config();
  ForecastFrame working = settings.mode == SpatialPiecewiseKrigingMode::ResidualKriging
                              ? frame
                              : VL_TRY(krige_spatial_regressors(frame));
  // create() validated the configuration without the appended spatial names, so the extended one
  // is checked here, before it is moved into the base model.
  VL_CHECK(config.validate());
  PiecewiseLinearSeasonalForecaster base = VL_TRY(PiecewiseLinearSeasonalForecaster::create(std::move(config)));
  VL_CHECK(base.fit(working));

  SpatialPiecewiseFittedState state{std::move(base), std::move(working), {}, json::Value::object(), {}, {}};
  const auto& fitted_series = state.forecaster.fitted->series;
  for (const auto& [id, history] : series_views(state.frame)) {
    auto it = fitted_series.find(id);
    if (it == fitted_series.end())
      return invalid_input(fmt::format("missing fitted base series for spatial piecewise kriging series {}", id));
    const auto& residuals = it->second.residuals;
    if (residuals.empty()) return invalid_input(fmt::format("series {} has no residuals for residual kriging", id));
    // Only the final residual is kriged later. A non-finite one is refused here because it would
    // spread through the kriging to the other series.
    const double r = residuals.back();
    if (!std::isfinite(r)) return invalid_input(fmt::format("series {} residual is not finite", id));
    if (history.empty()) return invalid_input("empty series history");
    state.residual_levels.emplace(id, r);
    state.series_ids.push_back(id);
    state.cutoffs.emplace(id, history.back().timestamp);
  }
  // The order is part of the contract: residual_kriging_corrections() pairs results with ids by
  // position, and predict() turns neighbour indices into names through this list.
  std::sort(state.series_ids.begin(), state.series_ids.end());

  // Per-series (count, sum of squares in index order), combined in series order.
  std::vector<const std::vector<double>*> lists;
  // The pointers refer into state.forecaster, so they must be done with before `state` is moved at
  // the end.
  for (const auto& entry : fitted_series) lists.push_back(&entry.second.residuals);
  std::vector<double> sums(lists.size(), 0.0);
  // Each task writes only its own slot and the sums are added serially afterwards, so the rounding
  // does not depend on thread scheduling. Residuals {1, -1} and {2} give sums 2 and 4 over 3
  // values, an RMSE of sqrt(2).
  VL_CHECK(parallel::try_for_each(lists.size(), [&](std::size_t s) -> CoreResult<void> {
    double acc = 0.0;
    for (double r : *lists[s]) acc += r * r;
    sums[s] = acc;
    return {};
  }));
  double total = 0.0;
  std::uint64_t count = 0;
  for (std::size_t s = 0; s < lists.size(); ++s) {
    total += sums[s];
    count += lists[s]->size();
  }
  const double rmse = count == 0 ? 0.0 : std::sqrt(total / static_cast<double>(count));

  json::Value cutoffs = json::Value::object();
  for (auto& [id, text] : spatial_piecewise_cutoff_texts(state.cutoffs)) cutoffs.set(id, json::Value(std::move(text)));
  const auto elapsed = std::chrono::steady_clock::now() - started;
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - whole);
  state.diagnostics.set("cutoffs", std::move(cutoffs));
  // Squares that overflow make the RMSE infinite; it is then stored as null and the fit still
  // succeeds.
  state.diagnostics.set("residual_rmse", std::isfinite(rmse) ? json::Value(rmse) : json::Value());
  state.diagnostics.set("runtime_seconds", json::Value(static_cast<double>(whole.count()) +
                                                       static_cast<double>(nanos.count()) / 1e9));
  fitted = std::move(state);
  return {};
}

}  // namespace venlora::forecasting::local
