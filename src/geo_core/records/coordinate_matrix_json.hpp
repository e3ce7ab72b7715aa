#pragma once
// JSON form of the coordinate matrix; the members are declared in
// coordinate_matrix_json.cpp.
#include "geo_core/records/coordinate_matrix.hpp"
#include "support/json/codec.hpp"

namespace venlora::json {

template <>
struct Codec<geo_core::CoordinateMatrix> : DeclaredCodec<geo_core::CoordinateMatrix> {};
extern template struct DeclaredCodec<geo_core::CoordinateMatrix>;

}  // namespace venlora::json
