#include "forecasting/hierarchy/reconcile.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>
#include <utility>

#include "accelerator/cpu/operations.hpp"
#include "accelerator/routing/level.hpp"
#include "accelerator/routing/range.hpp"
#include "forecasting/gating/reconciliation.hpp"
#include "support/parallel.hpp"

namespace venlora::forecasting::hierarchy {

namespace {

// A row-major matrix of doubles.
struct Dense {
  std::size_t rows = 0;
  std::size_t cols = 0;
  std::vector<double> values;

  Dense(std::size_t r, std::size_t c) : rows(r), cols(c), values(r * c, 0.0) {}
  double* row(std::size_t i) { return values.data() + i * cols; }
  const double* row(std::size_t i) const { return values.data() + i * cols; }
};

// dst[t] -= f * src[t] (or += for kAdd). Four at a time through locals, so
// that the compiler may pair the lanes; each element sees the same two
// operations either way.
template <bool kAdd>
void update_scaled(double* dst, const double* src, double f, std::size_t n) {
  auto step = [f](double d, double s) { return kAdd ? d + f * s : d - f * s; };
  std::size_t t = 0;
  for (; t + 4 <= n; t += 4) {
    const double s0 = src[t], s1 = src[t + 1], s2 = src[t + 2], s3 = src[t + 3];
    const double d0 = dst[t], d1 = dst[t + 1], d2 = dst[t + 2], d3 = dst[t + 3];
    dst[t] = step(d0, s0);
    dst[t + 1] = step(d1, s1);
    dst[t + 2] = step(d2, s2);
    dst[t + 3] = step(d3, s3);
  }
  for (; t < n; ++t) dst[t] = step(dst[t], src[t]);
}

void subtract_scaled(double* dst, const double* src, double f, std::size_t n) { update_scaled<false>(dst, src, f, n); }
void add_scaled(double* dst, const double* src, double f, std::size_t n) { update_scaled<true>(dst, src, f, n); }

// W entries of dst[c] -= f[0] * src[0][offset + c], then f[1] and src[1],
// and so on: the terms in their order for every entry, the entries held in
// locals while the terms pass, so that consecutive terms' subtractions form
// W independent chains.
template <std::size_t W>
inline void subtract_terms_block(double* dst, const double* f, const double* const* src, std::size_t offset,
                                 std::size_t terms) {
  double d[W];
#pragma GCC unroll 16
  for (std::size_t k = 0; k < W; ++k) d[k] = dst[k];
  for (std::size_t t = 0; t < terms; ++t) {
    const double* s = src[t] + offset;
    const double ft = f[t];
#pragma GCC unroll 16
    for (std::size_t k = 0; k < W; ++k) d[k] -= ft * s[k];
  }
#pragma GCC unroll 16
  for (std::size_t k = 0; k < W; ++k) dst[k] = d[k];
}

// Sixteen entries at a time, then eight, then one.
void subtract_terms(double* dst, std::size_t n, const double* f, const double* const* src, std::size_t offset,
                    std::size_t terms) {
  std::size_t c = 0;
  for (; c + 16 <= n; c += 16) subtract_terms_block<16>(dst + c, f, src, offset + c, terms);
  for (; c + 8 <= n; c += 8) subtract_terms_block<8>(dst + c, f, src, offset + c, terms);
  for (; c < n; ++c) subtract_terms_block<1>(dst + c, f, src, offset + c, terms);
}

// Below this many updated entries a column step runs on the calling thread.
constexpr std::size_t kParallelEliminationWork = 32768;
constexpr std::size_t kEliminationRows = 16;
// Steps of the elimination whose trailing updates are applied together.
constexpr std::size_t kEliminationBlock = 16;

// a × b × c, saturating at the largest value instead of wrapping.
std::uint64_t saturating_product(std::uint64_t a, std::uint64_t b, std::uint64_t c) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  if (a != 0 && b > kMax / a) return kMax;
  const std::uint64_t ab = a * b;
  if (ab != 0 && c > kMax / ab) return kMax;
  return ab * c;
}

bool dense_allowed(const HierarchyReconciler& rec, std::uint64_t a, std::uint64_t b, std::uint64_t c) {
  return rec.backend.selected != "cpu" && saturating_product(a, b, c) >= kReconciliationDenseWork;
}

// The number of horizon steps of a matrix of `expected` rows.
CoreResult<std::size_t> validate_forecast_matrix(const ForecastMatrix& m, std::size_t expected) {
  if (m.size() != expected) {
    if (m.empty() && expected == 0) return invalid_input("forecasts must contain at least one row");
    return invalid_input(fmt::format("expected {} forecast rows, got {}", expected, m.size()));
  }
  if (m.empty()) return invalid_input("forecasts must contain at least one row");
  if (m[0].empty()) return invalid_input("forecasts must contain at least one horizon");
  const std::size_t h = m[0].size();
  for (const auto& row : m) {
    if (row.size() != h) return invalid_input("all forecast rows must have the same horizon length");
    for (double v : row)
      if (!std::isfinite(v)) return invalid_input("forecasts must contain only finite values");
  }
  return h;
}

// Bottom-level values: one row per bottom position, one column per step.
using Bottom = Dense;

Bottom bottom_up(const ForecastHierarchy& h, const ForecastMatrix& base, std::size_t steps) {
  Bottom b(h.bottom_count(), steps);
  for (std::size_t p = 0; p < h.bottom_count(); ++p) {
    const auto& row = base[h.bottom_nodes()[p]];
    std::copy(row.begin(), row.end(), b.row(p));
  }
  return b;
}

// Shares `node`'s forecast at every step over the given bottom positions, in
// proportion to their own base forecasts.
CoreResult<void> allocate(const ForecastHierarchy& h, const ForecastMatrix& base, std::size_t node,
                          std::span<const SummingEntry> entries, std::size_t step, Bottom& out) {
  std::vector<double> basis(entries.size());
  for (std::size_t t = 0; t < entries.size(); ++t) basis[t] = base[h.bottom_nodes()[entries[t].position]][step];
  auto q = VL_TRY(gating::allocation_proportions(basis));
  for (std::size_t t = 0; t < entries.size(); ++t) out.row(entries[t].position)[step] = base[node][step] * q[t];
  return {};
}

CoreResult<Bottom> top_down(const ForecastHierarchy& h, const ForecastMatrix& base, std::size_t steps) {
  const auto roots = h.roots();
  if (roots.size() != 1) return invalid_input("top-down reconciliation requires exactly one hierarchy root");
  const std::size_t r = roots[0];
  // The root's row holds every bottom position, ascending.
  const auto& entries = h.summing_rows()[r].entries;
  Bottom b(h.bottom_count(), steps);
  for (std::size_t s = 0; s < steps; ++s) VL_TRY(allocate(h, base, r, entries, s, b));
  return b;
}

CoreResult<Bottom> middle_out(const ForecastHierarchy& h, const ForecastMatrix& base, std::size_t steps,
                              std::uint64_t level) {
  const auto middle = h.nodes_at_level(level);
  if (middle.empty()) return invalid_input(fmt::format("hierarchy has no nodes at middle-out level {}", level));
  Bottom b(h.bottom_count(), steps);
  for (std::size_t s = 0; s < steps; ++s)
    for (std::size_t k : middle) VL_TRY(allocate(h, base, k, h.summing_rows()[k].entries, s, b));
  return b;
}

// Solves A X = R, where R holds for every bottom position and step the
// summing-row sums of `terms` (node × step) scaled per node.
template <class Term>
CoreResult<Bottom> solve_bottom(const ForecastHierarchy& h, std::vector<double> a, std::size_t steps, Term&& term) {
  const std::size_t m = h.bottom_count();
  Bottom r(m, steps);
  std::vector<double> row(steps);
  for (const auto& s : h.summing_rows()) {
    for (const auto& e : s.entries) {
      term(s.node, e.weight, row);
      double* dst = r.row(e.position);
      for (std::size_t t = 0; t < steps; ++t) dst[t] += row[t];
    }
  }
  VL_TRY(solve_reconciliation_normal_equations(a, m, r.values, steps));
  return r;
}

CoreResult<Bottom> weighted_least_squares(const ForecastHierarchy& h, const ForecastMatrix& base, std::size_t steps,
                                          const std::vector<double>* variances) {
  const std::size_t n = h.node_count();
  const std::size_t m = h.bottom_count();
  std::vector<double> inverse(n, 1.0);
  if (variances) {
    if (variances->size() != n)
      return invalid_input(fmt::format("expected {} reconciliation variances, got {}", n, variances->size()));
    for (double v : *variances)
      if (!std::isfinite(v) || !(v > 0.0)) return invalid_input("reconciliation variances must be finite and positive");
    for (std::size_t i = 0; i < n; ++i) inverse[i] = 1.0 / (*variances)[i];
  }
  // A = Sᵀ Λ⁻¹ S over the sparse rows.
  std::vector<double> a(m * m, 0.0);
  for (const auto& s : h.summing_rows()) {
    const double inv = inverse[s.node];
    for (const auto& x : s.entries) {
      double* dst = a.data() + x.position * m;
      for (const auto& y : s.entries) dst[y.position] += x.weight * y.weight * inv;
    }
  }
  return solve_bottom(h, std::move(a), steps, [&](std::size_t node, double w, std::vector<double>& out) {
    const auto& b = base[node];
    const double inv = inverse[node];
    for (std::size_t t = 0; t < out.size(); ++t) out[t] = w * b[t] * inv;
  });
}

// The level of one node's values over the steps where a single-precision
// product would keep it in place of their differences, else 0.
double node_level(const double* values, std::size_t steps) {
  return accelerator::narrowing_level(std::span(values, steps), accelerator::NarrowedUse::difference);
}

// inputs (step × value) times weights (value × output) on the device, in
// double. Inputs and weights beyond single precision's range go scaled by a
// power of two each, so that their products stay inside it too; the sums come
// back scaled exactly.
CoreResult<std::vector<std::vector<double>>> run_dense(const HierarchyReconciler& rec,
                                                       const std::vector<std::vector<double>>& inputs,
                                                       std::span<const double> weights, std::size_t outputs) {
  double largest = 0.0;
  for (const auto& row : inputs) largest = std::max(largest, accelerator::largest_finite_magnitude(row));
  const int ei = accelerator::narrowing_exponent(largest, accelerator::NarrowedUse::product);
  const int ew = accelerator::narrowing_exponent(weights, accelerator::NarrowedUse::product);
  std::vector<std::vector<float>> narrow(inputs.size());
  for (std::size_t t = 0; t < inputs.size(); ++t) {
    narrow[t].resize(inputs[t].size());
    for (std::size_t i = 0; i < inputs[t].size(); ++i) narrow[t][i] = static_cast<float>(std::ldexp(inputs[t][i], -ei));
  }
  std::vector<float> w(weights.size());
  for (std::size_t k = 0; k < weights.size(); ++k) w[k] = static_cast<float>(std::ldexp(weights[k], -ew));
  const std::vector<float> biases(outputs, 0.0f);
  auto out = accelerator::run_dense_layer(rec.backend, narrow, w, biases);
  if (!out) return invalid_input(out.error().display());
  std::vector<std::vector<double>> wide(out->size());
  for (std::size_t t = 0; t < out->size(); ++t) {
    wide[t].resize((*out)[t].size());
    for (std::size_t i = 0; i < wide[t].size(); ++i)
      wide[t][i] = std::ldexp(static_cast<double>((*out)[t][i]), ei + ew);
  }
  return wide;
}

CoreResult<Bottom> min_trace(const HierarchyReconciler& rec, const ForecastMatrix& base, std::size_t steps,
                             const MinTrace& mint) {
  const ForecastHierarchy& h = rec.hierarchy;
  const std::size_t n = h.node_count();
  const std::size_t m = h.bottom_count();
  const double lambda = mint.shrinkage;
  if (!std::isfinite(lambda) || lambda < 0.0 || lambda > 1.0)
    return invalid_input("MinT shrinkage must be finite and between 0 and 1");
  const std::size_t obs = VL_TRY(validate_forecast_matrix(mint.residuals, n));
  if (obs < 2) return invalid_input("MinT residuals require at least two observations");

  // Centred residuals, then the sample covariance shrunk toward its diagonal.
  Dense centred(n, obs);
  for (std::size_t i = 0; i < n; ++i) {
    const auto& e = mint.residuals[i];
    double sum = 0.0;
    for (double v : e) sum += v;
    const double mean = sum / static_cast<double>(obs);
    // Residuals that are all equal vary by nothing, though their rounded mean
    // may differ from them by an ulp: their row stays exactly zero, so such a
    // node is refused in every unit rather than by how its mean rounds.
    if (std::all_of(e.begin(), e.end(), [&](double v) { return v == e.front(); })) continue;
    for (std::size_t t = 0; t < obs; ++t) centred.row(i)[t] = e[t] - mean;
  }
  const double denom = static_cast<double>(obs - 1);
  Dense w(n, n);
  auto store = [&](std::size_t i, std::size_t j, double sum) {
    const double c = sum / denom;
    const double shrunk = c * (1.0 - lambda) + (i == j ? c : 0.0) * lambda;
    w.row(i)[j] = shrunk;
    w.row(j)[i] = shrunk;
  };
  // Each entry is its own sum over the observations in order; four entries
  // of a row at once give the processor independent chains. Rows write
  // their own entries only, so they may run on several threads.
  auto covariances = [&](std::size_t i) {
    const double* di = centred.row(i);
    std::size_t j = i;
    for (; j + 4 <= n; j += 4) {
      const double *d0 = centred.row(j), *d1 = centred.row(j + 1), *d2 = centred.row(j + 2), *d3 = centred.row(j + 3);
      double c0 = 0.0, c1 = 0.0, c2 = 0.0, c3 = 0.0;
      for (std::size_t t = 0; t < obs; ++t) {
        c0 += d0[t] * di[t];
        c1 += d1[t] * di[t];
        c2 += d2[t] * di[t];
        c3 += d3[t] * di[t];
      }
      store(i, j, c0);
      store(i, j + 1, c1);
      store(i, j + 2, c2);
      store(i, j + 3, c3);
    }
    for (; j < n; ++j) {
      const double* dj = centred.row(j);
      double c = 0.0;
      for (std::size_t t = 0; t < obs; ++t) c += dj[t] * di[t];
      store(i, j, c);
    }
  };
  parallel::parallel_for(0, n, covariances, n * n * obs < kParallelEliminationWork * 8 ? n : 4);
  // P = W⁻¹: every unit vector solved in one elimination.
  Dense p(n, n);
  for (std::size_t i = 0; i < n; ++i) p.row(i)[i] = 1.0;
  VL_TRY(solve_reconciliation_normal_equations(w.values, n, p.values, n));

  // A = Sᵀ P S over the sparse rows.
  std::vector<double> a(m * m, 0.0);
  for (const auto& si : h.summing_rows()) {
    const double* prow = p.row(si.node);
    for (const auto& sj : h.summing_rows()) {
      const double pij = prow[sj.node];
      if (pij == 0.0) continue;
      for (const auto& x : si.entries) {
        double* dst = a.data() + x.position * m;
        for (const auto& y : sj.entries) dst[y.position] += x.weight * pij * y.weight;
      }
    }
  }

  // z_h = P ŷ_h for every step: node × step.
  Dense z(n, steps);
  if (dense_allowed(rec, steps, n, n)) {
    // Each node's level comes off in double and goes back on through P.
    std::vector<std::vector<double>> inputs(steps, std::vector<double>(n));
    std::vector<double> level(n), restored(n, 0.0);
    bool shifted = false;
    for (std::size_t i = 0; i < n; ++i) {
      level[i] = node_level(base[i].data(), steps);
      shifted = shifted || level[i] != 0.0;
      for (std::size_t t = 0; t < steps; ++t) inputs[t][i] = base[i][t] - level[i];
    }
    const std::vector<double>& weights = p.values;
    if (shifted)
      for (std::size_t r = 0; r < n; ++r)
        if (level[r] != 0.0)
          for (std::size_t c = 0; c < n; ++c) restored[c] += level[r] * p.values[r * n + c];
    auto out = VL_TRY(run_dense(rec, inputs, weights, n));
    for (std::size_t t = 0; t < steps; ++t)
      for (std::size_t i = 0; i < n; ++i) z.row(i)[t] = out[t][i];
    if (shifted)
      for (std::size_t i = 0; i < n; ++i)
        for (std::size_t t = 0; t < steps; ++t) z.row(i)[t] += restored[i];
  } else {
    parallel::parallel_for(0, n, [&](std::size_t i) {
      const double* prow = p.row(i);
      double* zi = z.row(i);
      for (std::size_t j = 0; j < n; ++j) add_scaled(zi, base[j].data(), prow[j], steps);
    }, n * n * steps < kParallelEliminationWork * 8 ? n : 4);
  }
  return solve_bottom(h, std::move(a), steps, [&](std::size_t node, double wgt, std::vector<double>& out) {
    const double* zi = z.row(node);
    for (std::size_t t = 0; t < out.size(); ++t) out[t] = wgt * zi[t];
  });
}

// Every node's row from the bottom-level values.
CoreResult<ForecastMatrix> aggregate(const HierarchyReconciler& rec, const Bottom& b, std::size_t steps) {
  const ForecastHierarchy& h = rec.hierarchy;
  const std::size_t n = h.node_count();
  const std::size_t m = h.bottom_count();
  ForecastMatrix out(n, std::vector<double>(steps));
  if (dense_allowed(rec, steps, m, n)) {
    // Each bottom node's level comes off in double and goes back on through
    // the summing weights.
    std::vector<std::vector<double>> inputs(steps, std::vector<double>(m));
    std::vector<double> level(m), restored(n, 0.0);
    bool shifted = false;
    for (std::size_t p = 0; p < m; ++p) {
      level[p] = node_level(b.row(p), steps);
      shifted = shifted || level[p] != 0.0;
      for (std::size_t t = 0; t < steps; ++t) inputs[t][p] = b.row(p)[t] - level[p];
    }
    std::vector<double> weights(m * n, 0.0);
    for (const auto& s : h.summing_rows())
      for (const auto& e : s.entries) {
        weights[e.position * n + s.node] = e.weight;
        if (level[e.position] != 0.0) restored[s.node] += level[e.position] * e.weight;
      }
    auto rows = VL_TRY(run_dense(rec, inputs, weights, n));
    for (std::size_t t = 0; t < steps; ++t)
      for (std::size_t i = 0; i < n; ++i) out[i][t] = rows[t][i];
    if (shifted)
      for (std::size_t i = 0; i < n; ++i)
        for (std::size_t t = 0; t < steps; ++t) out[i][t] += restored[i];
    return out;
  }
  for (double v : b.values)
    if (!std::isfinite(v)) return invalid_input("bottom values must be finite");
  for (const auto& s : h.summing_rows()) {
    auto& dst = out[s.node];
    std::fill(dst.begin(), dst.end(), -0.0);
    for (const auto& e : s.entries) add_scaled(dst.data(), b.row(e.position), e.weight, steps);
  }
  return out;
}

}  // namespace

