#pragma once
// Deterministic spatial block and group cross-validation. The seed in the
// metadata is recorded only.
#include <cstdint>
#include <span>
#include <string>

#include "geo_core/error.hpp"
#include "geo_core/records/coordinate_matrix.hpp"
#include "geo_core/records/split_manifest.hpp"

namespace venlora::geo_core {

// Rows ordered stably by (x, y) in the IEEE total order, -0.0 and +0.0 taken
// as one value, and cut into K contiguous blocks at floor(k n / K), each cut
// moved to the nearest boundary between distinct points so that the rows of
// one point share a block; fold k ("block_k") tests block k (ascending) and
// trains on every other row in that order. K above the number of distinct
// points is refused.
GeoResult<SplitManifest> spatial_block_cv(const CoordinateMatrix& coords, std::uint64_t n_folds,
                                          SplitMetadata metadata, std::string split_id);

// Distinct labels in byte order dealt to the K folds in turn; fold k
// ("group_k") tests the rows whose label was dealt to it.
GeoResult<SplitManifest> group_spatial_cv(std::span<const std::string> labels, std::uint64_t n_folds,
                                          SplitMetadata metadata, std::string split_id);

}  // namespace venlora::geo_core
