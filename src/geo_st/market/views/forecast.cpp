/*
 * Turns a fitted market model into forecast rows and nowcast rows. The forecast carries log
 * primaries and secondaries forward one step at a time: each step builds lane messages from the
 * carried values, adds the structural terms and, when they were fitted, the joint heads, then
 * hands the results to the next step. The nowcast works once, on each lane's latest observation,
 * and splits it into level, weekday, calendar, message and mix parts. Both check the model's
 * shapes before they index its per-lane arrays, and both take their primaries from the same search
 * for the latest observation.
 */
#include "geo_st/market/views/forecast.hpp"

#include <cmath>
#include <compare>
#include <limits>
#include <optional>
#include <string>

#include "accelerator/cpu/operations.hpp"
#include "accelerator/routing/backend.hpp"
#include "geo_st/market/fit/heads.hpp"
#include "geo_st/market/lanes/baselines.hpp"
#include "geo_st/market/records/centring.hpp"
#include "support/cancel.hpp"

namespace venlora::geo_st {

namespace {

// The latest observed log primary of each lane, its mean when never observed;
// the row of each lane's latest observation in `rows` when asked.
std::vector<double> last_observed_primary(const MarketStructureForecaster& m,
                                          std::vector<std::optional<std::size_t>>* rows = nullptr) {
  const std::size_t L = m.lane_ids.size();
  // Starting from the means lets a never-observed lane fall through the search below without a
  // branch of its own.
  std::vector<double> last(m.primary_means.begin(), m.primary_means.end());
  std::vector<bool> found(L, false);
  if (rows) rows->assign(L, std::nullopt);
  // The test comes before the decrement, so the unsigned index cannot wrap inside the body and an
  // empty history runs no pass. Rows go newest first and the found flag keeps the first hit: a
  // lane observed at rows 2 and 5 gives row 5.
  for (std::size_t t = m.primary_history.size(); t-- > 0;)
    for (std::size_t l = 0; l < L; ++l)
      if (!found[l] && m.primary_observed[t][l]) {
        found[l] = true;
        last[l] = m.primary_history[t][l];
        if (rows) (*rows)[l] = t;
      }
  return last;
}

// What the start state deviates about: each lane's primary at the stamp of its
// latest observation, with the last calendar row when that is the last row
// (the model keeps no earlier calendar row, so a lane last seen before keeps
// its calendar term), and never-observed lanes at their centre; the
// secondaries at the last row.
CarriedReferences start_references(const MarketStructureForecaster& m, const MarketStructure& structure,
                                   const std::vector<std::optional<std::size_t>>& rows) {
  CarriedReferences refs;
  const std::size_t T = m.timestamps.size();
  carried_references(structure, m.timestamps.back(), m.last_calendar, nullptr, refs);
  // Without net_of_season the shared references stand for every lane, whenever it was last seen.
  if (!structure.net_of_season) return refs;
  const std::vector<double>& centres = structure.primary_deviation_centres();
  const std::vector<double> no_calendar;
  for (std::size_t l = 0; l < refs.primary.size(); ++l) {
    // With T = 10, a lane last seen at row 9 keeps the reference filled in above, while one last
    // seen at row 6 is rebuilt from the stamp of row 6.
    if (!rows[l]) refs.primary[l] = centres[l];
    else if (*rows[l] + 1 != T)
      refs.primary[l] = centres[l] + primary_season(structure, l, m.timestamps[*rows[l]], no_calendar);
  }
  return refs;
}

// An overflow in either product counts as large, because a wrapped value could fall below the
// threshold. For 64 lanes, 100 inputs and 5 outputs the work is 32000, above 16384; with 16 lanes
// it is 8000 and stays below.
bool product_is_large(std::uint64_t a, std::uint64_t b, std::uint64_t c) {
  std::uint64_t ab = 0, abc = 0;
  if (__builtin_mul_overflow(a, b, &ab) || __builtin_mul_overflow(ab, c, &abc)) return true;
  return abc >= kMarketHeadOffloadWork;
}

// Row j of the input-major matrix: primary Huber, secondary Huber, then the
// primary quantile heads, each at input j.
std::vector<float> packed_head_weights(const JointMarketHeads& heads, std::size_t W) {
  // Entry (input j, output o) sits at j * out + o. With three quantile heads out is 5, so input 2
  // of the second quantile head is at 2 * 5 + 2 + 1 = 13. A head with fewer than W weights is
  // padded with zeros, not read past its end.
  const std::size_t nq = heads.primary_quantiles.size();
  const std::size_t out = 2 + nq;
  std::vector<float> w(W * out, 0.0f);
  auto at = [](const std::vector<double>& v, std::size_t j) { return j < v.size() ? static_cast<float>(v[j]) : 0.0f; };
  for (std::size_t j = 0; j < W; ++j) {
    w[j * out] = at(heads.primary_huber, j);
    w[j * out + 1] = at(heads.secondary_huber, j);
    for (std::size_t k = 0; k < nq; ++k) w[j * out + 2 + k] = at(heads.primary_quantiles[k], j);
  }
  return w;
}

}  // namespace

// The product is tested for overflow before it is compared, or a wrapped one could look small. The
// limit itself is allowed: 1000 lanes pass with 16777 steps (16,777,000 rows) and are refused with
// 16778.
GeoStStatus check_forecast_size(std::size_t lanes, std::uint64_t horizon) {
  std::uint64_t total = 0;
  if (__builtin_mul_overflow(horizon, static_cast<std::uint64_t>(lanes), &total) || total > kMaxForecastRows)
    return invalid_frame("forecast horizon times lanes exceeds " + std::to_string(kMaxForecastRows) + " rows");
  return {};
}

// Recursive: step h is computed from the values step h - 1 produced, so an error in one step
// travels into all later ones. The sizes and stamps are settled before the rows are reserved. The
// values are returned as computed, without a test that they are finite; checked_market_forecast
// adds that.
GeoStResult<std::vector<MarketForecastRow>> market_forecast(const MarketStructureForecaster& m, std::uint64_t horizon,
                                                            const std::optional<MarketRows>& future_calendar) {
  if (m.lane_ids.empty()) return std::unexpected(GeoStError::not_fit());
  VL_TRY(check_market_view_shapes(m));
  if (horizon == 0) return invalid_frame("forecast horizon must be positive");
  // A calendar longer than the horizon is accepted, and its extra rows are neither checked nor
  // read. A model fitted without calendar features still accepts a calendar, provided each row
  // used has width 0.
  if (future_calendar) {
    bool ok = future_calendar->size() >= horizon;
    for (std::uint64_t h = 0; ok && h < horizon; ++h) {
      const auto& row = (*future_calendar)[h];
      ok = row.size() == m.calendar_width;
      for (double v : row) ok = ok && std::isfinite(v);
    }
    if (!ok) return invalid_frame("future calendar must provide finite features for every forecast step");
  } else if (m.calendar_width != 0) {
    return invalid_frame("future calendar is required because calendar features were fitted");
  }
  // back() is taken from these vectors below, which is undefined on an empty one.
  if (m.primary_history.empty() || m.secondary_history.empty() || m.timestamps.empty())
    return std::unexpected(GeoStError::not_fit());
  // The selection is made even when the work later stays on the CPU, so a bad backend setting is
  // refused whatever the size of the model.
  auto selection = accelerator::select_backend_for_operation(m.config.backend, accelerator::AcceleratorOperation::Dense);
  if (!selection) return invalid_frame("invalid market head backend: " + selection.error().display());

  const std::size_t L = m.lane_ids.size();
  const std::int64_t ts0 = m.timestamps.back();
  // Must come before the product on the next line, which relies on it not to overflow.
  VL_TRY(check_forecast_size(L, horizon));
  const std::uint64_t total = horizon * L;
  std::int64_t last_ts = 0;
  // Stamps rise by one per step, so if the last one fits, every earlier one does too.
  if (horizon > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ||
      __builtin_add_overflow(ts0, static_cast<std::int64_t>(horizon), &last_ts))
    return invalid_frame("forecast time stamps exceed the 64-bit range");

  const RelationshipTargets targets = RelationshipTargets::build(m.lane_ids, m.relationships);
  const MarketStructure structure = market_structure(m, targets);
  const JointMarketHeads* heads = m.joint_heads ? &*m.joint_heads : nullptr;
  const std::size_t W = heads ? heads->primary_huber.size() : 0;
  const std::size_t nq = heads ? heads->primary_quantiles.size() : 0;
  // The device path needs all three: fitted heads, a selected back end other than the CPU, and
  // enough work per step to be worth a dispatch.
  const bool on_device =
      heads != nullptr && selection->selected != "cpu" && product_is_large(L, W, 2 + static_cast<std::uint64_t>(nq));
  const std::vector<float> packed = on_device ? packed_head_weights(*heads, W) : std::vector<float>{};
  const std::vector<float> zero_biases(on_device ? 2 + nq : 0, 0.0f);

  // The first level at most 0.1 and the last at least 0.9 bound the interval.
  const auto& levels = m.config.quantile_levels;
  // Levels 0.05, 0.1, 0.5, 0.9, 0.95 give indices 0 and 4. Levels 0.25, 0.5, 0.75 set neither, and
  // the interval then rests on the radius alone.
  std::optional<std::size_t> lo_level, hi_level;
  for (std::size_t k = 0; k < levels.size(); ++k) {
    if (!lo_level && levels[k] <= 0.1) lo_level = k;
    if (levels[k] >= 0.9) hi_level = k;
  }

  std::vector<std::optional<std::size_t>> last_rows;
  std::vector<double> P = last_observed_primary(m, &last_rows);
  std::vector<double> S = m.secondary_history.back();
  CarriedReferences refs = start_references(m, structure, last_rows);
  // New values go into separate buffers so that every lane of a step reads the other lanes' values
  // of the step before, whatever the lane order.
  std::vector<double> nextP(L), nextS(L);
  std::vector<LaneMessages> messages(L);
  std::vector<std::vector<double>> features(heads ? L : 0);
  std::vector<std::vector<float>> device_rows;
  const std::vector<double> no_calendar;
  // The last known mix is held constant over the whole horizon; a null pointer means the model has
  // none.
  const std::vector<double>* mix = nullptr;
  if (m.last_mix) mix = &*m.last_mix;

  std::vector<MarketForecastRow> rows;
  rows.reserve(static_cast<std::size_t>(total));
  for (std::uint64_t h = 1; h <= horizon; ++h) {
    if (cancel::requested()) return invalid_frame(cancel::kCancelledMessage);
    const std::int64_t ts = ts0 + static_cast<std::int64_t>(h);
    const std::vector<double>& cal = future_calendar ? (*future_calendar)[h - 1] : no_calendar;
    // P and S hold the previous step's values here, so their references must move to that step's
    // stamp and calendar row: at h = 3 that is ts - 1 and row 1. Step 1 keeps the per-lane
    // references from start_references, which this call would overwrite.
    if (h > 1) {
      const std::vector<double>& previous_cal = future_calendar ? (*future_calendar)[h - 2] : no_calendar;
      carried_references(structure, ts - 1, previous_cal, nullptr, refs);
    }
    // Messages are made once per step and shared by the head features and the structural terms, so
    // both see the same ones.
    for (std::size_t l = 0; l < L; ++l) messages[l] = lane_messages(structure, l, P, S, refs, ts);
    std::vector<std::vector<float>> out;
    if (heads) {
      for (std::size_t l = 0; l < L; ++l) {
        joint_head_features(structure, l, P, S, refs, messages[l], cal, mix, features[l]);
        standardise_head_features(*heads, features[l]);
      }
      if (on_device) {
        // Each lane's row is exactly W wide for the packed weights: missing features stay 0 and
        // surplus ones are dropped.
        device_rows.assign(L, std::vector<float>(W, 0.0f));
        for (std::size_t l = 0; l < L; ++l)
          for (std::size_t j = 0; j < W && j < features[l].size(); ++j)
            device_rows[l][j] = static_cast<float>(features[l][j]);
        auto o = accelerator::run_dense_layer(*selection, device_rows, packed, zero_biases);
        if (!o) return invalid_frame("market head dispatch failed: " + o.error().display());
        out = std::move(*o);
      }
    }
    for (std::size_t l = 0; l < L; ++l) {
      double p = structural_primary(structure, l, P, refs, messages[l], ts, cal);
      double s = structural_secondary(structure, l, P, S, refs, messages[l], ts, cal);
      // A per-lane multiplier replaces the common one; the two are not combined. A radius of 0.2
      // with multiplier 1.5 gives r = 0.3, so p = 2 spans 1.7 to 2.3 in log space.
      const double r = m.primary_interval_radii[l] * (m.interval_calibration_multipliers
                                                          ? (*m.interval_calibration_multipliers)[l]
                                                          : m.interval_calibration_multiplier);
      double lower = p - r, upper = p + r;
      // The heads correct p first, and the interval is then rebuilt about the corrected p.
      // Quantile heads give offsets from that p, and fmin and fmax let them widen the band but not
      // narrow it: with p = 2, r = 0.3 and a low offset of -0.5, lower is 1.5 rather than 1.7.
      if (heads) {
        const auto& x = features[l];
        p += on_device ? static_cast<double>(out[l][0]) : head_dot(heads->primary_huber, x);
        s += on_device ? static_cast<double>(out[l][1]) : head_dot(heads->secondary_huber, x);
        auto quantile = [&](std::size_t k) {
          return p + (on_device ? static_cast<double>(out[l][2 + k]) : head_dot(heads->primary_quantiles[k], x));
        };
        lower = lo_level ? std::fmin(quantile(*lo_level), p - r) : p - r;
        upper = hi_level ? std::fmax(quantile(*hi_level), p + r) : p + r;
      }
      double secondary = std::exp(s) - 1.0;
      // Written as a negated test so that NaN, which fails every comparison, becomes 0 along with
      // negative values. For s = -0.1 the value is about -0.095 and is reported as 0; infinity
      // stays.
      if (!(secondary >= 0.0)) secondary = 0.0;
      rows.push_back(MarketForecastRow{m.lane_ids[l], ts, h, std::exp(p), std::exp(lower), std::exp(upper), secondary});
      // A pooled lane is forecast about its shrunk level; what it carries to
      // the next step is its distance from that level, about its own centre,
      // or the offset between the two would return as a deviation each step.
      nextP[l] = structure.primary_centres.empty() ? p : p - m.primary_means[l] + structure.primary_centres[l];
      nextS[l] = s;
    }
    std::swap(P, nextP);
    std::swap(S, nextS);
  }
  return rows;
}

namespace {

bool is_positive_number(double v) { return std::isfinite(v) && v > 0.0; }

std::string market_view_at(const MarketForecastRow& r) {
  return "market forecast of lane '" + r.lane_id + "' at step " + std::to_string(r.horizon);
}

}  // namespace

GeoStResult<std::vector<MarketForecastRow>> checked_market_forecast(const MarketStructureForecaster& m,
                                                                    std::uint64_t horizon,
                                                                    const std::optional<MarketRows>& future_calendar) {
  auto rows = VL_TRY(market_forecast(m, horizon, future_calendar));
  // A band holds its point whenever its radius is not negative, which the
  // reader's floors on factors and radii see to: p - r <= p <= p + r in log
  // space, and the quantile heads only widen it.
  for (const auto& r : rows) {
    // Finite logs can still fail here, as exp overflows a double a little above 709 and underflows
    // to 0 far below zero.
    if (!is_positive_number(r.primary))
      return invalid_frame(market_view_at(r) + " has a primary that is not finite and positive");
    // Bounds need only be finite, so a lower bound that underflows to 0 is accepted. An upper
    // bound can overflow while its primary does not, as with p = 700 and r = 20.
    if (!std::isfinite(r.primary_lower) || !std::isfinite(r.primary_upper))
      return invalid_frame(market_view_at(r) + " has a bound that is not finite");
    if (!std::isfinite(r.secondary)) return invalid_frame(market_view_at(r) + " has a secondary that is not finite");
  }
  return rows;
}

// With z-scores (3, 1, 0), a market member at (4, 1, 0) lies at squared distance 1 and a no-shift
// member at (0, 0, 0) at 10, so market is returned.
std::optional<ExpertShiftMode> nearest_shift_member(const ExpertShiftCalibration& c, double market_z, double local_z,
                                                    double mix_z) {
  const std::pair<const std::optional<ShiftMagnitudes>*, ExpertShiftMode> members[] = {
      {&c.market, ExpertShiftMode::market},
      {&c.local_or_mix, ExpertShiftMode::local_or_mix},
      {&c.no_shift, ExpertShiftMode::no_shift}};
  // The IEEE total order of the distances (a NaN above every number).
  std::optional<ExpertShiftMode> best;
  double best_distance = 0.0;
  for (const auto& [member, mode] : members) {
    if (!*member) continue;
    const auto& v = **member;
    const double d = (market_z - v[0]) * (market_z - v[0]) + (local_z - v[1]) * (local_z - v[1]) +
                     (mix_z - v[2]) * (mix_z - v[2]);
    // The test on best lets the first present member in; otherwise the initial distance of 0 would
    // beat every real one. The strict comparison keeps the earlier member on a tie, so the array
    // order above is also the tie order.
    if (!best || std::strong_order(d, best_distance) < 0) {
      best = mode;
      best_distance = d;
    }
  }
  return best;
}

// For each lane the log observation is compared with a smoothed value (mean, weekday, calendar and
// weighted message), and the difference is measured in units of the lane's scale to classify the
// shift. One bad lane refuses the whole result.
GeoStResult<std::vector<MarketNowcastRow>> market_nowcast(const MarketStructureForecaster& m) {
  if (m.lane_ids.empty() || m.primary_history.empty()) return std::unexpected(GeoStError::not_fit());
  VL_TRY(check_market_view_shapes(m));
  const std::size_t L = m.lane_ids.size();
  const std::size_t T = m.primary_history.size();
  const std::vector<double> last = last_observed_primary(m);
  // Messages are built from primaries with the mix effect taken out, so a change of mix in one
  // lane does not pass to its neighbours as a market move.
  std::vector<double> adjusted = last;
  bool mix_active = false;
  if (m.last_mix) {
    for (std::size_t l = 0; l < L; ++l) {
      adjusted[l] = last[l] - mix_term(m.mix_coefficients, m.mix_means, l, (*m.last_mix)[l]);
      // One lane with a mix beyond rounding size sets the flag for all lanes, which closes the
      // market rule below to each of them.
      mix_active = mix_active || std::abs((*m.last_mix)[l]) > 1e-12;
    }
  }
  const RelationshipTargets targets = RelationshipTargets::build(m.lane_ids, m.relationships);
  // Related lanes deviate about the centres they were fitted about.
  const std::vector<double> centres = market_deviation_centres(m);
  const std::vector<double>& deviation_centres = centres_or_means(centres, m.primary_means);
  const double Z = m.config.shift_zscore;
  const std::vector<double> no_centres;
  const std::vector<double>& calendar_centres = m.calendar_means ? *m.calendar_means : no_centres;

  std::vector<MarketNowcastRow> rows;
  rows.reserve(L);
  for (std::size_t l = 0; l < L; ++l) {
    std::optional<std::size_t> latest, before;
    // Finds the two newest observations, which need not be adjacent rows: observed at 1, 4 and 6,
    // latest is 6 and before is 4.
    for (std::size_t t = T; t-- > 0;)
      if (m.primary_observed[t][l]) {
        if (!latest) latest = t;
        else {
          before = t;
          break;
        }
      }
    const bool observed = latest.has_value();
    if (!observed && m.timestamps.empty()) return std::unexpected(GeoStError::not_fit());
    const std::int64_t ts = observed ? m.timestamps[*latest] : m.timestamps.back();
    // Stale means seen at some time but absent from the last row; a never-observed lane is handled
    // by the observed flag instead.
    const bool stale = observed && *latest != T - 1;

    const double weekday = m.weekly_primary[weekday_class(ts)][l];
    const double calendar = calendar_term(m.primary_calendar_weights, m.last_calendar, calendar_centres);
    const double message = relationship_message(l, adjusted, deviation_centres, m.relationships, targets, ts);
    const double smoothed = m.primary_means[l] + weekday + calendar + m.config.graph_strength * message;
    const double diff = last[l] - smoothed;
    const double mix = m.last_mix ? mix_term(m.mix_coefficients, m.mix_means, l, (*m.last_mix)[l]) : 0.0;
    const double scale = m.primary_scales[l] > 1e-8 ? m.primary_scales[l] : 1e-8;  // NaN gives 1e-8
    // With fewer than two observations the change is 0, which the first rule below turns into no
    // shift.
    const double change =
        before ? std::abs(m.primary_history[*latest][l] - m.primary_history[*before][l]) : 0.0;
    const double market_z = std::abs(message) / scale;
    const double local_z = std::abs(diff) / scale;
    const double mix_z = std::abs(mix) / scale;

    ExpertShiftMode shift = ExpertShiftMode::no_shift;
    // The rules run in order and the first match wins; if none matches, no_shift stays. With Z =
    // 2, scale 0.5, message 1.5, diff 0.5, no mix and a change of at least 0.5, market_z is 3 and
    // the local part is 1, so the shift is market.
    if (!observed || change / scale < 1.0 || stale) shift = ExpertShiftMode::no_shift;
    else if (market_z >= Z && std::abs(diff - mix) / scale < Z && !mix_active) shift = ExpertShiftMode::market;
    else if (local_z >= Z || mix_z >= Z) shift = ExpertShiftMode::local_or_mix;
    // A lane with nothing in the last row shows no shift, calibrated or not:
    // its z-scores then measure its mean, or its own old value against the
    // related lanes' newer ones, not an observation of that row.
    if (m.expert_shift_calibration && observed && !stale)
      if (auto nearest = nearest_shift_member(*m.expert_shift_calibration, market_z, local_z, mix_z)) shift = *nearest;

    MarketNowcastRow row;
    row.lane_id = m.lane_ids[l];
    row.timestamp = ts;
    // Left absent for a never-observed lane, whose entry in last is only its mean.
    if (observed) row.observed_primary = std::exp(last[l]);
    row.support = observed ? NowcastSupport::lane : NowcastSupport::hierarchy;
    row.smoothed_primary = std::exp(smoothed);
    row.market_component = std::exp(m.primary_means[l] + weekday + calendar);
    // The levels are exponentiated, but the components stay in log units so that they add up: with
    // diff 0.3 and mix 0.1 the residual is 0.2.
    row.local_or_mix_component = diff;
    row.seasonal_component = weekday + calendar;
    row.residual_component = diff - mix;
    row.uncertainty = scale;
    row.shift = shift;
    row.top_relationships = m.relationships[l];
    // A label must match both the lane and the exact stamp; the first match wins when there are
    // duplicates.
    for (const auto& label : m.expert_labels)
      if (label.lane_id == m.lane_ids[l] && label.timestamp == ts) {
        row.expert_label = label;
        break;
      }
    const bool levels = is_positive_number(row.smoothed_primary) && is_positive_number(row.market_component) &&
                        (!row.observed_primary || is_positive_number(*row.observed_primary));
    if (!levels)
      return invalid_frame("market nowcast of lane '" + row.lane_id + "' has a level that is not finite and positive");
    if (!std::isfinite(row.local_or_mix_component) || !std::isfinite(row.seasonal_component) ||
        !std::isfinite(row.residual_component) || !std::isfinite(row.uncertainty))
      return invalid_frame("market nowcast of lane '" + row.lane_id + "' has a component that is not finite");
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace venlora::geo_st
