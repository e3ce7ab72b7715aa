// DCRNN model records through the graph networks' round trip.
#include "geo_st/networks/dcrnn_json.hpp"
#include "network_round_trip.hpp"

using namespace venlora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return fuzz::check_network_record<geo_st::DcrnnForecaster, false, geo_st::load_dcrnn, geo_st::save_dcrnn>(
      data, size, "DCRNN model", "dcrnn");
}
