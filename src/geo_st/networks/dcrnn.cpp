/*
 * Fits and runs a graph forecaster whose recurrent cell has fixed random weights, so that only
 * linear readouts, one per horizon step, are solved for. A node's features are its value, its
 * repeated diffusions along the graph and the reversed graph, and a constant; the cell mixes them
 * into a state, and features plus state form the design row of a readout. Fitting and prediction
 * both go through Cell, which keeps their designs alike. A model must be fitted, or read back with
 * all its parts, before it predicts, and a backtest fits a separate model.
 */
#include "geo_st/networks/dcrnn.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "accelerator/cpu/operations.hpp"
#include "geo_st/graph/dense.hpp"
#include "geo_st/networks/readout.hpp"
#include "geo_st/networks/rows.hpp"
#include "geo_st/networks/sizes.hpp"
#include "geo_st/rows/forecast_guard.hpp"
#include "support/cancel.hpp"
#include "support/linalg/row_conversions.hpp"
#include "support/memory.hpp"
#include "support/parallel.hpp"
#include "support/random.hpp"

namespace venlora::geo_st {

namespace {

// Beyond this many epochs the schedule's mean is taken in closed form, so a
// huge epoch count cannot stall the fit.
constexpr std::uint64_t kMaxScheduleTerms = std::uint64_t{1} << 24;
// Weight of the previous state in each step. It is not among the values fit stores, so changing it
// would make stored readouts meet states they were not solved for.
constexpr double kRecurrentGain = 0.35;
// The designs of one block of origins are kept up to about this many cells.
constexpr std::uint64_t kBlockCells = std::uint64_t{1} << 22;

// The widths of one configuration, checked against overflow.
struct Widths {
  // Diffusion steps, hidden size, feature width and design width. For k = 2 and h = 8, d is 2 * 2
  // + 2 = 6 and w is 6 + 8 = 14.
  std::uint64_t k = 0, h = 0, d = 0, w = 0;
};
GeoStResult<Widths> widths_of(const DcrnnConfig& c) {
  Widths s{c.diffusion_steps, c.hidden_size, 0, 0};
  // Bounding k and h first keeps the sums below from wrapping. The products then cover the two
  // weight matrices and the w by w equations.
  if (s.k > kMaxCells || s.h > kMaxCells) return invalid_frame("diffusion_steps and hidden_size are too large");
  s.d = 2 * s.k + 2;
  s.w = s.d + s.h;
  if (!product_within({s.h, s.d}) || !product_within({s.h, s.h}) || !product_within({s.w, s.w}))
    return invalid_frame("diffusion_steps and hidden_size are too large");
  return s;
}

// The state and the operators one run of the recurrent cell needs; states
// are flat, N rows of H.
class Cell {
 public:
  // Decides once, from the sizes, which of the three operations run on the device, so each step of
  // a run takes the same path.
  static GeoStResult<Cell> prepare(const DcrnnConfig& c, Widths s, std::uint64_t n, const CsrAdjacency& f,
                                   const CsrAdjacency& r, const Rows& u, const Rows& v) {
    Cell cell;
    cell.s_ = s;
    cell.n_ = n;
    cell.f_ = &f;
    cell.r_ = &r;
    cell.backend_ = &c.backend;
    cell.u_t_ = flatten_transposed_weights(u, s.h, s.d);
    cell.v_t_ = flatten_transposed_weights(v, s.h, s.h);
    cell.diffuse_on_device_ = takes_device_path(c.backend, memory::saturating_mul(n, s.k));
    cell.encoder_on_device_ = dense_layer_accelerated(n, s.d, s.h, &c.backend);
    cell.recurrent_on_device_ = dense_layer_accelerated(n, s.h, s.h, &c.backend);
    // The narrow copies are made only for device diffusion. A graph that does not fit the narrow
    // form is reported as an error; there is no return to the CPU path.
    if (cell.diffuse_on_device_) {
      auto nf = linalg::narrow_csr_to_u32(f.indptr, f.indices, f.data);
      if (!nf) return std::unexpected(GeoStError::invalid_backend(std::string(nf.error())));
      auto nr = linalg::narrow_csr_to_u32(r.indptr, r.indices, r.data);
      if (!nr) return std::unexpected(GeoStError::invalid_backend(std::string(nr.error())));
      cell.f32_ = std::move(*nf);
      cell.r32_ = std::move(*nr);
    }
    return cell;
  }

