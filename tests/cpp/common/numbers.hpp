#pragma once
// The non-finite numbers the tests feed to input checks and expect back,
// named once so that test sources can share a translation unit.
#include <limits>

namespace venlora::testing {

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr double kInf = std::numeric_limits<double>::infinity();

}  // namespace venlora::testing
