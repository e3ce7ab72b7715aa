/*
 * Lists a frame's unobserved cells as flat indices, checks such a list against a history's size,
 * and uses it to rebuild rows in which each listed cell repeats the value above it.
 */
#include "geo_st/transformer/training/windows.hpp"

#include "support/result.hpp"

namespace venlora::geo_st {

namespace {
constexpr const char* kUnobservedCellsRefused =
    "paper graph-transformer artifact's unobserved_history_cells must be ascending cells of its history";
}  // namespace

std::optional<std::vector<std::uint64_t>> unobserved_history_cells(const GraphTemporalFrame& frame) {
  std::vector<std::uint64_t> cells;
  const std::uint64_t N = frame.node_ids.size();
  // Row by row, so the list comes out ascending: with 5 nodes, t = 2 and n = 3 give 13.
  for (std::size_t t = 0; t < frame.target.size(); ++t)
    for (std::size_t n = 0; n < N; ++n)
      if (!frame.is_observed(t, n)) cells.push_back(t * N + n);
  if (cells.empty()) return std::nullopt;
  return cells;
}

GeoStStatus check_unobserved_history_cells(const TrainableGraphTransformerState& state,
                                           std::uint64_t history_rows) {
  if (!state.unobserved_history_cells) return {};
  const auto& cells = *state.unobserved_history_cells;
  std::uint64_t count = 0;
  // A product that overflows is refused. With zero nodes the count is 0 and any listed cell fails,
  // so model_window_rows never divides by zero.
  bool ok = !__builtin_mul_overflow(history_rows, state.nodes, &count);
  for (std::size_t k = 0; ok && k < cells.size(); ++k) ok = cells[k] < count && (k == 0 || cells[k - 1] < cells[k]);
  if (!ok) return invalid_frame(kUnobservedCellsRefused);
  return {};
}

GeoStResult<Rows> model_window_rows(const Rows& history, const TrainableGraphTransformerState& state,
                                    PaperGraphTransformerProfile profile) {
  Rows rows = history;
  if (profile == PaperGraphTransformerProfile::LongShortFusion || !state.unobserved_history_cells) return rows;
  // Has to precede the loop, which indexes rows by these cells unchecked.
  VL_TRY(check_unobserved_history_cells(state, history.size()));
  const std::uint64_t N = state.nodes;
  for (const std::uint64_t c : *state.unobserved_history_cells) {
    // Undoes the flat index: 13 with 5 nodes is row 2, node 3.
    const std::uint64_t t = c / N, n = c % N;
    VL_ASSERT(n < rows[t].size(), "history rows hold one value per node");
    // Ascending order: the row before already holds its own base.
    rows[t][n] = t == 0 ? 0.0 : rows[t - 1][n];
  }
  return rows;
}

}  // namespace venlora::geo_st
