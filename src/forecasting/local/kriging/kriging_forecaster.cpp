/*
 * Forecasts each series from the others around it in space. The last observed values are placed at
 * the series' coordinates, and the leave-one-out kriging estimate at a series' own place becomes
 * its mean for all future steps, so forecasts are flat over the horizon. build_kriging_forecaster
 * checks the settings, fit keeps the frame and the last values, and predict does the kriging.
 * Series are matched by position in predict, so ids, estimates and anchors must share one order.
 */
#include "forecasting/local/kriging/kriging_forecaster.hpp"

#include <cmath>
#include <new>

#include <fmt/format.h>

#include "forecasting/local/fitted/fitted_local_state.hpp"
#include "forecasting/local/fitted/predict_local_states.hpp"
#include "geostats/kriging/accelerated.hpp"
#include "geostats/kriging/leave_one_out.hpp"
#include "support/memory.hpp"
#include "support/parallel.hpp"

namespace venlora::forecasting::local {

namespace {

// A forecast row costs its record, the sort buffer of the result and at
// least five Python objects once returned; rows beyond half the machine's
// memory are refused before anything is reserved rather than left to the
// allocator, which overcommits on Linux.
CoreResult<void> check_forecast_rows(std::size_t series_count, std::uint64_t horizon) {
  constexpr std::uint64_t kBytesPerRow = 2 * sizeof(ForecastPrediction) + 256;
  const std::uint64_t limit = memory::physical_memory_bytes() / 2 / kBytesPerRow;
  // Dividing the limit avoids computing horizon * series_count, which could overflow. With a limit
  // of 1000 rows and 3 series the quotient is 333: a horizon of 333 passes with 999 rows, 334 is
  // refused. The zero test guards the division.
  if (series_count != 0 && horizon > limit / series_count)
    return std::unexpected(prediction_memory_error(series_count, horizon));
  return {};
}

}  // namespace

json::Value backend_selection_value(const accelerator::BackendSelection& selection) {
  json::Array available;
  for (const auto& name : selection.available) available.emplace_back(name);
  json::Value out = json::Value::object();
  out.set("available", json::Value(std::move(available)));
  out.set("requested", json::Value(selection.requested));
  out.set("selected", json::Value(selection.selected));
  return out;
}

CoreResult<KrigingForecaster> build_kriging_forecaster(SeriesCoordinates coordinates,
                                                       const geostats::kriging::KrigingConfig& config,
                                                       std::string_view backend) {
  VL_CHECK(geostats::kriging::KrigingConfig::validate(config));
  // Resolving the backend here makes an unusable name fail at construction instead of at the first
  // predict.
  auto selection = VL_TRY(geostats::kriging::resolve_kriging_backend(backend));
  if (coordinates.empty()) return invalid_input("kriging coordinates must not be empty");
  for (const auto& [id, xy] : coordinates)
    if (!std::isfinite(xy.first) || !std::isfinite(xy.second))
      return invalid_input(fmt::format("kriging coordinate for series {} must be finite", id));
  KrigingForecaster f;
  f.config = config;
  f.backend = std::move(selection);
  f.coordinates = std::move(coordinates);
  return f;
}

// Each series in the frame needs a coordinate, while coordinates without a series are accepted.
// The state is assigned last, so a failed fit keeps the previous one.
CoreResult<void> KrigingForecaster::fit(const ForecastFrame& frame) {
  for (const auto& row : frame.rows())
    if (std::isnan(row.target))
      return invalid_input(fmt::format(
          "{} requires observed finite targets; drop missing target rows or use a model that supports "
          "allow_missing_targets",
          kModelName));
  // The last values are kriged together as one snapshot, which makes sense only if the series end
  // at the same time.
  VL_CHECK(require_common_panel_cutoff(frame, kModelName));
  const SeriesViews histories = series_views(frame);
  std::map<std::string, double> last_values;
  for (const auto& [id, rows] : histories) {
    if (!coordinates.contains(id)) return invalid_input(fmt::format("missing kriging coordinate for series {}", id));
    if (rows.empty()) return invalid_input("empty series history");
    last_values.emplace(id, rows.back().target);
  }
  // The frame is kept beside the values because predict takes the last timestamps and the
  // frequency from it.
  fitted = FittedKrigingState{frame, std::move(last_values)};
  return {};
}

CoreResult<ForecastResult> KrigingForecaster::predict(std::uint64_t horizon) const {
  if (horizon == 0) return invalid_input("forecast horizon must be positive");
  if (!fitted) return invalid_input("forecaster must be fitted before predict");
  const auto observations = VL_TRY(kriging_forecaster_observations(fitted->last_value_by_series, coordinates));
  std::vector<std::string> ids;
  ids.reserve(fitted->last_value_by_series.size());
  // Map order fixes the order of ids. loo is later read with the same index, so the observations
  // have to come in this order too.
  for (const auto& entry : fitted->last_value_by_series) ids.push_back(entry.first);
  // Runs once per call whatever the horizon, since the estimate does not depend on the step.
  const auto loo = VL_TRY(geostats::kriging::ordinary_kriging_leave_one_out(observations, config, backend.selected));

  // Anchors and step timestamps in series order, then the capacity, before
  // anything of the horizon's size is reserved.
  const SeriesViews histories = series_views(fitted->frame);
  const ForecastFrequency frequency = fitted->frame.frequency();
  std::vector<Timestamp> anchors;
  anchors.reserve(ids.size());
  for (const auto& id : ids) {
    auto it = histories.find(id);
    if (it == histories.end() || it->second.empty()) return invalid_input("empty series history");
    anchors.push_back(it->second.back().timestamp);
    VL_CHECK(check_step_timestamps(frequency, anchors.back(), horizon));
  }
  VL_CHECK(check_forecast_rows(ids.size(), horizon));

  // One flat list, series after series, each series' steps in its own slots.
  std::vector<ForecastPrediction> all;
  try {
    // Passing the row check is no promise that the allocation succeeds, so a failure here is
    // turned into the same memory error.
    all.resize(static_cast<std::size_t>(horizon) * ids.size());
  } catch (const std::bad_alloc&) {
    return std::unexpected(prediction_memory_error(ids.size(), horizon));
  }
  VL_CHECK(parallel::try_for_each(ids.size(), [&](std::size_t s) -> CoreResult<void> {
    // With a horizon of 3, series 2 starts at slot 6 and its steps 1 to 3 fill slots 6 to 8. The
    // ranges never overlap, so the workers need no lock.
    const std::size_t base = s * static_cast<std::size_t>(horizon);
    for (std::uint64_t h = 1; h <= horizon; ++h) {
      ForecastPrediction& p = all[base + static_cast<std::size_t>(h - 1)];
      p.series_id = ids[s];
      p.timestamp = VL_TRY(frequency.step_timestamp(anchors[s], h));
      p.horizon = h;
      p.model = std::string(kModelName);
      p.mean = loo[s].mean;
    }
    return {};
  }));
  return ForecastResult::from_predictions(std::move(all));
}

json::Value KrigingForecaster::metadata_json() const {
  json::Value out = json::Value::object();
  out.set("model", json::Value(kModelName));
  out.set("range", json::Value(config.range));
  out.set("nugget", json::Value(config.nugget));
  out.set("sill", json::Value(config.sill));
  out.set("variogram_model", json::Value(geostats::kriging::display_name(config.variogram_model)));
  out.set("drift", json::Value(geostats::kriging::display_name(config.drift)));
  out.set("anisotropy_angle_degrees", json::Value(config.anisotropy_angle_degrees));
  out.set("anisotropy_scaling", json::Value(config.anisotropy_scaling));
  // An unset neighbour or distance limit is written as an empty JSON value, so the key is present
  // either way.
  out.set("max_neighbors", config.max_neighbors ? json::Value(*config.max_neighbors) : json::Value());
  out.set("min_neighbors", json::Value(config.min_neighbors));
  out.set("max_distance", config.max_distance ? json::Value(*config.max_distance) : json::Value());
  // Counts the configured coordinates, so it is available before fit and can exceed the number of
  // fitted series.
  out.set("series_count", json::Value(static_cast<std::uint64_t>(coordinates.size())));
  out.set("target_policy", json::Value("leave_one_series_out"));
  out.set("backend", backend_selection_value(backend));
  return out;
}

}  // namespace venlora::forecasting::local
