#pragma once
// The JSON form of a VariogramFit: its members in byte order of their keys,
// the kernel by its canonical name. Declared in fit_json.cpp.
#include "geostats/variogram/wls_fit.hpp"
#include "support/json/codec.hpp"

namespace venlora::json {

template <>
struct Codec<geostats::VariogramFit> : DeclaredCodec<geostats::VariogramFit> {};
extern template struct DeclaredCodec<geostats::VariogramFit>;

}  // namespace venlora::json
