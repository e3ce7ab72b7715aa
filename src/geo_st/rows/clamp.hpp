#pragma once
// The positive part of every value of a list of rows, in place.
#include <vector>

namespace venlora::geo_st {

// v stays when v > 0; everything else, -0.0 and NaN included, becomes +0.0.
inline void clamp_rows_at_zero(std::vector<std::vector<double>>& rows) {
  for (auto& row : rows)
    for (double& v : row)
      if (!(v > 0.0)) v = 0.0;
}

}  // namespace venlora::geo_st
