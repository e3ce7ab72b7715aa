#pragma once
// The JSON form of a VariogramBin: its members in field order, a non-finite
// value written as null. Declared in bin_json.cpp.
#include <string>
#include <vector>

#include "geostats/variogram/bin.hpp"
#include "support/json/codec.hpp"

namespace venlora::geostats {

// The bins as a compact JSON array of objects in field order.
std::string semivariogram_json(const std::vector<VariogramBin>& bins);

}  // namespace venlora::geostats

namespace venlora::json {

template <>
struct Codec<geostats::VariogramBin> : DeclaredCodec<geostats::VariogramBin> {};
extern template struct DeclaredCodec<geostats::VariogramBin>;

}  // namespace venlora::json
