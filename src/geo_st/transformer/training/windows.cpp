#include "geo_st/transformer/training/windows.hpp"

#include "geo_st/transformer/forecaster_json.hpp"

namespace venlora::geo_st {

std::optional<std::vector<std::uint64_t>> unobserved_history_cells(const GraphTemporalFrame& frame) {
  std::vector<std::uint64_t> cells;
  const std::uint64_t N = frame.node_ids.size();
  for (std::size_t t = 0; t < frame.target.size(); ++t)
    for (std::size_t n = 0; n < N; ++n)
      if (!frame.is_observed(t, n)) cells.push_back(t * N + n);
  if (cells.empty()) return std::nullopt;
  return cells;
}

GeoStResult<Rows> model_window_rows(const Rows& history, const TrainableGraphTransformerState& state,
                                    PaperGraphTransformerProfile profile) {
  Rows rows = history;
  const auto& cells = state.unobserved_history_cells;
  if (profile == PaperGraphTransformerProfile::LongShortFusion || !cells) return rows;
  const std::uint64_t N = state.nodes;
  std::uint64_t count = 0;
  if (N == 0 || __builtin_mul_overflow(static_cast<std::uint64_t>(history.size()), N, &count))
    return invalid_frame(kArtifactIncompatible);
  for (std::size_t k = 0; k < cells->size(); ++k) {
    const std::uint64_t c = (*cells)[k];
    if (c >= count || (k > 0 && c <= (*cells)[k - 1])) return invalid_frame(kArtifactIncompatible);
    const std::uint64_t t = c / N, n = c % N;
    if (n >= rows[t].size()) return invalid_frame(kArtifactIncompatible);
    // Ascending order: the row before already holds its own base.
    rows[t][n] = t == 0 ? 0.0 : rows[t - 1][n];
  }
  return rows;
}

}  // namespace venlora::geo_st
