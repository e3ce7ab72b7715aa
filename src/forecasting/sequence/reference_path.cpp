#include "forecasting/sequence/reference_path.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <experimental/simd>
#include <utility>
#include <cstdint>
#include <limits>
#include <vector>

#include "support/cancel.hpp"
#include "support/result.hpp"

namespace venlora::forecasting::sequence {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

CoreResult<void> check_inputs(const SequenceSeries& series, const ReferenceSignal& reference,
                              const ReferencePathConfig& config) {
  VL_TRY(series.validate());
  VL_TRY(reference.validate());
  VL_TRY(config.validate());
  return {};
}

// Student-t cost of row t at every state (0 without a target).
void emission_row(const SequenceRow& row, const ReferenceSignal& reference, const ReferencePathConfig& config,
                  std::vector<double>& out) {
  const std::size_t m = reference.signal.size();
  out.assign(m, 0.0);
  if (!row.target) return;
  const double nu = config.student_t_df;
  const double half = (nu + 1.0) / 2.0;
  for (std::size_t k = 0; k < m; ++k) {
    const double z = (*row.target - reference.signal[k]) / config.emission_scale;
    out[k] = half * std::log(1.0 + z * z / nu);
  }
}

double start_cost(const ReferencePathConfig& config, double axis) {
  if (!config.start_axis) return 0.0;
  const double d = axis - *config.start_axis;
  return config.start_penalty * (d * d);
}

// IEEE total order: -NaN < -inf < ... < -0 < +0 < ... < +inf < +NaN.
std::int64_t total_order_key(double v) {
  std::int64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return bits < 0 ? bits ^ std::numeric_limits<std::int64_t>::max() : bits;
}

// Log-sum-exp; NaN entries are passed over when the largest value is taken.
double log_sum_exp(const double* x, std::size_t n) {
  double top = -kInf;
  for (std::size_t i = 0; i < n; ++i)
    if (x[i] > top) top = x[i];
  if (!std::isfinite(top)) return top;
  double sum = 0.0;
  for (std::size_t i = 0; i < n; ++i) sum += std::exp(x[i] - top);
  return top + std::log(sum);
}

void normalise(double* x, std::size_t n) {
  const double total = log_sum_exp(x, n);
  for (std::size_t i = 0; i < n; ++i) x[i] -= total;
}


namespace stdx = std::experimental;
using Lanes = stdx::native_simd<double>;

// One row of the Viterbi table: for every state k the least candidate over
// the predecessors j, summed as ((smoothness + transition) + previous cost)
// + emission. The predecessors are the outer loop, in ascending order, and a
// later j replaces a state's best only when strictly smaller, so ties keep
// the lowest j and a NaN never wins; the states are the lanes. `moves` holds
// the transition costs lt * (axis[k] - axis[j])^2 by [j][k] when the table
// is small enough to keep, else it is empty and they are computed here.
// Returns false, with the row unfinished, when the run is asked to stop.
template <bool Second>
bool viterbi_row(const std::vector<double>& axis, const std::vector<double>& moves,
                 const std::vector<double>& last_step, const double* previous, const std::vector<double>& emission,
                 double lt, double ls, double* cost, std::uint32_t* pointers, std::vector<double>& chosen) {
  const std::size_t m = axis.size();
  constexpr std::size_t W = Lanes::size();
  const std::size_t full = m - m % W;
  chosen.assign(m, 0.0);
  const Lanes lt_v(lt), ls_v(ls), zero_smooth(0.0 * ls);
  const bool table = !moves.empty();
  // Two predecessors, in order, on each block of states held in registers.
  std::size_t j = 0;
  for (; j + 1 < m; j += 2) {
    // A row of many states takes long enough on its own to need a check.
    if (j % 512 == 0 && cancel::requested()) return false;
    const Lanes a0(axis[j]), a1(axis[j + 1]);
    const Lanes s0(last_step[j]), s1(last_step[j + 1]);
    const Lanes p0(previous[j]), p1(previous[j + 1]);
    const Lanes i0(static_cast<double>(j)), i1(static_cast<double>(j + 1));
    const double* m0 = table ? &moves[j * m] : nullptr;
    const double* m1 = table ? &moves[(j + 1) * m] : nullptr;
    for (std::size_t k = 0; k < full; k += W) {
      const Lanes ak(&axis[k], stdx::element_aligned);
      const Lanes ek(&emission[k], stdx::element_aligned);
      const Lanes d10 = ak - a0;
      const Lanes d11 = ak - a1;
      Lanes smooth0 = zero_smooth, smooth1 = zero_smooth;
      if constexpr (Second) {
        const Lanes d20 = d10 - s0;
        const Lanes d21 = d11 - s1;
        smooth0 = ls_v * (d20 * d20);
        smooth1 = ls_v * (d21 * d21);
      }
      const Lanes t0 = table ? Lanes(&m0[k], stdx::element_aligned) : Lanes(lt_v * (d10 * d10));
      const Lanes t1 = table ? Lanes(&m1[k], stdx::element_aligned) : Lanes(lt_v * (d11 * d11));
      const Lanes c0 = smooth0 + t0 + p0 + ek;
      const Lanes c1 = smooth1 + t1 + p1 + ek;
      Lanes best(&cost[k], stdx::element_aligned);
      Lanes index(&chosen[k], stdx::element_aligned);
      const auto better0 = c0 < best;
      stdx::where(better0, best) = c0;
      stdx::where(better0, index) = i0;
      const auto better1 = c1 < best;
      stdx::where(better1, best) = c1;
      stdx::where(better1, index) = i1;
      best.copy_to(&cost[k], stdx::element_aligned);
      index.copy_to(&chosen[k], stdx::element_aligned);
    }
  }
  for (; j < m; ++j) {
    const Lanes aj(axis[j]), sj(last_step[j]), pj(previous[j]), ij(static_cast<double>(j));
    for (std::size_t k = 0; k < full; k += W) {
      const Lanes d1 = Lanes(&axis[k], stdx::element_aligned) - aj;
      Lanes smooth = zero_smooth;
      if constexpr (Second) {
        const Lanes d2 = d1 - sj;
        smooth = ls_v * (d2 * d2);
      }
      const Lanes c = smooth + lt_v * (d1 * d1) + pj + Lanes(&emission[k], stdx::element_aligned);
      Lanes best(&cost[k], stdx::element_aligned);
      Lanes index(&chosen[k], stdx::element_aligned);
      const auto better = c < best;
      stdx::where(better, best) = c;
      stdx::where(better, index) = ij;
      best.copy_to(&cost[k], stdx::element_aligned);
      index.copy_to(&chosen[k], stdx::element_aligned);
    }
  }
  // The states past the last full block, one at a time.
  for (std::size_t jj = 0; jj < m; ++jj) {
    for (std::size_t k = full; k < m; ++k) {
      const double d1 = axis[k] - axis[jj];
      const double smooth = Second ? ls * ((d1 - last_step[jj]) * (d1 - last_step[jj])) : 0.0 * ls;
      const double cand = smooth + lt * (d1 * d1) + previous[jj] + emission[k];
      if (cand < cost[k]) {
        cost[k] = cand;
        chosen[k] = static_cast<double>(jj);
      }
    }
  }
  for (std::size_t k = 0; k < m; ++k) pointers[k] = static_cast<std::uint32_t>(chosen[k]);
  return true;
}

// Up to 1,024 states (8 MiB) the transition costs are kept for all rows.
constexpr std::size_t kMaxMoveTable = 1024;

}  // namespace

