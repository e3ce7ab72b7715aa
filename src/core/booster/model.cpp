#include "core/booster/model.hpp"

#include <cmath>

#include "core/tree/node_json.hpp"

namespace venlora::core {

ModelMetadata default_model_metadata() { return {"venlora-core", "0.3.11", std::nullopt}; }

json::Value model_metadata_json_value(const ModelMetadata& metadata) {
  auto obj = json::Value::object();
  obj.set("library_name", json::Value(metadata.library_name));
  obj.set("library_version", json::Value(metadata.library_version));
  if (metadata.description) obj.set("description", json::Value(*metadata.description));
  return obj;
}

CoreResult<void> check_fitted_values_finite(bool initial_finite, std::span<const Tree> trees) {
  bool finite = initial_finite;
  for (std::size_t i = 0; finite && i < trees.size(); ++i) finite = tree_is_finite(trees[i]);
  if (!finite) return invalid_input("fit produced non-finite values; learning_rate or sample_weight is too large");
  return {};
}

}  // namespace venlora::core
