// The Rauch-Tung-Striebel backward pass. Each predicted covariance is checked
// on its entries scaled by the largest magnitude, so a matrix of huge but
// well-balanced entries inverts while an ill-conditioned one is reported
// instead of turning into non-finite numbers; one whose determinant is small
// only because its axis and rate variances differ in size is checked again on
// its correlation form.
#include <algorithm>
#include <cmath>

#include "forecasting/sequence/state_space.hpp"

namespace venlora::forecasting::sequence {

namespace {

constexpr double kSymmetryTolerance = 1.4210854715202004e-14;     // 2^-46
constexpr double kDeterminantFloor = 2.220446049250313e-16;       // 2^-52

CoreResult<Cov2> checked_inverse(const Cov2& m) {
  if (!std::isfinite(m.aa) || !std::isfinite(m.ar) || !std::isfinite(m.ra) || !std::isfinite(m.rr))
    return invalid_input("RTS predicted covariance must be finite");
  double s = 0.0;
  for (double v : {m.aa, m.ar, m.ra, m.rr}) s = std::max(s, std::fabs(v));
  if (s == 0.0) return invalid_input("RTS predicted covariance must be invertible");
  const double aa = m.aa / s, ar = m.ar / s, ra = m.ra / s, rr = m.rr / s;
  if (aa <= 0.0 || rr <= 0.0 || std::fabs(ar - ra) > kSymmetryTolerance)
    return invalid_input("RTS predicted covariance must be symmetric positive definite");
  const double d = aa * rr - ar * ra;
  // The axis and the rate have units of their own, so a determinant small
  // beside the largest entry may only say that one variance is far smaller
  // in its unit: such a matrix is refused only where its correlation form,
  // 1 - ar ra / (aa rr), is as small.
  const bool conditioned = d > kDeterminantFloor ||
                           (d > 0.0 && 1.0 - (ar / aa) * (ra / rr) > kDeterminantFloor);
  if (!conditioned || !std::isfinite(d))
    return invalid_input("RTS predicted covariance must be positive definite and well-conditioned");
  const double scale = s * d;
  return Cov2{rr / scale, -ar / scale, -ra / scale, aa / scale};
}

Cov2 multiply(const Cov2& x, const Cov2& y) {
  return Cov2{x.aa * y.aa + x.ar * y.ra, x.aa * y.ar + x.ar * y.rr, x.ra * y.aa + x.rr * y.ra,
              x.ra * y.ar + x.rr * y.rr};
}

Cov2 transpose(const Cov2& x) { return Cov2{x.aa, x.ra, x.ar, x.rr}; }

}  // namespace

CoreResult<std::vector<SmoothedState>> rts_smooth_sequence(std::span<const SequenceRow> rows,
                                                           std::span<const AxisRate> filtered_states,
                                                           std::span<const Cov2> filtered_covariances,
                                                           std::span<const AxisRate> predicted_states,
                                                           std::span<const Cov2> predicted_covariances,
                                                           const StateVarianceFloors& floors) {
  const std::size_t n = rows.size();
  VL_ASSERT(filtered_states.size() == n && filtered_covariances.size() == n && predicted_states.size() == n &&
                predicted_covariances.size() == n,
            "smoother inputs of different lengths");
  std::vector<SmoothedState> out(n);
  for (std::size_t t = 0; t < n; ++t) out[t] = SmoothedState{filtered_states[t], filtered_covariances[t]};
  if (n < 2) return out;
  for (std::size_t t = n - 1; t-- > 0;) {
    const double delta = rows[t + 1].position - rows[t].position;
    const Cov2& predicted = predicted_covariances[t + 1];
    const Cov2 inverse = VL_TRY(checked_inverse(predicted));
    const Cov2& p = filtered_covariances[t];
    // P F^T with F = [[1, delta], [0, 1]].
    const Cov2 pft{p.aa + p.ar * delta, p.ar, p.ra + p.rr * delta, p.rr};
    const Cov2 gain = multiply(pft, inverse);
    const AxisRate& next = out[t + 1].state;
    const double da = next.axis - predicted_states[t + 1].axis;
    const double dr = next.rate - predicted_states[t + 1].rate;
    const AxisRate& x = filtered_states[t];
    const AxisRate state{x.axis + (gain.aa * da + gain.ar * dr), x.rate + (gain.ra * da + gain.rr * dr)};
    const Cov2& ps = out[t + 1].covariance;
    const Cov2 d{ps.aa - predicted.aa, ps.ar - predicted.ar, ps.ra - predicted.ra, ps.rr - predicted.rr};
    const Cov2 cdc = multiply(multiply(gain, d), transpose(gain));
    Cov2 smoothed{p.aa + cdc.aa, 0.0, 0.0, p.rr + cdc.rr};
    if (smoothed.aa <= floors.aa) smoothed.aa = floors.aa;
    if (smoothed.rr <= floors.rr) smoothed.rr = floors.rr;
    smoothed.ar = smoothed.ra = 0.5 * (p.ar + p.ra + cdc.ar + cdc.ra);
    out[t] = SmoothedState{state, smoothed};
  }
  return out;
}

}  // namespace venlora::forecasting::sequence