CoreResult<HierarchyReconciler> HierarchyReconciler::create(ForecastHierarchy hierarchy, ReconciliationMethod method,
                                                            std::optional<std::string> backend) {
  auto selection = accelerator::select_backend_for_operation(
      backend ? std::optional<std::string_view>(*backend) : std::nullopt, accelerator::AcceleratorOperation::Dense);
  if (!selection) return invalid_input(selection.error().display());
  return HierarchyReconciler{std::move(hierarchy), std::move(*selection), std::move(method)};
}

CoreResult<ForecastMatrix> reconcile_hierarchy(const HierarchyReconciler& rec, const ForecastMatrix& base) {
  const ForecastHierarchy& h = rec.hierarchy;
  const std::size_t steps = VL_TRY(validate_forecast_matrix(base, h.node_count()));
  struct Visit {
    const HierarchyReconciler& rec;
    const ForecastMatrix& base;
    std::size_t steps;
    CoreResult<Bottom> operator()(const BottomUp&) const { return bottom_up(rec.hierarchy, base, steps); }
    CoreResult<Bottom> operator()(const TopDown&) const { return top_down(rec.hierarchy, base, steps); }
    CoreResult<Bottom> operator()(const MiddleOut& m) const { return middle_out(rec.hierarchy, base, steps, m.level); }
    CoreResult<Bottom> operator()(const Ols&) const { return weighted_least_squares(rec.hierarchy, base, steps, nullptr); }
    CoreResult<Bottom> operator()(const Wls& w) const {
      return weighted_least_squares(rec.hierarchy, base, steps, &w.variances);
    }
    CoreResult<Bottom> operator()(const MinTrace& m) const { return min_trace(rec, base, steps, m); }
  };
  auto bottom = VL_TRY(std::visit(Visit{rec, base, steps}, rec.method));
  return aggregate(rec, bottom, steps);
}

