#pragma once
#include "geo_core/records/coordinate_matrix.hpp"
#include "support/json/record.hpp"

namespace venlora::json {

template <>
struct RecordTraits<geo_core::CoordinateMatrix> {
  static constexpr std::string_view name = "CoordinateMatrix";
  static constexpr auto fields = std::tuple{
      required("x", &geo_core::CoordinateMatrix::x),
      required("y", &geo_core::CoordinateMatrix::y),
      optional("crs", &geo_core::CoordinateMatrix::crs),
      optional("id_col", &geo_core::CoordinateMatrix::id_col),
  };
};

}  // namespace venlora::json
