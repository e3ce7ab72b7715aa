#pragma once
// The stored form of a Graph WaveNet model: the ten members of
// GraphWaveNetForecaster in declaration order, the adjacency optional (absent
// or null: none), every other member required; with the text and file entry
// points. Declared in graph_wavenet_json.cpp.
#include <string>

#include "geo_st/networks/graph_wavenet.hpp"
#include "support/json/codec.hpp"

namespace venlora::json {

template <>
struct Codec<geo_st::GraphWaveNetForecaster> : DeclaredCodec<geo_st::GraphWaveNetForecaster> {};
extern template struct DeclaredCodec<geo_st::GraphWaveNetForecaster>;

}  // namespace venlora::json

namespace venlora::geo_st {

// Compact text; a non-finite number, which could not be read back, is
// refused naming its member.
GeoStResult<std::string> graph_wavenet_to_json(const GraphWaveNetForecaster& model);
// Exactly one record, then white space only; checked when it is used.
GeoStResult<GraphWaveNetForecaster> graph_wavenet_from_json(const std::string& text);
GeoStStatus save_graph_wavenet(const GraphWaveNetForecaster& model, const std::string& path);
GeoStResult<GraphWaveNetForecaster> load_graph_wavenet(const std::string& path);

}  // namespace venlora::geo_st
