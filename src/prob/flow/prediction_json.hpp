#pragma once
// The JSON form of a flow prediction: members in field order, the maps in
// key order. Declared in prediction_json.cpp.
#include "prob/flow/prediction.hpp"
#include "support/json/codec.hpp"

namespace venlora::json {

template <>
struct Codec<prob::ConditionalFlowPrediction> : DeclaredCodec<prob::ConditionalFlowPrediction> {};
extern template struct DeclaredCodec<prob::ConditionalFlowPrediction>;

}  // namespace venlora::json
