// Graph WaveNet model records through the graph networks' round trip.
#include "geo_st/networks/graph_wavenet_json.hpp"
#include "network_round_trip.hpp"

using namespace venlora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return fuzz::check_network_record<geo_st::GraphWaveNetForecaster, true, geo_st::load_graph_wavenet, geo_st::save_graph_wavenet>(
      data, size, "Graph WaveNet model", "wavenet");
}
