// The geostatistics module functions: semivariogram, variogram fit,
// deterministic neighbours and directional lane distances.
#include "py/geostats/functions.hpp"

#include "geostats/lanes/lane_distance.hpp"
#include "geostats/neighbors/deterministic.hpp"
#include "geostats/variogram/bin_json.hpp"
#include "geostats/variogram/fit_json.hpp"
#include "geostats/variogram/semivariogram.hpp"
#include "geostats/variogram/wls_fit.hpp"
#include "py/geostats/convert.hpp"
#include "py/interface/geostats.hpp"
#include "py/runtime/results.hpp"

namespace venlora::py::geostats_functions {

namespace {

using geostats_family::bin_from_dict;
using geostats_family::contiguous_values;
using geostats_family::extract_coordinate_pairs;
using geostats_family::read_array_rows;
using geostats_family::to_f64_matrix;
using geostats_family::to_f64_vector;
using geostats_family::to_float_dicts;

}  // namespace

// Converts the arguments, copies the arrays into native vectors, computes the bins off the
// interpreter and returns them as JSON text.
Outcome body_geostats_empirical_semivariogram_value(PyObject*, const Call& call) {
  using A = args::geostats_empirical_semivariogram_value;
  VL_PY(coords, call.required(A::coords, to_f64_matrix));
  VL_PY(values, call.required(A::values, to_f64_vector));
  VL_PY(bin_count, call.with_default(A::bin_count, to_u64));
  VL_PY(max_distance, call.optional(A::max_distance, to_f64));
  VL_PY(angle, call.with_default(A::anisotropy_angle_degrees, to_f64));
  VL_PY(scaling, call.with_default(A::anisotropy_scaling, to_f64));
  VL_PY(backend, call.optional(A::backend, to_text));
  // Shape and layout are examined after all arguments have been converted, so a backend of the
  // wrong type is reported before coords with three columns.
  VL_PY(pairs, extract_coordinate_pairs(*coords));
  VL_PY(z, contiguous_values(*values));
  // Writing the JSON belongs to the detached part as well, since it touches native data alone;
  // just the final string needs the interpreter.
  VL_PY(text, detached_on_default_pool([&]() -> geostats::GeostatsResult<std::string> {
    auto bins = VL_TRY(geostats::empirical_semivariogram(*pairs, *z, *bin_count, *max_distance, *angle, *scaling,
                                                         *backend));
    return geostats::semivariogram_json(bins);
  }));
  return new_str(*text);
}

// Fits over the given bins and candidate lists. Bins and kernel names pass through a second
// conversion after the argument kinds are settled.
Outcome body_geostats_fit_variogram_wls_value(PyObject*, const Call& call) {
  using A = args::geostats_fit_variogram_wls_value;
  VL_PY(bin_dicts, call.required(A::bins, to_float_dicts));
  VL_PY(names, call.required(A::kernels, to_text_list));
  VL_PY(ranges, call.required(A::range_candidates, to_f64_list));
  VL_PY(sills, call.required(A::sill_candidates, to_f64_list));
  VL_PY(nuggets, call.required(A::nugget_candidates, to_f64_list));
  VL_PY(backend, call.optional(A::backend, to_text));
  std::vector<geostats::VariogramBin> bins;
  bins.reserve(bin_dicts->size());
  for (const auto& d : *bin_dicts) {
    // The first bad bin ends the call, before a kernel name is looked at.
    VL_PY(bin, bin_from_dict(d));
    bins.push_back(*bin);
  }
  std::vector<geostats::CovarianceKernel> kernels;
  kernels.reserve(names->size());
  for (const auto& name : *names) {
    // Names are parsed in the caller's order and repeats are kept, so the core sees the same
    // sequence as was passed.
    VL_PY(kernel, geostats::parse_covariance_kernel(name));
    kernels.push_back(*kernel);
  }
  // The lambda refers to the locals above by reference, so they have to outlive the run; they do,
  // because its result is taken before the function returns.
  VL_PY(fit, detached_on_default_pool(
      [&] { return geostats::fit_variogram_wls(bins, kernels, *ranges, *sills, *nuggets, *backend); }));
  return to_py(*fit);
}

// Coordinates and targets go through the same pair conversion, so a shape error in either gives
// the same text, which speaks of coords; coordinates are examined first.
Outcome body_geostats_deterministic_neighbors_value(PyObject*, const Call& call) {
  using A = args::geostats_deterministic_neighbors_value;
  VL_PY(coords, call.required(A::coords, to_f64_matrix));
  VL_PY(targets, call.required(A::targets, to_f64_matrix));
  VL_PY(k, call.required(A::k, to_u64));
  VL_PY(backend, call.optional(A::backend, to_text));
  VL_PY(points, extract_coordinate_pairs(*coords));
  VL_PY(queries, extract_coordinate_pairs(*targets));
  auto lists =
      detached_on_default_pool([&] { return geostats::deterministic_neighbors(*points, *queries, *k, *backend); });
  if (!lists) return fail(lists);
  return to_py(*lists);
}

// Turns an (n, 4) array into lanes and returns the distance matrix between them.
Outcome body_geostats_directional_lane_distance_matrix_value(PyObject*, const Call& call) {
  using A = args::geostats_directional_lane_distance_matrix_value;
  VL_PY(lanes, call.required(A::lanes, to_f64_matrix));
  VL_PY(mode_text, call.with_default(A::mode, to_text));
  VL_PY(origin_weight, call.with_default(A::origin_weight, to_f64));
  VL_PY(destination_weight, call.with_default(A::destination_weight, to_f64));
  // Must precede the row copy's use below: it guarantees that r[0] to r[3] exist. It also comes
  // before the mode is parsed, so a wrong shape is reported ahead of an unknown mode.
  if (lanes->shape[1] != 4) return value_error("directed lanes must have shape (n, 4): [O_LAT, O_LNG, D_LAT, D_LNG]");
  VL_PY(rows, read_array_rows(*lanes));
  VL_PY(mode, geostats::parse_directional_lane_mode(*mode_text));
  std::vector<geostats::Lane> segments;
  segments.reserve(rows->size());
  // Column order carries the meaning: the row [40, -74, 34, -118] is a lane from latitude 40,
  // longitude -74 to latitude 34, longitude -118.
  for (const auto& r : *rows) segments.push_back({r[0], r[1], r[2], r[3]});
  // Uses detached, where the other three bodies use the default pool.
  VL_PY(matrix, detached(
      [&] { return geostats::directional_lane_distance_matrix(segments, *mode, *origin_weight, *destination_weight); }));
  return to_py(*matrix);
}

}  // namespace venlora::py::geostats_functions
