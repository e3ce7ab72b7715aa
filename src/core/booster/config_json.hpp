#pragma once
// The JSON form of the training configuration kept in forecaster metadata:
// every member under its own key, the absent graph records as null, the
// tree-growth settings flattened among them. Declared in model_json.cpp,
// beside the saved models' form of the same members.
#include "core/booster/config.hpp"
#include "support/json/codec.hpp"

namespace venlora::json {

template <>
struct Codec<core::BoosterConfig> : DeclaredCodec<core::BoosterConfig> {};
extern template struct DeclaredCodec<core::BoosterConfig>;

}  // namespace venlora::json
