#pragma once
// Getters every boosted model class offers over its optional fitted model:
// one definition for the regressor, the classifier and the ranker.
#include <optional>
#include <string>

#include "core/booster/model_json.hpp"
#include "core/data/feature_schema_json.hpp"

namespace venlora::py {

template <class Native>
std::optional<std::string> model_feature_schema_json(const Native& n) {
  if (!n.model || !n.model->feature_schema) return std::nullopt;
  return core::feature_schema_compact_json(*n.model->feature_schema);
}

template <class Native>
std::optional<std::string> model_metadata_json(const Native& n) {
  if (!n.model || !n.model->metadata) return std::nullopt;
  return core::model_metadata_compact_json(*n.model->metadata);
}

template <class Native>
std::string model_training_history_json(const Native& n) {
  return n.model ? core::training_history_compact_json(n.model->training_history) : std::string("[]");
}

}  // namespace venlora::py
