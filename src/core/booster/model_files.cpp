/*
 * Reads and writes the artifact files of the regressor, classifier and ranker. Each save first
 * asks the matching writable check, then hands the record to save_file; each load decodes the
 * file, then checks the version, then the trees, so a caller gets a model only when every step has
 * passed. Weights loading goes through a generic JSON value instead, because the document may be
 * an envelope or a plain model, and the text and file loaders meet in weights_from_value. Failures
 * of the JSON layer are turned into CoreError on the way out.
 */
#include "core/booster/model_files.hpp"

#include <fmt/format.h>

#include "core/booster/model_json.hpp"
#include "support/json/artifact.hpp"
#include "support/json/record.hpp"


namespace venlora::core {

namespace {

// The envelope of a weights file; every member is read (and checked for its
// type) though only the model is kept.
struct WeightsArtifact {
  std::string artifact_type;
  std::uint64_t weights_artifact_version = 0;
  std::uint32_t model_artifact_version = 0;
  std::string backend;
  Model model;
};

}  // namespace

}  // namespace venlora::core

// A specialization has to stand in a namespace enclosing the primary template and before its first
// use, so the core namespace is closed above and reopened below. The names must match those
// WeightsEnvelopeCodec writes.
template <>
struct venlora::json::RecordTraits<venlora::core::WeightsArtifact> {
  using A = venlora::core::WeightsArtifact;
  static constexpr std::string_view name = "WeightsArtifact";
  static constexpr auto fields = std::tuple{
      required("artifact_type", &A::artifact_type), required("weights_artifact_version", &A::weights_artifact_version),
      required("model_artifact_version", &A::model_artifact_version), required("backend", &A::backend),
      required("model", &A::model)};
};

