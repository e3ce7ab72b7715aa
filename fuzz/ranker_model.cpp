// The ranker's model file: a file that loads scores rows, saves, and loads
// again to a model that scores the same bits and saves the same text.
#include "core/booster/ranker.hpp"
#include "core/booster/model_files.hpp"
#include <optional>

#include "harness.hpp"

using namespace venlora;

namespace {

std::optional<std::vector<double>> predict(const core::RankerModel& model) {
  if (model.feature_count > fuzz::kMaxPredictedFeatures) return std::nullopt;
  auto rows = core::Dataset::from_row_major(3, model.feature_count, fuzz::probe_rows(model.feature_count));
  if (!rows) return std::nullopt;
  auto out = model.predict(*rows);
  if (!out) return std::nullopt;
  return *out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string in = fuzz::scratch_path("ranker_in.json");
  static const std::string out = fuzz::scratch_path("ranker_out.json");
  fuzz::write_file(in, fuzz::as_text(data, size));
  auto model = core::load_ranker_model_file(in);
  if (!model) return 0;
  auto before = predict(*model);
  if (!core::save_ranker_model_file(*model, out)) return 0;
  std::string text = fuzz::read_file(out);
  auto again = core::load_ranker_model_file(out);
  if (!again) fuzz::broken("saved ranker does not load", again.error().message() + "\n" + text);
  auto after = predict(*again);
  fuzz::check(before.has_value() == after.has_value(), "reloaded ranker predicts differently");
  if (before) fuzz::check(fuzz::same_bits(*before, *after), "reloaded ranker predicts other values");
  fuzz::check(core::save_ranker_model_file(*again, out).has_value() && fuzz::read_file(out) == text,
              "reloaded ranker saves other text");
  return 0;
}
