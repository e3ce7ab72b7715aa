/*
 * Records a supervised loss on an activation tape and turns its gradient into one Adam step on a
 * state's parameters and two moment vectors. supervised_origin_step drives this: it records the
 * forward pass, appends the loss, then either exports the whole graph for a device to evaluate and
 * update, or runs the tape's own reverse pass and hands the gradient to apply_adam_update. Step
 * counters in the state feed the bias corrections, and the device routes advance them only after
 * the device succeeds. The last functions decide which target cells are scored and carry observed
 * values over the gaps.
 */
#include "geo_st/transformer/training/training.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#endif

#include "accelerator/training/scalar_graph.hpp"
#include "accelerator/training/training.hpp"
#include "geo_st/transformer/tape/forward.hpp"

namespace venlora::geo_st {

namespace {

bool is_cpu_name(const ComputeBackendSelection& backend) { return backend.selected == "cpu"; }

// The device works on these single-precision copies, so an error from it leaves the caller's
// doubles as they were.
std::vector<float> narrowed(std::span<const double> v) {
  std::vector<float> out(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) out[i] = static_cast<float>(v[i]);
  return out;
}

// Stops at the shorter of the two. After a device step each written double holds a value already
// rounded to single precision.
void widen_into(std::span<const float> from, std::vector<double>& to) {
  for (std::size_t i = 0; i < from.size() && i < to.size(); ++i) to[i] = static_cast<double>(from[i]);
}

// One Adam entry with step k's bias corrections.
inline void adam_entry(double& p, double& m, double& v, double g, double weight_decay, double rate, double c1,
                       double c2) {
  // Decay enters the gradient here and so passes through both moments, and it reads p before the
  // update. With k = 1, g = 2, no decay and zero moments: m = 0.2 and v = 0.004, c1 = 0.1 and c2 =
  // 0.001, so the quotient is 2 / 2 and p moves by almost exactly the rate.
  const double gd = g + weight_decay * p;
  m = 0.9 * m + 0.1 * gd;
  v = 0.999 * v + 0.001 * gd * gd;
  p = p - rate * (m / c1) / (std::sqrt(v / c2) + 1e-8);
}

// adam_entry over [0, n) with one set of corrections.
void adam_entries_plain(double* p, double* m, double* v, const double* g, std::size_t n, double weight_decay,
                        double rate, double c1, double c2) {
  for (std::size_t i = 0; i < n; ++i) adam_entry(p[i], m[i], v[i], g[i], weight_decay, rate, c1, c2);
}

#if defined(__GNUC__) && defined(__x86_64__)
// Four entries at a time, each with adam_entry's operations in its order;
// square roots and quotients are correctly rounded in every lane.
__attribute__((target("avx2"))) void adam_entries_wide(double* p, double* m, double* v, const double* g,
                                                       std::size_t n, double weight_decay, double rate, double c1,
                                                       double c2) {
  const __m256d wd = _mm256_set1_pd(weight_decay), r = _mm256_set1_pd(rate), k1 = _mm256_set1_pd(c1),
                k2 = _mm256_set1_pd(c2), b1 = _mm256_set1_pd(0.9), a1 = _mm256_set1_pd(0.1),
                b2 = _mm256_set1_pd(0.999), a2 = _mm256_set1_pd(0.001), eps = _mm256_set1_pd(1e-8);
  std::size_t i = 0;
  // Full blocks only: for n = 10 they start at 0 and 4 and leave i = 8, with two entries for the
  // tail. The loads and stores are the unaligned kind, since the pointers carry no alignment
  // promise.
  for (; i + 4 <= n; i += 4) {
    const __m256d pi = _mm256_loadu_pd(p + i);
    const __m256d gd = _mm256_add_pd(_mm256_loadu_pd(g + i), _mm256_mul_pd(wd, pi));
    const __m256d mi = _mm256_add_pd(_mm256_mul_pd(b1, _mm256_loadu_pd(m + i)), _mm256_mul_pd(a1, gd));
    // Grouped as (0.001 * gd) * gd, the way the scalar expression associates; another grouping
    // could round differently and make results depend on the CPU.
    const __m256d vi =
        _mm256_add_pd(_mm256_mul_pd(b2, _mm256_loadu_pd(v + i)), _mm256_mul_pd(_mm256_mul_pd(a2, gd), gd));
    const __m256d step = _mm256_div_pd(_mm256_mul_pd(r, _mm256_div_pd(mi, k1)),
                                       _mm256_add_pd(_mm256_sqrt_pd(_mm256_div_pd(vi, k2)), eps));
    _mm256_storeu_pd(m + i, mi);
    _mm256_storeu_pd(v + i, vi);
    _mm256_storeu_pd(p + i, _mm256_sub_pd(pi, step));
  }
  // The zero to three entries left over go through the scalar form, with the same corrections.
  adam_entries_plain(p + i, m + i, v + i, g + i, n - i, weight_decay, rate, c1, c2);
}
#endif

void adam_entries(double* p, double* m, double* v, const double* g, std::size_t n, double weight_decay, double rate,
                  double c1, double c2) {
#if defined(__GNUC__) && defined(__x86_64__)
  // Probed once, on the first call. Only adam_entries_wide is compiled for AVX2, so it must not be
  // entered on a CPU without it, where its instructions would fault.
  static const bool wide = __builtin_cpu_supports("avx2") != 0;
  if (wide) return adam_entries_wide(p, m, v, g, n, weight_decay, rate, c1, c2);
#endif
  adam_entries_plain(p, m, v, g, n, weight_decay, rate, c1, c2);
}

}  // namespace

// A count of 2^32 is already refused; the largest accepted, 4294967295, has 4294967294 as its last
// index.
GeoStStatus check_scalar_graph_size(std::uint64_t node_count, std::uint64_t parameter_count) {
  constexpr std::uint64_t limit = std::uint64_t{1} << 32;
  if (node_count >= limit || parameter_count >= limit)
    return std::unexpected(GeoStError::invalid_backend("scalar graph exceeds u32 node indices"));
  return {};
}

GeoStResult<double> apply_scalar_graph_training_step(const ActivationTape& tape,
                                                     const ComputeBackendSelection& backend, std::uint64_t output,
                                                     std::vector<double>& parameters,
                                                     std::vector<double>& first_moment,
                                                     std::vector<double>& second_moment, std::uint64_t step,
                                                     double learning_rate, double weight_decay) {
  // Checked ahead of the export, so an oversized tape is turned down before its arrays are built.
  VL_TRY(check_scalar_graph_size(tape.size(), parameters.size()));
  const ScalarGraphExport g = tape.export_scalar_graph();
  std::vector<float> p = narrowed(parameters), m = narrowed(first_moment), v = narrowed(second_moment);
  auto loss = accelerator::run_scalar_graph_train_step(
      backend, g.values, g.opcodes, g.left, g.right, g.parameter_slots, output, p, m, v, step,
      static_cast<float>(learning_rate), static_cast<float>(weight_decay));
  if (!loss) return std::unexpected(GeoStError::from_accelerator_error(loss.error()));
  // Reached only when the device has succeeded, so parameters and both moments change together.
  // The step counter stays with the caller, who passes `step` in and stores it afterwards.
  widen_into(p, parameters);
  widen_into(m, first_moment);
  widen_into(v, second_moment);
  return static_cast<double>(*loss);
}

// A shard phase is tested first and runs on the CPU in double precision whatever the backend.
// Otherwise size and backend choose between the device and the dense CPU loop. The dense loop
// updates entries whose gradient is zero, while the shard loop leaves them alone.
GeoStStatus apply_adam_update(TrainableGraphTransformerState& state, std::span<const double> gradient,
                              double learning_rate, double weight_decay, const ComputeBackendSelection& backend) {
  const std::size_t n = std::min(gradient.size(), state.parameters.size());
  if (state.shard_phase_active) {
    const GraphTransformerParameterLayout layout = state.layout();
    // Marks the parameters that belong to shared segments. Each segment is the half-open range
    // between two layout offsets, cut at the vector's end; what remains unmarked is local.
    std::vector<bool> shared(state.parameters.size(), false);
    for (const SharedSegment& s : kSharedSegments)
      for (std::uint64_t i = layout.entries[s.from_entry]; i < layout.entries[s.to_entry] && i < shared.size(); ++i)
        shared[i] = true;
    const bool frozen = state.shared_segments_frozen;
    // Shared and local parameters keep separate step counts, since a frozen round advances only
    // the local one. With shared_steps = 1 and local_steps = 9, an unfrozen round uses ks = 2 and
    // kl = 10, giving cs1 = 0.19 and cl1 of about 0.651.
    const std::uint64_t ks = frozen ? state.shared_steps : state.shared_steps + 1;
    const std::uint64_t kl = state.local_steps + 1;
    // Frozen with shared_steps at 0 makes both of these 0, but nothing divides by them then,
    // because the loop skips each shared entry.
    const double cs1 = 1.0 - std::pow(0.9, static_cast<double>(ks)), cs2 = 1.0 - std::pow(0.999, static_cast<double>(ks));
    const double cl1 = 1.0 - std::pow(0.9, static_cast<double>(kl)), cl2 = 1.0 - std::pow(0.999, static_cast<double>(kl));
    for (std::size_t i = 0; i < n; ++i) {
      // A skipped entry gets neither weight decay nor moment decay, so a parameter that took no
      // part in this step stays exactly as it was.
      if (gradient[i] == 0.0) continue;  // NaN counts as non-zero
      if (shared[i]) {
        if (frozen) continue;
        adam_entry(state.parameters[i], state.first_moment[i], state.second_moment[i], gradient[i], weight_decay,
                   learning_rate, cs1, cs2);
      } else {
        adam_entry(state.parameters[i], state.first_moment[i], state.second_moment[i], gradient[i], weight_decay,
                   learning_rate, cl1, cl2);
      }
    }
    if (!frozen) state.shared_steps = ks;
    state.local_steps = kl;
    // The overall count follows the furthest clock and never falls: steps = 5, ks = 3 and kl = 7
    // give 7.
    state.steps = std::max({state.steps, ks, kl});
    return {};
  }
  if (!is_cpu_name(backend) && state.parameters.size() >= kAcceleratedAdamParameters) {
    const std::uint64_t k = state.steps + 1;
    std::vector<float> p = narrowed(state.parameters), m = narrowed(state.first_moment),
                       v = narrowed(state.second_moment), g = narrowed(gradient);
    auto done = accelerator::run_adamw_step(backend, p, m, v, g, k, static_cast<float>(learning_rate),
                                            static_cast<float>(weight_decay));
    if (!done) return std::unexpected(GeoStError::from_accelerator_error(done.error()));
    widen_into(p, state.parameters);
    widen_into(m, state.first_moment);
    widen_into(v, state.second_moment);
    // Stored last, so after a device error the count still matches the unchanged vectors and the
    // next attempt uses the same k.
    state.steps = k;
    return {};
  }
  // Incremented before use, so the first update has k = 1; with k = 0 both corrections would be 0
  // and the update would divide by them.
  const std::uint64_t k = ++state.steps;
  const double c1 = 1.0 - std::pow(0.9, static_cast<double>(k)), c2 = 1.0 - std::pow(0.999, static_cast<double>(k));
  // The kernel gets raw pointers and a single length, so that length has to be the shortest of the
  // four vectors.
  const std::size_t entries = std::min({n, state.first_moment.size(), state.second_moment.size()});
  adam_entries(state.parameters.data(), state.first_moment.data(), state.second_moment.data(), gradient.data(), entries,
               weight_decay, learning_rate, c1, c2);
  return {};
}

NodeId append_supervised_loss(ActivationTape& tape, const TrainableGraphTransformerState& state,
                              PaperGraphTransformerProfile profile, const std::vector<NodeList>& predictions,
                              const std::vector<NodeList>& gates, std::span<const std::vector<double>> targets,
                              const MaskRows* valid) {
  // Without a mask each entry counts; with one, an entry beyond the mask's rows or columns is
  // treated as false.
  auto counts = [&](std::size_t h, std::size_t n) {
    return !valid || (h < valid->size() && n < (*valid)[h].size() && (*valid)[h][n]);
  };
  NodeId loss = tape.constant(0.0);
  std::size_t count = 0;
  for (std::size_t h = 0; h < targets.size(); ++h)
    for (std::size_t n = 0; n < targets[h].size(); ++n) count += counts(h, n) ? 1 : 0;
  // The mean is applied as a factor on each square: 2 steps of 3 nodes with one entry masked count
  // 5, so each square weighs 0.2. The floor of 1 keeps the factor finite when nothing is scored,
  // and the error term is then 0.
  const NodeId inverse = tape.constant(1.0 / static_cast<double>(std::max<std::size_t>(count, 1)));
  for (std::size_t n = 0; n < state.nodes && n < predictions.size(); ++n) {
    for (std::size_t h = 0; h < state.horizons && h < targets.size(); ++h) {
      // Predictions are indexed [node][step], targets and mask [step][node]. A masked entry adds
      // no nodes to the tape, so its target value cannot reach the loss or the gradient.
      if (!counts(h, n)) continue;
      const NodeId minus_y = tape.constant(-targets[h][n]);
      const NodeId d = tape.add(predictions[n][h], minus_y);
      loss = tape.add(loss, tape.mul(tape.mul(d, d), inverse));
    }
  }
  // Adds 0.01 * E * sum of f^2, where f is an expert's mean gate over the rows. With 4 experts an
  // even split (f = 0.25 each) costs 0.01, and all weight on one expert costs 0.04, so uneven
  // routing is penalised. The check for empty gates also keeps the division by `rows` off zero.
  if (profile == PaperGraphTransformerProfile::HeterogeneousMoE && !gates.empty()) {
    const NodeId rows = tape.constant(static_cast<double>(gates.size()));
    const NodeId experts = tape.constant(static_cast<double>(state.experts));
    const NodeId weight = tape.constant(0.01);
    for (std::size_t e = 0; e < state.experts; ++e) {
      NodeId sum = tape.constant(0.0);
      for (const NodeList& g : gates) sum = tape.add(sum, g[e]);
      const NodeId f = tape.div(sum, rows);
      loss = tape.add(loss, tape.mul(weight, tape.mul(experts, tape.mul(f, f))));
    }
  }
  return loss;
}

// `step.backend` is dereferenced at once, so the caller must set it although the field defaults to
// null.
GeoStResult<double> supervised_origin_step(TrainableGraphTransformerState& state, const SupervisedOriginStep& step) {
  const bool accelerated = !is_cpu_name(*step.backend);
  ForwardPassInputs inputs;
  inputs.masked_expert = step.masked_expert;
  inputs.profile = step.profile;
  inputs.window_rows = step.window_rows;
  inputs.graph = step.graph;
  inputs.origin = step.origin;
  // On the device route the loss value comes back from the device and is not read from the tape.
  inputs.structure_only = accelerated;
  inputs.training = true;
  ForwardPassOutput pass = record_forward_pass(state, inputs);
  const NodeId loss =
      append_supervised_loss(pass.tape, state, step.profile, pass.predictions, pass.gate_distributions, step.targets,
                             step.target_valid);
  if (accelerated) {
    const std::uint64_t k = state.steps + 1;
    const double value =
        VL_TRY(apply_scalar_graph_training_step(pass.tape, *step.backend, loss, state.parameters, state.first_moment,
                                                state.second_moment, k, step.learning_rate, step.weight_decay));
    state.steps = k;
    return value;
  }
  // Read before the update, so both routes return the loss of the parameters the step started
  // from. The backend is the CPU from here on, which leaves apply_adam_update its shard and dense
  // CPU paths.
  const double value = pass.tape.value(loss);
  const std::vector<double> gradient = pass.tape.backward(loss, state.parameters.size());
  VL_TRY(apply_adam_update(state, gradient, step.learning_rate, step.weight_decay, *step.backend));
  return value;
}

// A frame without an owner mask treats each node as owned.
bool per_origin_target_valid(const GraphTemporalFrame& frame, std::size_t t, std::size_t n) {
  return frame.is_observed(t, n) && !(frame.owner_mask && !(*frame.owner_mask)[n]);
}

bool frame_leaves_targets_out(const GraphTemporalFrame& frame) {
  for (std::size_t t = 0; t < frame.target.size(); ++t)
    for (std::size_t n = 0; n < frame.target[t].size(); ++n)
      if (!per_origin_target_valid(frame, t, n)) return true;
  return false;
}

Rows last_observed_rows(const GraphTemporalFrame& frame, const Rows& history) {
  Rows base = history;
  // Time must ascend: row t - 1 already holds its filled value, so a gap of any length carries the
  // last observation on. A node reading 1.5, gap, gap, 2.0 becomes 1.5, 1.5, 1.5, 2.0, and a gap
  // at t = 0 becomes 0.
  for (std::size_t t = 0; t < base.size(); ++t)
    for (std::size_t n = 0; n < base[t].size(); ++n)
      if (!frame.is_observed(t, n)) base[t][n] = t == 0 ? 0.0 : base[t - 1][n];
  return base;
}

}  // namespace venlora::geo_st
