// Graph transformer model records through the graph networks' round trip: a
// record that loads (read, expanded, checked) saves, reads back and
// forecasts the same bits, or is refused with an error, never read past.
#include "geo_st/transformer/forecaster.hpp"
#include "network_round_trip.hpp"

using namespace venlora;

namespace {

geo_st::GeoStResult<geo_st::PaperGraphTransformerForecaster> load(const std::string& path) {
  return geo_st::PaperGraphTransformerForecaster::run_load(path);
}
geo_st::GeoStStatus save(const geo_st::PaperGraphTransformerForecaster& model, const std::string& path) {
  return model.run_save(path);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return fuzz::check_network_record<geo_st::PaperGraphTransformerForecaster, true, load, save>(
      data, size, "graph transformer model", "graph_transformer");
}