namespace venlora::core {

namespace {

// Takes the error by value so its payload can be moved out. The is_io answer must agree with the
// alternative held, since std::get throws on a mismatch.
CoreError from_artifact_error(json::ArtifactError error) {
  if (error.is_io()) return CoreError::io(std::move(std::get<IoError>(error.value)));
  return CoreError::serialization(std::move(std::get<json::JsonError>(error.value)));
}

// Model files are the reader's stream: strings are checked as they are read
// and a read failure is a text error.
constexpr json::LoadOptions kModelFileReading{.utf8_file = false};

// Decodes without looking at versions or trees; that is left to the callers. T is a model record
// or, for weights files, json::Value.
template <class T>
CoreResult<T> load_file(const std::string& path) {
  auto model = json::load_artifact<T>(path, kModelFileReading);
  if (!model) return std::unexpected(from_artifact_error(std::move(model.error())));
  return std::move(*model);
}

// C defaults to the record's own codec; save_weights_file replaces it while T stays Model. Nothing
// is checked here, so callers run the writable check first.
template <class T, class C = json::Codec<T>>
CoreResult<void> save_file(const std::string& path, const T& record) {
  auto status = json::save_artifact<T, C>(path, record, json::Layout::pretty);
  if (!status) return std::unexpected(from_artifact_error(std::move(status.error())));
  return {};
}

// The weights file: the model inside an envelope naming its type and versions.
struct WeightsEnvelopeCodec {
  // Writes from the caller's model directly, so no WeightsArtifact is built and no trees are
  // copied.
  static void write(json::Writer& w, const Model& model) {
    // The fallback name covers both a model without a training configuration and a configuration
    // without a backend.
    std::string backend_name = model.training_config && model.training_config->backend
                                   ? model.training_config->backend->selected
                                   : std::string(kDefaultWeightsBackend);
    w.begin_object();
    w.field_string("artifact_type", kWeightsArtifactType);
    w.field_u64("weights_artifact_version", kWeightsArtifactVersion);
    w.field_u64("model_artifact_version", model.artifact_version);
    w.field_string("backend", backend_name);
    w.key("model");
    json::Codec<Model>::write(w, model);
    w.end_object();
  }
};

}  // namespace

// The match is exact: with the constant at 1, versions 0 and 2 are both refused.
CoreResult<void> check_model_artifact_version(const Model& model) {
  if (model.artifact_version != kModelArtifactVersion)
    return invalid_input(fmt::format("unsupported model artifact version {}", model.artifact_version));
  return {};
}

CoreResult<void> save_model_file(const Model& model, const std::string& path) {
  VL_TRY(check_model_writable(model, 0));
  return save_file(path, model);
}

CoreResult<void> save_weights_file(const Model& model, const std::string& path) {
  // The model object lies inside the envelope object.
  VL_TRY(check_model_writable(model, 1));
  return save_file<Model, WeightsEnvelopeCodec>(path, model);
}

// The record is decoded before its version is compared, so a file lacking a required member fails
// as a serialization error and not as an unsupported version.
CoreResult<Model> load_model_file(const std::string& path) {
  Model model = VL_TRY(load_file<Model>(path));
  VL_TRY(check_model_artifact_version(model));
  VL_TRY(validate_model_for_prediction(model));
  return model;
}

CoreResult<void> check_classifier_model_artifact_version(const ClassifierModel& model) {
  if (model.artifact_version != kModelArtifactVersion)
    return invalid_input(fmt::format("unsupported classifier model artifact version {}", model.artifact_version));
  return {};
}

CoreResult<void> save_classifier_model_file(const ClassifierModel& model, const std::string& path) {
  VL_TRY(check_classifier_model_writable(model));
  return save_file(path, model);
}

CoreResult<ClassifierModel> load_classifier_model_file(const std::string& path) {
  ClassifierModel model = VL_TRY(load_file<ClassifierModel>(path));
  VL_TRY(check_classifier_model_artifact_version(model));
  VL_TRY(validate_classifier_model_for_prediction(model));
  return model;
}

CoreResult<void> check_ranker_model_artifact_version(const RankerModel& model) {
  if (model.artifact_version != kModelArtifactVersion)
    return invalid_input(fmt::format("unsupported ranker model artifact version {}", model.artifact_version));
  return {};
}

CoreResult<void> save_ranker_model_file(const RankerModel& model, const std::string& path) {
  VL_TRY(check_ranker_model_writable(model));
  return save_file(path, model);
}

CoreResult<RankerModel> load_ranker_model_file(const std::string& path) {
  RankerModel model = VL_TRY(load_file<RankerModel>(path));
  VL_TRY(check_ranker_model_artifact_version(model));
  VL_TRY(validate_ranker_model_for_prediction(model));
  return model;
}

namespace {

CoreResult<Model> weights_from_value(const json::Value& doc) {
  Model model;
  // Both keys are needed to take the plain path. An envelope keeps them inside `model`, and a
  // document holding just `artifact_version` falls through to "missing weights artifact type".
  if (doc.find("artifact_version") && doc.find("trees")) {
    // A plain model file.
    if (auto s = json::Codec<Model>::from_value(doc, model); !s) return std::unexpected(CoreError::serialization(s.error()));
  } else {
    // Type and version are tested by hand before the full decode, so a foreign document gets a
    // specific message. A value of the wrong JSON type is reported as missing.
    const json::Value* type = doc.find("artifact_type");
    if (!type || !type->is_string()) return invalid_input("missing weights artifact type");
    if (type->as_string() != kWeightsArtifactType)
      return invalid_input("unsupported weights artifact type " + type->as_string());
    const json::Value* version = doc.find("weights_artifact_version");
    if (!version || !version->is_u64()) return invalid_input("missing weights artifact version");
    // Compared at 64 bits, so 4294967297 is refused and not cut down to 1.
    if (version->as_u64() != kWeightsArtifactVersion)
      return invalid_input(fmt::format("unsupported weights artifact version {}", version->as_u64()));
    auto artifact = json::from_value<WeightsArtifact>(doc);
    if (!artifact) return std::unexpected(CoreError::serialization(artifact.error()));
    model = std::move(artifact->model);
  }
  // Both forms arrive here, so a wrapped model meets the same checks as a plain one.
  VL_TRY(check_model_artifact_version(model));
  VL_TRY(validate_model_for_prediction(model));
  return model;
}

}  // namespace

CoreResult<Model> load_weights_file(const std::string& path) {
  json::Value parsed = VL_TRY(load_file<json::Value>(path));
  return weights_from_value(parsed);
}

CoreResult<Model> load_weights_text(std::string_view text) {
  auto parsed = json::parse_value_text(text);
  if (!parsed) return std::unexpected(CoreError::serialization(parsed.error()));
  return weights_from_value(*parsed);
}

}  // namespace venlora::core
