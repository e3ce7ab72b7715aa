#pragma once
// The JSON forms of the boosted models: the regressor's model record with its
// metadata, training history and flat training configuration, and the
// classifier's; declared in model_json.cpp. Also the checks that make a
// saved model load and a loaded model predict.
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "core/booster/classifier.hpp"
#include "core/booster/fit.hpp"
#include "core/booster/model.hpp"
#include "core/error.hpp"
#include "support/json/codec.hpp"

// Members in field order. Left out when written: a configuration's
// `backend`, empty `monotonic_constraints` / `interaction_constraints` /
// `class_weights` and absent graph records; a model's metadata with no names
// and no description, empty schema and empty training history (null reads
// back as their defaults); a metadata `description` when absent. A model's
// `target_name` is null when absent; a metric value written as null (it was
// not finite) reads back as NaN.
namespace venlora::json {

template <>
struct Codec<core::TrainingConfigMetadata> : DeclaredCodec<core::TrainingConfigMetadata> {};
extern template struct DeclaredCodec<core::TrainingConfigMetadata>;
template <>
struct Codec<core::ModelMetadata> : DeclaredCodec<core::ModelMetadata> {};
extern template struct DeclaredCodec<core::ModelMetadata>;
template <>
struct Codec<core::TrainingMetric> : DeclaredCodec<core::TrainingMetric> {};
extern template struct DeclaredCodec<core::TrainingMetric>;
template <>
struct Codec<core::Model> : DeclaredCodec<core::Model> {};
extern template struct DeclaredCodec<core::Model>;
template <>
struct Codec<core::ClassifierTrainingConfigMetadata> : DeclaredCodec<core::ClassifierTrainingConfigMetadata> {};
extern template struct DeclaredCodec<core::ClassifierTrainingConfigMetadata>;
template <>
struct Codec<core::ClassifierModel> : DeclaredCodec<core::ClassifierModel> {};
extern template struct DeclaredCodec<core::ClassifierModel>;

}  // namespace venlora::json

namespace venlora::core {

// ---- whole documents ----
std::string training_config_compact_json(const TrainingConfigMetadata& config);
std::string model_metadata_compact_json(const ModelMetadata& metadata);
// The training history as a compact array of metrics.
std::string training_history_compact_json(std::span<const TrainingMetric> history);
std::string model_compact_json(const Model& model);
std::string model_pretty_json(const Model& model);
json::JsonResult<Model> parse_model_text(std::string_view text);
json::JsonResult<TrainingConfigMetadata> parse_training_config_text(std::string_view text);
std::string classifier_training_config_compact_json(const ClassifierTrainingConfigMetadata& config);
std::string classifier_model_pretty_json(const ClassifierModel& model);
json::JsonResult<ClassifierModel> parse_classifier_model_text(std::string_view text);

// ---- checks ----
// Refuses a model that would be written but not read back: a non-finite
// float other than a training metric's value, or a tree nesting deeper than
// the reader accepts. `enclosing_levels` counts the containers around the
// model object (0 for a model file, 1 inside a weights artifact).
CoreResult<void> check_model_writable(const Model& model, std::size_t enclosing_levels = 0);
// The invariants prediction relies on, for a model read from a file.
CoreResult<void> validate_model_for_prediction(const Model& model);
// The same for the classifier: also one initial margin per output and the
// same number of trees in every round.
CoreResult<void> check_classifier_model_writable(const ClassifierModel& model);
CoreResult<void> validate_classifier_model_for_prediction(const ClassifierModel& model);

}  // namespace venlora::core
