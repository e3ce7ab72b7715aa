#pragma once
// What the spatial feature, cell-id and overlay bodies share: their
// registrars, the conversions of coordinate arguments and the detached run on
// the default pool.
#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

#include "geo_core/features/points.hpp"
#include "py/runtime/args.hpp"
#include "py/runtime/pool.hpp"

namespace venlora::py {

struct Registrar;

void register_geo_cell_functions(Registrar& r);
void register_geo_feature_functions(Registrar& r);
void register_weighted_overlay(Registrar& r);

namespace geo {

// A tuple of exactly two numbers: "expected tuple of length 2, but got tuple
// of length <n>" for another length.
PyResult<std::pair<double, double>> to_f64_pair(PyObject* o);
PyResult<geo_core::PlanarPoint> to_planar_point(PyObject* o);
// Sequences (a str refused) of such tuples: (x, y), or (latitude, longitude).
PyResult<std::vector<geo_core::PlanarPoint>> to_planar_points(PyObject* o);
PyResult<std::vector<geo_core::LatLng>> to_latlng_points(PyObject* o);
PyResult<std::vector<std::uint8_t>> to_u8_list(PyObject* o);
PyResult<std::vector<std::vector<std::uint64_t>>> to_u64_rows(PyObject* o);

// Core work detached on the default pool.
using py::detached_on_default_pool;

}  // namespace geo
}  // namespace venlora::py
