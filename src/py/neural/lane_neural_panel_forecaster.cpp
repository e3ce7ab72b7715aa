// LaneNeuralPanelForecaster: the panel's 29 arguments and embedding_dim; fit
// builds the lane tables and the panel aside and commits both only on
// success; every forecast and document only reads the model.
#include "neural/forecasting/neural_panel/components/components.hpp"
#include "neural/forecasting/neural_panel/lanes/lane_model.hpp"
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
using Ids = ids::LaneNeuralPanelForecaster;

template <>
struct PyClass<np::LaneNeuralPanelForecaster> : TableClass<Ids> {};

namespace {

using Model = np::LaneNeuralPanelForecaster;

// Every argument converted first (embedding_dim last), then the name parses
// and the backend, then embedding_dim before the configuration's checks.
Outcome construct(PyTypeObject* type, const Call& call) {
  using A = Ids::new_args;
  VL_PY(a, read_neural_panel_args<A>(call));
  VL_PY(dim, call.with_default(A::embedding_dim, to_u64));
  VL_PY(config, build_neural_panel_config(std::move(*a)));
  VL_PY(model, Model::create(std::move(*config), *dim));
  return into_py_object_of_type(std::move(*model), type);
}

Outcome fit(PyObject* self, const Call& call) {
  using A = Ids::fit_args;
  VL_PY(model, extract_mut<Model>(self));
  VL_PY(frame, call.instance<forecasting::ForecastFrame>(A::frame));
  const Model& current = **model;
  const forecasting::ForecastFrame& data = **frame;
  VL_PY(fitted, detached([&] { return np::fit_lane_neural_panel_model(current, data); }));
  **model = std::move(*fitted);
  return none();
}

Outcome predict(PyObject* self, const Call& call) {
  using A = Ids::predict_args;
  VL_PY(model, extract_ref<Model>(self));
  VL_PY(horizon, call.required(A::horizon, to_u64));
  const Model& m = **model;
  VL_PY(result, detached([&] { return np::predict_lanes_panel(m, *horizon); }));
  return into_py_object(std::move(*result));
}

// The lane methods that take a list of identifiers: predict_for_lanes and
// quantiles_json_for_lanes.
template <class A, auto Run>
Outcome for_lanes(PyObject* self, const Call& call) {
  VL_PY(model, extract_ref<Model>(self));
  VL_PY(horizon, call.required(A::horizon, to_u64));
  VL_PY(series_ids, call.required(A::series_ids, to_text_list));
  const Model& m = **model;
  VL_PY(result, detached([&] { return Run(m, *horizon, *series_ids); }));
  if constexpr (std::is_same_v<std::decay_t<decltype(*result)>, std::string>) return new_str(*result);
  else return into_py_object(std::move(*result));
}

Outcome predict_with_known_future(PyObject* self, const Call& call) {
  using A = Ids::predict_with_known_future_args;
  VL_PY(model, extract_ref<Model>(self));
  VL_PY(horizon, call.required(A::horizon, to_u64));
  VL_PY(frame, call.instance<forecasting::ForecastFrame>(A::frame));
  const KnownFutureMap known = known_future_of(**frame);
  const Model& m = **model;
  VL_PY(result, detached([&] { return np::predict_lanes_with_known_future(m, *horizon, known); }));
  return into_py_object(std::move(*result));
}

Outcome quantiles_json(PyObject* self, const Call& call) {
  using A = Ids::quantiles_json_args;
  VL_PY(model, extract_ref<Model>(self));
  VL_PY(horizon, call.required(A::horizon, to_u64));
  const Model& m = **model;
  VL_PY(text, detached([&] { return np::quantiles_json(m.panel, *horizon); }));
  return new_str(*text);
}

// The panel's tables; a frame's covariates are handed on without lane columns.
Outcome components_json(PyObject* self, const Call& call) {
  using A = Ids::components_json_args;
  VL_PY(model, extract_ref<Model>(self));
  VL_PY(horizon, call.required(A::horizon, to_u64));
  VL_PY(frame, call.instance<forecasting::ForecastFrame>(A::frame));
  std::optional<KnownFutureMap> known;
  if (*frame) known = known_future_of(***frame);
  const Model& m = **model;
  VL_PY(text, detached([&] { return np::components_to_json(m.panel, *horizon, known ? &*known : nullptr); }));
  return new_str(*text);
}

Outcome history_components_json(PyObject* self) {
  VL_PY(model, extract_ref<Model>(self));
  const Model& m = **model;
  VL_PY(text, detached([&] { return np::history_components_to_json(m.panel); }));
  return new_str(*text);
}

Outcome metadata_json(PyObject* self) {
  VL_PY(model, extract_ref<Model>(self));
  return new_str(json::write_compact(np::lane_metadata_json(**model)));
}

}  // namespace

void register_lane_neural_panel_forecaster(Registrar& r) {
  r.constructor(Ids::constructor, construct);
  r.method(Ids::fit, fit);
  r.method(Ids::predict, predict);
  r.method(Ids::predict_for_lanes, for_lanes<Ids::predict_for_lanes_args, np::predict_for_lanes>);
  r.method(Ids::predict_with_known_future, predict_with_known_future);
  r.method(Ids::quantiles_json, quantiles_json);
  r.method(Ids::quantiles_json_for_lanes, for_lanes<Ids::quantiles_json_for_lanes_args, np::quantiles_json_for_lanes>);
  r.method(Ids::components_json, components_json);
  r.noargs(Ids::history_components_json, history_components_json);
  r.noargs(Ids::metadata_json, metadata_json);
  r.klass(Ids::klass, class_entry_of<Model>());
}

}  // namespace venlora::py
