// The window models' metadata document.
#include "accelerator/routing/backend_json.hpp"
#include "neural/forecasting/nbeats/window_model.hpp"
#include "support/json/record.hpp"

namespace venlora::neural {

// Reads the settings and the kind, not the network or the fit, so fitting leaves the document
// unchanged.
json::Value window_metadata(const WindowModel& model, const WindowModelKind& kind) {
  const WindowSettings& s = model.settings;
  json::Value out = json::Value::object();
  out.set("backend", json::to_value(s.backend));
  out.set("epochs", s.epochs);
  out.set("hidden_size", s.hidden_size);
  out.set("input_size", s.input_size);
  out.set("learning_rate", s.learning_rate);
  out.set("model", kind.model);
  // A kind without pooling omits the member, though its settings hold a pooling_size of 1.
  if (kind.pooled) out.set("pooling_size", s.pooling_size);
  return out;
}

}  // namespace venlora::neural