CoreResult<ReconciliationReport> reconcile_hierarchy_report(const HierarchyReconciler& rec, const ForecastMatrix& base) {
  auto rows = VL_TRY(reconcile_hierarchy(rec, base));
  return ReconciliationReport{rec.backend.requested, rec.backend.selected, std::move(rows)};
}

CoreResult<void> solve_reconciliation_normal_equations(std::vector<double>& a, std::size_t k, std::vector<double>& r,
                                                       std::size_t columns) {
  VL_ASSERT(a.size() == k * k && r.size() == k * columns, "normal equations of matching sizes");
  double* A = a.data();
  double* R = r.data();
  // Steps go in blocks: within a block the columns of the block (the panel)
  // are eliminated at once, while every row records the factor of each step
  // and the rest of the row (the trailing part: the columns after the block
  // and the right-hand sides) waits. Each pivot row's trailing part is
  // brought to its step before it is divided and kept as it stood then; at
  // the end of the block every row applies its waiting updates in step
  // order. Every entry thus sees the same operations in the same order as in
  // step-by-step elimination, while each trailing row is read and written
  // once per block instead of once per step.
  // A pivot counts as zero against its column's largest entry before
  // elimination, so the same problem in other units (variances of a national
  // total, residuals in cents) is solved or refused alike. Only finite
  // entries set the scale: an overflowed column goes on as it always did.
  std::vector<double> column_scale(k, 0.0);
  for (std::size_t i = 0; i < k; ++i)
    for (std::size_t c = 0; c < k; ++c) {
      const double v = std::fabs(A[i * k + c]);
      if (std::isfinite(v) && v > column_scale[c]) column_scale[c] = v;
    }
  std::vector<double> factors(k * kEliminationBlock);
  std::vector<double> saved;
  for (std::size_t j0 = 0; j0 < k; j0 += kEliminationBlock) {
    const std::size_t j1 = std::min(j0 + kEliminationBlock, k);
    const std::size_t trail = k - j1;
    const std::size_t width = trail + columns;
    saved.assign((j1 - j0) * width, 0.0);
    auto row_part = [&](std::size_t i) { return A + i * k + j1; };
    auto rhs = [&](std::size_t i) { return R + i * columns; };
    // Applies the waiting updates of steps [from, to) of the block to row i.
    auto catch_up = [&](std::size_t i, std::size_t from, std::size_t to) {
      double fs[kEliminationBlock];
      const double* src[kEliminationBlock];
      std::size_t n = 0;
      for (std::size_t t = from; t < to; ++t) {
        const double f = factors[i * kEliminationBlock + t];
        if (f == 0.0) continue;  // a NaN is not zero and is applied like any value
        fs[n] = f;
        src[n++] = saved.data() + t * width;
      }
      if (n == 0) return;
      subtract_terms(row_part(i), trail, fs, src, 0, n);
      subtract_terms(rhs(i), columns, fs, src, trail, n);
    };
    for (std::size_t j = j0; j < j1; ++j) {
      const std::size_t t = j - j0;
      std::size_t d = j;
      double best = std::fabs(A[j * k + j]);
      for (std::size_t i = j + 1; i < k; ++i) {
        const double v = std::fabs(A[i * k + j]);
        if (v > best) {
          best = v;
          d = i;
        }
      }
      if (best <= 1e-12 * column_scale[j]) return invalid_input("reconciliation normal equations are singular");
      if (d != j) {
        std::swap_ranges(A + j * k, A + (j + 1) * k, A + d * k);
        std::swap_ranges(R + j * columns, R + (j + 1) * columns, R + d * columns);
        std::swap_ranges(factors.data() + j * kEliminationBlock, factors.data() + j * kEliminationBlock + t,
                         factors.data() + d * kEliminationBlock);
      }
      catch_up(j, 0, t);
      double* aj = A + j * k;
      const double pivot = aj[j];
      for (std::size_t c = j; c < k; ++c) aj[c] /= pivot;
      double* rj = rhs(j);
      for (std::size_t c = 0; c < columns; ++c) rj[c] /= pivot;
      double* keep = saved.data() + t * width;
      std::copy(row_part(j), row_part(j) + trail, keep);
      std::copy(rj, rj + columns, keep + trail);
      for (std::size_t i = 0; i < k; ++i) {
        if (i == j) continue;
        double* ai = A + i * k;
        const double f = ai[j];
        factors[i * kEliminationBlock + t] = f;
        if (f == 0.0) continue;
        subtract_scaled(ai + j, aj + j, f, j1 - j);
      }
    }
    // Rows are independent here, so they may go to several threads without
    // changing a bit of the result.
    auto finish = [&](std::size_t lo, std::size_t hi) {
      for (std::size_t i = lo; i < hi; ++i) catch_up(i, i >= j0 && i < j1 ? i - j0 + 1 : 0, j1 - j0);
    };
    if (k * width * (j1 - j0) < kParallelEliminationWork) {
      finish(0, k);
    } else {
      parallel::parallel_chunks(0, k, kEliminationRows, finish);
    }
  }
  return {};
}

}  // namespace venlora::forecasting::hierarchy
