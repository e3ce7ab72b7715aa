#pragma once
// The JSON form of a NearestNeighborGpConfig: its members by name in byte
// order of the keys, the kernel by its canonical name (kernels/kernel_json.hpp).
// Declared in config_json.cpp.
#include "geostats/model/config.hpp"
#include "support/json/codec.hpp"

namespace venlora::json {

template <>
struct Codec<geostats::NearestNeighborGpConfig> : DeclaredCodec<geostats::NearestNeighborGpConfig> {};
extern template struct DeclaredCodec<geostats::NearestNeighborGpConfig>;

}  // namespace venlora::json
