/*
 * Fits a path over the reference axis to a series by dynamic programming over n rows and m axis
 * states, in two ways built on the same checks and costs. One keeps the cheapest way into each
 * state with a back pointer and reads out one state per row. The other negates the costs into log
 * weights, sums over paths forwards and backwards, and gives each row a weighted mean that can
 * fall between states. Tables are flat, with state k of row t at t * m + k.
 */
#include "core/forecasting/sequence/reference_path.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <limits>
#include <vector>

#include "support/result.hpp"

namespace venlora::core::forecasting::sequence {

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
    // With nu = 4 and z = 2 this is 2.5 * log(2), about 1.73; the logarithm makes far outliers
    // cost less than a squared error would.
    out[k] = half * std::log(1.0 + z * z / nu);
  }
}

// With start axis 2 and penalty 0.5, starting at 5 costs 0.5 * 9 = 4.5; without a start axis no
// state is favoured.
double start_cost(const ReferencePathConfig& config, double axis) {
  if (!config.start_axis) return 0.0;
  const double d = axis - *config.start_axis;
  return config.start_penalty * (d * d);
}

// IEEE total order: -NaN < -inf < ... < -0 < +0 < ... < +inf < +NaN.
std::int64_t total_order_key(double v) {
  std::int64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  // Negative doubles rise in bit pattern as they fall in value, so all bits but the sign are
  // flipped: -0 becomes -1, just below +0 at 0.
  return bits < 0 ? bits ^ std::numeric_limits<std::int64_t>::max() : bits;
}

// Log-sum-exp with NaN entries passed over.
double log_sum_exp(const double* x, std::size_t n) {
  double top = -kInf;
  for (std::size_t i = 0; i < n; ++i)
    if (x[i] > top) top = x[i];
  if (!std::isfinite(top)) return top;
  // Scaling by the largest entry keeps exp in range: -1000 twice gives -1000 + log(2), where
  // exp(-1000) alone would be 0.
  double sum = 0.0;
  for (std::size_t i = 0; i < n; ++i)
    if (!std::isnan(x[i])) sum += std::exp(x[i] - top);
  return top + std::log(sum);
}

void normalise(double* x, std::size_t n) {
  const double total = log_sum_exp(x, n);
  for (std::size_t i = 0; i < n; ++i) x[i] -= total;
}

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
  // Per row: each predecessor's own last step and the candidates into one state.
  std::vector<double> last_step(m);
  std::vector<double> candidates(m);
  for (std::size_t t = 1; t < n; ++t) {
    emission_row(series.rows[t], reference, config, emission);
    const double* previous = &cost[(t - 1) * m];
    double* current = &cost[t * m];
    std::uint32_t* pointers = &back[t * m];
    // Row 0 has no predecessor, so the step that led into j exists only from t = 2 on.
    const std::uint32_t* previous_pointers = &back[(t - 1) * m];
    if (t >= 2)
      for (std::size_t j = 0; j < m; ++j) last_step[j] = axis[j] - axis[previous_pointers[j]];
    for (std::size_t k = 0; k < m; ++k) {
      const double target_axis = axis[k];
      const double e = emission[k];
      if (t == 1) {
        for (std::size_t j = 0; j < m; ++j) {
          const double d1 = target_axis - axis[j];
          candidates[j] = lt * (d1 * d1) + 0.0 * ls + previous[j] + e;
        }
      } else {
        for (std::size_t j = 0; j < m; ++j) {
          const double d1 = target_axis - axis[j];
          // The change of step is taken against the one step kept for j, so a row needs m states,
          // not m * m pairs. After a step of 1, another 1 adds only lt and staying put only ls.
          const double d2 = d1 - last_step[j];
          candidates[j] = ls * (d2 * d2) + lt * (d1 * d1) + previous[j] + e;
        }
      }
      // A later predecessor replaces the best only when strictly smaller.
      double best = kInf;
      // NaN candidates never compare smaller; if nothing beats kInf, the state keeps infinite cost
      // and pointer 0.
      std::uint32_t best_j = 0;
      for (std::size_t j = 0; j < m; ++j) {
        if (candidates[j] < best) {
          best = candidates[j];
          best_j = static_cast<std::uint32_t>(j);
        }
      }
      current[k] = best;
      pointers[k] = best_j;
    }
  }
  const double* last = &cost[(n - 1) * m];
  std::size_t end = 0;
  for (std::size_t k = 1; k < m; ++k)
    if (total_order_key(last[k]) < total_order_key(last[end])) end = k;
  ReferencePathResult result;
  result.score = last[end];
  std::vector<std::size_t> states(n);
  states[n - 1] = end;
  // Row t's pointer names the state of row t - 1, so the walk has to run from the end backwards.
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
  // Zero is log(1): nothing follows the last row, so its states weigh the same.
  std::vector<double> backward(n * m, 0.0);
  std::vector<double> emission;
  std::vector<double> terms(m);
  emission_row(series.rows[0], reference, config, emission);
  for (std::size_t k = 0; k < m; ++k) forward[k] = -emission[k] - start_cost(config, axis[k]);
  // Each row is rescaled to keep the logs from drifting with the length of the series; the amount
  // is the same for every state of a row, so it drops out in the last normalise.
  normalise(&forward[0], m);
  for (std::size_t t = 1; t < n; ++t) {
    emission_row(series.rows[t], reference, config, emission);
    const double* previous = &forward[(t - 1) * m];
    double* current = &forward[t * m];
    for (std::size_t k = 0; k < m; ++k) {
      for (std::size_t j = 0; j < m; ++j) {
        const double d1 = axis[k] - axis[j];
        terms[j] = previous[j] - (smooth + lt * (d1 * d1));
      }
      current[k] = log_sum_exp(terms.data(), m) - emission[k];
    }
    normalise(current, m);
  }
  // The test also decrements, so n = 3 visits 1 then 0, and n = 1 visits none.
  for (std::size_t t = n - 1; t-- > 0;) {
    // The emission of row t + 1 is used, since row t's own is already in forward and would count
    // twice once the two are added.
    emission_row(series.rows[t + 1], reference, config, emission);
    const double* next = &backward[(t + 1) * m];
    double* current = &backward[t * m];
    for (std::size_t j = 0; j < m; ++j) {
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
    // Rounding can carry the mean just past an end of the axis. NaN is kept apart because
    // std::max(lo, NaN) returns lo, which would pass for a real position.
    const double clamped = std::isnan(mean) ? mean : std::min(std::max(lo, mean), hi);
    const SequenceRow& row = series.rows[t];
    result.points.push_back(ReferencePathPoint{row.row_id, row.position, clamped, reference.value_at(mean)});
  }
  return result;
}

}  // namespace venlora::core::forecasting::sequence
