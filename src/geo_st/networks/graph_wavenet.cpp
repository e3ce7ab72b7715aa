/*
 * Fits and runs a forecaster whose only learned part is a set of linear read-outs over fixed
 * features. fit standardises the target, turns each lookback window into features with
 * graph_wavenet_window_features and solves for the read-outs; predict builds features with the
 * same function from the stored history and adjacency, so the columns match those the weights were
 * fitted on. check_fitted_shape guards the stored state both when a record is read and before each
 * forecast. Sizes are bounded before the large buffers are made.
 */
#include "geo_st/networks/graph_wavenet.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "accelerator/cpu/operations.hpp"
#include "geo_st/networks/window_readouts.hpp"
#include "geo_st/networks/rows.hpp"
#include "geo_st/networks/sizes.hpp"
#include "support/cancel.hpp"
#include "support/linalg/row_conversions.hpp"

namespace venlora::geo_st {

namespace {

// The width of a read-out, 4D + 3, or a refusal for a depth too large.
GeoStResult<std::uint64_t> width_of(const GraphWaveNetConfig& c) {
  // The bound keeps 4D + 3 far from wrapping around: at the limit it is about half of kMaxCells.
  if (c.dilation_depth > kMaxCells / 8) return invalid_frame("dilation_depth is too large");
  return 4 * c.dilation_depth + 3;
}

// L - 2^shift, floored at 0.
std::size_t back_from_end(std::size_t length, std::uint64_t shift) {
  // Shifting a 64-bit value by 64 or more is undefined, and 2^63 rows exceed any real window, so
  // such depths go straight to row 0. For L = 12, shifts 0 to 4 give rows 11, 10, 8, 4 and 0.
  if (shift >= 63) return 0;
  const std::uint64_t step = std::uint64_t{1} << shift;
  return step >= length ? 0 : length - step;
}

// The invariants prediction relies on, for a record that may have been read
// from JSON.
GeoStResult<std::uint64_t> check_fitted_shape(const GraphWaveNetForecaster& m) {
  // The configuration comes first because the width and the lookback used below are taken from it.
  VL_TRY(check_config(m.config));
  const std::uint64_t width = VL_TRY(width_of(m.config));
  const std::uint64_t n = m.node_ids.size();
  // Dereferencing the optional adjacency relies on the caller having seen fitted() return true;
  // both callers test it first.
  if (auto ok = CsrAdjacency::check(m.adjacency->indptr, m.adjacency->indices, m.adjacency->data, n); !ok)
    return invalid_frame("stored adjacency does not fit the node ids: " + ok.error().message());
  // The row count passed in is the history's own, so it cannot be what fails here. The lower bound
  // on it is the lookback test that follows.
  VL_TRY(check_rows(m.history, m.history.size(), n, "history"));
  if (m.history.size() < m.config.lookback) return invalid_frame("stored history must hold at least lookback rows");
  VL_TRY(check_rows(m.weights, m.weights.size(), width, "weights"));
  if (m.intercepts.size() != m.weights.size())
    return invalid_frame("stored intercepts must have one value per weight row");
  if (m.horizon != m.weights.size()) return invalid_frame("stored horizon must equal the number of weight rows");
  // Written as a negation so that a NaN scale is refused too; `target_scale <= 0.0` would let it
  // through.
  if (!(m.target_scale > 0.0)) return invalid_frame("stored target_scale must be positive");
  if (!product_within({n, width}) || !product_within({n, m.config.dilation_depth + 1}))
    return invalid_frame("stored model is too large");
  return width;
}

}  // namespace

GeoStStatus check_read_graph_wavenet(const GraphWaveNetForecaster& model) {
  if (model.fitted()) VL_TRY(check_fitted_shape(model));
  return {};
}

GeoStResult<std::vector<double>> graph_wavenet_window_features(const GraphWaveNetConfig& config,
                                                               std::span<const std::vector<double>> window,
                                                               const CsrAdjacency& a) {
  const std::size_t l = window.size();
  const std::size_t d = config.dilation_depth;
  const std::size_t n = l == 0 ? 0 : window[0].size();
  const std::size_t width = 4 * d + 3;
  VL_ASSERT(l > 0, "a window holds at least one row");
  // Tap 0 is the latest row, tap i the row 2^(i-1) before the window's end.
  std::vector<std::size_t> taps(d + 1);
  taps[0] = l - 1;
  for (std::size_t i = 1; i <= d; ++i) taps[i] = back_from_end(l, i - 1);
  for (std::size_t t : taps) VL_ASSERT(window[t].size() >= n, "window rows hold every node");

  std::vector<std::vector<double>> g(d + 1);
  const std::uint64_t channels = d + 1;
  std::uint64_t cells = 0;
  // If the cell count overflows, the work stays on the CPU path, which never forms that product.
  const bool on_device = !__builtin_mul_overflow(n, channels, &cells) && takes_device_path(config.backend, cells);
  if (on_device) {
    if (channels > std::numeric_limits<std::uint32_t>::max()) return invalid_frame("dilation_depth is too large");
    auto narrow = linalg::narrow_csr_to_u32(a.indptr, a.indices, a.data);
    if (!narrow) return std::unexpected(GeoStError::invalid_backend(std::string(narrow.error())));
    std::vector<float> buffer;
    // The buffer is node-major: channel c of node k sits at k * channels + c, and the result is
    // read back by the same index. With 3 channels, channel 1 of node 2 is entry 7.
    buffer.reserve(n * channels);
    for (std::size_t k = 0; k < n; ++k)
      for (std::size_t c = 0; c < channels; ++c) buffer.push_back(static_cast<float>(window[taps[c]][k]));
    auto out = VL_TRY(from_accelerator(accelerator::run_csr_diffusion(
        config.backend, narrow->indptr, narrow->indices, narrow->data, static_cast<std::uint32_t>(channels), buffer)));
    VL_ASSERT(out.size() >= n * channels, "diffusion result holds every channel");
    for (std::size_t c = 0; c < channels; ++c) {
      g[c].resize(n);
      for (std::size_t k = 0; k < n; ++k) g[c][k] = static_cast<double>(out[k * channels + c]);
    }
  } else {
    for (std::size_t c = 0; c < channels; ++c) {
      // Equal taps diffuse to equal rows.
      if (c > 0 && taps[c] == taps[c - 1]) {
        // Taps 0 and 1 are both the last row, and levels deeper than the window all fall on row 0.
        // L = 12 and D = 6 give taps 11, 11, 10, 8, 4, 0, 0, so five multiplications serve seven
        // channels.
        g[c] = g[c - 1];
        continue;
      }
      g[c].assign(n, 0.0);
      a.multiply_vector(window[taps[c]], g[c]);
    }
  }

  std::vector<double> out(n * width, 0.0);
  const auto& latest = window[l - 1];
  for (std::size_t j = 0; j < n; ++j) {
    // Node j owns `width` consecutive values. Level k fills slots 3 + 4k to 6 + 4k, so the last
    // level ends at 4D + 2, the final slot. Stored weights are matched to features by this
    // position, so reordering the slots would break saved models.
    double* f = out.data() + j * width;
    f[0] = latest[j];
    f[1] = g[0][j];
    f[2] = 1.0;
    for (std::size_t k = 0; k < d; ++k) {
      // Level k here is tap k + 1, hence g[k + 1] below. At row 0 there is no earlier row, so prev
      // stays at 0 and the change becomes 0.
      const std::size_t at = back_from_end(l, k);
      const std::size_t prev = at == 0 ? 0 : at - 1;
      const double x = window[at][j], y = window[prev][j], gk = g[k + 1][j];
      // The tanh of tap plus diffusion is scaled by a sigmoid of the one-step change. With no
      // change the sigmoid is 0.5: x = y = 1 and gk = 0 give about 0.76 * 0.5 = 0.38.
      f[3 + 4 * k] = std::tanh(x + gk) * (1.0 / (1.0 + std::exp(-(x - y))));
      f[4 + 4 * k] = x;
      f[5 + 4 * k] = gk;
      f[6 + 4 * k] = x - y;
    }
  }
  return out;
}

// The mean is taken over all cells together, not per row. The prediction must have at least as
// many rows as `actual`, which score ensures by asking predict for exactly that many.
GeoStResult<double> rows_rmse(const Rows& p, const Rows& actual) {
  double sum = 0.0;
  std::uint64_t count = 0;
  for (std::size_t k = 0; k < actual.size(); ++k) {
    if (p[k].size() != actual[k].size()) return invalid_frame("prediction and actual rows must have the same width");
    for (std::size_t i = 0; i < p[k].size(); ++i) {
      const double e = p[k][i] - actual[k][i];
      sum += e * e;
      ++count;
    }
  }
  // The floor of 1 makes an input without cells give 0 instead of 0/0.
  return std::sqrt(sum / static_cast<double>(std::max<std::uint64_t>(count, 1)));
}

GeoStResult<GraphWaveNetForecaster> GraphWaveNetForecaster::create(GraphWaveNetConfig config) {
  VL_TRY(check_config(config));
  GraphWaveNetForecaster m;
  m.config = std::move(config);
  return m;
}

GeoStStatus GraphWaveNetForecaster::fit(const GraphTemporalFrame& frame) {
  // A configuration read from JSON has not met the constructor's rules.
  VL_TRY(check_config(config));
  VL_TRY(frame.validate());
  VL_TRY(check_some_target_active(frame));
  const std::uint64_t lookback = config.lookback, steps = frame.horizon;
  VL_TRY(check_window_room(frame.target.size(), lookback, steps));
  const std::uint64_t width = VL_TRY(width_of(config));
  const std::uint64_t n = frame.node_ids.size();
  // One window needs n by width features and n by D + 1 tap values; both are bounded here, before
  // any window is built.
  if (!product_within({n, width}) || !product_within({width, width}) || !product_within({n, config.dilation_depth + 1}))
    return invalid_frame("dilation_depth is too large for this frame");

  const Standardisation st = target_standardisation(frame);
  const Rows z = standardized_target(frame, st);
  VL_TRY(check_standardised_target("GraphWaveNetForecaster", st, z));
  const CsrAdjacency a = frame.adjacency.row_normalized();
  // b is the window's first row; the window covers rows b to b + lookback - 1 of the standardised
  // target.
  auto features_of = [&](std::size_t b) {
    return graph_wavenet_window_features(config, std::span(z).subspan(b, lookback), a);
  };
  Rows new_weights = VL_TRY(fit_window_readouts(frame, z, lookback, steps, width, config.ridge, features_of));
  VL_TRY(check_fitted_values("GraphWaveNetForecaster", new_weights));

  // Up to this point everything is held in locals, so an error returned above leaves the earlier
  // fit usable. The adjacency is stored already normalised, and predict uses it without
  // normalising again.
  keep_window_fit(*this, frame, std::move(new_weights), steps, a, z, st);
  return {};
}

GeoStResult<Rows> GraphWaveNetForecaster::predict(std::uint64_t steps) const {
  if (steps == 0) return invalid_frame("prediction horizon must be positive");
  if (!fitted()) return std::unexpected(GeoStError::not_fit());
  // The members are public and may have changed since fit or reading, so the shape is checked on
  // every call.
  const std::uint64_t width = VL_TRY(check_fitted_shape(*this));
  const std::uint64_t n = node_ids.size();
  const std::uint64_t t_count = history.size(), lookback = config.lookback;
  std::uint64_t rows_total = 0;
  // The bound covers the history and the new rows together, and the addition is tested for
  // overflow before its result is used.
  if (__builtin_add_overflow(t_count, steps, &rows_total) || !product_within({rows_total, n}))
    return invalid_frame("prediction horizon is too large");

  return forecast_windows("GraphWaveNetForecaster", history, lookback, steps, weights, intercepts, n, width, config.backend, target_mean,
                          target_scale, [&](std::span<const std::vector<double>> window) {
                            return graph_wavenet_window_features(config, window, *adjacency);
                          });
}

GeoStResult<double> GraphWaveNetForecaster::score(const Rows& actual) const {
  // An empty `actual` asks for zero steps, so the caller gets predict's error and not a score of
  // 0.
  const auto p = VL_TRY(predict(actual.size()));
  return rows_rmse(p, actual);
}

}  // namespace venlora::geo_st
