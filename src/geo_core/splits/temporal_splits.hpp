#pragma once
// Splits along the time axis: rolling-origin folds over a panel and the
// spatio-temporal blocked split. Deterministic; the seed is recorded only.
#include <cstdint>
#include <string>

#include "geo_core/error.hpp"
#include "geo_core/records/coordinate_matrix.hpp"
#include "geo_core/records/split_manifest.hpp"
#include "geo_core/records/time_index.hpp"

namespace venlora::geo_core {

// Row order within each entity stands for time order. Fold "origin_o" trains
// on each entity's first o rows and tests the next `horizon`; o starts at
// min_train_size, moves by `step` and stops where the shortest entity ends.
GeoResult<SplitManifest> rolling_origin_panel_split(const PanelIndex& panel, std::uint64_t min_train_size,
                                                    std::uint64_t horizon, std::uint64_t step,
                                                    SplitMetadata metadata, std::string split_id);

// Spatial block k crossed with one temporal cut: fold "block_k" tests the rows
// of block k among the `horizon` rows after the earliest `min_train_time`, and
// trains on those earliest rows outside block k.
GeoResult<SplitManifest> spatial_temporal_blocked_split(const CoordinateMatrix& coords, const TimeIndex& time,
                                                        std::uint64_t n_spatial_folds, std::uint64_t min_train_time,
                                                        std::uint64_t horizon, SplitMetadata metadata,
                                                        std::string split_id);

}  // namespace venlora::geo_core
