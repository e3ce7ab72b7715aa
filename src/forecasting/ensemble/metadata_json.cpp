// The ensemble's metadata document.
#include "accelerator/routing/backend_json.hpp"
#include "forecasting/ensemble/ensemble.hpp"
#include "support/json/record.hpp"

namespace venlora::forecasting::ensemble {

// Builds the document from the ensemble's present state: the weights are the normalised ones, not
// those first given, and are keyed by member name, which relies on validation having refused
// duplicates.
json::Value WeightedEnsembleForecaster::metadata_json() const {
  json::Value weights = json::Value::object();
  for (const auto& m : members) weights.set(m.name, m.weight);
  json::Value out = json::Value::object();
  out.set("backend", json::to_value(backend));
  out.set("model", std::string(kModelName));
  out.set("weights", std::move(weights));
  return out;
}

}  // namespace venlora::forecasting::ensemble
