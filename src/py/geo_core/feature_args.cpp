/*
 * Turns Python coordinate arguments into plain C++ values by stacking small converters. A
 * two-number tuple becomes a pair of doubles, the pair becomes a planar or a latitude-longitude
 * point, and to_list applies such an element converter to a sequence. An error from a lower
 * converter ends the conversion above it.
 */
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
  // Position decides the meaning: the tuple (52, 13) is latitude 52 and longitude 13.
  return geo_core::LatLng{pair->first, pair->second};
}
}  // namespace

PyResult<std::vector<geo_core::PlanarPoint>> to_planar_points(PyObject* o) { return to_list(o, to_planar_point); }
PyResult<std::vector<geo_core::LatLng>> to_latlng_points(PyObject* o) { return to_list(o, to_latlng); }
PyResult<std::vector<std::uint8_t>> to_u8_list(PyObject* o) { return to_list(o, to_u8); }
PyResult<std::vector<std::vector<std::uint64_t>>> to_u64_rows(PyObject* o) { return to_list(o, to_u64_list); }

}  // namespace venlora::py::geo
