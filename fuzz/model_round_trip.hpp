#pragma once
// The property every model-file harness checks: a file that loads scores the
// probe rows, saves, and loads again to a model that scores the same bits and
// saves the same text.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/data/matrix.hpp"
#include "harness.hpp"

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

// `model` was read from the input; `load(path)` and `save(model, path)` are
// the file pair under test, `score(model, rows)` returns a result of scores.
template <class Model, class Load, class Save, class Score>
int check_saved_model_reloads(const Model& model, const std::string& out, std::string_view what, Load load, Save save,
                              Score score) {
  const std::string kind(what);
  auto before = probe_scores(model, score);
  // A model holding a value that would not read back is refused up front.
  if (!save(model, out)) return 0;
  std::string text = read_file(out);
  auto again = load(out);
  if (!again) broken(("saved " + kind + " does not load").c_str(), again.error().message() + "\n" + text);
  auto after = probe_scores(*again, score);
  check(before.has_value() == after.has_value(), ("reloaded " + kind + " scores differently").c_str());
  if (before) check(same_bits(*before, *after), ("reloaded " + kind + " scores other values").c_str());
  check(save(*again, out).has_value() && read_file(out) == text, ("reloaded " + kind + " saves other text").c_str());
  return 0;
}

}  // namespace venlora::fuzz
