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

CoreResult<std::vector<double>> resolve_sample_weights(std::optional<std::span<const double>> weights,
                                                       std::uint64_t n) {
  if (!weights) return std::vector<double>(n, 1.0);
  if (weights->size() != n) return invalid_input("sample_weight length must match y");
  for (double w : *weights)
    if (!std::isfinite(w) || w < 0.0) return invalid_input("sample weights must be finite and non-negative");
  return std::vector<double>(weights->begin(), weights->end());
}

}  // namespace venlora::core