  std::uint64_t nodes() const { return n_; }
  const Widths& widths() const { return s_; }

  // Node-major features, d per node.
  GeoStStatus features(std::span<const double> x, std::vector<double>& out) const {
    // For k = 2 the columns are: 0 the value, 1 and 2 the forward diffusions, 3 and 4 the reverse
    // ones, 5 the constant 1. An input shorter than the node count reads as 0 for the missing
    // nodes.
    const std::size_t n = n_, d = s_.d, k_max = s_.k;
    out.assign(n * d, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
      out[i * d] = i < x.size() ? x[i] : 0.0;
      out[i * d + d - 1] = 1.0;
    }
    std::vector<double> cur(n), next(n);
    for (int side = 0; side < 2; ++side) {
      const CsrAdjacency& a = side == 0 ? *f_ : *r_;
      // Each direction starts again from x, or the reverse columns would diffuse the forward
      // result.
      for (std::size_t i = 0; i < n; ++i) cur[i] = i < x.size() ? x[i] : 0.0;
      for (std::size_t k = 1; k <= k_max; ++k) {
        if (diffuse_on_device_) {
          const auto& m = side == 0 ? f32_ : r32_;
          const std::vector<float> input(cur.begin(), cur.end());
          auto y = VL_TRY(from_accelerator(
              accelerator::run_csr_diffusion(*backend_, m.indptr, m.indices, m.data, 1, input)));
          for (std::size_t i = 0; i < n; ++i) next[i] = i < y.size() ? static_cast<double>(y[i]) : 0.0;
        } else {
          a.multiply_vector(cur, next);
        }
        const std::size_t column = side * k_max + k;
        for (std::size_t i = 0; i < n; ++i) out[i * d + column] = next[i];
        // The output becomes the next input, so column k of a side holds the operator applied k
        // times.
        std::swap(cur, next);
      }
    }
    return {};
  }

  // state <- tanh(phi(x) U^T + 0.35 state V^T), node by node.
  GeoStStatus step(std::vector<double>& state, std::span<const double> x, std::vector<double>& phi) const {
    VL_TRY(features(x, phi));
    const std::size_t n = n_, d = s_.d, h = s_.h;
    // Both products are complete before the state is overwritten, as the second one reads the old
    // state. phi is left holding the features of x.
    std::vector<double> a = VL_TRY(project(phi, d, u_t_, encoder_on_device_));
    std::vector<double> b = VL_TRY(project(state, h, v_t_, recurrent_on_device_));
    for (std::size_t i = 0; i < n * h; ++i) state[i] = std::tanh(a[i] + kRecurrentGain * b[i]);
    return {};
  }

  // For each node its d features then its H state values.
  void design(const std::vector<double>& phi, const std::vector<double>& state, std::vector<double>& out) const {
    const std::size_t n = n_, d = s_.d, h = s_.h, w = s_.w;
    out.resize(n * w);
    for (std::size_t i = 0; i < n; ++i) {
      std::copy_n(phi.data() + i * d, d, out.data() + i * w);
      std::copy_n(state.data() + i * h, h, out.data() + i * w + d);
    }
  }

 private:
  // rows (N x in, flat) times the input-major in x H matrix, zero biases.
  GeoStResult<std::vector<double>> project(const std::vector<double>& rows, std::size_t in,
                                           const std::vector<double>& weights, bool on_device) const {
    const std::size_t n = n_, h = s_.h;
    // The device call takes nested rows, so the flat input is split and the answer flattened
    // again; any value missing from a short answer stays 0.
    if (on_device) {
      Rows r(n);
      for (std::size_t i = 0; i < n; ++i)
        r[i].assign(rows.begin() + static_cast<std::ptrdiff_t>(i * in),
                    rows.begin() + static_cast<std::ptrdiff_t>((i + 1) * in));
      const std::vector<double> zeros(h, 0.0);
      auto y = VL_TRY(apply_dense_layer(r, weights, zeros, in, h, backend_));
      std::vector<double> out(n * h, 0.0);
      for (std::size_t i = 0; i < n; ++i) std::copy_n(y[i].data(), std::min(h, y[i].size()), out.data() + i * h);
      return out;
    }
    std::vector<double> out(n * h, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
      const double* row = rows.data() + i * in;
      double* y = out.data() + i * h;
      // Input-major weights let the inner loop run along adjacent outputs while each input is
      // added in turn.
      for (std::size_t k = 0; k < in; ++k) {
        const double v = row[k];
        const double* w = weights.data() + k * h;
        for (std::size_t j = 0; j < h; ++j) y[j] = v * w[j] + y[j];
      }
    }
    return out;
  }

