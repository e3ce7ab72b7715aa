// Propagation-delay model records through the graph networks' round trip.
#include "geo_st/networks/delay_aware_json.hpp"
#include "network_round_trip.hpp"

using namespace venlora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return fuzz::check_network_record<geo_st::DelayAwareGraphTransformer, false, geo_st::load_delay_aware, geo_st::save_delay_aware>(
      data, size, "propagation-delay model", "delay");
}
