#pragma once
// Values the market model tests share.
#include <limits>

namespace venlora::geo_st::market_fixtures {

// A missing primary target, or a non-finite number where one must be refused.
inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

}  // namespace venlora::geo_st::market_fixtures
