// The extended Kalman and sigma-point filters over one series. The dynamics
// are linear (the axis moves by rate x step); only the signal observation
// goes through the reference curve. Each row: prediction (from row 1 on),
// the signal update, the rate update, then one clamp into the reference range.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <string_view>

#include "forecasting/sequence/state_space.hpp"
#include "support/cancel.hpp"

namespace venlora::forecasting::sequence {

namespace {

// Carries the running estimate from row to row: the position, the rate and their covariance. The
// update functions change it in place, and they check the innovation variance before they write,
// so a failed update leaves the state as it was.
struct FilterState {
  double a = 0.0;
  double r = 0.0;
  Cov2 p;
};

struct SignalUpdate {
  double innovation = 0.0;
  double variance = 0.0;
};

// Called before the variance is used as a divisor for the gains and, for the signal, inside a
// logarithm. The finiteness test also catches NaN, so a bad variance ends the pass with an error
// and does not spread into later rows.
CoreResult<void> innovation_variance_ok(double s, std::string_view label) {
  if (!std::isfinite(s) || !(s > 0.0))
    return invalid_input(std::string(label) + " innovation variance must be finite and positive");
  return {};
}

// P+ = (I - K G) P (I - K G)^T + K R K^T, then symmetrised with the
// diagonal floored.
Cov2 joseph(const Cov2& p, double k0, double k1, double g0, double g1, double noise, const StateVarianceFloors& floors) {
  // G is the 1 x 2 row (g0, g1): the signal passes (slope, 0) and the rate (0, 1). With P the
  // identity, K = (0.5, 0), G = (1, 0) and noise 1, M is diag(0.5, 1), the first product gives aa
  // = 0.25, and the noise term adds 0.25, so aa ends at 0.5.
  const Cov2 m{1.0 - k0 * g0, -k0 * g1, -k1 * g0, 1.0 - k1 * g1};
  const Cov2 mp{m.aa * p.aa + m.ar * p.ra, m.aa * p.ar + m.ar * p.rr, m.ra * p.aa + m.rr * p.ra,
                m.ra * p.ar + m.rr * p.rr};
  // (M P) M^T
  Cov2 out{mp.aa * m.aa + mp.ar * m.ar, mp.aa * m.ra + mp.ar * m.rr, mp.ra * m.aa + mp.rr * m.ar,
           mp.ra * m.ra + mp.rr * m.rr};
  out.aa += k0 * noise * k0;
  out.ar += k0 * noise * k1;
  out.ra += k1 * noise * k0;
  out.rr += k1 * noise * k1;
  // The two off-diagonal terms are equal in exact arithmetic; averaging them stops rounding
  // differences from building up over the rows.
  const double off = 0.5 * (out.ar + out.ra);
  out.ar = out.ra = off;
  out.aa = std::max(out.aa, floors.aa);
  out.rr = std::max(out.rr, floors.rr);
  return out;
}

// Linearised at the current axis position.
CoreResult<SignalUpdate> ekf_signal_update(FilterState& s, double target, const ReferenceSignal& reference,
                                           double noise, const StateVarianceFloors& floors) {
  // Value and slope are both read at the position before the correction; the gains and the
  // innovation below must belong to that same point.
  const double h = reference.value_at(s.a);
  const double slope = reference.slope_at(s.a);
  // G P G^T + R, where G = (slope, 0) because the signal does not depend on the rate directly.
  // Only the axis variance enters.
  const double variance = slope * s.p.aa * slope + noise;
  VL_TRY(innovation_variance_ok(variance, "signal"));
  const double ka = s.p.aa * slope / variance;
  // The rate learns from a signal only through its covariance with the axis. Where the slope is
  // zero both gains are zero, so the state stays put while the innovation is still reported.
  const double kr = s.p.ra * slope / variance;
  const double v = target - h;
  s.a += ka * v;
  s.r += kr * v;
  s.p = joseph(s.p, ka, kr, slope, 0.0, noise, floors);
  return SignalUpdate{v, variance};
}

// c scales the spread of the points. The centre point has separate weights for the mean and for
// the variance, while the four outer points use the same weight for both.
struct SigmaWeights {
  double c, mean0, other, cov0;
};

SigmaWeights sigma_weights(const SequenceStateSpaceConfig& config) {
  const double c = config.sigma_point_scale();
  const double alpha = config.sigma_point_alpha;
  // The mean weights add up to 1: with c = 3 the centre gets 1/3 and each of the four outer points
  // 1/6. For c below 2 the centre weight is negative.
  const double mean0 = (c - 2.0) / c;
  return SigmaWeights{c, mean0, 1.0 / (2.0 * c), (1.0 - alpha * alpha) + config.sigma_point_beta + mean0};
}

// The unscented transform over five sigma points of the two-dimensional state.
CoreResult<SignalUpdate> sigma_signal_update(FilterState& s, double target, const ReferenceSignal& reference,
                                             double noise, const SigmaWeights& w, const StateVarianceFloors& floors) {
  // Floored because it divides the covariance two lines below.
  const double pa = std::max(s.p.aa, floors.aa);
  // sa, sr and lr form the lower triangular Cholesky factor of c P. With aa = 4, ar = 2, rr = 2
  // and c = 1 they are 2, 1 and 1, and sr^2 + lr^2 gives back rr = 2.
  const double sa = std::sqrt(pa * w.c);
  const double sr = (s.p.ar / pa) * sa;
  // Rounding can push the difference to zero or below when axis and rate are almost fully
  // correlated; the floor keeps the square root real.
  const double lr = std::sqrt(std::max(s.p.rr * w.c - sr * sr, floors.rr));
  // Both arrays share one index per point: the centre, then plus and minus the first column of the
  // factor, then plus and minus the second. The last two points move only the rate, so their
  // signal equals that of the centre.
  const double axes[5] = {s.a, s.a + sa, s.a - sa, s.a, s.a};
  const double rates[5] = {s.r, s.r + sr, s.r - sr, s.r + lr, s.r - lr};
  double y[5];
  for (int i = 0; i < 5; ++i) y[i] = reference.value_at(axes[i]);
  const double mean = w.mean0 * y[0] + w.other * (y[1] + y[2] + y[3] + y[4]);
  double spread = 0.0;
  double cross_a = 0.0;
  double cross_r = 0.0;
  // Starts at 1 because the centre has no offset from the state and adds nothing to the cross
  // terms. Its share of the variance has its own weight and is added after the loop.
  for (int i = 1; i < 5; ++i) {
    const double dy = y[i] - mean;
    spread += dy * dy;
    cross_a += (axes[i] - s.a) * dy;
    cross_r += (rates[i] - s.r) * dy;
  }
  const double d0 = y[0] - mean;
  const double variance = w.cov0 * (d0 * d0) + w.other * spread + noise;
  VL_TRY(innovation_variance_ok(variance, "signal"));
  // Each gain is the weighted covariance of the state component with the signal, divided by the
  // innovation variance.
  const double ka = w.other * cross_a / variance;
  const double kr = w.other * cross_r / variance;
  const double v = target - mean;
  s.a += ka * v;
  s.r += kr * v;
  Cov2 p = s.p;
  // P - K S K^T, with S the innovation variance. A subtraction can end at or below zero through
  // rounding, hence the floors that follow; the off-diagonal terms are averaged to stay equal.
  p.aa = s.p.aa - variance * ka * ka;
  p.rr = s.p.rr - variance * kr * kr;
  p.ar = p.ra = 0.5 * ((s.p.ar - ka * variance * kr) + (s.p.ra - kr * variance * ka));
  p.aa = std::max(p.aa, floors.aa);
  p.rr = std::max(p.rr, floors.rr);
  s.p = p;
  return SignalUpdate{v, variance};
}

// The rate is observed directly, so no curve is involved and the same update serves both signal
// models. It also shifts the axis, in proportion to the covariance of the two.
CoreResult<void> rate_update(FilterState& s, double observed_rate, double noise, const StateVarianceFloors& floors) {
  const double variance = s.p.rr + noise;
  VL_TRY(innovation_variance_ok(variance, "rate"));
  const double ka = s.p.ar / variance;
  const double kr = s.p.rr / variance;
  const double u = observed_rate - s.r;
  s.a += ka * u;
  s.r += kr * u;
  s.p = joseph(s.p, ka, kr, 0.0, 1.0, noise, floors);
  return {};
}

Covariance as_matrix(const Cov2& p) { return Covariance{{{p.aa, p.ar}, {p.ra, p.rr}}}; }

// Selects only how a target corrects the state; prediction, rate update and clamping are common to
// both models.
enum class SignalModel { extended, sigma_point };

// The forward pass; with `smooth` it keeps the per-row filtered and
// predicted states for the backward pass.
CoreResult<SequenceStateSpaceResult> run_filter(const SequenceSeries& series, const ReferenceSignal& reference,
                                                const SequenceStateSpaceConfig& config, SignalModel model,
                                                bool smooth) {
  // Validation must come first: the code below calls front() and back() on the axis and on the
  // rows, which is undefined for empty sequences.
  VL_TRY(series.validate());
  VL_TRY(reference.validate());
  VL_TRY(config.validate());
  const std::span<const SequenceRow> rows(series.rows);
  const std::size_t n = rows.size();
  const double lo = reference.axis.front();
  const double hi = reference.axis.back();
  // The argument order matters for NaN: std::max(lo, v) returns lo when the comparison with v is
  // false, so a NaN position becomes lo.
  const auto clamp = [&](double v) { return std::min(std::max(lo, v), hi); };
  // derived tells that the start was read off the first target, and the loop then leaves that
  // target out of its updates.
  const auto [derived, start] = initial_sequence_axis(rows, reference);
  const SigmaWeights weights = sigma_weights(config);
  const double qa = config.axis_process_variance;
  const double qr = config.rate_process_variance;
  const double rs = config.signal_observation_variance;
  const StateVarianceFloors floors = state_variance_floors(rows, reference);

  // The rate starts at zero and uncorrelated with the axis, so on row 0 a target moves only the
  // axis and an observed rate only the rate. The first prediction over a nonzero step links the
  // two.
  FilterState s{clamp(start), 0.0, Cov2{config.initial_axis_variance, 0.0, 0.0, config.initial_rate_variance}};
  double log_likelihood = 0.0;
  // These stay empty without smoothing. With it, each gets one entry per row, so index t means the
  // same row in all four and in the result.
  std::vector<AxisRate> filtered_states, predicted_states;
  std::vector<Cov2> filtered_covs, predicted_covs;
  if (smooth) {
    filtered_states.reserve(n);
    predicted_states.reserve(n);
    filtered_covs.reserve(n);
    predicted_covs.reserve(n);
  }
  SequenceStateSpaceResult result;
  result.points.reserve(n);
  for (std::size_t t = 0; t < n; ++t) {
    // Cancellation is polled once per 4096 rows, first at row 4095; shorter series run through
    // without a poll.
    if (t % 4096 == 4095 && cancel::requested()) return invalid_input(cancel::kCancelledMessage);
    const SequenceRow& row = rows[t];
    if (t > 0) {
      const double delta = row.position - rows[t - 1].position;
      // Only the position is clamped here; the rate and the covariance keep their values even when
      // the move runs into an end of the range.
      s.a = clamp(s.a + s.r * delta);
      // Below is F P F^T + Q with F = (1, delta; 0, 1). For P the identity and a step of 2, aa
      // becomes 1 + 4 + qa, both cross terms 2, and rr 1 + qr. Uncertainty in the rate thus widens
      // the axis variance with the square of the step.
      const Cov2 p = s.p;
      // Q is added once per step, whatever the step length.
      s.p.aa = p.aa + (p.ar + p.ra) * delta + p.rr * (delta * delta) + qa;
      s.p.ar = p.ar + p.rr * delta;
      s.p.ra = p.ra + p.rr * delta;
      s.p.rr = p.rr + qr;
    }
    if (smooth) {
      // Must stay between the prediction and the updates, since the smoother expects states before
      // the row's own observations. Row 0 has no prediction, so its entry is the initial state.
      predicted_states.push_back(AxisRate{s.a, s.r});
      predicted_covs.push_back(s.p);
    }
    SequenceStatePoint point;
    point.row_id = row.row_id;
    point.position = row.position;
    point.observed = row.target;
    // A first target that already chose the start is not counted a second time as an observation.
    // Such a row, like one without a target, gets no innovation and adds nothing to the
    // log-likelihood.
    if (row.target && !(t == 0 && derived)) {
      const SignalUpdate u = model == SignalModel::extended
                                 ? VL_TRY(ekf_signal_update(s, *row.target, reference, rs, floors))
                                 : VL_TRY(sigma_signal_update(s, *row.target, reference, rs, weights, floors));
      point.innovation = u.innovation;
      point.innovation_variance = u.variance;
      // Log density of a normal innovation with mean zero: v = 1 and variance 1 give -0.5 * (1 +
      // 1.838), about -1.419. Rate updates add no term.
      log_likelihood += -0.5 * (u.innovation * u.innovation / u.variance + std::log(2.0 * std::numbers::pi * u.variance));
    }
    // Independent of the target: a row without one is still corrected when it has a rate and the
    // config sets a variance for it. It starts from the state the signal update left.
    if (row.auxiliary_rate && config.rate_observation_variance)
      VL_TRY(rate_update(s, *row.auxiliary_rate, *config.rate_observation_variance, floors));
    // Done before the snapshot and the output, so the smoother, the reported point and the next
    // prediction start from the same position inside the range.
    s.a = clamp(s.a);
    if (smooth) {
      filtered_states.push_back(AxisRate{s.a, s.r});
      filtered_covs.push_back(s.p);
    }
    point.predicted_axis = s.a;
    point.predicted_rate = s.r;
    // Read from the curve after the row's updates, so for a row with a used target this is the
    // corrected signal, not a one-step-ahead forecast.
    point.predicted_signal = reference.value_at(s.a);
    point.covariance = as_matrix(s.p);
    result.points.push_back(std::move(point));
  }
  result.log_likelihood = log_likelihood;
  if (smooth) {
    const auto smoothed =
        VL_TRY(rts_smooth_sequence(rows, filtered_states, filtered_covs, predicted_states, predicted_covs, floors));
    // Replaces the state, signal and covariance of each point by the smoothed ones. Innovations,
    // their variances and the log-likelihood remain those of the forward pass.
    for (std::size_t t = 0; t < n; ++t) {
      SequenceStatePoint& point = result.points[t];
      // The smoothed position is clamped again, and the signal is read at the clamped one so that
      // the two agree.
      const double axis = clamp(smoothed[t].state.axis);
      point.predicted_axis = axis;
      point.predicted_rate = smoothed[t].state.rate;
      point.predicted_signal = reference.value_at(axis);
      point.covariance = as_matrix(smoothed[t].covariance);
    }
  }
  return result;
}

}  // namespace

StateVarianceFloors state_variance_floors(std::span<const SequenceRow> rows, const ReferenceSignal& reference) {
  // 1 for a span of 1 or more, and for one that is not a positive number.
  const auto below_one = [](double span) { return span > 0.0 && span < 1.0 ? span : 1.0; };
  const double axis_span = reference.axis.back() - reference.axis.front();
  // Fewer than two rows have no span; the zero leads to a rate scale of 1 and avoids a division by
  // zero.
  const double position_span = rows.size() < 2 ? 0.0 : rows.back().position - rows.front().position;
  // A reference span of 0.1 over positions spanning 10 gives scales 0.1 and 0.01, hence floors of
  // 1e-14 for the axis and 1e-16 for the rate.
  const double axis = below_one(axis_span);
  const double rate = position_span > 0.0 ? below_one(axis_span / position_span) : 1.0;
  // Never below the least normal number, so that a floored variance still divides.
  const auto floor_of = [](double f) { return std::max(kStateVarianceFloor * (f * f), 0x1p-1022); };
  return StateVarianceFloors{floor_of(axis), floor_of(rate)};
}

std::pair<bool, double> initial_sequence_axis(std::span<const SequenceRow> rows, const ReferenceSignal& reference) {
  const SequenceRow& first = rows.front();
  if (first.reference_axis) return {false, *first.reference_axis};
  // Without a reference axis and without a target the search runs against 0.0, and the start still
  // counts as derived.
  const double target = first.target.value_or(0.0);
  std::size_t best = 0;
  double best_distance = std::fabs(reference.signal[0] - target);
  for (std::size_t k = 1; k < reference.signal.size(); ++k) {
    const double d = std::fabs(reference.signal[k] - target);
    // Strictly less keeps the earlier point on ties: signals 1 and 3 are equally far from a target
    // of 2, and index 0 stays.
    if (d < best_distance) {
      best_distance = d;
      best = k;
    }
  }
  return {true, reference.axis[best]};
}

CoreResult<SequenceStateSpaceResult> extended_kalman_sequence_filter(const SequenceSeries& series,
                                                                     const ReferenceSignal& reference,
                                                                     const SequenceStateSpaceConfig& config,
                                                                     bool smooth) {
  return run_filter(series, reference, config, SignalModel::extended, smooth);
}

CoreResult<SequenceStateSpaceResult> sigma_point_sequence_filter(const SequenceSeries& series,
                                                                 const ReferenceSignal& reference,
                                                                 const SequenceStateSpaceConfig& config) {
  return run_filter(series, reference, config, SignalModel::sigma_point, false);
}

CoreResult<SequenceStateSpaceResult> missing_target_continuation(const SequenceSeries& series,
                                                                 const ReferenceSignal& reference,
                                                                 const SequenceStateSpaceConfig& config) {
  // validate() yields the length of the known prefix, used below as the index of the first point
  // to keep. With 10 rows of which 7 are known, the points of rows 7 to 9 remain.
  const std::size_t known = VL_TRY(series.validate());
  // The filter must still run over the whole series, because the suffix starts from the state that
  // the prefix has built up.
  SequenceStateSpaceResult full = VL_TRY(run_filter(series, reference, config, SignalModel::extended, false));
  SequenceStateSpaceResult out;
  out.points.assign(std::make_move_iterator(full.points.begin() + static_cast<std::ptrdiff_t>(known)),
                    std::make_move_iterator(full.points.end()));
  out.log_likelihood = 0.0;
  return out;
}

CoreResult<SequenceStateSpaceResult> run_sequence_state_space(std::string_view method, const SequenceSeries& series,
                                                              const ReferenceSignal& reference,
                                                              const SequenceStateSpaceConfig& config) {
  const std::string name = normalize_option_name(method);
  if (name == "ekf" || name == "forward_ekf") return extended_kalman_sequence_filter(series, reference, config, false);
  if (name == "rts" || name == "rts_smoother") return extended_kalman_sequence_filter(series, reference, config, true);
  if (name == "ukf" || name == "ukf_reference") return sigma_point_sequence_filter(series, reference, config);
  if (name == "continuation" || name == "missing_target_continuation")
    return missing_target_continuation(series, reference, config);
  // The message carries the normalised name, not the text as passed in.
  return invalid_input("unknown sequence state-space method " + name);
}

}  // namespace venlora::forecasting::sequence