  Widths s_;
  std::uint64_t n_ = 0;
  // Borrowed pointers: the two operators and the configuration's backend must outlive the cell.
  // The weights are held as transposed copies.
  const CsrAdjacency* f_ = nullptr;
  const CsrAdjacency* r_ = nullptr;
  const ComputeBackendSelection* backend_ = nullptr;
  std::vector<double> u_t_, v_t_;
  bool diffuse_on_device_ = false, encoder_on_device_ = false, recurrent_on_device_ = false;
  linalg::NarrowCsr f32_, r32_;
};

struct FixedMatrices {
  Rows u, v;
};
// The seeds are constants, so equal widths give equal matrices, and they can be drawn again
// instead of read from a model. The last argument falls with the input width: for d = 6 it is
// about 0.41.
FixedMatrices draw_fixed_matrices(const Widths& s) {
  std::uint64_t su = kDcrnnEncoderSeed, sv = kDcrnnRecurrentSeed;
  FixedMatrices m;
  m.u = draw_uniform_rows(s.h, s.d, su, 1.0 / std::sqrt(static_cast<double>(s.d)));
  m.v = draw_uniform_rows(s.h, s.h, sv, 1.0 / std::sqrt(static_cast<double>(std::max<std::uint64_t>(s.h, 1))));
  return m;
}

// The invariants prediction relies on, for a record that may have been read
// from JSON.
GeoStResult<Widths> check_fitted_shape(const DcrnnForecaster& m) {
  // Dereferences both adjacencies, so it may be called only once fitted() holds.
  VL_TRY(check_config(m.config));
  const Widths s = VL_TRY(widths_of(m.config));
  const std::uint64_t n = m.node_ids.size();
  for (const auto* a : {&*m.adjacency, &*m.reverse_adjacency})
    if (auto ok = CsrAdjacency::check(a->indptr, a->indices, a->data, n); !ok)
      return invalid_frame("stored adjacency does not fit the node ids: " + ok.error().message());
  VL_TRY(check_rows(m.history, m.history.size(), n, "history"));
  VL_TRY(check_rows(m.encoder_weights, s.h, s.d, "encoder_weights"));
  VL_TRY(check_rows(m.recurrent_weights, s.h, s.h, "recurrent_weights"));
  VL_TRY(check_rows(m.weights, m.weights.size(), s.w, "weights"));
  if (m.intercepts.size() != m.weights.size())
    return invalid_frame("stored intercepts must have one value per weight row");
  if (m.horizon != m.weights.size()) return invalid_frame("stored horizon must equal the number of weight rows");
  // Written as a negation so that NaN is refused too.
  if (!(m.target_scale > 0.0)) return invalid_frame("stored target_scale must be positive");
  if (!product_within({m.history.size(), n, s.h}) || !product_within({n, s.w}))
    return invalid_frame("stored model is too large");
  return s;
}

}  // namespace

// An unfitted record has no shapes to check and passes as it is.
GeoStStatus check_read_dcrnn(const DcrnnForecaster& model) {
  if (model.fitted()) VL_TRY(check_fitted_shape(model));
  return {};
}

double dcrnn_teacher_forcing_ratio(const DcrnnConfig& c) {
  const std::uint64_t e_count = c.epochs;
  const double a = c.teacher_forcing_start, b = c.teacher_forcing_end;
  double m = b;
  if (e_count > kMaxScheduleTerms) {
    // The mean of evenly spaced terms is the mean of the first and last, so this agrees with the
    // sum apart from rounding.
    m = (a + b) / 2.0;
  } else if (e_count >= 2) {
    double sum = 0.0;
    const double last = static_cast<double>(e_count - 1);
    for (std::uint64_t e = 0; e < e_count; ++e) sum += static_cast<double>(e) / last * (b - a) + a;
    m = sum / static_cast<double>(e_count);
  }
  if (std::isnan(m)) return m;
  return std::clamp(m, 0.0, 1.0);
}

GeoStResult<DcrnnForecaster> DcrnnForecaster::create(DcrnnConfig config) {
  VL_TRY(check_config(config));
  DcrnnForecaster m;
  m.config = std::move(config);
  return m;
}

// Covers the presence of the parts prediction reads; whether they fit each other is left to
// check_fitted_shape.
bool DcrnnForecaster::fitted() const {
  return !weights.empty() && !history.empty() && !node_ids.empty() && !encoder_weights.empty() &&
         !recurrent_weights.empty() && adjacency && reverse_adjacency;
}

GeoStResult<std::vector<double>> dcrnn_diffusion_features(const DcrnnForecaster& m, std::span<const double> x) {
  if (!m.adjacency || !m.reverse_adjacency) return std::unexpected(GeoStError::not_fit());
  const Widths s = VL_TRY(widths_of(m.config));
  const std::uint64_t n = m.node_ids.size();
  // The features do not depend on these matrices, but a cell cannot be prepared without them.
  // Drawing them afresh means only the adjacencies and node ids of the model are needed.
  const FixedMatrices fixed = draw_fixed_matrices(s);
  const Cell cell = VL_TRY(Cell::prepare(m.config, s, n, *m.adjacency, *m.reverse_adjacency, fixed.u, fixed.v));
  std::vector<double> out;
  VL_TRY(cell.features(x, out));
  return out;
}

GeoStStatus DcrnnForecaster::fit(const GraphTemporalFrame& frame) {
  // A configuration read from JSON has not met the constructor's rules.
  VL_TRY(check_config(config));
  VL_TRY(frame.validate());
  VL_TRY(check_some_target_active(frame));
  const Widths s = VL_TRY(widths_of(config));
  const std::uint64_t n = frame.node_ids.size();
  const std::uint64_t t_count = frame.target.size();
  const std::uint64_t steps = frame.horizon;
  // An origin is a row with a full horizon after it. With 100 rows and horizon 7 there are 93, and
  // the last, row 92, has row 99 as its seventh target.
  const std::uint64_t origins = t_count - steps;
  if (!product_within({origins, n, s.h}) || !product_within({steps, n, s.w}) || !product_within({n, s.d}))
    return invalid_frame("diffusion_steps and hidden_size are too large for this frame");

  const Standardisation st = target_standardisation(frame);
  const Rows z = standardized_target(frame, st);
  VL_TRY(check_standardised_target("DCRNNForecaster", st, z));
  FixedMatrices fixed = draw_fixed_matrices(s);
  CsrAdjacency f = frame.adjacency.row_normalized();
  CsrAdjacency r = frame.adjacency.reverse_row_normalized(n);
  const Cell cell = VL_TRY(Cell::prepare(config, s, n, f, r, fixed.u, fixed.v));

  // The state after consuming each origin's row.
  std::vector<std::vector<double>> states(origins);
  {
    // This pass is sequential because each state depends on the one before. Keeping a copy per
    // origin is what lets the roll-outs below run in parallel.
    std::vector<double> hs(n * s.h, 0.0), phi;
    for (std::uint64_t t = 0; t < origins; ++t) {
      if (cancel::requested()) return cancelled_run();
      VL_TRY(cell.step(hs, z[t], phi));
      states[t] = hs;
    }
  }
  const double rho = dcrnn_teacher_forcing_ratio(config);
  const bool masked = frame.target_mask.has_value();
  // Step p's roll-out from an origin is step p - 1's carried one step
  // further, so each origin is rolled once through every step. Origins run
  // in parallel a block at a time; each step's equations then take the
  // block's designs in origin then node order, one task per equation row,
  // so every sum is added in the order of a per-step sequential pass.
  const std::uint64_t design_cells = steps * n * s.w;
  // Between 1 and 64 origins per block. With 7 steps, 100 nodes and w = 14 an origin needs 9800
  // cells, so 427 would fit and the cap gives 64; with 10000 nodes it needs 980000 and the block
  // is 4.
  const std::uint64_t block = std::clamp<std::uint64_t>(kBlockCells / std::max<std::uint64_t>(design_cells, 1), 1, 64);
  std::vector<NormalEquations> equations(steps, NormalEquations(s.w));
  std::vector<double> designs;
  // Taken on the calling thread and installed in each roll-out task, so that a task's own
  // cancellation checks see the caller's request.
  const cancel::Token* token = cancel::current();
  for (std::uint64_t start = 0; start < origins; start += block) {
    if (cancel::requested()) return cancelled_run();
    const std::uint64_t count = std::min(block, origins - start);
    designs.resize(count * design_cells);
    VL_TRY(parallel::try_for_each<GeoStError>(count, [&](std::size_t j) -> GeoStStatus {
      cancel::Scope scope(token);
      if (cancel::requested()) return cancelled_run();
      const std::uint64_t t = start + j;
      // Starts from the true row t and the state that has already consumed it, the same pairing
      // predict uses.
      std::vector<double> x = z[t], hs = states[t], phi, design, mixed;
      for (std::uint64_t p = 0; p < steps; ++p) {
        if (p > 0) {
          const auto& truth = z[t + p];
          const std::size_t m = std::min(x.size(), truth.size());
          mixed.resize(m);
          // Blends the carried input with the true row, rho being the share of truth: rho = 0.6,
          // carried 1.0 and true 2.0 give 1.6. The blend becomes the next carried input, so older
          // inputs fade but are not dropped at once.
          for (std::size_t i = 0; i < m; ++i) mixed[i] = x[i] * (1.0 - rho) + truth[i] * rho;
          VL_TRY(cell.step(hs, mixed, phi));
          std::swap(x, mixed);
        }
        VL_TRY(cell.features(x, phi));
        cell.design(phi, hs, design);
        // Each origin and step has its own slice of the buffer, so the parallel tasks never write
        // to the same cells.
        std::copy(design.begin(), design.end(), designs.begin() + static_cast<std::ptrdiff_t>((j * steps + p) * n * s.w));
      }
      return {};
    }));
    VL_TRY(parallel::try_for_each<GeoStError>(steps * s.w, [&](std::size_t item) -> GeoStStatus {
      // One index covers step and equation row: with w = 14, item 17 is step 1, row 3.
      const std::uint64_t p = item / s.w, k = item % s.w;
      for (std::uint64_t j = 0; j < count; ++j) {
        // Step p predicts the row p + 1 after its origin. The largest value, the last origin at
        // the last step, is the final row of the frame.
        const std::uint64_t row = start + j + p + 1;
        const auto& y = z[row];
        const double* d = designs.data() + (j * steps + p) * n * s.w;
        for (std::size_t i = 0; i < n; ++i) {
          // An inactive target adds no equation, though its row still serves as an input to the
          // roll-outs.
          if (masked && !frame.is_active(row, i)) continue;
          equations[p].add_row(k, d + i * s.w, y[i]);
        }
      }
      return {};
    }));
  }
  auto fit_step = [&](std::size_t p) -> GeoStResult<std::vector<double>> { return equations[p].solve(config.ridge); };
  Rows new_weights = VL_TRY(fit_step_readouts(steps, fit_step));
  VL_TRY(check_fitted_values("DCRNNForecaster", new_weights));

  // Every error return lies above, so a refused fit leaves the earlier model in place. The
  // adjacencies may be moved only now, because the cell points at them and is no longer used.
  weights = std::move(new_weights);
  // The design's constant column already plays the part of an intercept, so the stored ones are
  // zero; predict still adds them.
  intercepts.assign(steps, 0.0);
  encoder_weights = std::move(fixed.u);
  recurrent_weights = std::move(fixed.v);
  node_ids = frame.node_ids;
  frequency = frame.frequency;
  horizon = steps;
  adjacency = std::move(f);
  reverse_adjacency = std::move(r);
  // Stored in standardised units, so predict can feed it to the cell directly; the mean and scale
  // below are for turning forecasts back.
  history = z;
  target_mean = st.mean;
  target_scale = st.scale;
  return {};
}

// Replays the history to rebuild the state, then forecasts one step at a time and feeds each
// forecast back as the next input.
GeoStResult<Rows> DcrnnForecaster::predict(std::uint64_t steps) const {
  if (steps == 0) return invalid_frame("prediction horizon must be positive");
  if (!fitted()) return std::unexpected(GeoStError::not_fit());
  const Widths s = VL_TRY(check_fitted_shape(*this));
  const std::uint64_t n = node_ids.size();
  if (!product_within({steps, n})) return invalid_frame("prediction horizon is too large");

  const Cell cell = VL_TRY(Cell::prepare(config, s, n, *adjacency, *reverse_adjacency, encoder_weights,
                                         recurrent_weights));
  // The range of the history bounds every forecast below; NaN entries are left out of it.
  double lo = std::numeric_limits<double>::infinity(), hi = -lo;
  for (const auto& row : history)
    for (double v : row)
      if (!std::isnan(v)) {
        lo = std::min(lo, v);
        hi = std::max(hi, v);
      }
  std::vector<double> hs(n * s.h, 0.0), phi, design;
  for (const auto& row : history) {
    if (cancel::requested()) return cancelled_run();
    VL_TRY(cell.step(hs, row, phi));
  }
  std::vector<double> x = history.back();
  // The readouts were solved on designs that were not centred, so nothing may be subtracted when
  // they are applied.
  const std::vector<double> means(s.w, 0.0);
  const ForecastStepGuard guard(history);
  Rows out;
  out.reserve(steps);
  for (std::uint64_t u = 0; u < steps; ++u) {
    if (cancel::requested()) return cancelled_run();
    // Steps beyond the fitted horizon reuse the last readout: with three readouts, five steps use
    // 0, 1, 2, 2, 2.
    const std::size_t k = std::min<std::uint64_t>(u, weights.size() - 1);
    // The state has already consumed x at this point, as in fit; advancing it before the design is
    // built would pair it with the wrong features.
    VL_TRY(cell.features(x, phi));
    cell.design(phi, hs, design);
    Rows rows(n);
    for (std::size_t i = 0; i < n; ++i)
      rows[i].assign(design.begin() + static_cast<std::ptrdiff_t>(i * s.w),
                     design.begin() + static_cast<std::ptrdiff_t>((i + 1) * s.w));
    const auto selection = VL_TRY(choose_execution_backend(config.backend, n, s.w));
    const std::vector<double> icpt(n, intercepts[k]);
    auto z = VL_TRY(from_accelerator(accelerator::run_affine_scores(selection, rows, means, weights[k], icpt)));
    // Limiting z before it enters the state keeps the recursion from running away beyond what the
    // history showed. NaN fails both tests and is left unchanged.
    for (double& v : z)
      if (v < lo) v = lo;
      else if (v > hi) v = hi;
    VL_TRY(cell.step(hs, z, phi));
    std::vector<double> row(z.size());
    // Back to the target's own units: 0.5 with scale 20 and mean 100 gives 110.
    for (std::size_t i = 0; i < z.size(); ++i) row[i] = z[i] * target_scale + target_mean;
    // Needs both forms of the step, so it must run before z and row are moved from.
    VL_TRY(guard.check("DCRNNForecaster", u + 1, z, row));
    x = std::move(z);
    out.push_back(std::move(row));
  }
  return out;
}

// Trains on the first train_size rows and scores the horizon that follows them. The model it is
// called on supplies only its configuration.
GeoStResult<GraphBacktestReport> DcrnnForecaster::backtest(const GraphTemporalFrame& frame,
                                                           std::uint64_t train_size) const {
  const std::uint64_t t_count = frame.target.size();
  // The comparison before the subtraction keeps the unsigned difference from wrapping. With 100
  // rows and horizon 7, train_size may be 1 to 93.
  if (train_size == 0 || t_count < train_size || t_count - train_size < frame.horizon)
    return invalid_frame("train_size must leave a full forecast horizon");
  // Copies the leading train_size rows, or all of a shorter series. Series with one entry per time
  // step go through it, so that the held-out rows do not reach the fit; per-node and graph data
  // are copied whole.
  const auto cut = [&](const auto& rows) { return std::decay_t<decltype(rows)>(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(train_size, rows.size()))); };
  GraphTemporalFrame train;
  train.node_ids = frame.node_ids;
  train.timestamps = cut(frame.timestamps);
  train.target = cut(frame.target);
  train.adjacency = frame.adjacency;
  train.horizon = frame.horizon;
  train.frequency = frame.frequency;
  if (frame.covariates) train.covariates = cut(*frame.covariates);
  train.owner_mask = frame.owner_mask;
  if (frame.target_mask) train.target_mask = cut(*frame.target_mask);
  if (frame.imputed_mask) train.imputed_mask = cut(*frame.imputed_mask);
  if (frame.target_weights) train.target_weights = cut(*frame.target_weights);
  train.covariate_roles = frame.covariate_roles;

  DcrnnForecaster fresh = VL_TRY(create(config));
  VL_TRY(fresh.fit(train));
  const Rows predictions = VL_TRY(fresh.predict(frame.horizon));
  // The range stays within the target because of the test at the top.
  const Rows actual(frame.target.begin() + static_cast<std::ptrdiff_t>(train_size),
                    frame.target.begin() + static_cast<std::ptrdiff_t>(train_size + frame.horizon));
  return build_graph_backtest_report(predictions, actual, frame.node_ids, frame.adjacency);
}

}  // namespace venlora::geo_st
