#pragma once
// The JSON form of a StandardScaler: "mean", then "scale". Declared in
// scaler_json.cpp.
#include "neural/scaler/scaler.hpp"
#include "support/json/codec.hpp"

namespace venlora::json {

template <>
struct Codec<neural::StandardScaler> : DeclaredCodec<neural::StandardScaler> {};
extern template struct DeclaredCodec<neural::StandardScaler>;

}  // namespace venlora::json
