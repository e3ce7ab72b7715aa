/*
 * Builds read-only reports from a fitted model: a hashed inventory of its parameter ranges, a byte
 * count of its storage, one row per stored edge of the owned target nodes, and a forecast with
 * conformal bands. The first three return a not-fit error when the state they need is absent. The
 * inventory and the edge report take their offsets from the state's layout and check them against
 * the parameter vector before reading it.
 */
#include "geo_st/transformer/reports/diagnostics.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "geo_st/transformer/shards/shared_state.hpp"
#include "support/fingerprint.hpp"

namespace venlora::geo_st {

namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// SipHash-1-3 of the values' little-endian IEEE-754 images, as 16 hex digits.
std::string values_hash(const std::vector<double>& p, std::uint64_t start, std::uint64_t end) {
  SipHasher13 hasher;
  for (std::uint64_t i = start; i < end; ++i) hasher.update_f64(p[i]);
  const std::uint64_t h = hasher.finish();
  static constexpr char hex[] = "0123456789abcdef";
  std::string out(16, '0');
  // Digits are filled from the right, lowest four bits first, so leading zeros stay: 0x2f ends in
  // "2f" after fourteen zeros.
  for (int d = 0; d < 16; ++d) out[15 - d] = hex[(h >> (4 * d)) & 0xf];
  return out;
}

ParameterInventoryEntry entry(std::string name, const std::vector<double>& p, std::uint64_t start,
                              std::uint64_t end, bool shared) {
  // Needs start <= end, as the difference is unsigned; the byte size counts 8 per double.
  const std::uint64_t n = end - start;
  const char* owner = shared ? "shared" : "local";
  return {std::move(name), {n}, 8 * n, owner, owner, values_hash(p, start, end), !shared};
}

}  // namespace

GeoStResult<std::vector<ParameterInventoryEntry>> parameter_inventory(const PaperGraphTransformerForecaster& model) {
  if (!model.trainable_state) return std::unexpected(GeoStError::not_fit());
  const TrainableGraphTransformerState& state = *model.trainable_state;
  const auto ranges = lsttn_shared_segment_ranges(state.layout());
  // The same segments of a shard with one node more: a shared segment must
  // not move with the node count.
  LayoutDimensions d = state.dimensions();
  d.nodes = d.nodes == kMax ? kMax : d.nodes + 1;
  const auto other = checked_parameter_layout(d);
  std::vector<ParameterInventoryEntry> out;
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    const SegmentRange& r = ranges[i];
    // If no layout can be made for the larger node count, the segment is rejected like one that
    // changed size.
    bool same = other.has_value();
    if (same) {
      const std::uint64_t s = other->block(kSharedSegments[i].from_entry), e = other->block(kSharedSegments[i].to_entry);
      // Lengths are compared, not positions, because blocks ahead of a segment may grow with the
      // nodes: a move from [100, 140) to [110, 150) still passes with 40 values. The guards keep a
      // reversed range from wrapping to a huge length.
      const std::uint64_t n1 = e > s ? e - s : 0, n0 = r.end > r.start ? r.end - r.start : 0;
      same = n0 == n1;
    }
    if (!same || r.end > state.parameters.size())
      return invalid_frame("shared LSTTN parameter segment " + std::string(r.name) +
                           " is node-count-dependent or out of bounds");
    out.push_back(entry(std::string(r.name), state.parameters, r.start, r.end, true));
  }
  const auto locals = lsttn_local_parameter_ranges(state.layout());
  for (std::size_t i = 0; i < locals.size(); ++i) {
    VL_ASSERT(locals[i].second <= state.parameters.size(), "local parameter range lies within the state");
    out.push_back(entry("local_" + std::to_string(i), state.parameters, locals[i].first, locals[i].second, false));
  }
  return out;
}

// Sizes are computed from element counts at 8 bytes each, not measured from the allocator, so
// spare vector capacity is left out. The tape and patch cache figures are the ones the model
// stored from its fit.
GeoStResult<GraphTransformerMemoryTelemetry> memory_telemetry(const PaperGraphTransformerForecaster& model) {
  if (!model.trainable_state) return std::unexpected(GeoStError::not_fit());
  const TrainableGraphTransformerState& state = *model.trainable_state;
  GraphTransformerMemoryTelemetry t;
  std::uint64_t frame_values = 0;
  for (const auto& row : model.history) frame_values += row.size();
  if (model.history_time_features)
    for (const auto& row : *model.history_time_features) frame_values += row.size();
  if (model.adjacency)
    frame_values += model.adjacency->indptr.size() + model.adjacency->indices.size() + model.adjacency->data.size();
  t.frame_storage_bytes = 8 * frame_values;
  t.parameter_bytes = 8 * state.parameters.size();
  t.optimizer_moment_bytes = 8 * (state.first_moment.size() + state.second_moment.size());
  t.activation_tape_bytes = model.fit_activation_tape_bytes;
  t.frozen_patch_cache_bytes = model.fit_frozen_patch_cache_bytes;
  t.graph_diffusion_workspace_bytes = model.adjacency ? 8 * model.adjacency->indices.size() : 0;
  std::uint64_t buffer = 0;
  // The product is 8 * horizon * nodes, so 12 steps over 100 nodes give 9600 bytes. An overflow in
  // either multiplication reports the maximum instead of a small wrapped number.
  if (__builtin_mul_overflow(std::uint64_t{8}, model.horizon, &buffer) ||
      __builtin_mul_overflow(buffer, state.nodes, &buffer))
    buffer = kMax;
  t.prediction_buffer_bytes = buffer;
  // Wraps modulo 2^64 once the prediction buffer has saturated.
  t.total_accounted_bytes = t.frame_storage_bytes + t.parameter_bytes + t.optimizer_moment_bytes +
                            t.activation_tape_bytes + t.frozen_patch_cache_bytes +
                            t.graph_diffusion_workspace_bytes + t.prediction_buffer_bytes;
  return t;
}

