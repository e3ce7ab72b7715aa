// STAEformer model records through the graph networks' round trip.
#include "geo_st/networks/staeformer_json.hpp"
#include "network_round_trip.hpp"

using namespace venlora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return fuzz::check_network_record<geo_st::STAEformerForecaster, true, geo_st::load_staeformer, geo_st::save_staeformer>(
      data, size, "STAEformer model", "staeformer");
}
