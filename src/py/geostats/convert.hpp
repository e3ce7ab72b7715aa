#pragma once
// Conversions of the geostatistics bodies: errors, coordinate arrays, rows of
// two-dimensional arrays, contiguous vectors and variogram bins.
#include <map>
#include <string>
#include <vector>

#include "geostats/error.hpp"
#include "geostats/model/config.hpp"
#include "geostats/variogram/bin.hpp"
#include "py/runtime/numpy.hpp"
#include "py/runtime/pool.hpp"
#include "py/runtime/runtime.hpp"

namespace venlora::geostats {
// The ValueError carrying the error's display text.
py::PendingException to_pending(GeostatsError error);
}  // namespace venlora::geostats

namespace venlora::py {

// Named apart: other families keep helpers of the same names.
namespace geostats_family {


// Argument kinds (type checks only; errors before the argument wrapping).
PyResult<ArrayView> to_f64_matrix(PyObject* o);
PyResult<ArrayView> to_f64_vector(PyObject* o);
// A dict (or subclass) from str keys to floats.
PyResult<std::map<std::string, double>> to_float_dict(PyObject* o);
PyResult<std::vector<std::map<std::string, double>>> to_float_dicts(PyObject* o);

// n pairs from an (n, 2) matrix, row i = (a[i, 0], a[i, 1]) in either memory
// order: "coords must be a two-column array with shape (n, 2)", then "The
// given array is not contiguous".
PyResult<std::vector<geostats::Point>> extract_coordinate_pairs(const ArrayView& a);
// One vector per logical row of a C- or Fortran-contiguous matrix.
PyResult<std::vector<std::vector<double>>> read_array_rows(const ArrayView& a);
// The values of a contiguous one-dimensional array.
PyResult<std::vector<double>> contiguous_values(const ArrayView& a);

// A bin dict: "variogram bin missing <key>" for the first absent member;
// pair_count truncated toward zero with saturation.
PyResult<geostats::VariogramBin> bin_from_dict(const std::map<std::string, double>& d);

}  // namespace geostats_family
}  // namespace venlora::py
