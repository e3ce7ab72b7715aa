#include "core/booster/model_files.hpp"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <thread>

#include <fmt/format.h>

#include "core/booster/model_records.hpp"
#include "core/records_common.hpp"
#include "support/json/write.hpp"

#if defined(_WIN32)
#include <process.h>
#define VL_GETPID _getpid
#else
#include <unistd.h>
#define VL_GETPID getpid
#endif

namespace venlora::core {

namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

CoreResult<FileHandle> open_for_reading(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return std::unexpected(CoreError::io(IoError::from_errno(errno)));
  return FileHandle(f);
}

template <class F>
CoreResult<void> write_pretty_file(const std::string& path, F&& write) {
  auto status = json::write_json_file_atomically(path, temporary_sibling_path(path), json::Layout::pretty, write);
  if (!status) return std::unexpected(CoreError::io(status.error()));
  return {};
}

}  // namespace

std::string temporary_sibling_path(const std::string& path) {
  static std::atomic<std::uint64_t> counter{0};
  return fmt::format("{}.tmp-{}-{}", path, static_cast<long long>(VL_GETPID()), counter.fetch_add(1));
}

CoreResult<void> check_model_artifact_version(const Model& model) {
  if (model.artifact_version != kModelArtifactVersion)
    return invalid_input(fmt::format("unsupported model artifact version {}", model.artifact_version));
  return {};
}

CoreResult<void> save_model_file(const Model& model, const std::string& path) {
  VL_TRY(check_model_writable(model, 0));
  return write_pretty_file(path, [&](json::Writer& w) { write_model(w, model); });
}

CoreResult<void> save_weights_file(const Model& model, const std::string& path) {
  // The model object lies inside the envelope object.
  VL_TRY(check_model_writable(model, 1));
  std::string backend_name = model.training_config && model.training_config->backend
                                 ? model.training_config->backend->selected
                                 : std::string(kDefaultWeightsBackend);
  return write_pretty_file(path, [&](json::Writer& w) {
    w.begin_object();
    w.field_string("artifact_type", kWeightsArtifactType);
    w.field_u64("weights_artifact_version", kWeightsArtifactVersion);
    w.field_u64("model_artifact_version", model.artifact_version);
    w.field_string("backend", backend_name);
    w.key("model");
    write_model(w, model);
    w.end_object();
  });
}

CoreResult<Model> load_model_file(const std::string& path) {
  FileHandle file = VL_TRY(open_for_reading(path));
  json::Reader reader(file.get());
  Model model;
  if (auto s = read_model(reader, model); !s) return std::unexpected(CoreError::serialization(s.error()));
  if (auto s = reader.finish(); !s) return std::unexpected(CoreError::serialization(s.error()));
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
  return write_pretty_file(path, [&](json::Writer& w) { write_classifier_model(w, model); });
}

CoreResult<ClassifierModel> load_classifier_model_file(const std::string& path) {
  FileHandle file = VL_TRY(open_for_reading(path));
  json::Reader reader(file.get());
  ClassifierModel model;
  if (auto s = read_classifier_model(reader, model); !s) return std::unexpected(CoreError::serialization(s.error()));
  if (auto s = reader.finish(); !s) return std::unexpected(CoreError::serialization(s.error()));
  VL_TRY(check_classifier_model_artifact_version(model));
  VL_TRY(validate_classifier_model_for_prediction(model));
  return model;
}

CoreResult<Model> load_weights_file(const std::string& path) {
  FileHandle file = VL_TRY(open_for_reading(path));
  auto parsed = json::read_value_stream(file.get());
  if (!parsed) return std::unexpected(CoreError::serialization(parsed.error()));
  const json::Value& doc = *parsed;
  Model model;
  if (doc.find("artifact_version") && doc.find("trees")) {
    // A plain model file.
    if (auto s = read_model_value(doc, model); !s) return std::unexpected(CoreError::serialization(s.error()));
  } else {
    const json::Value* type = doc.find("artifact_type");
    if (!type || !type->is_string()) return invalid_input("missing weights artifact type");
    if (type->as_string() != kWeightsArtifactType)
      return invalid_input("unsupported weights artifact type " + type->as_string());
    const json::Value* version = doc.find("weights_artifact_version");
    if (!version || !version->is_u64()) return invalid_input("missing weights artifact version");
    if (version->as_u64() != kWeightsArtifactVersion)
      return invalid_input(fmt::format("unsupported weights artifact version {}", version->as_u64()));
    static constexpr std::array<std::string_view, 5> kKeys = {"artifact_type", "weights_artifact_version",
                                                              "model_artifact_version", "backend", "model"};
    std::string ignored_text;
    std::uint32_t ignored_version = 0;
    std::uint64_t ignored_u64 = 0;
    auto s = records::value_struct(doc, "struct WeightsArtifact", kKeys, 0x1Fu,
                                   [&](const json::Value& m, std::size_t i) -> json::JsonStatus {
                                     switch (i) {
                                       case 0:
                                       case 3: return records::value_string(m, ignored_text);
                                       case 1: return records::value_u64(m, ignored_u64);
                                       case 2: return records::value_u32(m, ignored_version);
                                       default: return read_model_value(m, model);
                                     }
                                   });
    if (!s) return std::unexpected(CoreError::serialization(s.error()));
  }
  VL_TRY(check_model_artifact_version(model));
  VL_TRY(validate_model_for_prediction(model));
  return model;
}

}  // namespace venlora::core
