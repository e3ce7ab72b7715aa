// The regressor's model file: a file that loads predicts, saves, and loads
// again to a model that predicts the same bits and saves the same text.
#include "core/booster/model_files.hpp"
#include "core/booster/prediction.hpp"
#include "model_round_trip.hpp"

using namespace venlora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return fuzz::check_model_file(
      fuzz::as_text(data, size), "regressor", core::load_model_file, core::save_model_file,
      [](const core::Model& m, const core::Dataset& rows) { return core::predict_model_on_backend(m, rows, "cpu"); });
}
