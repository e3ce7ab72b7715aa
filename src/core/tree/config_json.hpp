#pragma once
// The JSON forms of the tree configuration's enumerations: splitter kinds
// externally tagged by each splitter's kJsonTag (the ones with parameters as
// struct variants, {"AxisHistogram":{"bins":64}}), the leaf predictor kind by
// name. Declared in config_json.cpp.
#include "core/tree/config.hpp"
#include "support/json/codec.hpp"

namespace venlora::json {

template <>
struct Codec<core::SplitterKind> : DeclaredCodec<core::SplitterKind> {};
extern template struct DeclaredCodec<core::SplitterKind>;

template <>
struct Codec<core::LeafPredictorKind> : DeclaredCodec<core::LeafPredictorKind> {};
extern template struct DeclaredCodec<core::LeafPredictorKind>;

}  // namespace venlora::json
