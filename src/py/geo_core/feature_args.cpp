#include "py/geo_core/feature_args.hpp"

#include "py/geo_core/classes.hpp"
#include "py/runtime/results.hpp"

namespace venlora::py::geo {

PyResult<std::pair<double, double>> to_f64_pair(PyObject* o) {
  VL_PY(items, to_tuple(o, 2));
  VL_PY(first, to_f64((*items)[0]));
  VL_PY(second, to_f64((*items)[1]));
  return std::pair{*first, *second};
}

PyResult<geo_core::PlanarPoint> to_planar_point(PyObject* o) {
  VL_PY(pair, to_f64_pair(o));
  return geo_core::PlanarPoint{pair->first, pair->second};
}

namespace {
PyResult<geo_core::LatLng> to_latlng(PyObject* o) {
  VL_PY(pair, to_f64_pair(o));
  return geo_core::LatLng{pair->first, pair->second};
}
}  // namespace

PyResult<std::vector<geo_core::PlanarPoint>> to_planar_points(PyObject* o) { return to_list(o, to_planar_point); }
PyResult<std::vector<geo_core::LatLng>> to_latlng_points(PyObject* o) { return to_list(o, to_latlng); }
PyResult<std::vector<std::uint8_t>> to_u8_list(PyObject* o) { return to_list(o, to_u8); }
PyResult<std::vector<std::vector<std::uint64_t>>> to_u64_rows(PyObject* o) { return to_list(o, to_u64_list); }

Ref float_tuple(std::initializer_list<double> values) {
  PyObject* t = PyTuple_New(static_cast<Py_ssize_t>(values.size()));
  if (!t) throw InternalFailure("could not create a tuple");
  Ref tuple = Ref::steal(t);
  Py_ssize_t i = 0;
  for (double v : values) PyTuple_SET_ITEM(t, i++, new_float(v).release());
  return tuple;
}

Ref list_of_u64_rows(const std::vector<std::vector<std::uint64_t>>& rows) {
  PyObject* l = PyList_New(static_cast<Py_ssize_t>(rows.size()));
  if (!l) throw InternalFailure("could not create a list");
  Ref list = Ref::steal(l);
  for (std::size_t i = 0; i < rows.size(); ++i)
    PyList_SET_ITEM(l, static_cast<Py_ssize_t>(i), list_of(std::span<const std::uint64_t>(rows[i])).release());
  return list;
}

}  // namespace venlora::py::geo
