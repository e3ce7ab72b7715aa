/*
 * Builds a complete forecaster record from a panel in stages, each reading what earlier ones
 * wrote: log histories, levels and spreads, weekday, calendar and mix effects, lane relationships,
 * joint heads, then the expert-shift magnitudes. Two sets of residuals run through it: those about
 * the fitted levels give the spreads and radii, those about the centres feed the later effects.
 * Interval calibration calls back into the same fit on shorter cuts of the panel. A finished
 * record must pass a trial forecast before it is returned, and a caller's model is replaced only
 * after that.
 */
#include "geo_st/market/fit/driver.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include "geo_st/market/fit/calibration.hpp"
#include "geo_st/market/fit/graph_kernel.hpp"
#include "geo_st/market/fit/heads.hpp"
#include "geo_st/market/lanes/baselines.hpp"
#include "geo_st/market/lanes/relationships.hpp"
#include "geo_st/market/records/centring.hpp"
#include "geo_st/market/records/model_json.hpp"
#include "geo_st/market/views/forecast.hpp"

namespace venlora::geo_st {

namespace {

constexpr const char* kDivergedAdvice = " (try a lower head_learning_rate)";

// A fit whose heads, calibration or forecasts are not numbers is refused rather
// than stored: its forecasts would be plainly wrong, and its file would not
// save. The forecasts checked are those of the frame's horizon (within the
// rows a forecast may build) with the last calendar row repeated, as the
// explorer makes them.
GeoStStatus refuse_diverged_fit(const MarketStructureForecaster& m, const MarketPanelFrame& frame) {
  // The stored numbers are checked before any forecast is made, so the error can name the member
  // at fault. Finite members can still overflow once combined, which the loop below catches.
  if (const auto member = market_model_non_finite_member(m))
    return invalid_frame("market fit diverged: `" + *member + "` holds a non-finite number" + kDivergedAdvice);
  const std::uint64_t lanes = std::max<std::uint64_t>(m.lane_ids.size(), 1);
  // At least one step is kept, since std::clamp needs an upper bound no lower than its lower one.
  // Were the row limit 1000, 300 lanes would allow 3 steps, and a horizon of 10 would be checked
  // on its first 3.
  const std::uint64_t most = std::max<std::uint64_t>(kMaxForecastRows / lanes, 1);
  const std::uint64_t horizon = std::clamp<std::uint64_t>(frame.horizon, 1, most);
  std::optional<MarketRows> future;
  if (m.calendar_width != 0) future = MarketRows(horizon, m.last_calendar);
  const auto rows = VL_TRY(market_forecast(m, horizon, future));
  for (const auto& r : rows) {
    // A primary forecast of 0 is finite but has no logarithm, which the calibration takes of it,
    // so it is refused too.
    const bool finite = std::isfinite(r.primary) && r.primary > 0.0 && std::isfinite(r.primary_lower) &&
                        std::isfinite(r.primary_upper) && std::isfinite(r.secondary);
    if (!finite) return invalid_frame(std::string("market fit diverged: its forecasts are not finite") +
                                      kDivergedAdvice);
  }
  return {};
}

}  // namespace

GeoStResult<MarketStructureForecaster> fit_market_model(const MarketStructureConfig& config,
                                                        const MarketPanelFrame& frame) {
  // Both checks come first because the loops below index the panel by T and L without bounds
  // checks of their own.
  VL_TRY(frame.validate());
  VL_TRY(config.validate());
  const std::size_t T = frame.n_time();
  const std::size_t L = frame.n_lanes();

  MarketStructureForecaster m;
  m.config = config;
  m.primary_observed.assign(T, std::vector<bool>(L));
  m.primary_history.assign(T, std::vector<double>(L));
  m.secondary_history.assign(T, std::vector<double>(L));
  for (std::size_t t = 0; t < T; ++t)
    for (std::size_t l = 0; l < L; ++l) {
      const double v = frame.primary[t][l];
      const bool seen = !std::isnan(v);
      m.primary_observed[t][l] = seen;
      // A missing cell is stored as 0.0, which is also the log of an observed 1.0, so only
      // primary_observed tells the two apart and must travel with the history.
      m.primary_history[t][l] = seen ? std::log(v) : 0.0;
      // Adding 1 keeps a secondary value of 0 usable: it maps to 0, and 9 maps to about 2.303.
      m.secondary_history[t][l] = std::log(frame.secondary[t][l] + 1.0);
    }

  m.hierarchy_groups = frame.hierarchy_groups;
  if (has_hierarchy_groups(m.hierarchy_groups)) m.deviation_centre = MarketDeviationCentre::observed_mean;
  m.primary_means = VL_TRY(fit_primary_means(m.primary_history, m.primary_observed, frame));
  // Pooling moves a lane's level alone: its profiles, effects, relationships
  // and heads read its deviations about its own observed mean.
  const std::vector<double> centres =
      primary_deviation_centres(m.primary_history, m.primary_observed, m.primary_means, frame.hierarchy_groups);
  m.secondary_means.assign(L, 0.0);
  for (std::size_t l = 0; l < L; ++l) {
    double sum = 0.0;
    for (std::size_t t = 0; t < T; ++t) sum += m.secondary_history[t][l];
    m.secondary_means[l] = sum / static_cast<double>(T);
  }
  // The placeholder of a missing cell must not be centred: with a level of 7 its 0.0 would read as
  // a deviation of -7, so the residual is set to 0.
  ValueRows primary_residuals(T, std::vector<double>(L));
  for (std::size_t t = 0; t < T; ++t)
    for (std::size_t l = 0; l < L; ++l)
      primary_residuals[t][l] = m.primary_observed[t][l] ? m.primary_history[t][l] - m.primary_means[l] : 0.0;
  m.primary_scales = VL_TRY(fit_primary_scales(m.primary_history, m.primary_observed, m.primary_means, frame));
  // This has to run before the residuals are moved from below, and it needs the scales fitted just
  // above.
  m.primary_interval_radii = fit_interval_radii(primary_residuals, m.primary_observed, m.primary_scales);
  // The spread and radius are those about the (shrunk) level the lane is
  // forecast at; everything below reads the deviations about the centres.
  ValueRows primary_deviations = std::move(primary_residuals);
  // Empty centres mean that the levels serve as centres and the residuals stand as they are.
  // Otherwise each is recomputed: a log value of 5.0 with a level of 4.6 and a centre of 4.8 had a
  // residual of 0.4 and gets a deviation of 0.2.
  if (!centres.empty())
    for (std::size_t t = 0; t < T; ++t)
      for (std::size_t l = 0; l < L; ++l)
        primary_deviations[t][l] = m.primary_observed[t][l] ? m.primary_history[t][l] - centres[l] : 0.0;
  m.interval_calibration_multiplier = 1.0;
  // The refits run with calibrate_intervals off, so the recursion ends one level down, at the cost
  // of up to three more full fits. With 40 rows and a horizon of 7 the step is 7 and the cuts keep
  // 19, 26 and 33 rows. The multipliers are stored beside the radii, which stay as fitted.
  if (config.calibrate_intervals) {
    IntervalCalibration calibration = VL_TRY(calibrate_interval_multiplier(frame, config));
    m.interval_calibration_multiplier = calibration.multiplier;
    m.interval_calibration_multipliers = std::move(calibration.lane_multipliers);
  }

  ValueRows secondary_residuals(T, std::vector<double>(L));
  for (std::size_t t = 0; t < T; ++t)
    for (std::size_t l = 0; l < L; ++l) secondary_residuals[t][l] = m.secondary_history[t][l] - m.secondary_means[l];
  m.secondary_scales = fit_secondary_scales(secondary_residuals);
  m.weekly_primary = fit_weekly_primary(primary_deviations, m.primary_observed, frame.timestamps);
  m.weekly_secondary = fit_weekly_secondary(secondary_residuals, frame.timestamps);
  // The calendar is fitted on what the weekday profiles leave, so that an
  // effect both could carry (a weekday one-hot calendar) is counted once.
  if (!frame.calendar.empty() && !frame.calendar[0].empty()) {
    m.primary_calendar_weights = fit_primary_calendar_weights(
        remove_weekly_profile(primary_deviations, m.weekly_primary, frame.timestamps, &m.primary_observed),
        m.primary_observed, frame.calendar);
    // The secondary target has no observation mask, hence the null pointer.
    m.secondary_calendar_weights = fit_secondary_calendar_weights(
        remove_weekly_profile(secondary_residuals, m.weekly_secondary, frame.timestamps, nullptr), frame.calendar);
    m.calendar_means = fitted_calendar_means(frame.calendar);
  }
  // The mix effects and the couplings are given the deviations themselves, not the remainder the
  // calendar fit gets.
  auto mix_effects = fit_mix_coefficients(primary_deviations, m.primary_observed, frame.mix);
  m.mix_coefficients = std::move(mix_effects.coefficients);
  m.mix_means = std::move(mix_effects.means);
  m.cross_target_couplings = fit_cross_target_couplings(primary_deviations, secondary_residuals);

  // The graph kernel takes relationships as input, so a first search runs without embeddings.
  auto provisional = VL_TRY(search_lane_relationships(frame, primary_deviations, m.primary_observed, config.top_k,
                                                      config.correlation_floor));
  if (config.neural_epochs > 0)
    m.neural_embeddings =
        VL_TRY(fit_market_graph_kernel(frame, m.primary_means, m.secondary_means, provisional,
                                       config.neural_hidden_dim, config.neural_epochs, config.backend));
  // Zero epochs leave the embeddings empty and the first search stands; otherwise a second search
  // that also reads them replaces it.
  if (m.neural_embeddings.empty()) {
    m.relationships = std::move(provisional);  // the same inputs give the same search
  } else {
    m.relationships = VL_TRY(search_lane_relationships(frame, primary_deviations, m.primary_observed, config.top_k,
                                                       config.correlation_floor, &m.neural_embeddings));
  }

  // Set before market_structure receives the record, as deviation_centre was above. The targets
  // take their ids from the frame because m.lane_ids is still empty at this point.
  m.carried_deviation = MarketCarriedDeviation::net_of_season;
  const RelationshipTargets targets = RelationshipTargets::build(frame.lane_ids, m.relationships);
  const MarketStructure structure = market_structure(m, targets);
  m.joint_heads = VL_TRY(
      train_joint_heads(frame, m.primary_history, m.primary_observed, m.secondary_history, structure, config));
  // The inputs hold references, so m's fields, the centres, the structure and the targets must
  // stay in place until the call returns. The values follow the struct's declaration order;
  // several share one type, so swapping two would still compile.
  m.expert_shift_calibration = fit_expert_shift_calibration(
      frame, ShiftCalibrationInputs{m.primary_history, m.primary_observed, m.primary_means,
                                    centres_or_means(centres, m.primary_means), m.primary_scales,
                                    m.weekly_primary, m.primary_calendar_weights, m.mix_coefficients,
                                    m.mix_means, structure.calendar_centres, m.relationships, targets,
                                    config.graph_strength});
  if (m.relationships.size() != L) return invalid_frame("failed to learn a relationship set for every lane");

  // The trial forecast below depends on these copies: it takes the lane count from lane_ids and
  // its future rows from calendar_width and last_calendar.
  m.lane_ids = frame.lane_ids;
  m.origin_ids = frame.origin_ids;
  m.destination_ids = frame.destination_ids;
  m.coordinates = frame.coordinates;
  m.timestamps = frame.timestamps;
  m.frequency = frame.frequency;
  m.target_names = frame.target_names;
  m.calendar_width = frame.calendar.empty() ? 0 : frame.calendar[0].size();
  m.last_calendar = frame.calendar.back();
  if (frame.mix) {
    std::vector<double> last(L);
    for (std::size_t l = 0; l < L; ++l) last[l] = frame.mix->back()[l][0];
    m.last_mix = std::move(last);
  }
  m.expert_labels = frame.expert_labels;
  // This also runs in every calibration refit, so one diverged cut fails the whole fit.
  VL_TRY(refuse_diverged_fit(m, frame));
  return m;
}

// The fit goes into a separate record that is moved in only on success, so an error leaves the
// model as it was.
GeoStStatus fit_market_structure(MarketStructureForecaster& model, const MarketPanelFrame& frame) {
  auto fitted = VL_TRY(fit_market_model(model.config, frame));
  model = std::move(fitted);
  return {};
}

}  // namespace venlora::geo_st
