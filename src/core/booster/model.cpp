#include "core/booster/model.hpp"

#include <cmath>

namespace venlora::core {

ModelMetadata default_model_metadata() { return {"venlora-core", "0.3.11", std::nullopt}; }

json::Value model_metadata_json_value(const ModelMetadata& metadata) {
  auto obj = json::Value::object();
  obj.set("library_name", json::Value(metadata.library_name));
  obj.set("library_version", json::Value(metadata.library_version));
  if (metadata.description) obj.set("description", json::Value(*metadata.description));
  return obj;
}

}  // namespace venlora::core
