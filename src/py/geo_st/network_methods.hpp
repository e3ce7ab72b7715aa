#pragma once
// The method bodies the graph network classes share: fit builds the new state
// aside from the stored configuration and installs it only when the fit
// succeeded (Ctrl-C stops it and leaves the model as it was); predict and
// score read the model under a shared borrow. The per-step read-outs run as
// tasks of the default pool, unless the class names its own worker count.
#include <optional>

#include "py/geo_st/classes.hpp"
#include "py/runtime/args.hpp"
#include "py/runtime/interruptible.hpp"
#include "py/runtime/results.hpp"
#include "support/parallel.hpp"

namespace venlora::py::geo_st_bodies {

inline std::optional<std::size_t> workers() { return parallel::default_thread_count(); }

// The native value of a loaded or parsed model.
template <class Native>
Native from_model(decltype(Native::model) model) {
  return Native{std::move(model)};
}

template <class Native, class Ids, auto Workers = workers>
Outcome fit(PyObject* self, const Call& call) {
  VL_PY(n, extract_mut<Native>(self));
  VL_PY(frame, call.instance<NativeGraphTemporalFrame>(Ids::fit_args::frame));
  decltype(Native::model) next;
  next.config = (*n)->model.config;
  VL_PY(done, interruptible_pooled_run(Workers(), [&] { return next.fit((*frame)->frame); }));
  VL_PY(fitted, std::move(*done));
  (*n)->model = std::move(next);
  return none();
}

template <class Native, class Ids, auto Workers = workers>
Outcome predict(PyObject* self, const Call& call) {
  VL_PY(n, extract_ref<Native>(self));
  VL_PY(horizon, call.required(Ids::predict_args::horizon, to_u64));
  VL_PY(done, interruptible_pooled_run(Workers(), [&] { return (*n)->model.predict(*horizon); }));
  VL_PY(rows, std::move(*done));
  return to_py(*rows);
}

template <class Native, class Ids, auto Workers = workers>
Outcome score(PyObject* self, const Call& call) {
  VL_PY(n, extract_ref<Native>(self));
  VL_PY(actual, call.required(Ids::score_args::actual, to_f64_rows));
  VL_PY(done, interruptible_pooled_run(Workers(), [&] { return (*n)->model.score(*actual); }));
  VL_PY(rmse, std::move(*done));
  return to_py(*rmse);
}

}  // namespace venlora::py::geo_st_bodies
