#pragma once
// The JSON form of the conditional flow head: its seven members in field
// order; read in object form or positionally (six elements take the CPU
// selection of the reading process as the backend). Declared in
// head_json.cpp.
#include "prob/flow/head.hpp"
#include "support/json/codec.hpp"

namespace venlora::json {

template <>
struct Codec<prob::ConditionalFlowDistributionHead> : DeclaredCodec<prob::ConditionalFlowDistributionHead> {};
extern template struct DeclaredCodec<prob::ConditionalFlowDistributionHead>;

}  // namespace venlora::json
