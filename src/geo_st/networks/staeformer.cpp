/*
 * Fits and runs a forecaster whose attention heads are drawn from fixed seeds and never trained;
 * only the linear read-outs on top of them are solved for. Fitting standardises the target, turns
 * each lookback window into per-node features and hands these to the shared ridge fit, which
 * yields one weight row per forecast step. Prediction builds features with the same function from
 * the stored heads, adjacency and history, so the two sides must agree on the feature layout. It
 * needs a fitted model and checks the stored shapes again before indexing into them.
 */
#include "geo_st/networks/staeformer.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "geo_st/networks/graph_wavenet.hpp"
#include "geo_st/networks/rows.hpp"
#include "geo_st/networks/sizes.hpp"
#include "geo_st/networks/window_readouts.hpp"
#include "support/linalg/row_conversions.hpp"
#include "support/random.hpp"

namespace venlora::geo_st {

namespace {

// Feature count per node: three base values plus two per head, so 4 heads give 11. Capping the
// heads at a quarter of kMaxCells keeps 2 * heads + 3 far from overflow, and the product check
// bounds each head matrix.
GeoStResult<std::uint64_t> width_of(const STAEformerConfig& c) {
  if (c.attention_heads > kMaxCells / 4 || !product_within({c.attention_heads, c.lookback}))
    return invalid_frame("attention_heads and lookback are too large");
  return 2 * c.attention_heads + 3;
}

struct Heads {
  Rows queries, keys;
  std::vector<double> spatial;
};
// The random states restart from the seeds on each call, so equal configurations get equal heads
// and a refit does not depend on earlier fits.
Heads draw_heads(const STAEformerConfig& c) {
  // The amplitude shrinks with the window length, for example 0.25 for a lookback of 16; the floor
  // of 1 avoids dividing by zero.
  const double a = 1.0 / std::sqrt(static_cast<double>(std::max<std::uint64_t>(c.lookback, 1)));
  std::uint64_t q = kSTAEformerQuerySeed, k = kSTAEformerKeySeed;
  Heads h;
  h.queries = draw_uniform_rows(c.attention_heads, c.lookback, q, a);
  h.keys = draw_uniform_rows(c.attention_heads, c.lookback, k, a);
  h.spatial.resize(c.attention_heads);
  // Evenly spaced from 0.5 to just under 1.5: four heads get 0.5, 0.75, 1.0 and 1.25.
  for (std::uint64_t j = 0; j < c.attention_heads; ++j)
    h.spatial[j] = static_cast<double>(j) / static_cast<double>(c.attention_heads) + 0.5;
  return h;
}

// Checks the members against each other and returns the feature width. The adjacency is
// dereferenced without a test, so callers must have seen fitted() return true.
GeoStResult<std::uint64_t> check_fitted_shape(const STAEformerForecaster& m) {
  VL_TRY(check_config(m.config));
  const std::uint64_t width = VL_TRY(width_of(m.config));
  const std::uint64_t n = m.node_ids.size(), heads = m.config.attention_heads, l = m.config.lookback;
  if (auto ok = CsrAdjacency::check(m.adjacency->indptr, m.adjacency->indices, m.adjacency->data, n); !ok)
    return invalid_frame("stored adjacency does not fit the node ids: " + ok.error().message());
  // Passing the history's own size checks the row widths only; its length has a lower bound
  // instead, since prediction needs one full lookback window.
  VL_TRY(check_rows(m.history, m.history.size(), n, "history"));
  if (m.history.size() < l) return invalid_frame("stored history must hold at least lookback rows");
  VL_TRY(check_rows(m.temporal_queries, heads, l, "temporal_queries"));
  VL_TRY(check_rows(m.temporal_keys, heads, l, "temporal_keys"));
  if (m.spatial_weights.size() != heads) return invalid_frame("stored spatial_weights must hold one value per head");
  VL_TRY(check_rows(m.weights, m.weights.size(), width, "weights"));
  if (m.intercepts.size() != m.weights.size())
    return invalid_frame("stored intercepts must have one value per weight row");
  if (m.horizon != m.weights.size()) return invalid_frame("stored horizon must equal the number of weight rows");
  // Written as a negated comparison so that NaN is refused along with zero and negative scales.
  if (!(m.target_scale > 0.0)) return invalid_frame("stored target_scale must be positive");
  if (!product_within({n, width}) || !product_within({n, l})) return invalid_frame("stored model is too large");
  return width;
}

}  // namespace

GeoStStatus check_read_staeformer(const STAEformerForecaster& model) {
  if (model.fitted()) VL_TRY(check_fitted_shape(model));
  return {};
}

// The scores are bounded by tanh to [-1, 1], so before the floor no step can outweigh another by
// more than e^2, about 7.4 times. With all-zero query and key the weights are equal and the result
// is the plain mean of the series.
double attention_readout(std::span<const double> s, std::span<const double> q, std::span<const double> k) {
  const std::size_t m = std::min({q.size(), s.size(), k.size()});
  if (m == 0) return 0.0;
  // Windows of up to 64 steps use the stack; this runs twice per head and node, so the common
  // short case avoids an allocation.
  double scores[64];
  std::vector<double> heap;
  double* score = scores;
  if (m > 64) {
    heap.resize(m);
    score = heap.data();
  }
  double z = -std::numeric_limits<double>::infinity();
  for (std::size_t t = 0; t < m; ++t) {
    score[t] = std::tanh(q[t] * s[t] + k[t]);
    z = std::max(z, score[t]);
  }
  double sum = 0.0;
  for (std::size_t t = 0; t < m; ++t) {
    // Subtracting the largest score leaves the softmax unchanged and makes its largest term exp(0)
    // = 1.
    score[t] = std::exp(score[t] - z);
    sum += score[t];
  }
  const double total = std::max(sum, 1e-12);
  double out = 0.0;
  for (std::size_t t = 0; t < m; ++t) out += score[t] / total * s[t];
  return out;
}

// Both series are laid out node by node, so each head reads one contiguous stretch. The neighbour
// series comes from the accelerator or from the CPU product, and the features are computed the
// same way afterwards.
GeoStResult<std::vector<double>> staeformer_window_features(const STAEformerConfig& c, const Rows& queries,
                                                            const Rows& keys, std::span<const double> spatial,
                                                            std::span<const std::vector<double>> window,
                                                            const CsrAdjacency& a) {
  const std::size_t l = window.size();
  VL_ASSERT(l > 0, "non-empty neighbor lookback window");
  const std::size_t n = window[0].size();
  const std::size_t heads = c.attention_heads, width = 2 * heads + 3;
  for (const auto& row : window) VL_ASSERT(row.size() >= n, "window rows hold every node");
  VL_ASSERT(queries.size() >= heads && keys.size() >= heads && spatial.size() >= heads, "one head vector per head");

  // own[i * l + t] and nb[i * l + t]: node i's series, oldest first.
  std::vector<double> own(n * l), nb(n * l);
  for (std::size_t t = 0; t < l; ++t)
    for (std::size_t i = 0; i < n; ++i) own[i * l + t] = window[t][i];
  std::uint64_t cells = 0;
  const bool on_device = !__builtin_mul_overflow(n, l, &cells) && takes_device_path(c.backend, cells);
  if (on_device) {
    if (l > std::numeric_limits<std::uint32_t>::max()) return invalid_frame("lookback is too large");
    auto narrow = linalg::narrow_csr_to_u32(a.indptr, a.indices, a.data);
    if (!narrow) return std::unexpected(GeoStError::invalid_backend(std::string(narrow.error())));
    // The device works in single precision, so its neighbour values can differ slightly from the
    // CPU branch. Each node's lookback steps travel as its channels, which is why the result is
    // read back in the same layout.
    const std::vector<float> buffer(own.begin(), own.end());
    auto out = VL_TRY(from_accelerator(accelerator::run_csr_diffusion(
        c.backend, narrow->indptr, narrow->indices, narrow->data, static_cast<std::uint32_t>(l), buffer)));
    VL_ASSERT(out.size() >= n * l, "diffusion result holds every channel");
    for (std::size_t i = 0; i < n * l; ++i) nb[i] = static_cast<double>(out[i]);
  } else {
    std::vector<double> row(n);
    for (std::size_t t = 0; t < l; ++t) {
      std::fill(row.begin(), row.end(), 0.0);
      a.multiply_vector(window[t], row);
      for (std::size_t i = 0; i < n; ++i) nb[i * l + t] = row[i];
    }
  }

  std::vector<double> out(n * width, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    double* f = out.data() + i * width;
    const std::span<const double> s(own.data() + i * l, l), g(nb.data() + i * l, l);
    // Latest own value, latest neighbour aggregate, then a constant 1. Head j follows at 3 + 2j
    // and 4 + 2j, so head 1 fills slots 5 and 6; stored weights depend on this order.
    f[0] = s[l - 1];
    f[1] = g[l - 1];
    f[2] = 1.0;
    for (std::size_t j = 0; j < heads; ++j) {
      f[3 + 2 * j] = attention_readout(s, queries[j], keys[j]);
      f[4 + 2 * j] = attention_readout(g, queries[j], keys[j]) * spatial[j];
    }
  }
  return out;
}

GeoStResult<STAEformerForecaster> STAEformerForecaster::create(STAEformerConfig config) {
  VL_TRY(check_config(config));
  STAEformerForecaster m;
  m.config = std::move(config);
  return m;
}

GeoStStatus STAEformerForecaster::fit(const GraphTemporalFrame& frame) {
  // A configuration read from JSON has not met the constructor's rules.
  VL_TRY(check_config(config));
  VL_TRY(frame.validate());
  VL_TRY(check_some_target_active(frame));
  const std::uint64_t lookback = config.lookback, steps = frame.horizon;
  VL_TRY(check_window_room(frame.target.size(), lookback, steps));
  const std::uint64_t width = VL_TRY(width_of(config));
  const std::uint64_t n = frame.node_ids.size();
  // The width squared is the size of a Gram matrix over these features; under the 2^28 limit that
  // allows at most 8190 heads.
  if (!product_within({n, width}) || !product_within({width, width}) || !product_within({n, lookback}))
    return invalid_frame("attention_heads and lookback are too large for this frame");

  const Standardisation st = target_standardisation(frame);
  const Rows z = standardized_target(frame, st);
  VL_TRY(check_standardised_target("STAEformerForecaster", st, z));
  const CsrAdjacency a = frame.adjacency.row_normalized();
  Heads heads = draw_heads(config);
  // Captures the rows, heads and adjacency by reference, so they must outlive the read-out fit.
  // Argument b is the window's first row; the room check above comes before any window is cut.
  auto features_of = [&](std::size_t b) {
    return staeformer_window_features(config, heads.queries, heads.keys, heads.spatial,
                                      std::span(z).subspan(b, lookback), a);
  };
  Rows new_weights = VL_TRY(fit_window_readouts(frame, z, lookback, steps, width, config.ridge, features_of));
  VL_TRY(check_fitted_values("STAEformerForecaster", new_weights));

  // Everything that can be refused has been by now, so the old fit survives an error. The heads
  // must be stored with the weights, which are only meaningful for the features those heads
  // produced.
  keep_window_fit(*this, frame, std::move(new_weights), steps, a, z, st);
  temporal_queries = std::move(heads.queries);
  temporal_keys = std::move(heads.keys);
  spatial_weights = std::move(heads.spatial);
  return {};
}

GeoStResult<Rows> STAEformerForecaster::predict(std::uint64_t steps) const {
  if (steps == 0) return invalid_frame("prediction horizon must be positive");
  if (!fitted()) return std::unexpected(GeoStError::not_fit());
  // The members are public and may have changed since the fit, so the shapes are checked on each
  // call and not just after reading a record.
  const std::uint64_t width = VL_TRY(check_fitted_shape(*this));
  const std::uint64_t n = node_ids.size();
  std::uint64_t rows_total = 0;
  if (__builtin_add_overflow(history.size(), steps, &rows_total) || !product_within({rows_total, n}))
    return invalid_frame("prediction horizon is too large");
  return forecast_windows("STAEformerForecaster", history, config.lookback, steps, weights, intercepts, n, width, config.backend, target_mean,
                          target_scale, [&](std::span<const std::vector<double>> window) {
                            return staeformer_window_features(config, temporal_queries, temporal_keys,
                                                              spatial_weights, window, *adjacency);
                          });
}

// The number of actual rows sets the forecast horizon, so the first row must be the step right
// after the stored history.
GeoStResult<double> STAEformerForecaster::score(const Rows& actual) const {
  if (actual.empty()) return invalid_frame("actual horizon cannot be empty");
  const auto p = VL_TRY(predict(actual.size()));
  return rows_rmse(p, actual);
}

}  // namespace venlora::geo_st
