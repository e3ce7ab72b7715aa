/*
 * Declares the four function bodies that score forecasts and order weights, so that registration
 * code can bind them to Python names.
 */
#pragma once
// The competition-metric module functions.
#include "py/runtime/args.hpp"

namespace venlora::py {

Outcome body_rmsse_scale_value(PyObject* module, const Call& call);
Outcome body_wrmsse_value(PyObject* module, const Call& call);
Outcome body_aggregate_equal_level_wrmsse_value(PyObject* module, const Call& call);
Outcome body_ordered_nonnegative_weights_value(PyObject* module, const Call& call);

}  // namespace venlora::py
