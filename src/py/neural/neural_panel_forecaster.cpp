// NeuralPanelForecaster: the constructor builds and validates the
// configuration; fit builds a complete state aside and swaps it in only on
// success; forecasts, documents and JSON only read the state.
#include <cstdint>

#include "neural/forecasting/neural_panel/model.hpp"
#include "neural/forecasting/neural_panel/state_json.hpp"
#include "py/forecasting/classes.hpp"
#include "py/forecasting/known_future.hpp"
#include "py/interface/neural.hpp"
#include "py/neural/errors.hpp"
#include "py/neural/neural_panel_config.hpp"
#include "py/neural/panel_methods.hpp"
#include "py/runtime/classes.hpp"
#include "py/runtime/errors.hpp"
#include "py/runtime/registry.hpp"
#include "py/runtime/results.hpp"

namespace venlora::py {

// Gives the generic class helpers the id table for this model; it must precede the code below that
// instantiates them.
template <>
struct PyClass<neural::panel::NeuralPanelForecaster> : TableClass<ids::NeuralPanelForecaster> {};

namespace neural_panel_forecaster {
namespace {

namespace np = neural::panel;
using Ids = ids::NeuralPanelForecaster;
using Model = np::NeuralPanelForecaster;

// Reading, building and model creation run in that order, and no Python object is made until all
// three have succeeded. The type comes from Python, so a subclass yields its own instances.
Outcome construct(PyTypeObject* type, const Call& call) {
  using A = Ids::new_args;
  VL_PY(a, read_neural_panel_args<A>(call));
  VL_PY(config, build_neural_panel_config(std::move(*a)));
  VL_PY(model, Model::create(std::move(*config)));
  return into_py_object_of_type(std::move(*model), type);
}

Outcome to_json(PyObject* self) {
  VL_PY(model, extract_ref<Model>(self));
  const Model& m = **model;
  // The text is built while detached from the interpreter, so the lambda may touch only C++ data.
  // The Python string is made after detached has returned.
  VL_PY(text, detached([&] { return np::state_to_json(m); }));
  return new_str(*text);
}

// Ignores its first argument and builds a new model from the text instead of changing an existing
// one. No type is passed on, so the result does not follow a subclass the way construct does.
Outcome from_json(PyObject*, const Call& call) {
  using A = Ids::from_json_args;
  VL_PY(text, call.required(A::value, to_text));
  // Parsing also runs detached, which works because text is already a C++ string and not a Python
  // object.
  VL_PY(model, detached([&] { return np::state_from_json(*text); }));
  return into_py_object(std::move(*model));
}

}  // namespace
}  // namespace neural_panel_forecaster

void register_neural_panel_forecaster(Registrar& r) {
  using namespace neural_panel_forecaster;
  namespace pm = panel_methods;
  r.constructor(Ids::constructor, construct);
  r.method(Ids::fit, pm::fit<Model, Ids::fit_args, np::fit_neural_panel_model>);
  r.method(Ids::predict, pm::with_horizon<Model, Ids::predict_args, [](const Model& m, std::uint64_t horizon) {
             // A null pointer means that no known future was given. The method below passes the
             // address of its map even if that map is empty, so the model can tell the two cases
             // apart.
             return np::predict_with_known_future(m, horizon, nullptr);
           }>);
  r.method(Ids::predict_with_known_future,
           pm::with_known_future<Model, Ids::predict_with_known_future_args,
                                 [](const Model& m, std::uint64_t horizon, const KnownFutureMap& known) {
                                   return np::predict_with_known_future(m, horizon, &known);
                                 }>);
  r.method(Ids::components_json, pm::components_json<Model, Ids::components_json_args, np::components_to_json>);
  r.noargs(Ids::history_components_json, pm::history_components_json<Model, np::history_components_to_json>);
  r.method(Ids::quantiles_json, pm::with_horizon<Model, Ids::quantiles_json_args, np::quantiles_json>);
  r.noargs(Ids::metadata_json, pm::metadata_json<Model, np::metadata_json>);
  // Registered without an argument list, as to_json needs only self, while from_json takes its
  // text through a matched call.
  r.noargs(Ids::to_json, to_json);
  r.method(Ids::from_json, from_json);
  r.klass(Ids::klass, class_entry_of<Model>());
}

}  // namespace venlora::py
