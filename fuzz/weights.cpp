// The regressor's weights file (an envelope around the model, or a plain
// model file): the file and text readers agree, and a file that loads
// predicts, saves as weights, and loads again to a model that predicts the
// same bits and saves the same text.
#include "core/booster/model_files.hpp"
#include "core/booster/prediction.hpp"
#include <optional>

#include "harness.hpp"

using namespace venlora;

namespace {

std::optional<std::vector<double>> predict(const core::Model& model) {
  if (model.feature_count > fuzz::kMaxPredictedFeatures) return std::nullopt;
  auto rows = core::Dataset::from_row_major(3, model.feature_count, fuzz::probe_rows(model.feature_count));
  if (!rows) return std::nullopt;
  auto out = core::predict_model_on_backend(model, *rows, "cpu");
  if (!out) return std::nullopt;
  return *out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string in = fuzz::scratch_path("weights_in.json");
  static const std::string out = fuzz::scratch_path("weights_out.json");
  fuzz::write_file(in, fuzz::as_text(data, size));
  auto model = core::load_weights_file(in);
  auto from_text = core::load_weights_text(fuzz::as_text(data, size));
  fuzz::check(model.has_value() == from_text.has_value(), "weights file and text readers disagree");
  if (!model) {
    fuzz::check(model.error().message() == from_text.error().message(), "weights file and text readers fail differently",
                model.error().message() + "\n" + from_text.error().message());
    return 0;
  }
  auto before = predict(*model);
  auto text_before = predict(*from_text);
  fuzz::check(before.has_value() == text_before.has_value() && (!before || fuzz::same_bits(*before, *text_before)),
              "weights file and text readers give different models");
  if (!core::save_weights_file(*model, out)) return 0;
  std::string text = fuzz::read_file(out);
  auto again = core::load_weights_file(out);
  if (!again) fuzz::broken("saved weights do not load", again.error().message() + "\n" + text);
  auto after = predict(*again);
  fuzz::check(before.has_value() == after.has_value(), "reloaded weights predict differently");
  if (before) fuzz::check(fuzz::same_bits(*before, *after), "reloaded weights predict other values");
  fuzz::check(core::save_weights_file(*again, out).has_value() && fuzz::read_file(out) == text,
              "reloaded weights save other text");
  return 0;
}
