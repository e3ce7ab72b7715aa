#pragma once
// Points in a frame attached to an origin and an axis direction: the signed
// distance along the axis and the signed distance to its left.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "geo_core/error.hpp"
#include "geo_core/features/points.hpp"

namespace venlora::geo_core {

// From this many points on, an accelerated selection computes the rows in
// float32 on the device.
inline constexpr std::uint64_t kAcceleratedFramePoints = 4096;

struct FrameAxis {
  double east = 0.0;
  double north = 0.0;
};

struct LocalFrameFeatures {
  double along = 0.0;
  double across = 0.0;
};

// Absent when the axis has zero, NaN or infinite length (its square
// overflowing or underflowing included); point and origin are not checked.
std::optional<LocalFrameFeatures> local_frame_features(PlanarPoint point, PlanarPoint origin, FrameAxis axis);

// Checks, in order: "axis must have finite nonzero length", "points, origin,
// and axis must be finite", the backend for the dense operation.
GeoResult<std::vector<LocalFrameFeatures>> local_frame_feature_rows(std::span<const PlanarPoint> points,
                                                                    PlanarPoint origin, FrameAxis axis,
                                                                    std::string_view backend);

}  // namespace venlora::geo_core
