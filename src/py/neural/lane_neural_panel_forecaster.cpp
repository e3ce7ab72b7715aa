// LaneNeuralPanelForecaster: the panel's 29 arguments and embedding_dim; fit
// builds the lane tables and the panel aside and commits both only on
// success; every forecast and document only reads the model.
#include "neural/forecasting/neural_panel/lanes/lane_model.hpp"
#include "py/forecasting/classes.hpp"
#include "py/interface/neural.hpp"
#include "py/neural/errors.hpp"
#include "py/neural/neural_panel_config.hpp"
#include "py/neural/panel_methods.hpp"
#include "py/runtime/classes.hpp"
#include "py/runtime/errors.hpp"
#include "py/runtime/registry.hpp"
#include "py/runtime/results.hpp"

namespace venlora::py {

template <>
struct PyClass<neural::panel::LaneNeuralPanelForecaster> : TableClass<ids::LaneNeuralPanelForecaster> {};

namespace lane_neural_panel_forecaster {
namespace {

namespace np = neural::panel;
using Ids = ids::LaneNeuralPanelForecaster;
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

// The lane methods that take a list of identifiers: predict_for_lanes and
// quantiles_json_for_lanes.
template <class A, auto Run>
Outcome for_lanes(PyObject* self, const Call& call) {
  VL_PY(model, extract_ref<Model>(self));
  VL_PY(horizon, call.required(A::horizon, to_u64));
  VL_PY(series_ids, call.required(A::series_ids, to_text_list));
  const Model& m = **model;
  VL_PY(result, detached([&] { return Run(m, *horizon, *series_ids); }));
  return panel_methods::to_result(std::move(*result));
}

}  // namespace
}  // namespace lane_neural_panel_forecaster

void register_lane_neural_panel_forecaster(Registrar& r) {
  using namespace lane_neural_panel_forecaster;
  namespace pm = panel_methods;
  r.constructor(Ids::constructor, construct);
  r.method(Ids::fit, pm::fit<Model, Ids::fit_args, np::fit_lane_neural_panel_model>);
  r.method(Ids::predict, pm::with_horizon<Model, Ids::predict_args, np::predict_lanes_panel>);
  r.method(Ids::predict_for_lanes, for_lanes<Ids::predict_for_lanes_args, np::predict_for_lanes>);
  r.method(Ids::predict_with_known_future,
           pm::with_known_future<Model, Ids::predict_with_known_future_args, np::predict_lanes_with_known_future>);
  r.method(Ids::quantiles_json, pm::with_horizon<Model, Ids::quantiles_json_args, np::lane_quantiles_json>);
  r.method(Ids::quantiles_json_for_lanes, for_lanes<Ids::quantiles_json_for_lanes_args, np::quantiles_json_for_lanes>);
  r.method(Ids::components_json, pm::components_json<Model, Ids::components_json_args, np::lane_components_to_json>);
  r.noargs(Ids::history_components_json, pm::history_components_json<Model, np::lane_history_components_to_json>);
  r.noargs(Ids::metadata_json, pm::metadata_json<Model, np::lane_metadata_json>);
  r.klass(Ids::klass, class_entry_of<Model>());
}

}  // namespace venlora::py
