#pragma once
// One planar point per dataset row, with notes on the reference system and
// the identifier column that nothing here interprets. Immutable once built.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "geo_core/error.hpp"

namespace venlora::geo_core {

struct CoordinateMatrix {
  std::vector<double> x;  // at least one value, all finite
  std::vector<double> y;  // as long as x, all finite
  std::optional<std::string> crs;
  std::optional<std::string> id_col;

  friend bool operator==(const CoordinateMatrix&, const CoordinateMatrix&) = default;

  static GeoResult<CoordinateMatrix> make(std::vector<double> x, std::vector<double> y, std::optional<std::string> crs,
                                          std::optional<std::string> id_col);
  static GeoResult<CoordinateMatrix> from_json(std::string_view text);
  GeoResult<std::string> to_json() const;

  std::size_t len() const { return x.size(); }
};

}  // namespace venlora::geo_core
