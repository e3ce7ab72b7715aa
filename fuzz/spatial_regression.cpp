// Spatial regression artifacts: a text that reads and passes the structural
// check saves, and the saved file loads and saves to the same bytes.
#include "harness.hpp"
#include "spatial_econ/model/model.hpp"
#include "spatial_econ/model/model_json.hpp"

using namespace venlora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto model = spatial_econ::parse_spatial_regression_model(fuzz::as_text(data, size));
  if (!model) return 0;
  if (!spatial_econ::validate_spatial_regression_model(*model)) return 0;
  static const std::string first = fuzz::scratch_path("spatial-first.json");
  static const std::string second = fuzz::scratch_path("spatial-second.json");
  if (auto s = spatial_econ::serialize_spatial_regression_model(*model, first); !s)
    fuzz::broken("a checked model cannot be saved", s.error().message());
  auto loaded = spatial_econ::load_spatial_regression_model(first);
  if (!loaded) fuzz::broken("a saved model does not load", loaded.error().message() + "\n" + fuzz::read_file(first));
  if (auto s = spatial_econ::serialize_spatial_regression_model(*loaded, second); !s)
    fuzz::broken("a loaded model cannot be saved", s.error().message());
  fuzz::check(fuzz::read_file(first) == fuzz::read_file(second), "saved bytes change after a load", fuzz::read_file(first));
  return 0;
}
