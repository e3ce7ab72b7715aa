#pragma once
// JSON forms of a fitted model's metadata and training history.
#include <span>
#include <string>

#include "core/booster/model.hpp"
#include "support/json/write.hpp"

namespace venlora::core {

// {library_name, library_version, description (only when present)}
void write_model_metadata(json::Writer& w, const ModelMetadata& metadata);
// {iteration, name, value}
void write_training_metric(json::Writer& w, const TrainingMetric& metric);

std::string model_metadata_compact_json(const ModelMetadata& metadata);
std::string training_history_compact_json(std::span<const TrainingMetric> history);

}  // namespace venlora::core
