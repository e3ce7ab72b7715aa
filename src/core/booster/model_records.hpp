#pragma once
// The JSON form of a fitted boosted regressor: the model record with its
// metadata, training history and training configuration, written into any
// json::Writer and read on the text and file paths and the parsed-value path;
// with the checks that make a saved model load and a loaded model predict.
#include <cstdio>
#include <span>
#include <string>
#include <string_view>

#include "core/booster/classifier.hpp"
#include "core/booster/fit.hpp"
#include "core/booster/model.hpp"
#include "core/error.hpp"
#include "support/json/reader.hpp"
#include "support/json/record.hpp"
#include "support/json/value.hpp"
#include "support/json/write.hpp"

namespace venlora::core {

// ---- writing (members in field order) ----
// `backend`, an empty `monotonic_constraints` / `interaction_constraints`
// and absent graph records are left out.
void write_training_config(json::Writer& w, const TrainingConfigMetadata& config);
// `description` is left out when absent.
void write_model_metadata(json::Writer& w, const ModelMetadata& metadata);
void write_training_metric(json::Writer& w, const TrainingMetric& metric);
// Metadata with no names and no description and an empty schema count as
// absent and are left out; `target_name` is null when absent; an empty
// training history is left out.
void write_model(json::Writer& w, const Model& model);

std::string training_config_compact_json(const TrainingConfigMetadata& config);
std::string model_metadata_compact_json(const ModelMetadata& metadata);
// The training history as a compact array of metrics.
std::string training_history_compact_json(std::span<const TrainingMetric> history);
std::string model_compact_json(const Model& model);
std::string model_pretty_json(const Model& model);

// ---- reading, text and file paths ----
json::JsonStatus read_training_config(json::Reader& r, TrainingConfigMetadata& out);
json::JsonStatus read_model_metadata(json::Reader& r, ModelMetadata& out);
// A metric value written as null (it was not finite) reads back as NaN.
json::JsonStatus read_training_metric(json::Reader& r, TrainingMetric& out);
json::JsonStatus read_model(json::Reader& r, Model& out);

// ---- reading, parsed-value path ----
json::JsonStatus read_training_config_value(const json::Value& v, TrainingConfigMetadata& out);
json::JsonStatus read_model_metadata_value(const json::Value& v, ModelMetadata& out);
json::JsonStatus read_training_metric_value(const json::Value& v, TrainingMetric& out);
json::JsonStatus read_model_value(const json::Value& v, Model& out);

// ---- whole documents ----
json::JsonResult<Model> parse_model_text(std::string_view text);
json::JsonResult<Model> read_model_file(std::FILE* file);
json::JsonResult<TrainingConfigMetadata> parse_training_config_text(std::string_view text);

// ---- the classifier's records ----
void write_classifier_objective(json::Writer& w, ClassifierObjective objective);
// `backend`, an empty `class_weights` and an absent graph record are left out.
void write_classifier_training_config(json::Writer& w, const ClassifierTrainingConfigMetadata& config);
// Absent metadata, schema and configuration and an empty history are left out.
void write_classifier_model(json::Writer& w, const ClassifierModel& model);
std::string classifier_training_config_compact_json(const ClassifierTrainingConfigMetadata& config);
std::string classifier_model_pretty_json(const ClassifierModel& model);

json::JsonStatus read_classifier_objective(json::Reader& r, ClassifierObjective& out);
json::JsonStatus read_classifier_training_config(json::Reader& r, ClassifierTrainingConfigMetadata& out);
json::JsonStatus read_classifier_model(json::Reader& r, ClassifierModel& out);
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

namespace venlora::json {

template <>
struct Codec<core::Model> {
  static constexpr std::string_view word = "struct Model";
  static JsonStatus read(Reader& r, core::Model& out) { return core::read_model(r, out); }
  static JsonStatus from_value(const Value& v, core::Model& out) { return core::read_model_value(v, out); }
  static void write(Writer& w, const core::Model& m) { core::write_model(w, m); }
};
template <>
struct Codec<core::TrainingConfigMetadata> {
  static constexpr std::string_view word = "struct TrainingConfigMetadata";
  static JsonStatus read(Reader& r, core::TrainingConfigMetadata& out) { return core::read_training_config(r, out); }
  static JsonStatus from_value(const Value& v, core::TrainingConfigMetadata& out) {
    return core::read_training_config_value(v, out);
  }
  static void write(Writer& w, const core::TrainingConfigMetadata& c) { core::write_training_config(w, c); }
};
template <>
struct Codec<core::ModelMetadata> {
  static constexpr std::string_view word = "struct ModelMetadata";
  static JsonStatus read(Reader& r, core::ModelMetadata& out) { return core::read_model_metadata(r, out); }
  static JsonStatus from_value(const Value& v, core::ModelMetadata& out) { return core::read_model_metadata_value(v, out); }
  static void write(Writer& w, const core::ModelMetadata& m) { core::write_model_metadata(w, m); }
};
template <>
struct Codec<core::TrainingMetric> {
  static constexpr std::string_view word = "struct TrainingMetric";
  static JsonStatus read(Reader& r, core::TrainingMetric& out) { return core::read_training_metric(r, out); }
  static JsonStatus from_value(const Value& v, core::TrainingMetric& out) { return core::read_training_metric_value(v, out); }
  static void write(Writer& w, const core::TrainingMetric& m) { core::write_training_metric(w, m); }
};

}  // namespace venlora::json
