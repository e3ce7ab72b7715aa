// The route, bearing, anchor and local-frame feature functions and the
// coordinate checks. Single-pair functions run attached and give None for a
// pair without a direction; rows functions convert, detach, run on the
// default pool and build their lists after re-attaching.
#include <array>

#include "geo_core/cells/coordinate_checks.hpp"
#include "geo_core/features/anchor_features.hpp"
#include "geo_core/features/local_frame.hpp"
#include "geo_core/features/route_features.hpp"
#include "py/geo_core/classes.hpp"
#include "py/geo_core/feature_args.hpp"
#include "py/interface/geo_core.hpp"
#include "py/runtime/errors.hpp"
#include "py/runtime/registry.hpp"
#include "py/runtime/results.hpp"

namespace venlora::py {
namespace geo_feature_functions {
namespace {

namespace gc = geo_core;

// Absent features are None, present ones a tuple of floats.
std::optional<std::tuple<double, double, double, double, double>> route_tuple(const std::optional<gc::RouteFeatures>& f) {
  // The converter takes the optional itself, so it serves both the single value and list_by over
  // rows, where an empty entry maps to None.
  if (!f) return std::nullopt;
  // Python callers unpack by position, so this order is part of the interface: midpoint, length,
  // then the unit direction.
  return std::tuple{f->midpoint_x, f->midpoint_y, f->length, f->unit_x, f->unit_y};
}

// Shared by the planar and the latitude-longitude bearings, single and rows alike, so a change of
// the tuple (east, north) reaches four Python functions.
std::optional<std::tuple<double, double>> unit_tuple(const std::optional<gc::UnitVector>& u) {
  if (!u) return std::nullopt;
  return std::tuple{u->east, u->north};
}

// The four scalar coordinates of a single-pair function, in signature order.
PyResult<std::array<double, 4>> four_coordinates(const Call& call, RequiredArg a, RequiredArg b, RequiredArg c,
                                                RequiredArg d) {
  std::array<double, 4> out{};
  std::size_t i = 0;
  // Reading stops at the first argument that fails, so with several bad ones the error is that of
  // the earliest in the signature. Origin (0, 0) and destination (3, 4) fill out as {0, 0, 3, 4}.
  for (RequiredArg arg : {a, b, c, d}) {
    VL_PY(v, call.required(arg, to_f64));
    out[i++] = *v;
  }
  return out;
}

Outcome route_feature_vector_value(PyObject*, const Call& call) {
  using A = args::geo_route_feature_vector_value;
  VL_PY(c, four_coordinates(call, A::origin_x, A::origin_y, A::destination_x, A::destination_y));
  // Slots 0 and 1 form the origin and slots 2 and 3 the destination. Swapping the two pairs would
  // turn the direction round.
  return to_py(route_tuple(gc::route_feature_vector({(*c)[0], (*c)[1]}, {(*c)[2], (*c)[3]})));
}

Outcome clockwise_bearing_unit_vector_value(PyObject*, const Call& call) {
  using A = args::geo_clockwise_bearing_unit_vector_value;
  VL_PY(c, four_coordinates(call, A::origin_x, A::origin_y, A::destination_x, A::destination_y));
  return to_py(unit_tuple(gc::clockwise_bearing_unit_vector({(*c)[0], (*c)[1]}, {(*c)[2], (*c)[3]})));
}

Outcome initial_bearing_unit_vector_latlng_value(PyObject*, const Call& call) {
  using A = args::geo_initial_bearing_unit_vector_latlng_value;
  VL_PY(c, four_coordinates(call, A::origin_latitude, A::origin_longitude, A::destination_latitude,
                               A::destination_longitude));
  // Latitude comes first in both pairs, the same order the rows form expects in its tuples.
  return to_py(unit_tuple(gc::initial_bearing_unit_vector_latlng({(*c)[0], (*c)[1]}, {(*c)[2], (*c)[3]})));
}

Outcome route_feature_rows_value(PyObject*, const Call& call) {
  using A = args::geo_route_feature_rows_value;
  // Both lists become C++ points before the thread detaches, because code running detached may not
  // touch Python objects.
  VL_PY(origins, call.required(A::origins, geo::to_planar_points));
  VL_PY(destinations, call.required(A::destinations, geo::to_planar_points));
  VL_PY(backend, call.with_default(A::backend, to_text));
  // The lambda captures the converted arguments by reference, so they have to outlive the run;
  // they do, since the finished rows are unwrapped in this same statement. A failure travels back
  // as a result value and leaves the function here, attached again.
  VL_PY(rows, geo::detached_on_default_pool(
                  [&] { return gc::route_feature_rows(*origins, *destinations, *backend); }));
  // list_by creates Python objects, so it has to stay outside the detached lambda.
  return list_by(*rows, route_tuple);
}

Outcome clockwise_bearing_unit_vector_rows_value(PyObject*, const Call& call) {
  using A = args::geo_clockwise_bearing_unit_vector_rows_value;
  VL_PY(origins, call.required(A::origins, geo::to_planar_points));
  VL_PY(destinations, call.required(A::destinations, geo::to_planar_points));
  VL_PY(backend, call.with_default(A::backend, to_text));
  VL_PY(rows, geo::detached_on_default_pool(
                  [&] { return gc::clockwise_bearing_unit_vector_rows(*origins, *destinations, *backend); }));
  return list_by(*rows, unit_tuple);
}

Outcome initial_bearing_unit_vector_rows_latlng_value(PyObject*, const Call& call) {
  using A = args::geo_initial_bearing_unit_vector_rows_latlng_value;
  // LatLng is a type of its own, so a list converted with to_planar_points cannot slip into this
  // call unnoticed by the compiler.
  VL_PY(origins, call.required(A::origins, geo::to_latlng_points));
  VL_PY(destinations, call.required(A::destinations, geo::to_latlng_points));
  VL_PY(backend, call.with_default(A::backend, to_text));
  VL_PY(rows, geo::detached_on_default_pool(
                  [&] { return gc::initial_bearing_unit_vector_rows_latlng(*origins, *destinations, *backend); }));
  return list_by(*rows, unit_tuple);
}

Outcome radial_anchor_distances_value(PyObject*, const Call& call) {
  using A = args::geo_radial_anchor_distances_value;
  VL_PY(x, call.required(A::point_x, to_f64));
  VL_PY(y, call.required(A::point_y, to_f64));
  VL_PY(anchors, call.required(A::anchors, geo::to_planar_points));
  VL_PY(backend, call.with_default(A::backend, to_text));
  // This runs attached on the calling thread, on one point against the whole anchor list; the rows
  // form is the one that detaches.
  VL_PY(values, gc::radial_anchor_distances({*x, *y}, *anchors, *backend));
  return to_py(*values);
}

Outcome rbf_anchor_features_value(PyObject*, const Call& call) {
  using A = args::geo_rbf_anchor_features_value;
  VL_PY(x, call.required(A::point_x, to_f64));
  VL_PY(y, call.required(A::point_y, to_f64));
  VL_PY(anchors, call.required(A::anchors, geo::to_planar_points));
  // The length scale gets no range check here. It goes to the core as given, and a refusal comes
  // back through the result unwrapped below.
  VL_PY(length_scale, call.required(A::length_scale, to_f64));
  VL_PY(backend, call.with_default(A::backend, to_text));
  VL_PY(values, gc::rbf_anchor_features({*x, *y}, *anchors, *length_scale, *backend));
  return to_py(*values);
}

Outcome radial_anchor_distance_rows_value(PyObject*, const Call& call) {
  using A = args::geo_radial_anchor_distance_rows_value;
  VL_PY(points, call.required(A::points, geo::to_planar_points));
  VL_PY(anchors, call.required(A::anchors, geo::to_planar_points));
  VL_PY(backend, call.with_default(A::backend, to_text));
  VL_PY(rows, geo::detached_on_default_pool(
                  [&] { return gc::radial_anchor_distance_rows(*points, *anchors, *backend); }));
  // The rows go to to_py as they are, without a per-row converter such as route_tuple, so no row
  // is mapped to None here.
  return to_py(*rows);
}

Outcome rbf_anchor_feature_rows_value(PyObject*, const Call& call) {
  using A = args::geo_rbf_anchor_feature_rows_value;
  VL_PY(points, call.required(A::points, geo::to_planar_points));
  VL_PY(anchors, call.required(A::anchors, geo::to_planar_points));
  VL_PY(length_scale, call.required(A::length_scale, to_f64));
  VL_PY(backend, call.with_default(A::backend, to_text));
  // length_scale is already a plain double at this point, so the detached lambda reads no Python
  // state.
  VL_PY(rows, geo::detached_on_default_pool(
                  [&] { return gc::rbf_anchor_feature_rows(*points, *anchors, *length_scale, *backend); }));
  return to_py(*rows);
}

Outcome local_frame_features_value(PyObject*, const Call& call) {
  using A = args::geo_local_frame_features_value;
  std::array<double, 6> c{};
  std::size_t i = 0;
  // The list order fixes the slots the call below relies on: point in 0 and 1, origin in 2 and 3,
  // axis in 4 and 5. The array size has to match the list, since a seventh argument would be
  // written past the end of c.
  for (RequiredArg arg : {A::point_x, A::point_y, A::origin_x, A::origin_y, A::axis_east, A::axis_north}) {
    VL_PY(v, call.required(arg, to_f64));
    c[i++] = *v;
  }
  auto f = gc::local_frame_features({c[0], c[1]}, {c[2], c[3]}, {c[4], c[5]});
  // An empty optional is an ordinary answer here and becomes None, not an exception.
  if (!f) return none();
  return to_py(std::tuple{f->along, f->across});
}

Outcome local_frame_feature_rows_value(PyObject*, const Call& call) {
  using A = args::geo_local_frame_feature_rows_value;
  VL_PY(points, call.required(A::points, geo::to_planar_points));
  // The origin is one (x, y) tuple here, where the single-point form takes two separate numbers;
  // it is shared by all points of the call.
  VL_PY(origin, call.required(A::origin, geo::to_planar_point));
  // The axis stays a bare pair because it is a direction and not a position. Its first number is
  // the east part and its second the north part, so (0, 1) points north.
  VL_PY(axis, call.required(A::axis, geo::to_f64_pair));
  VL_PY(backend, call.with_default(A::backend, to_text));
  VL_PY(rows, geo::detached_on_default_pool([&] {
          return gc::local_frame_feature_rows(*points, *origin, {axis->first, axis->second}, *backend);
        }));
  // This converter takes the features themselves, not an optional, so a row cannot be None here,
  // although the single-point form can return None.
  return list_by(*rows, [](const gc::LocalFrameFeatures& f) { return std::tuple{f.along, f.across}; });
}

Outcome normalize_coordinate_value(PyObject*, const Call& call) {
  using A = args::geo_normalize_coordinate_value;
  VL_PY(value, call.required(A::value, to_f64));
  VL_PY(field, call.required(A::field_name, to_text));
  // The float given back to Python is the one the check returns, so a value that is refused never
  // reaches new_float.
  VL_PY(checked, geo_core::cells::check_finite_coordinate(*value, *field));
  return new_float(*checked);
}

Outcome validate_equal_row_count_value(PyObject*, const Call& call) {
  using A = args::geo_validate_equal_row_count_value;
  VL_PY(name, call.required(A::name, to_text));
  VL_PY(actual, call.required(A::actual, to_u64));
  VL_PY(expected, call.required(A::expected, to_u64));
  // The unwrapped value is not read. The call is made for the error it can return, which leaves
  // the function at this line; a check that passes falls through to None.
  VL_PY(checked, geo_core::cells::check_feature_row_count(*name, *actual, *expected));
  return none();
}

}  // namespace
}  // namespace geo_feature_functions

// An id has to be paired with the body that reads the args struct of the same name. The bodies all
// share one signature, so the compiler accepts a mixed-up pair, and the wrong argument descriptors
// would then be used.
void register_geo_feature_functions(Registrar& r) {
  using namespace geo_feature_functions;
  r.function(ids::geo_normalize_coordinate_value, normalize_coordinate_value);
  r.function(ids::geo_clockwise_bearing_unit_vector_value, clockwise_bearing_unit_vector_value);
  r.function(ids::geo_initial_bearing_unit_vector_latlng_value, initial_bearing_unit_vector_latlng_value);
  r.function(ids::geo_route_feature_vector_value, route_feature_vector_value);
  r.function(ids::geo_radial_anchor_distances_value, radial_anchor_distances_value);
  r.function(ids::geo_route_feature_rows_value, route_feature_rows_value);
  r.function(ids::geo_clockwise_bearing_unit_vector_rows_value, clockwise_bearing_unit_vector_rows_value);
  r.function(ids::geo_initial_bearing_unit_vector_rows_latlng_value, initial_bearing_unit_vector_rows_latlng_value);
  r.function(ids::geo_rbf_anchor_features_value, rbf_anchor_features_value);
  r.function(ids::geo_radial_anchor_distance_rows_value, radial_anchor_distance_rows_value);
  r.function(ids::geo_rbf_anchor_feature_rows_value, rbf_anchor_feature_rows_value);
  r.function(ids::geo_local_frame_features_value, local_frame_features_value);
  r.function(ids::geo_local_frame_feature_rows_value, local_frame_feature_rows_value);
  r.function(ids::geo_validate_equal_row_count_value, validate_equal_row_count_value);
}

}  // namespace venlora::py
