#pragma once
#include <cstdint>

namespace venlora::geostats {

// One lag class of an empirical semivariogram.
struct VariogramBin {
  double lag_start = 0.0;
  double lag_end = 0.0;
  double lag_center = 0.0;
  // Mean of the half squared value differences of the class's pairs.
  double semivariance = 0.0;
  std::uint64_t pair_count = 0;
};

}  // namespace venlora::geostats
