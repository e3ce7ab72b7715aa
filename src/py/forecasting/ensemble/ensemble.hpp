#pragma once
// The weighted ensemble class and the hierarchy reconciliation functions.
#include "forecasting/ensemble/ensemble.hpp"
#include "forecasting/expert/forecast_expert.hpp"
#include "py/interface/forecasting.hpp"
#include "py/runtime/classes.hpp"

namespace venlora::py {

struct Registrar;

template <>
struct PyClass<forecasting::ensemble::WeightedEnsembleForecaster> : TableClass<ids::WeightedEnsembleForecaster> {};

// A deep copy of the native forecaster behind a Python object, tried against
// the member kinds in their order (member_kinds.cpp); ValueError when no kind
// takes it or its kind is refused.
PyResult<forecasting::ForecastExpert> convert_ensemble_member(PyObject* object);

void register_weighted_ensemble_forecaster(Registrar& r);
void register_hierarchy_functions(Registrar& r);
void register_ensemble(Registrar& r);

}  // namespace venlora::py
