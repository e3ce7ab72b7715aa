#pragma once
// The module functions over one plain series: the two Kalman filters as JSON
// texts and the forecast of a classical model chosen by name.
#include "py/runtime/args.hpp"
#include "py/runtime/errors.hpp"

namespace venlora::py {

Outcome body_utility_kalman_filter(PyObject* module, const Call& call);
Outcome body_utility_local_level_kalman_filter(PyObject* module, const Call& call);
Outcome body_utility_series_forecast(PyObject* module, const Call& call);

}  // namespace venlora::py