CoreResult<ReferencePathResult> reference_path_viterbi(const SequenceSeries& series, const ReferenceSignal& reference,
                                                       const ReferencePathConfig& config) {
  VL_TRY(check_inputs(series, reference, config));
  const std::size_t n = series.rows.size();
  const std::size_t m = reference.axis.size();
  const std::vector<double>& axis = reference.axis;
  const double lt = config.transition_penalty;
  const double ls = config.smoothness_penalty;
  std::vector<double> cost(n * m, kInf);
  std::vector<std::uint32_t> back(n * m, 0);
  std::vector<double> emission;
  emission_row(series.rows[0], reference, config, emission);
  for (std::size_t k = 0; k < m; ++k) cost[k] = emission[k] + start_cost(config, axis[k]);
  // Per row: each predecessor's own last step (into it from its best predecessor).
  std::vector<double> last_step(m, 0.0);
  std::vector<double> chosen;
  std::vector<double> moves;
  if (m <= kMaxMoveTable) {
    moves.resize(m * m);
    for (std::size_t j = 0; j < m; ++j)
      for (std::size_t k = 0; k < m; ++k) {
        const double d1 = axis[k] - axis[j];
        moves[j * m + k] = lt * (d1 * d1);
      }
  }
  for (std::size_t t = 1; t < n; ++t) {
    emission_row(series.rows[t], reference, config, emission);
    const double* previous = &cost[(t - 1) * m];
    const std::uint32_t* previous_pointers = &back[(t - 1) * m];
    if (t >= 2)
      for (std::size_t j = 0; j < m; ++j) last_step[j] = axis[j] - axis[previous_pointers[j]];
    // Row 1 has no second difference yet: its smoothness term is 0 x penalty.
    const bool finished =
        t >= 2 ? viterbi_row<true>(axis, moves, last_step, previous, emission, lt, ls, &cost[t * m], &back[t * m],
                                   chosen)
               : viterbi_row<false>(axis, moves, last_step, previous, emission, lt, ls, &cost[t * m], &back[t * m],
                                    chosen);
    if (!finished) return invalid_input(cancel::kCancelledMessage);
  }
  const double* last = &cost[(n - 1) * m];
  std::size_t end = 0;
  for (std::size_t k = 1; k < m; ++k)
    if (total_order_key(last[k]) < total_order_key(last[end])) end = k;
  ReferencePathResult result;
  result.score = last[end];
  std::vector<std::size_t> states(n);
  states[n - 1] = end;
  for (std::size_t t = n - 1; t > 0; --t) states[t - 1] = back[t * m + states[t]];
  result.points.reserve(n);
  for (std::size_t t = 0; t < n; ++t) {
    const SequenceRow& row = series.rows[t];
    VL_ASSERT(states[t] < m, "reference path state out of range");
    result.points.push_back(ReferencePathPoint{row.row_id, row.position, axis[states[t]], reference.signal[states[t]]});
  }
  return result;
}

