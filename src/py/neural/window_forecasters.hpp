#pragma once
// The bodies shared by NBeatsForecaster and NHiTSForecaster: each class is
// its constructor plus these. fit borrows the instance exclusively and the
// frame shared, trains aside on a pool thread while Ctrl-C is watched, and
// commits the network and fitted state together only when training succeeded;
// predict and metadata_json borrow the instance shared.
#include <cstdint>
#include <optional>
#include <string>

#include "accelerator/routing/backend.hpp"
#include "neural/forecasting/nbeats/window_model.hpp"
#include "py/forecasting/classes.hpp"
#include "py/neural/errors.hpp"
#include "py/runtime/args.hpp"
#include "py/runtime/classes.hpp"
#include "py/runtime/errors.hpp"
#include "py/runtime/interruptible.hpp"
#include "py/runtime/registry.hpp"
#include "py/runtime/results.hpp"
#include "support/json/write.hpp"

namespace venlora::py {

// The settings every window forecaster converts, in signature order.
struct WindowArgs {
  std::uint64_t input_size = 0;
  std::uint64_t hidden_size = 0;
  std::uint64_t epochs = 0;
  double learning_rate = 0.0;
  std::uint64_t pooling_size = 1;
  std::optional<std::string> backend;
};

// The backend for the network's two operations; None asks for "auto".
PyResult<accelerator::BackendSelection> select_window_backend(const std::optional<std::string>& backend);

// The work of the window models runs on one thread: no loop of theirs is
// parallel, so results do not depend on the pool's size.
inline constexpr std::size_t kWindowThreads = 1;

template <class Native, const neural::WindowModelKind& Kind, RequiredArg Frame>
Outcome window_fit(PyObject* self, const Call& call) {
  VL_PY(model, extract_mut<Native>(self));
  VL_PY(frame, extract_arg<forecasting::ForecastFrame>(call.slots[Frame.index], call.spec.parameters[Frame.index]));
  const neural::WindowModel& current = (*model)->model;
  const forecasting::ForecastFrame& data = **frame;
  VL_PY(fitted, interruptible_pooled_run(kWindowThreads, [&] { return neural::fit_window_model(current, Kind, data); }));
  if (!*fitted) return fail(*fitted);
  neural::commit_window_fit((*model)->model, std::move(**fitted));
  return none();
}

template <class Native, const neural::WindowModelKind& Kind, RequiredArg Horizon>
Outcome window_predict(PyObject* self, const Call& call) {
  VL_PY(model, extract_ref<Native>(self));
  VL_PY(horizon, call.required(Horizon, to_u64));
  const neural::WindowModel& m = (*model)->model;
  const std::uint64_t h = *horizon;
  VL_PY(result, interruptible_pooled_run(kWindowThreads, [&] { return neural::predict_window_model(m, Kind, h); }));
  if (!*result) return fail(*result);
  return into_py_object(std::move(**result));
}

// Compact, members in key order.
template <class Native>
Outcome window_metadata_json(PyObject* self) {
  VL_PY(model, extract_ref<Native>(self));
  return new_str(json::write_compact((*model)->run_metadata_json()));
}

template <class Native, class Ids, const neural::WindowModelKind& Kind>
void register_window_forecaster(Registrar& r, ConstructorBody construct) {
  r.constructor(Ids::constructor, construct);
  r.method(Ids::fit, window_fit<Native, Kind, Ids::fit_args::frame>);
  r.method(Ids::predict, window_predict<Native, Kind, Ids::predict_args::horizon>);
  r.noargs(Ids::metadata_json, window_metadata_json<Native>);
  r.klass(Ids::klass, class_entry_of<Native>());
}

}  // namespace venlora::py
