#pragma once
// The artifact property for model files: the probe is the scores of three
// fixed rows, which the reloaded model must give bit for bit.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "artifact_round_trip.hpp"
#include "core/data/matrix.hpp"

namespace venlora::fuzz {

// The scores of the three probe rows, or nothing when the model cannot score them.
template <class Model, class Score>
std::optional<std::vector<double>> probe_scores(const Model& model, Score score) {
  if (model.feature_count > kMaxPredictedFeatures) return std::nullopt;
  auto rows = core::Dataset::from_row_major(3, model.feature_count, probe_rows(model.feature_count));
  if (!rows) return std::nullopt;
  auto out = score(model, *rows);
  if (!out) return std::nullopt;
  return std::vector<double>(std::move(*out));
}

// A model file harness: the file loads, scores the probe rows, saves, and
// loads again to a model that scores the same bits and saves the same text.
template <class Load, class Save, class Score>
int check_model_file(std::string_view input, std::string_view what, Load load, Save save, Score score) {
  static const std::string in = scratch_path(std::string(what) + "_in.json");
  static const std::string out = scratch_path(std::string(what) + "_out.json");
  return check_artifact_round_trip(input, what, file_reader(in, load), file_writer(out, save),
                                   [&](const auto& model) { return probe_scores(model, score); });
}

}  // namespace venlora::fuzz
