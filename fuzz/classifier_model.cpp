// The classifier's model file: a file that loads predicts probabilities,
// saves, and loads again to a model that predicts the same bits and saves
// the same text.
#include "core/booster/classifier.hpp"
#include "core/booster/model_files.hpp"
#include "model_round_trip.hpp"

using namespace venlora;

namespace {

// The probabilities of every row, flattened row by row.
core::CoreResult<std::vector<double>> flat_probabilities(const core::ClassifierModel& model, const core::Dataset& rows) {
  auto out = VL_TRY(model.predict_proba_on_backend(rows, "cpu"));
  std::vector<double> flat;
  for (const auto& row : out) flat.insert(flat.end(), row.begin(), row.end());
  return flat;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return fuzz::check_model_file(fuzz::as_text(data, size), "classifier", core::load_classifier_model_file,
                                core::save_classifier_model_file, flat_probabilities);
}
