// The regressor's model file: a file that loads predicts, saves, and loads
// again to a model that predicts the same bits and saves the same text.
#include "core/booster/model_files.hpp"
#include "core/booster/prediction.hpp"
#include "model_round_trip.hpp"

using namespace venlora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string in = fuzz::scratch_path("regressor_in.json");
  static const std::string out = fuzz::scratch_path("regressor_out.json");
  fuzz::write_file(in, fuzz::as_text(data, size));
  auto model = core::load_model_file(in);
  if (!model) return 0;
  return fuzz::check_saved_model_reloads(
      *model, out, "model", core::load_model_file, core::save_model_file,
      [](const core::Model& m, const core::Dataset& rows) { return core::predict_model_on_backend(m, rows, "cpu"); });
}
