// Spatial regression artifacts: a file that loads (the reading rules, then
// the structural check) saves, and the saved file loads and saves to the same
// bytes. A model that passed the check is never refused by the saver.
#include "artifact_round_trip.hpp"
#include "spatial_econ/model/model.hpp"
#include "spatial_econ/model/model_json.hpp"

using namespace venlora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string in = fuzz::scratch_path("spatial-in.json");
  static const std::string out = fuzz::scratch_path("spatial-out.json");
  auto save = [](const spatial_econ::SpatialRegressionModel& model, const std::string& path) {
    auto s = spatial_econ::serialize_spatial_regression_model(model, path);
    if (!s) fuzz::broken("a checked model cannot be saved", s.error().message());
    return s;
  };
  return fuzz::check_artifact_round_trip(fuzz::as_text(data, size), "spatial model",
                                         fuzz::file_reader(in, spatial_econ::load_spatial_regression_model),
                                         fuzz::file_writer(out, save));
}
