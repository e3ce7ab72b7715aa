// The regressor's weights file (an envelope around the model, or a plain
// model file): the file and text readers agree, and a file that loads
// predicts, saves as weights, and loads again to a model that predicts the
// same bits and saves the same text.
#include "core/booster/model_files.hpp"
#include "core/booster/prediction.hpp"
#include "model_round_trip.hpp"

using namespace venlora;

namespace {

core::CoreResult<std::vector<double>> predictions(const core::Model& m, const core::Dataset& rows) {
  return core::predict_model_on_backend(m, rows, "cpu");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string in = fuzz::scratch_path("weights_text_in.json");
  fuzz::write_file(in, fuzz::as_text(data, size));
  auto model = core::load_weights_file(in);
  auto from_text = core::load_weights_text(fuzz::as_text(data, size));
  fuzz::check(model.has_value() == from_text.has_value(), "weights file and text readers disagree");
  if (!model) {
    fuzz::check(model.error().message() == from_text.error().message(), "weights file and text readers fail differently",
                model.error().message() + "\n" + from_text.error().message());
    return 0;
  }
  auto before = fuzz::probe_scores(*model, predictions);
  auto text_before = fuzz::probe_scores(*from_text, predictions);
  fuzz::check(before.has_value() == text_before.has_value() && (!before || fuzz::same_bits(*before, *text_before)),
              "weights file and text readers give different models");
  return fuzz::check_model_file(fuzz::as_text(data, size), "weights", core::load_weights_file, core::save_weights_file,
                                predictions);
}
