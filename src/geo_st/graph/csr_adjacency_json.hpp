#pragma once
// The JSON form of a CsrAdjacency: {"indptr", "indices", "data"}, all
// required; shapes only, the CSR checks are the model's. Declared in
// csr_adjacency_json.cpp.
#include "geo_st/graph/csr_adjacency.hpp"
#include "support/json/codec.hpp"

namespace venlora::json {

template <>
struct Codec<geo_st::CsrAdjacency> : DeclaredCodec<geo_st::CsrAdjacency> {};
extern template struct DeclaredCodec<geo_st::CsrAdjacency>;

}  // namespace venlora::json
