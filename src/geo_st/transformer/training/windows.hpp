#pragma once
// What the per-origin profiles read of a history: a cell that the fitted
// frame left unobserved holds the base its targets are measured from, in
// the windows of training, forecasts and historical fits alike.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "geo_st/error.hpp"
#include "geo_st/graph/frame.hpp"
#include "geo_st/transformer/state/state.hpp"

namespace venlora::geo_st {

// Flat indices t x nodes + n of the frame's unobserved cells (masked or
// imputed), ascending; none when every cell is observed.
std::optional<std::vector<std::uint64_t>> unobserved_history_cells(const GraphTemporalFrame& frame);

// What a stored list must be: strictly ascending cells of a history of
// `history_rows` rows of the state's nodes; else the refusal naming it.
GeoStStatus check_unobserved_history_cells(const TrainableGraphTransformerState& state,
                                           std::uint64_t history_rows);

// The rows the windows of a fitted model read: its stored history, where a
// per-origin profile's state lists the unobserved cells with each of them
// replaced by its node's last observed value before it (0, the frame's
// mean, before the first). Other models read the history as it is. A list
// that the check above refuses is refused here too.
GeoStResult<Rows> model_window_rows(const Rows& history, const TrainableGraphTransformerState& state,
                                    PaperGraphTransformerProfile profile);

}  // namespace venlora::geo_st
