#include "core/booster/model_records.hpp"

namespace venlora::core {

void write_model_metadata(json::Writer& w, const ModelMetadata& metadata) {
  w.begin_object();
  w.field_string("library_name", metadata.library_name);
  w.field_string("library_version", metadata.library_version);
  if (metadata.description) w.field_string("description", *metadata.description);
  w.end_object();
}

void write_training_metric(json::Writer& w, const TrainingMetric& metric) {
  w.begin_object();
  w.field_u64("iteration", metric.iteration);
  w.field_string("name", metric.name);
  w.field_f64("value", metric.value);
  w.end_object();
}

std::string model_metadata_compact_json(const ModelMetadata& metadata) {
  std::string out;
  out.reserve(128);
  json::Writer w(out);
  write_model_metadata(w, metadata);
  return out;
}

std::string training_history_compact_json(std::span<const TrainingMetric> history) {
  std::string out;
  out.reserve(128);
  json::Writer w(out);
  w.begin_array();
  for (const auto& m : history) write_training_metric(w, m);
  w.end_array();
  return out;
}

}  // namespace venlora::core