GeoStResult<std::vector<EdgeDiagnosticRow>> edge_diagnostics(const PaperGraphTransformerForecaster& model) {
  if (!model.trainable_state || !model.adjacency) return std::unexpected(GeoStError::not_fit());
  const TrainableGraphTransformerState& state = *model.trainable_state;
  const CsrAdjacency& g = *model.adjacency;
  const std::uint64_t N = state.nodes;
  if (model.owner_mask.size() != N) return invalid_frame("artifact is missing the required owner mask; refit this model");
  const GraphTransformerParameterLayout layout = state.layout();
  const std::vector<double>& p = state.parameters;
  // A fitted or loaded model holds a graph of N nodes and a full parameter
  // vector; anything else is a broken invariant, not input to index by.
  VL_ASSERT(g.indptr.size() == N + 1 && p.size() >= layout.total(), "edge report reads a consistent model");
  const std::size_t entries = std::min(g.indices.size(), g.data.size());
  VL_ASSERT(g.indptr.back() <= entries, "adjacency rows lie within its entries");
  // Columns are checked up front because they index source_strength here and the b21 block in
  // adaptive().
  for (std::size_t k = 0; k < entries; ++k) VL_ASSERT(g.indices[k] < N, "adjacency columns name nodes");

  std::vector<double> source_strength(N, 0.0);
  // Runs over all rows, before the owner filter below, so a source's strength also includes its
  // edges into targets that are not reported.
  for (std::size_t k = 0; k < entries; ++k) source_strength[g.indices[k]] += std::abs(g.data[k]);

  const std::uint64_t hidden = state.hidden, b20 = layout.block(20), b21 = layout.block(21), b30 = layout.block(30);
  std::vector<double> sensitivity(state.horizons, 0.0);
  // Each horizon has hidden + 1 consecutive values from b30, and their absolute sum is its
  // sensitivity. With hidden = 4, horizon 2 starts at b30 + 10. The resulting vector does not
  // depend on the edge and is copied into every row.
  for (std::uint64_t h = 0; h < state.horizons; ++h)
    for (std::uint64_t u = 0; u <= hidden; ++u) sensitivity[h] += std::abs(p[b30 + h * (hidden + 1) + u]);

  // Dot product of the target's ten values in b20 with the source's ten in b21, negative sums cut
  // to 0. The two blocks differ, so swapping the nodes generally changes the score.
  auto adaptive = [&](std::uint64_t target, std::uint64_t source) {
    double s = 0.0;
    for (std::uint64_t u = 0; u < 10; ++u) s += p[b20 + 10 * target + u] * p[b21 + 10 * source + u];
    return s > 0.0 ? s : 0.0;  // a NaN sum counts as no contribution
  };

  std::vector<EdgeDiagnosticRow> out;
  std::vector<double> scores;
  for (std::uint64_t j = 0; j < N; ++j) {
    if (!model.owner_mask[j]) continue;
    const std::uint64_t begin = g.indptr[j], end = g.indptr[j + 1];
    VL_ASSERT(begin <= end, "adjacency rows are ordered");
    double row_sum = 0.0;
    for (std::uint64_t k = begin; k < end; ++k) row_sum += std::abs(g.data[k]);
    // The floor keeps the division below defined when a row's weights are all zero.
    row_sum = std::max(row_sum, 1e-12);
    scores.clear();
    double m = -std::numeric_limits<double>::infinity();
    for (std::uint64_t k = begin; k < end; ++k) {
      scores.push_back(adaptive(j, g.indices[k]));
      m = std::max(m, scores.back());
    }
    double denominator = 0.0;
    // Softmax over the target's stored edges, with the largest score subtracted so that exp cannot
    // overflow for finite scores. Scores 1000 and 999 become 1 and about 0.368, which gives shares
    // of about 0.731 and 0.269.
    for (double s : scores) denominator += std::exp(s - m);
    denominator = std::max(denominator, 1e-12);
    for (std::uint64_t k = begin; k < end; ++k) {
      const double w = g.data[k], s = scores[k - begin];
      const std::uint64_t source = g.indices[k];
      // Both normalised weights keep the sign of w, as only the divisors use absolute values: row
      // weights 3 and -1 give 0.75 and -0.25. Rows come out in target order, then in stored edge
      // order.
      out.push_back({source, j, w, w / row_sum, w / std::max(source_strength[source], 1e-12), s,
                     std::exp(s - m) / denominator, sensitivity});
    }
  }
  return out;
}

GeoStResult<ConformalForecastBands> predict_conformal(const PaperGraphTransformerForecaster& model,
                                                      std::uint64_t horizon, const std::vector<Rows>& actual,
                                                      const std::vector<Rows>& median, double alpha) {
  // This forecast sets the step and node counts that every matrix in actual and median must have;
  // calibration rejects other shapes.
  const Rows forecast = VL_TRY(model.predict(horizon));
  return conformal_calibrate_forecasts(actual, median, forecast, alpha);
}

}  // namespace venlora::geo_st
