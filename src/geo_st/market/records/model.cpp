/*
 * Guards the market model at two points: a stored model has its members checked, and a new one is
 * built from a validated configuration. check_read_market_model runs the band checks first, then
 * the shape checks, then the calendar checks, and returns the first failure. The shape checks
 * measure the members against lengths taken from the model itself, chiefly its lanes, its time
 * stamps and its quantile levels.
 */
#include "geo_st/market/records/model.hpp"

#include <cmath>
#include <string>
#include <string_view>
#include <utility>

#include "accelerator/routing/backend.hpp"

namespace venlora::geo_st {

namespace {

std::unexpected<GeoStError> market_shape_error(std::string_view member) {
  return invalid_frame("stored market model member `" + std::string(member) +
                       "` does not match its lanes, time stamps or quantile levels");
}

// True for zero rows when count is 0, whatever the width.
template <class Rows>
bool market_rows_of(const Rows& rows, std::size_t count, std::size_t width) {
  if (rows.size() != count) return false;
  for (const auto& r : rows)
    if (r.size() != width) return false;
  return true;
}

}  // namespace

GeoStStatus check_market_view_shapes(const MarketStructureForecaster& m) {
  const std::size_t L = m.lane_ids.size();
  const std::size_t T = m.timestamps.size();
  // Each size travels with its member's name, so the error names the first list, in this order,
  // whose length differs from the lane count.
  const std::pair<std::string_view, std::size_t> per_lane[] = {
      {"relationships", m.relationships.size()},
      {"primary_means", m.primary_means.size()},
      {"secondary_means", m.secondary_means.size()},
      {"primary_scales", m.primary_scales.size()},
      {"primary_interval_radii", m.primary_interval_radii.size()},
      {"secondary_scales", m.secondary_scales.size()},
      {"mix_coefficients", m.mix_coefficients.size()},
      {"cross_target_couplings", m.cross_target_couplings.size()}};
  for (const auto& [name, size] : per_lane)
    if (size != L) return market_shape_error(name);
  if (!market_rows_of(m.weekly_primary, 7, L)) return market_shape_error("weekly_primary");
  if (!market_rows_of(m.weekly_secondary, 7, L)) return market_shape_error("weekly_secondary");
  if (!market_rows_of(m.primary_history, T, L)) return market_shape_error("primary_history");
  if (!market_rows_of(m.primary_observed, T, L)) return market_shape_error("primary_observed");
  if (!market_rows_of(m.secondary_history, T, L)) return market_shape_error("secondary_history");
  // Absent optionals pass; a present one needs one entry per lane.
  if (m.last_mix && m.last_mix->size() != L) return market_shape_error("last_mix");
  if (m.mix_means && m.mix_means->size() != L) return market_shape_error("mix_means");
  if (m.interval_calibration_multipliers && m.interval_calibration_multipliers->size() != L)
    return market_shape_error("interval_calibration_multipliers");
  // An empty list passes as a model without embeddings; a partial one is refused.
  if (!m.neural_embeddings.empty() && m.neural_embeddings.size() != L) return market_shape_error("neural_embeddings");
  if (m.joint_heads) {
    const auto& h = *m.joint_heads;
    const std::size_t nq = m.config.quantile_levels.size();
    // The length of primary_huber is the reference for the secondary head and, below, for the
    // means and scales; the quantile heads are counted against the configured levels.
    if (h.secondary_huber.size() != h.primary_huber.size() || h.primary_quantiles.size() != nq ||
        h.secondary_quantiles.size() != nq)
      return market_shape_error("joint_heads");
    // Standardised heads hold a mean and a positive scale per weight.
    if (h.feature_means.has_value() != h.feature_scales.has_value()) return market_shape_error("joint_heads");
    if (h.feature_means) {
      if (h.feature_means->size() != h.primary_huber.size() || h.feature_scales->size() != h.primary_huber.size())
        return market_shape_error("joint_heads");
      // The negated comparison refuses NaN, and the finite test refuses infinity.
      for (double v : *h.feature_scales)
        if (!(v > 0.0) || !std::isfinite(v)) return market_shape_error("joint_heads");
    }
  }
  return {};
}

namespace {

// A fit widens a band by a factor of at least 1 and floors each radius at
// 1e-6; a stored value past either would invert, close or narrow the band.
constexpr double kLeastStoredRadius = 1e-6;

GeoStStatus check_market_band_members(const MarketStructureForecaster& m) {
  // The negated comparisons here and below also refuse NaN, which a plain "less than" test would
  // let through.
  if (!(m.interval_calibration_multiplier >= 1.0))
    return invalid_frame("stored market model member `interval_calibration_multiplier` must be at least 1");
  if (m.interval_calibration_multipliers)
    for (double v : *m.interval_calibration_multipliers)
      if (!(v >= 1.0))
        return invalid_frame("stored market model member `interval_calibration_multipliers` must hold factors of at "
                             "least 1");
  for (double v : m.primary_interval_radii)
    if (!(v >= kLeastStoredRadius))
      return invalid_frame("stored market model member `primary_interval_radii` must hold radii of at least 1e-6");
  return {};
}

}  // namespace

GeoStStatus check_read_market_model(const MarketStructureForecaster& m) {
  // Comes before the empty-lane return, so a model without lanes still has its multipliers
  // checked.
  VL_TRY(check_market_band_members(m));
  if (m.lane_ids.empty()) return {};
  VL_TRY(check_market_view_shapes(m));
  // The explorer forecasts on copies of the last calendar row, which must
  // then be as wide as the fitted calendar.
  if (m.last_calendar.empty() && m.calendar_width != 0)
    return invalid_frame("future calendar is required because calendar features were fitted");
  // An empty row with a fitted width has returned above, so this catches a row of the wrong
  // length, including any non-empty row when the width is 0.
  if (m.last_calendar.size() != m.calendar_width)
    return invalid_frame("future calendar must provide finite features for every forecast step");
  if (m.calendar_means && m.calendar_means->size() != m.calendar_width) return market_shape_error("calendar_means");
  return {};
}

GeoStResult<MarketStructureForecaster> MarketStructureForecaster::create(MarketStructureConfig config) {
  VL_TRY(config.validate());
  // validate keeps no selection, so the backend is selected again here and its resolved name
  // replaces the requested one.
  auto selection =
      accelerator::select_backend_for_operation(config.backend, accelerator::AcceleratorOperation::Dense);
  if (!selection) return invalid_frame("invalid market accelerator backend: " + selection.error().display());
  config.backend = std::move(selection->selected);
  // Members other than config keep their default values.
  MarketStructureForecaster model;
  model.config = std::move(config);
  return model;
}

}  // namespace venlora::geo_st
