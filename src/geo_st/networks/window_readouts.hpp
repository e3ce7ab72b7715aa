#pragma once
// The fit and forecast steps of the window models (Graph WaveNet and the
// STAEformer): fixed per-node features of each lookback window and one ridge
// read-out per forecast step, read-out h trained on the row h + 1 steps past
// its window's end. The windows' features are the same for every step, so
// they are computed once (when they fit in memory), and with no target
// masked so is their Gram matrix.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "accelerator/cpu/operations.hpp"
#include "geo_st/error.hpp"
#include "geo_st/graph/backend.hpp"
#include "geo_st/graph/frame.hpp"
#include "geo_st/networks/readout.hpp"
#include "geo_st/networks/rows.hpp"
#include "geo_st/rows/forecast_guard.hpp"
#include "support/cancel.hpp"
#include "support/parallel.hpp"

namespace venlora::geo_st {

// Beyond this many cells the windows' features are recomputed by each step.
inline constexpr std::uint64_t kMaxSharedWindowCells = std::uint64_t{1} << 28;

// A fit needs at least one window with every forecast step after it.
inline GeoStStatus check_window_room(std::uint64_t t_count, std::uint64_t lookback, std::uint64_t steps) {
  std::uint64_t need = 0;
  if (__builtin_add_overflow(lookback, steps, &need) || t_count <= need)
    return invalid_frame("target length must exceed lookback plus horizon");
  return {};
}

// Keeps what a finished window fit learned; nothing here can fail, so a
// failed fit leaves the previous state whole.
template <class Model>
void keep_window_fit(Model& m, const GraphTemporalFrame& frame, Rows weights, std::uint64_t steps,
                     const CsrAdjacency& adjacency, const Rows& history, Standardisation st) {
  m.weights = std::move(weights);
  m.intercepts.assign(steps, 0.0);
  m.node_ids = frame.node_ids;
  m.frequency = frame.frequency;
  m.horizon = steps;
  m.adjacency = adjacency;
  m.history = history;
  m.target_mean = st.mean;
  m.target_scale = st.scale;
}

// features_of(b) -> GeoStResult<std::vector<double>>: node-major, `width`
// per node, for the window of rows b .. b + lookback - 1 of z. A target cell
// under a false mask gives no equation.
template <class Features>
GeoStResult<Rows> fit_window_readouts(const GraphTemporalFrame& frame, const Rows& z, std::uint64_t lookback,
                                      std::uint64_t steps, std::uint64_t width, double ridge, Features&& features_of) {
  const std::uint64_t n = frame.node_ids.size();
  const std::uint64_t windows = z.size() - (lookback + steps) + 1;
  const bool masked = frame.target_mask.has_value();
  const cancel::Token* token = cancel::current();
  std::uint64_t cells = 0;
  const bool shared = !__builtin_mul_overflow(windows, n * width, &cells) && cells <= kMaxSharedWindowCells;
  std::unique_ptr<double[]> all;
  std::vector<double> gram;
  if (shared) {
    if (cancel::requested()) return invalid_frame(cancel::kCancelledMessage);
    // Not zeroed: every cell is written below, so the pages are first touched
    // by the window tasks, which look for a stop, rather than by one long fill.
    all = std::make_unique_for_overwrite<double[]>(cells);
    VL_TRY(parallel::try_for_each<GeoStError>(windows, [&](std::size_t b) -> GeoStStatus {
      cancel::Scope scope(token);
      if (cancel::requested()) return invalid_frame(cancel::kCancelledMessage);
      const auto f = VL_TRY(features_of(b));
      std::copy(f.begin(), f.end(), all.get() + b * n * width);
      return {};
    }));
    if (!masked) gram = VL_TRY(shared_gram(std::span<const double>(all.get(), cells), windows * n, width));
  }
  const bool shared_gram_ready = shared && !masked;
  auto fit_step = [&](std::size_t h) -> GeoStResult<std::vector<double>> {
    NormalEquations eq(width);
    std::vector<double> own;
    for (std::uint64_t b = 0; b < windows; ++b) {
      if (cancel::requested()) return invalid_frame(cancel::kCancelledMessage);
      const double* f = nullptr;
      if (shared) {
        f = all.get() + b * n * width;
      } else {
        own = VL_TRY(features_of(b));
        f = own.data();
      }
      const std::uint64_t row = b + lookback + h;
      const auto& y = z[row];
      for (std::size_t i = 0; i < n; ++i) {
        if (masked && !frame.is_active(row, i)) continue;
        if (shared_gram_ready) eq.add_rhs(f + i * width, y[i]);
        else eq.add(f + i * width, y[i]);
      }
    }
    return shared_gram_ready ? eq.solve_with(gram, ridge) : eq.solve(ridge);
  };
  return fit_step_readouts(steps, fit_step);
}

// Output step u scores, with read-out k = min(u, S - 1), the window that ends
// k + 1 rows before the forecast row: the last observed window while u < S,
// windows ending in earlier forecasts beyond. features(window) as above for
// a window given as rows. Forecasts are fed back standardised and returned
// in the target's units; a step that leaves the forecast bound is refused in
// `model`'s name.
template <class Features>
GeoStResult<Rows> forecast_windows(std::string_view model, const Rows& history, std::uint64_t lookback,
                                   std::uint64_t steps, const Rows& weights, const std::vector<double>& intercepts,
                                   std::uint64_t n, std::uint64_t width, const ComputeBackendSelection& backend,
                                   double mean, double scale, Features&& features) {
  const std::uint64_t t_count = history.size();
  const ForecastStepGuard guard(history);
  Rows h = history;
  h.reserve(t_count + steps);
  const std::vector<double> means(width, 0.0);
  Rows out;
  out.reserve(steps);
  for (std::uint64_t u = 0; u < steps; ++u) {
    if (cancel::requested()) return invalid_frame(cancel::kCancelledMessage);
    const std::uint64_t k = std::min<std::uint64_t>(u, weights.size() - 1);
    const std::uint64_t end = t_count + u - k;  // one past the window's last row
    if (end < lookback) return invalid_frame("stored history must hold at least lookback rows");
    const auto f = VL_TRY(features(std::span<const std::vector<double>>(h).subspan(end - lookback, lookback)));
    Rows rows(n);
    for (std::size_t i = 0; i < n; ++i)
      rows[i].assign(f.begin() + static_cast<std::ptrdiff_t>(i * width),
                     f.begin() + static_cast<std::ptrdiff_t>((i + 1) * width));
    const auto selection = VL_TRY(choose_execution_backend(backend, n, width));
    const std::vector<double> icpt(n, intercepts[k]);
    auto z = VL_TRY(from_accelerator(accelerator::run_affine_scores(selection, rows, means, weights[k], icpt)));
    std::vector<double> row(z.size());
    for (std::size_t i = 0; i < z.size(); ++i) row[i] = z[i] * scale + mean;
    VL_TRY(guard.check(model, u + 1, z, row));
    h.push_back(std::move(z));
    out.push_back(std::move(row));
  }
  return out;
}

}  // namespace venlora::geo_st
