#pragma once
// The scale the graph forecasters divide their target by.
#include <cmath>

namespace venlora::geo_st {

inline constexpr double kTargetScaleFloor = 1e-6;
// A deviation at most this fraction of the target's level is rounding of a
// constant target, not a spread.
inline constexpr double kTargetFlatFraction = 1e-10;

// The target's population deviation, or 1e-6 where the target has no
// spread of its own. Above 1e-6 the deviation stands as it always did;
// below it, it stands too while it exceeds 1e-10 of the target's mean level,
// so a target in small units is fitted as in large ones, and only a target
// constant to rounding (or a NaN deviation) takes the floor.
inline double floored_target_scale(double deviation, double mean) {
  if (deviation > kTargetScaleFloor) return deviation;
  if (deviation > 0.0 && deviation > kTargetFlatFraction * std::fabs(mean)) return deviation;
  return kTargetScaleFloor;
}

}  // namespace venlora::geo_st
