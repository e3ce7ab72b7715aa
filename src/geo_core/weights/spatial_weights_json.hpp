#pragma once
// JSON form of the spatial weights; the members are declared in
// spatial_weights_json.cpp.
#include "geo_core/weights/spatial_weights.hpp"
#include "support/json/codec.hpp"

namespace venlora::json {

template <>
struct Codec<geo_core::SpatialWeights> : DeclaredCodec<geo_core::SpatialWeights> {};
extern template struct DeclaredCodec<geo_core::SpatialWeights>;

}  // namespace venlora::json
