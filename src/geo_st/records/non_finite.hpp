#pragma once
// What every spatio-temporal record writer checks first: a number written as
// null could not be read back, so a record holding a non-finite one is
// refused before anything is written, naming the first such member in
// writing order.
#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "geo_st/error.hpp"

namespace venlora::geo_st {

inline bool all_finite(const std::vector<double>& values) {
  for (double x : values)
    if (!std::isfinite(x)) return false;
  return true;
}

inline bool all_finite(const std::vector<std::vector<double>>& rows) {
  for (const auto& r : rows)
    if (!all_finite(r)) return false;
  return true;
}

// Nothing without a member; else the serialization error "`<member>` holds a
// non-finite number, which cannot be <use>".
inline GeoStStatus refuse_non_finite(std::optional<std::string_view> member,
                                     std::string_view use = "written and read back") {
  if (!member) return {};
  return std::unexpected(GeoStError::serialization(json::JsonError{
      "`" + std::string(*member) + "` holds a non-finite number, which cannot be " + std::string(use), 0, 0}));
}

}  // namespace venlora::geo_st
