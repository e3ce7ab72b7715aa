/*
 * Computes a lane's next value from its level, season, carried deviation and related lanes, then
 * trains linear heads on what that value misses. For each step the previous primary row is filled
 * at the centres, the references are built for that previous step, and messages, structural values
 * and features are all measured against those same references. Training replays the observed pairs
 * of consecutive steps in a fixed order, first to measure feature means and scales and then to
 * descend. The feature order set in joint_head_features is shared by the scaling code and by every
 * head's weights, so the two must change together.
 */
#include "geo_st/market/fit/heads.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <string_view>

#include "geo_st/market/records/centring.hpp"
#include "support/cancel.hpp"
#include "support/parallel.hpp"

namespace venlora::geo_st {

RelationshipTargets RelationshipTargets::build(const std::vector<std::string>& lane_ids,
                                               const std::vector<std::vector<MarketRelationship>>& relationships) {
  std::map<std::string_view, std::size_t> first;
  for (std::size_t i = 0; i < lane_ids.size(); ++i) first.emplace(lane_ids[i], i);  // the first lane of an id wins
  RelationshipTargets out;
  out.lanes.resize(relationships.size());
  for (std::size_t l = 0; l < relationships.size(); ++l) {
    out.lanes[l].reserve(relationships[l].size());
    for (const auto& r : relationships[l]) {
      const auto it = first.find(r.target_lane_id);
      // An unknown target still takes a slot, because relationship_message pairs lanes[k] with
      // relationship k by position; skipping it would shift every later weight onto the wrong
      // lane.
      out.lanes[l].push_back(it == first.end() ? kNoLane : it->second);
    }
  }
  return out;
}

double relationship_message(std::size_t l, std::span<const double> values, std::span<const double> means,
                            const std::vector<std::vector<MarketRelationship>>& relationships,
                            const RelationshipTargets& targets, std::int64_t ts) {
  if (l >= relationships.size() || l >= targets.lanes.size()) return 0.0;
  const std::uint32_t wd = weekday_class(ts);
  const auto& rels = relationships[l];
  const auto& lanes = targets.lanes[l];
  double sum = 0.0;
  for (std::size_t k = 0; k < rels.size() && k < lanes.size(); ++k) {
    const std::size_t i = lanes[k];
    if (i == kNoLane || i >= values.size() || i >= means.size()) continue;
    const auto& pw = rels[k].periodic_weights;
    const double factor = wd < pw.size() ? pw[wd] : 1.0;
    // With weight 0.5, a weekday factor of 1.2 and a related lane 2 above its reference, this adds
    // 0.5 * 1.2 * 2 = 1.2.
    sum += rels[k].weight * factor * (values[i] - means[i]);
  }
  return sum;
}

double head_dot(std::span<const double> w, std::span<const double> x) {
  const std::size_t n = std::min(w.size(), x.size());
  double sum = 0.0;
  for (std::size_t j = 0; j < n; ++j) sum += w[j] * x[j];
  return sum;
}

void primary_row_at_means(std::span<const double> history, const std::vector<bool>& observed,
                          std::span<const double> means, std::vector<double>& out) {
  out.assign(history.begin(), history.end());
  for (std::size_t l = 0; l < out.size() && l < observed.size() && l < means.size(); ++l)
    if (!observed[l]) out[l] = means[l];
}

MarketStructure market_structure(const MarketStructureForecaster& m, const RelationshipTargets& targets) {
  // The initialiser is positional and must follow the member order of MarketStructure. The vectors
  // bound by reference show later changes to the model, but the strengths, the primary centres,
  // the season flag and the calendar centres are copies taken now.
  return MarketStructure{m.primary_means,
                         m.secondary_means,
                         m.weekly_primary,
                         m.weekly_secondary,
                         m.primary_calendar_weights,
                         m.secondary_calendar_weights,
                         m.cross_target_couplings,
                         m.relationships,
                         targets,
                         m.neural_embeddings,
                         m.config.graph_strength,
                         m.config.local_strength,
                         market_deviation_centres(m),
                         m.carried_deviation == MarketCarriedDeviation::net_of_season,
                         m.calendar_means ? *m.calendar_means : std::vector<double>{}};
}

double calendar_term(std::span<const double> w, std::span<const double> cal, std::span<const double> centres) {
  if (centres.empty()) return head_dot(w, cal);
  double sum = 0.0;
  const std::size_t n = std::min(w.size(), cal.size());
  // A weight of 0.5 on a value of 10 with centre 8 contributes 1 rather than 5. A column past the
  // end of the centres is read uncentred.
  for (std::size_t j = 0; j < n; ++j) sum += w[j] * (cal[j] - (j < centres.size() ? centres[j] : 0.0));
  return sum;
}

double primary_season(const MarketStructure& m, std::size_t l, std::int64_t ts, std::span<const double> cal) {
  return m.weekly_primary[weekday_class(ts)][l] + calendar_term(m.primary_calendar_weights, cal, m.calendar_centres);
}

double secondary_season(const MarketStructure& m, std::size_t l, std::int64_t ts, std::span<const double> cal) {
  return m.weekly_secondary[weekday_class(ts)][l] +
         calendar_term(m.secondary_calendar_weights, cal, m.calendar_centres);
}

void carried_references(const MarketStructure& m, std::int64_t ts, std::span<const double> cal,
                        const std::vector<bool>* observed, CarriedReferences& out) {
  out.primary = m.primary_deviation_centres();
  out.secondary = m.secondary_means;
  if (!m.net_of_season) return;
  // An unobserved lane's value was set to its bare centre by primary_row_at_means. Adding the
  // season here would give it a false deviation: centre 3 and season 0.4 would read as 3 - 3.4 =
  // -0.4 instead of 0. Secondary values carry no such flags, so their season is added for every
  // lane.
  for (std::size_t l = 0; l < out.primary.size(); ++l)
    if (!observed || (l < observed->size() && (*observed)[l])) out.primary[l] += primary_season(m, l, ts, cal);
  for (std::size_t l = 0; l < out.secondary.size(); ++l) out.secondary[l] += secondary_season(m, l, ts, cal);
}

LaneMessages lane_messages(const MarketStructure& m, std::size_t l, std::span<const double> p,
                           std::span<const double> s, const CarriedReferences& refs, std::int64_t ts) {
  // The values and references belong to the previous step, whereas ts picks the weekday factor;
  // training passes the time stamp of the step being predicted.
  return {relationship_message(l, p, refs.primary, m.relationships, m.targets, ts),
          relationship_message(l, s, refs.secondary, m.relationships, m.targets, ts)};
}

double structural_primary(const MarketStructure& m, std::size_t l, std::span<const double> p,
                          const CarriedReferences& refs, const LaneMessages& msg, std::int64_t ts,
                          std::span<const double> cal) {
  const std::uint32_t wd = weekday_class(ts);
  // The level is the primary mean, but the deviation is taken about refs.primary, which may rest
  // on a different centre. With level 2, weekday term 0.1, local strength 0.5 and a value 0.4
  // above its reference, the result is 2.3 before the message and calendar terms.
  return m.primary_means[l] + m.weekly_primary[wd][l] + m.local_strength * (p[l] - refs.primary[l]) +
         m.graph_strength * msg.primary + calendar_term(m.primary_calendar_weights, cal, m.calendar_centres);
}

double structural_secondary(const MarketStructure& m, std::size_t l, std::span<const double> p,
                            std::span<const double> s, const CarriedReferences& refs, const LaneMessages& msg,
                            std::int64_t ts, std::span<const double> cal) {
  const std::uint32_t wd = weekday_class(ts);
  // The last term carries the primary target's deviation into the secondary value, so p must
  // already have its unobserved lanes filled, or the stored placeholder would be coupled in as a
  // real deviation.
  return m.secondary_means[l] + m.weekly_secondary[wd][l] + m.local_strength * (s[l] - refs.secondary[l]) +
         m.graph_strength * msg.secondary + calendar_term(m.secondary_calendar_weights, cal, m.calendar_centres) +
         m.cross_target_couplings[l] * (p[l] - refs.primary[l]);
}

void joint_head_features(const MarketStructure& m, std::size_t l, std::span<const double> p,
                         std::span<const double> s, const CarriedReferences& refs, const LaneMessages& msg,
                         std::span<const double> cal, const std::vector<double>* mix, std::vector<double>& out) {
  // Counting from 0, the bias is at 0, the deviations and messages at 1 to 4, the mix at 5, the
  // calendar from 6 and the embedding after it. With 2 calendar columns and a 3-wide embedding the
  // row has 11 entries, the embedding at 8 to 10.
  out.clear();
  out.push_back(1.0);
  out.push_back(p[l] - refs.primary[l]);
  out.push_back(msg.primary);
  out.push_back(s[l] - refs.secondary[l]);
  out.push_back(msg.secondary);
  // A missing mix is written as 0 so that the calendar and embedding columns keep their positions.
  out.push_back(mix != nullptr && l < mix->size() ? (*mix)[l] : 0.0);
  out.insert(out.end(), cal.begin(), cal.end());
  if (l < m.embeddings.size())
    for (float e : m.embeddings[l]) out.push_back(static_cast<double>(e));
}

void standardise_head_features(const JointMarketHeads& heads, std::vector<double>& x) {
  // Until both vectors are set the row passes through unchanged, which is what lets
  // train_joint_heads measure raw features through the same visitor it later trains with.
  if (!heads.feature_means || !heads.feature_scales) return;
  const auto& means = *heads.feature_means;
  const auto& scales = *heads.feature_scales;
  const std::size_t n = std::min({x.size(), means.size(), scales.size()});
  for (std::size_t j = 0; j < n; ++j) x[j] = (x[j] - means[j]) / scales[j];
}

namespace {

// A feature whose deviation over the samples is at most this share of its
// largest magnitude does not vary but by rounding.
constexpr double kFlatFeature = 1e-12;

// sgn(+0.0) = 1 and sgn(-0.0) = -1, so a zero weight still feels the L1 term.
double weight_sign(double w) { return std::isnan(w) ? w : std::copysign(1.0, w); }

// Every weight of the combined range moves once, by its own sign.
inline void step(std::vector<double>& w, std::span<const double> x, double g, double lr) {
  const std::size_t n = std::min(w.size(), x.size());
  double* wp = w.data();
  const double* xp = x.data();
  // g was computed before any weight moved, so the order of j does not matter. The small L1 pull
  // also acts on the bias weight. Weights past the end of x are left alone, without even that
  // pull.
  for (std::size_t j = 0; j < n; ++j) wp[j] -= lr * (g * xp[j] + 0.00001 * weight_sign(wp[j]));
}

void huber_step(std::vector<double>& w, std::span<const double> x, double e, double delta, double lr) {
  const double u = head_dot(w, x);
  double g = u - e;
  // NaN stays NaN, as the clamp leaves it.
  if (g < -delta) g = -delta;
  else if (g > delta) g = delta;
  // The clamp bounds the influence of one sample: a prediction of 5 against a target of 2 with
  // delta 1 gives g = 1, not 3.
  step(w, x, g, lr);
}

void pinball_step(std::vector<double>& w, std::span<const double> x, double e, double tau, double lr) {
  const double v = head_dot(w, x);
  // For tau 0.9 a prediction at or below the target is pushed with g = -0.9 and one above it with
  // g = 0.1, so the pushes balance when about nine targets in ten lie at or below the prediction.
  step(w, x, v <= e ? -tau : 1.0 - tau, lr);
}

bool has_one_step_target(const FlagRows& observed, std::size_t lanes) {
  // Starts at 1 because a target needs an observed value one step earlier. This is the same test
  // visit_samples applies, so passing it means the sample count used as a divisor below is at
  // least 1.
  for (std::size_t t = 1; t < observed.size(); ++t)
    for (std::size_t l = 0; l < lanes; ++l)
      if (observed[t][l] && observed[t - 1][l]) return true;
  return false;
}

}  // namespace

GeoStResult<JointMarketHeads> train_joint_heads(const MarketPanelFrame& frame, const ValueRows& primary_history,
                                                const FlagRows& primary_observed, const ValueRows& secondary_history,
                                                const MarketStructure& m, const MarketStructureConfig& config,
                                                std::size_t max_cached_values) {
  const std::size_t T = primary_history.size();
  const std::size_t L = frame.n_lanes();
  if (T < 2 || L == 0 || !has_one_step_target(primary_observed, L))
    return invalid_frame("market joint heads require at least one observed one-step training target");

  // The widths come from the first embedding and the first calendar row. The heads start at zero,
  // so the first sample's prediction is 0 for each of them.
  const std::size_t E = m.embeddings.empty() ? 0 : m.embeddings[0].size();
  const std::size_t C = frame.calendar.empty() ? 0 : frame.calendar[0].size();
  const std::size_t W = 6 + E + C;
  const std::size_t nq = config.quantile_levels.size();
  JointMarketHeads heads{std::vector<double>(W, 0.0), std::vector<double>(W, 0.0),
                         std::vector<std::vector<double>>(nq, std::vector<double>(W, 0.0)),
                         std::vector<std::vector<double>>(nq, std::vector<double>(W, 0.0))};
  const double lr = config.head_learning_rate;
  const double delta = config.huber_delta;

  auto update = [&](std::span<const double> row, double e_p, double e_s) {
    huber_step(heads.primary_huber, row, e_p, delta, lr);
    huber_step(heads.secondary_huber, row, e_s, delta, lr);
    for (std::size_t k = 0; k < nq; ++k) {
      const double tau = config.quantile_levels[k];
      pinball_step(heads.primary_quantiles[k], row, e_p, tau, lr);
      pinball_step(heads.secondary_quantiles[k], row, e_s, tau, lr);
    }
  };
  // Each sample's features and targets, in training order (steps, then lanes),
  // standardised once the heads hold their feature means and scales.
  std::vector<double> x;
  std::vector<double> mix_values;
  std::vector<double> p;
  CarriedReferences refs;
  const std::vector<double>& centres = m.primary_deviation_centres();
  const bool pooled = !m.primary_centres.empty();
  // Hands fn the samples one at a time. The row is a single buffer overwritten by the next sample,
  // so fn must copy whatever it keeps. What a row contains depends on whether the heads hold their
  // means and scales at the time of the call.
  auto visit_samples = [&](auto&& fn) -> GeoStStatus {
    for (std::size_t t = 1; t < T; ++t) {
      if (cancel::requested()) return invalid_frame(cancel::kCancelledMessage);
      const std::vector<double>* mix = nullptr;
      if (frame.mix) {
        const auto& row = (*frame.mix)[t];
        mix_values.resize(L);
        // Only the first mix component is used, and it is taken at the target step t, as the
        // calendar row is; the deviations come from step t - 1.
        for (std::size_t l = 0; l < L; ++l) mix_values[l] = row[l][0];
        mix = &mix_values;
      }
      primary_row_at_means(primary_history[t - 1], primary_observed[t - 1], centres, p);
      carried_references(m, frame.timestamps[t - 1], frame.calendar[t - 1], &primary_observed[t - 1], refs);
      const auto& s = secondary_history[t - 1];
      const std::int64_t ts = frame.timestamps[t];
      const auto& cal = frame.calendar[t];
      for (std::size_t l = 0; l < L; ++l) {
        // A skipped lane yields no sample but can still be a related lane of others; if it was
        // unobserved at t - 1 it sits at its centre and adds nothing to their primary messages.
        if (!primary_observed[t][l] || !primary_observed[t - 1][l]) continue;
        const LaneMessages msg = lane_messages(m, l, p, s, refs, ts);
        joint_head_features(m, l, p, s, refs, msg, cal, mix, x);
        standardise_head_features(heads, x);
        // A pooled lane's value is measured against its one-step value about
        // its own centre: the heads, shared by every lane, would otherwise
        // learn its offset from the shrunk level as a bias for all of them.
        double e_p = primary_history[t][l] - structural_primary(m, l, p, refs, msg, ts, cal);
        // With level 2, centre 2.5, no deviation and no other terms, a value of 2.5 leaves 0.5
        // above the structural value; adding 2 - 2.5 brings the target to 0.
        if (pooled) e_p += m.primary_means[l] - centres[l];
        fn(x, e_p, secondary_history[t][l] - structural_secondary(m, l, p, s, refs, msg, ts, cal));
      }
    }
    return {};
  };

  // The mix (feature 6) and the calendar columns (7 ..) are read about their
  // mean over the samples and over their deviation there: with fixed steps a
  // feature of size 10 makes each step's change lr x^2 pass 2 and the weights
  // grow without bound, and one at a level far from 0 stands in for the bias.
  // A 0/1 calendar column is read as given; a feature that does not vary is
  // read about its mean alone.
  std::vector<std::size_t> spread;
  // These are positions counted from 0 in the row of joint_head_features: 5 for the mix, 6 onwards
  // for the calendar.
  if (frame.mix) spread.push_back(5);
  for (std::size_t c = 0; c < C; ++c) spread.push_back(6 + c);
  if (!spread.empty()) {
    const std::size_t k = spread.size();
    std::vector<double> sums(k, 0.0), squares(k, 0.0), largest(k, 0.0);
    std::vector<bool> binary(k, true);
    std::size_t n = 0;
    VL_TRY(visit_samples([&](const std::vector<double>& row, double, double) {
      for (std::size_t i = 0; i < k; ++i) {
        const double v = row[spread[i]];
        sums[i] += v;
        largest[i] = std::max(largest[i], std::fabs(v));
        binary[i] = binary[i] && (v == 0.0 || v == 1.0);
      }
      ++n;
    }));
    // Mean 0 and scale 1 leave a feature as it is, so the bias, deviations, messages and
    // embeddings pass through unchanged when the vectors are applied.
    std::vector<double> means(W, 0.0), scales(W, 1.0);
    bool any = false;
    for (std::size_t i = 0; i < k; ++i) {
      // The 0/1 exemption covers calendar columns only; a mix holding just 0 and 1 is still
      // centred and scaled.
      if (spread[i] != 5 && binary[i]) continue;
      means[spread[i]] = sums[i] / static_cast<double>(n);
      any = true;
    }
    if (any) {
      // The deviation needs the finished means, hence a second walk. It must also see raw rows, so
      // the means stay in a local vector until the walk is over. Values 8 and 12 give mean 10 and
      // deviation 2, and are later read as -1 and 1.
      VL_TRY(visit_samples([&](const std::vector<double>& row, double, double) {
        for (std::size_t i = 0; i < k; ++i) {
          const double d = row[spread[i]] - means[spread[i]];
          squares[i] += d * d;
        }
      }));
      for (std::size_t i = 0; i < k; ++i) {
        if (spread[i] != 5 && binary[i]) continue;
        const double deviation = std::sqrt(squares[i] / static_cast<double>(n));
        // A column constant at 1000 may show a deviation of 1e-10 from rounding. That is under the
        // threshold of 1e-9, so the scale stays 1 and the noise is not blown up to unit size.
        if (deviation > kFlatFeature * largest[i]) scales[spread[i]] = deviation;
      }
      // From here on visit_samples delivers standardised rows, so both the table and the uncached
      // epochs train on them.
      heads.feature_means = std::move(means);
      heads.feature_scales = std::move(scales);
    }
  }

  // Features and targets do not depend on the weights, so, where they fit a
  // modest table, they are computed once and every epoch walks the table;
  // otherwise each epoch computes them again. Both give the same weights.
  std::size_t samples = 0;
  // The condition must match the one in visit_samples, since this count sizes the table and bounds
  // the loop that reads it back.
  for (std::size_t t = 1; t < T; ++t)
    for (std::size_t l = 0; l < L; ++l) samples += primary_observed[t][l] && primary_observed[t - 1][l];
  // Dividing the limit avoids an overflow in samples * W. With W = 16 the default limit admits
  // 2097152 samples.
  const bool cached = samples <= max_cached_values / W;
  std::vector<double> table, targets;
  std::vector<std::size_t> widths;
  if (cached) {
    table.reserve(samples * W);
    targets.reserve(2 * samples);
    widths.reserve(samples);
    VL_TRY(visit_samples([&](const std::vector<double>& row, double e_p, double e_s) {
      const std::size_t n = std::min(row.size(), W);
      table.insert(table.end(), row.begin(), row.begin() + static_cast<std::ptrdiff_t>(n));
      // Rows are padded to a fixed stride so that sample i starts at i * W. The true width is kept
      // beside them: training on the padding would let the L1 term move weights that the uncached
      // path leaves untouched.
      table.resize(table.size() + (W - n), 0.0);
      widths.push_back(n);
      targets.push_back(e_p);
      targets.push_back(e_s);
    }));
  }
  if (!cached) {
    for (std::uint64_t epoch = 0; epoch < config.head_epochs; ++epoch) {
      if (cancel::requested()) return invalid_frame(cancel::kCancelledMessage);
      VL_TRY(visit_samples([&](const std::vector<double>& row, double e_p, double e_s) { update(row, e_p, e_s); }));
    }
    return heads;
  }

  // A head's weights see only its own updates, in sample order, so the heads
  // walk the table side by side and come out as they would one after another.
  struct HeadJob {
    // Points into heads, whose quantile lists must not be resized while the jobs run. Each job has
    // its own weight vector and only reads the table and targets, so the jobs need no locking.
    std::vector<double>* weights;
    std::size_t target;  // 0 primary, 1 secondary
    std::optional<double> tau;  // none: the Huber head
  };
  std::vector<HeadJob> jobs{{&heads.primary_huber, 0, std::nullopt}, {&heads.secondary_huber, 1, std::nullopt}};
  for (std::size_t k = 0; k < nq; ++k) {
    jobs.push_back({&heads.primary_quantiles[k], 0, config.quantile_levels[k]});
    jobs.push_back({&heads.secondary_quantiles[k], 1, config.quantile_levels[k]});
  }
  // The token is fetched before the jobs start and installed inside each one by the Scope, so that
  // cancel::requested() there answers for this fit.
  const cancel::Token* token = cancel::current();
  VL_TRY(parallel::try_for_each(jobs.size(), [&](std::size_t j) -> GeoStStatus {
    const cancel::Scope scope(token);
    const HeadJob& job = jobs[j];
    // With head_epochs 0 no update runs and the weights stay at zero.
    for (std::uint64_t epoch = 0; epoch < config.head_epochs; ++epoch) {
      if (cancel::requested()) return invalid_frame(cancel::kCancelledMessage);
      for (std::size_t i = 0; i < samples; ++i) {
        const std::span<const double> row(table.data() + i * W, widths[i]);
        // Targets are interleaved in pairs: sample 3 has its primary target at 6 and its secondary
        // at 7.
        const double e = targets[2 * i + job.target];
        if (job.tau) pinball_step(*job.weights, row, e, *job.tau, lr);
        else huber_step(*job.weights, row, e, delta, lr);
      }
    }
    return {};
  }));
  return heads;
}

}  // namespace venlora::geo_st
