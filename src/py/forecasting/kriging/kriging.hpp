#pragma once
// The forecaster classes that krige across series locations.
#include "forecasting/local/kriging/kriging_forecaster.hpp"
#include "py/interface/forecasting.hpp"
#include "py/runtime/classes.hpp"
#include "py/runtime/registry.hpp"

namespace venlora::py {

template <>
struct PyClass<forecasting::local::KrigingForecaster> : TableClass<ids::KrigingForecaster> {};

// A sequence (not a str) of (series_id, x, y) tuples; the last item of an id wins.
PyResult<forecasting::local::SeriesCoordinates> to_series_coordinates(PyObject* o);

void register_kriging(Registrar& r);
void register_spatial_piecewise_kriging(Registrar& r);

}  // namespace venlora::py
