#pragma once
// The JSON form of the graph regularisation records: the CSR graph, the
// graph penalty on split gains and the graph smoothing of leaf values, each
// an object of its members in field order. Declared in regularization_json.cpp.
#include "core/tree/graph/regularization.hpp"
#include "support/json/codec.hpp"

namespace venlora::json {

template <>
struct Codec<core::CsrGraph> : DeclaredCodec<core::CsrGraph> {};
extern template struct DeclaredCodec<core::CsrGraph>;

template <>
struct Codec<core::GraphSplitRegularization> : DeclaredCodec<core::GraphSplitRegularization> {};
extern template struct DeclaredCodec<core::GraphSplitRegularization>;

template <>
struct Codec<core::GraphLeafSmoothing> : DeclaredCodec<core::GraphLeafSmoothing> {};
extern template struct DeclaredCodec<core::GraphLeafSmoothing>;

}  // namespace venlora::json
