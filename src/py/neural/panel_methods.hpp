#pragma once
// The bodies NeuralPanelForecaster and LaneNeuralPanelForecaster share: each
// runs one core operation on the model, detached, and returns its result.
// The lane forecaster's documents are the panel's, through its own calls.
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "neural/forecasting/neural_panel/components/components.hpp"
#include "neural/forecasting/neural_panel/model.hpp"
#include "py/forecasting/classes.hpp"
#include "py/forecasting/known_future.hpp"
#include "py/runtime/classes.hpp"
#include "py/runtime/errors.hpp"
#include "py/runtime/results.hpp"
#include "support/json/write.hpp"

namespace venlora::py::panel_methods {

namespace np = neural::panel;

template <class T>
Outcome to_result(T&& value) {
  if constexpr (std::is_same_v<std::decay_t<T>, std::string>)
    return new_str(value);
  else
    return into_py_object(std::forward<T>(value));
}

// The new model is built aside from the current one and the frame, and
// replaces it only on success.
template <class Model, class A, auto Fit>
Outcome fit(PyObject* self, const Call& call) {
  VL_PY(model, extract_mut<Model>(self));
  VL_PY(frame, call.instance<forecasting::ForecastFrame>(A::frame));
  const Model& current = **model;
  const forecasting::ForecastFrame& data = **frame;
  VL_PY(fitted, detached([&] { return Fit(current, data); }));
  **model = std::move(*fitted);
  return none();
}

// A method of the horizon alone: Run(model, horizon).
template <class Model, class A, auto Run>
Outcome with_horizon(PyObject* self, const Call& call) {
  VL_PY(model, extract_ref<Model>(self));
  VL_PY(horizon, call.required(A::horizon, to_u64));
  const Model& m = **model;
  VL_PY(result, detached([&] { return Run(m, *horizon); }));
  return to_result(std::move(*result));
}

// Run(model, horizon, known covariates) with the frame's known covariates.
template <class Model, class A, auto Run>
Outcome with_known_future(PyObject* self, const Call& call) {
  VL_PY(model, extract_ref<Model>(self));
  VL_PY(horizon, call.required(A::horizon, to_u64));
  VL_PY(frame, call.instance<forecasting::ForecastFrame>(A::frame));
  const KnownFutureMap known = known_future_of(**frame);
  const Model& m = **model;
  VL_PY(result, detached([&] { return Run(m, *horizon, known); }));
  return to_result(std::move(*result));
}

// Without a frame, or with None, the table takes no known covariates (the
// lane forecaster's frame is handed on without lane columns).
template <class Model, class A, auto Run>
Outcome components_json(PyObject* self, const Call& call) {
  VL_PY(model, extract_ref<Model>(self));
  VL_PY(horizon, call.required(A::horizon, to_u64));
  VL_PY(frame, call.instance<forecasting::ForecastFrame>(A::frame));
  std::optional<KnownFutureMap> known;
  if (*frame) known = known_future_of(***frame);
  const Model& m = **model;
  VL_PY(text, detached([&] { return Run(m, *horizon, known ? &*known : nullptr); }));
  return new_str(*text);
}

template <class Model, auto Run>
Outcome history_components_json(PyObject* self) {
  VL_PY(model, extract_ref<Model>(self));
  const Model& m = **model;
  VL_PY(text, detached([&] { return Run(m); }));
  return new_str(*text);
}

template <class Model, auto Document>
Outcome metadata_json(PyObject* self) {
  VL_PY(model, extract_ref<Model>(self));
  return new_str(json::write_compact(Document(**model)));
}

}  // namespace venlora::py::panel_methods
