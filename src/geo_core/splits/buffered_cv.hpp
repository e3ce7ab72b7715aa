#pragma once
// Buffered spatial cross-validation: the spatial block folds with every
// training row within buffer_distance of a test row of its fold removed.
#include <cstdint>
#include <string>
#include <string_view>

#include "accelerator/routing/backend.hpp"
#include "geo_core/error.hpp"
#include "geo_core/records/coordinate_matrix.hpp"
#include "geo_core/records/split_manifest.hpp"

namespace venlora::geo_core {

// Below this many pairs (n = 127 and less) distances are always computed on
// the CPU.
inline constexpr std::uint64_t kAcceleratedPairThreshold = 16'384;

// The backend for pairwise distances; an accelerator refusal becomes an
// invalid input with the same text.
GeoResult<accelerator::BackendSelection> select_pairwise_distance_backend(std::string_view backend);

// Planar Euclidean distances in the coordinates' units; a training row stays
// only when its distance to every test row of its fold is strictly greater
// than buffer_distance. On the CPU the distances are computed on demand in
// float64 on the default pool, pruned by a conservative window on x; an
// accelerated selection (from kAcceleratedPairThreshold pairs on) computes
// them in float32 after moving the points to their mean, and its failures
// are reported, never retried on the CPU.
GeoResult<SplitManifest> buffered_spatial_cv(const CoordinateMatrix& coords, std::uint64_t n_folds,
                                             double buffer_distance, SplitMetadata metadata, std::string split_id,
                                             std::string_view backend);

}  // namespace venlora::geo_core
