// NeuralPanelForecaster: the constructor builds and validates the
// configuration; fit builds a complete state aside and swaps it in only on
// success; forecasts, documents and JSON only read the state.
#include "neural/forecasting/neural_panel/components/components.hpp"
#include "neural/forecasting/neural_panel/model.hpp"
#include "neural/forecasting/neural_panel/state_json.hpp"
#include "py/forecasting/classes.hpp"
#include "py/forecasting/known_future.hpp"
#include "py/interface/neural.hpp"
#include "py/neural/errors.hpp"
#include "py/neural/neural_panel_config.hpp"
#include "py/runtime/classes.hpp"
#include "py/runtime/errors.hpp"
#include "py/runtime/registry.hpp"
#include "py/runtime/results.hpp"
#include "support/json/write.hpp"

namespace venlora::py {

namespace np = neural::panel;
using Ids = ids::NeuralPanelForecaster;

template <>
struct PyClass<np::NeuralPanelForecaster> : TableClass<Ids> {};

namespace {

using Model = np::NeuralPanelForecaster;

Outcome construct(PyTypeObject* type, const Call& call) {
  using A = Ids::new_args;
  VL_PY(a, read_neural_panel_args<A>(call));
  VL_PY(config, build_neural_panel_config(std::move(*a)));
  VL_PY(model, Model::create(std::move(*config)));
  return into_py_object_of_type(std::move(*model), type);
}

Outcome fit(PyObject* self, const Call& call) {
  using A = Ids::fit_args;
  VL_PY(model, extract_mut<Model>(self));
  VL_PY(frame, call.instance<forecasting::ForecastFrame>(A::frame));
  const Model& current = **model;
  const forecasting::ForecastFrame& data = **frame;
  VL_PY(fitted, detached([&] { return np::fit_neural_panel_model(current, data); }));
  **model = std::move(*fitted);
  return none();
}

Outcome predict(PyObject* self, const Call& call) {
  using A = Ids::predict_args;
  VL_PY(model, extract_ref<Model>(self));
  VL_PY(horizon, call.required(A::horizon, to_u64));
  const Model& m = **model;
  VL_PY(result, detached([&] { return np::predict_with_known_future(m, *horizon, nullptr); }));
  return into_py_object(std::move(*result));
}

Outcome predict_with_known_future(PyObject* self, const Call& call) {
  using A = Ids::predict_with_known_future_args;
  VL_PY(model, extract_ref<Model>(self));
  VL_PY(horizon, call.required(A::horizon, to_u64));
  VL_PY(frame, call.instance<forecasting::ForecastFrame>(A::frame));
  const KnownFutureMap known = known_future_of(**frame);
  const Model& m = **model;
  VL_PY(result, detached([&] { return np::predict_with_known_future(m, *horizon, &known); }));
  return into_py_object(std::move(*result));
}

Outcome quantiles_json(PyObject* self, const Call& call) {
  using A = Ids::quantiles_json_args;
  VL_PY(model, extract_ref<Model>(self));
  VL_PY(horizon, call.required(A::horizon, to_u64));
  const Model& m = **model;
  VL_PY(text, detached([&] { return np::quantiles_json(m, *horizon); }));
  return new_str(*text);
}

// Without a frame, or with None, the table takes no known covariates.
Outcome components_json(PyObject* self, const Call& call) {
  using A = Ids::components_json_args;
  VL_PY(model, extract_ref<Model>(self));
  VL_PY(horizon, call.required(A::horizon, to_u64));
  VL_PY(frame, call.instance<forecasting::ForecastFrame>(A::frame));
  std::optional<KnownFutureMap> known;
  if (*frame) known = known_future_of(***frame);
  const Model& m = **model;
  VL_PY(text, detached([&] { return np::components_to_json(m, *horizon, known ? &*known : nullptr); }));
  return new_str(*text);
}

Outcome history_components_json(PyObject* self) {
  VL_PY(model, extract_ref<Model>(self));
  const Model& m = **model;
  VL_PY(text, detached([&] { return np::history_components_to_json(m); }));
  return new_str(*text);
}

Outcome metadata_json(PyObject* self) {
  VL_PY(model, extract_ref<Model>(self));
  return new_str(json::write_compact(np::metadata_json(**model)));
}

Outcome to_json(PyObject* self) {
  VL_PY(model, extract_ref<Model>(self));
  const Model& m = **model;
  VL_PY(text, detached([&] { return np::state_to_json(m); }));
  return new_str(*text);
}

Outcome from_json(PyObject*, const Call& call) {
  using A = Ids::from_json_args;
  VL_PY(text, call.required(A::value, to_text));
  VL_PY(model, detached([&] { return np::state_from_json(*text); }));
  return into_py_object(std::move(*model));
}

}  // namespace

void register_neural_panel_forecaster(Registrar& r) {
  r.constructor(Ids::constructor, construct);
  r.method(Ids::fit, fit);
  r.method(Ids::predict, predict);
  r.method(Ids::predict_with_known_future, predict_with_known_future);
  r.method(Ids::components_json, components_json);
  r.noargs(Ids::history_components_json, history_components_json);
  r.method(Ids::quantiles_json, quantiles_json);
  r.noargs(Ids::metadata_json, metadata_json);
  r.noargs(Ids::to_json, to_json);
  r.method(Ids::from_json, from_json);
  r.klass(Ids::klass, class_entry_of<Model>());
}

}  // namespace venlora::py
