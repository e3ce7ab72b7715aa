#pragma once
// The stored form of a STAEformer model: the thirteen members of
// STAEformerForecaster in declaration order, the adjacency optional (absent
// or null: none), every other member required; with the text and file entry
// points. Declared in staeformer_json.cpp.
#include <string>

#include "geo_st/networks/staeformer.hpp"
#include "support/json/codec.hpp"

namespace venlora::json {

template <>
struct Codec<geo_st::STAEformerForecaster> : DeclaredCodec<geo_st::STAEformerForecaster> {};
extern template struct DeclaredCodec<geo_st::STAEformerForecaster>;

}  // namespace venlora::json

namespace venlora::geo_st {

// Compact text; a non-finite number, which could not be read back, is
// refused naming its member.
GeoStResult<std::string> staeformer_to_json(const STAEformerForecaster& model);
// Exactly one record, then white space only; checked when it is used.
GeoStResult<STAEformerForecaster> staeformer_from_json(const std::string& text);
GeoStStatus save_staeformer(const STAEformerForecaster& model, const std::string& path);
GeoStResult<STAEformerForecaster> load_staeformer(const std::string& path);

}  // namespace venlora::geo_st