CoreResult<ReferencePathResult> reference_path_posterior_mean(const SequenceSeries& series,
                                                              const ReferenceSignal& reference,
                                                              const ReferencePathConfig& config) {
  VL_TRY(check_inputs(series, reference, config));
  const std::size_t n = series.rows.size();
  const std::size_t m = reference.axis.size();
  const std::vector<double>& axis = reference.axis;
  const double lt = config.transition_penalty;
  // The smoothness penalty enters the chain only as 0 x penalty.
  const double smooth = 0.0 * config.smoothness_penalty;
  std::vector<double> forward(n * m, -kInf);
  std::vector<double> backward(n * m, 0.0);
  std::vector<double> emission;
  std::vector<double> terms(m);
  emission_row(series.rows[0], reference, config, emission);
  for (std::size_t k = 0; k < m; ++k) forward[k] = -emission[k] - start_cost(config, axis[k]);
  normalise(&forward[0], m);
  for (std::size_t t = 1; t < n; ++t) {
    emission_row(series.rows[t], reference, config, emission);
    const double* previous = &forward[(t - 1) * m];
    double* current = &forward[t * m];
    for (std::size_t k = 0; k < m; ++k) {
      // Each state sums over every state: a row of many takes long.
      if (k % 64 == 0 && cancel::requested()) return invalid_input(cancel::kCancelledMessage);
      for (std::size_t j = 0; j < m; ++j) {
        const double d1 = axis[k] - axis[j];
        terms[j] = previous[j] - (smooth + lt * (d1 * d1));
      }
      current[k] = log_sum_exp(terms.data(), m) - emission[k];
    }
    normalise(current, m);
  }
  for (std::size_t t = n - 1; t-- > 0;) {
    emission_row(series.rows[t + 1], reference, config, emission);
    const double* next = &backward[(t + 1) * m];
    double* current = &backward[t * m];
    for (std::size_t j = 0; j < m; ++j) {
      if (j % 64 == 0 && cancel::requested()) return invalid_input(cancel::kCancelledMessage);
      for (std::size_t k = 0; k < m; ++k) {
        const double d1 = axis[k] - axis[j];
        terms[k] = next[k] - (smooth + lt * (d1 * d1)) - emission[k];
      }
      current[j] = log_sum_exp(terms.data(), m);
    }
    normalise(current, m);
  }
  ReferencePathResult result;
  result.score = 0.0;
  result.points.reserve(n);
  const double lo = axis.front();
  const double hi = axis.back();
  for (std::size_t t = 0; t < n; ++t) {
    for (std::size_t k = 0; k < m; ++k) terms[k] = forward[t * m + k] + backward[t * m + k];
    normalise(terms.data(), m);
    double mean = 0.0;
    for (std::size_t k = 0; k < m; ++k) mean += std::exp(terms[k]) * axis[k];
    const double clamped = std::isnan(mean) ? mean : std::min(std::max(lo, mean), hi);
    const SequenceRow& row = series.rows[t];
    result.points.push_back(ReferencePathPoint{row.row_id, row.position, clamped, reference.value_at(mean)});
  }
  return result;
}

}  // namespace venlora::forecasting::sequence
