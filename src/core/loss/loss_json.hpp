#pragma once
// The JSON form of the loss configuration: externally tagged by each loss's
// kJsonTag, a loss with parameters as a newtype variant holding its record
// ({"Huber":{"delta":1.5}}). Declared in loss_json.cpp.
#include "core/loss/loss.hpp"
#include "support/json/codec.hpp"

namespace venlora::json {

template <>
struct Codec<core::LossConfig> : DeclaredCodec<core::LossConfig> {};
extern template struct DeclaredCodec<core::LossConfig>;

}  // namespace venlora::json
