#pragma once
// Artifact files of the boosted regressor: the model file (the model record,
// pretty) and the weights file (an envelope naming its type and version
// around the model). Saves are refused up front when the model would not
// load back, and are written whole to a sibling temporary file renamed over
// the target, so a failed save leaves the previous file as it was. Loads
// check the artifact version and the invariants prediction relies on.
#include <string>

#include "core/booster/classifier.hpp"
#include "core/booster/fit.hpp"
#include "core/booster/ranker.hpp"
#include "core/error.hpp"

namespace venlora::core {

inline constexpr std::string_view kWeightsArtifactType = "venlora.weights";
inline constexpr std::uint32_t kWeightsArtifactVersion = 1;
inline constexpr std::uint32_t kModelArtifactVersion = 1;
// The weights file's `backend` when the model records no selection.
inline constexpr std::string_view kDefaultWeightsBackend = "native";

CoreResult<void> save_model_file(const Model& model, const std::string& path);
CoreResult<void> save_weights_file(const Model& model, const std::string& path);
// Both loads end with check_model_artifact_version and validate_model_for_prediction.
CoreResult<Model> load_model_file(const std::string& path);
// A plain model file is accepted too.
CoreResult<Model> load_weights_file(const std::string& path);
// The same reading from a text in memory (the fuzz harness compares the two).
CoreResult<Model> load_weights_text(std::string_view text);

// The classifier's artifact file; its save and save_weights write the same file.
CoreResult<void> save_classifier_model_file(const ClassifierModel& model, const std::string& path);
// Ends with check_classifier_model_artifact_version and the tree invariants.
CoreResult<ClassifierModel> load_classifier_model_file(const std::string& path);
// "unsupported classifier model artifact version <n>" unless the version is 1.
CoreResult<void> check_classifier_model_artifact_version(const ClassifierModel& model);

// The ranker's one artifact file, written by its save and save_weights alike.
CoreResult<void> save_ranker_model_file(const RankerModel& model, const std::string& path);
// Ends with check_ranker_model_artifact_version and the tree invariants.
CoreResult<RankerModel> load_ranker_model_file(const std::string& path);
// "unsupported ranker model artifact version <n>" unless the version is 1.
CoreResult<void> check_ranker_model_artifact_version(const RankerModel& model);

// "unsupported model artifact version <n>" unless the version is 1.
CoreResult<void> check_model_artifact_version(const Model& model);

}  // namespace venlora::core
