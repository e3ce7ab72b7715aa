/*
 * Turns Python arguments into the native values the geostatistics bodies compute on. It works in
 * two stages: the to_ functions check kinds and produce array views or maps, then the others copy
 * those into points, rows, vectors or bins and check shape, memory layout and missing keys. The
 * copies own their data, so later work no longer depends on the Python objects. Failures come back
 * as error results.
 */
#include "py/geostats/convert.hpp"

#include <cmath>
#include <limits>

#include "py/runtime/args.hpp"

namespace venlora::py::geostats_family {

PyResult<ArrayView> to_f64_matrix(PyObject* o) { return to_array(o, ArrayElement::Float64, 2); }
PyResult<ArrayView> to_f64_vector(PyObject* o) { return to_array(o, ArrayElement::Float64, 1); }

PyResult<std::map<std::string, double>> to_float_dict(PyObject* o) {
  if (!PyDict_Check(o)) return std::unexpected(type_mismatch(o, "PyDict"));
  // A snapshot of the items: the float conversions may run Python code.
  PyObject* raw = PyDict_Items(o);
  if (!raw) return std::unexpected(fetch_error());
  // Takes ownership of the list, so each return below releases it; raw and the pairs read from it
  // are borrowed and stay valid as long as items lives.
  Ref items = Ref::steal(raw);
  std::map<std::string, double> out;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(raw); ++i) {
    PyObject* pair = PyList_GET_ITEM(raw, i);
    VL_PY(key, to_text(PyTuple_GET_ITEM(pair, 0)));
    VL_PY(value, to_f64(PyTuple_GET_ITEM(pair, 1)));
    out[std::move(*key)] = *value;
  }
  return out;
}

PyResult<std::vector<std::map<std::string, double>>> to_float_dicts(PyObject* o) { return to_list(o, to_float_dict); }

PyResult<std::vector<geostats::Point>> extract_coordinate_pairs(const ArrayView& a) {
  // Reading shape[1] requires a two-dimensional view, as to_f64_matrix gives. The column count is
  // tested before the layout, so a strided (n, 3) array reports its shape.
  if (a.shape[1] != 2) return value_error("coords must be a two-column array with shape (n, 2)");
  // Refuses strided views, such as every other row of a (4, 2) array.
  if (!a.c_contiguous && !a.f_contiguous) return type_error("The given array is not contiguous");
  std::vector<geostats::Point> out(static_cast<std::size_t>(a.shape[0]));
  for (std::int64_t i = 0; i < a.shape[0]; ++i) out[i] = {a.at<double>(i, 0), a.at<double>(i, 1)};
  return out;
}

PyResult<std::vector<std::vector<double>>> read_array_rows(const ArrayView& a) {
  if (!a.c_contiguous && !a.f_contiguous) return type_error("The given array is not contiguous");
  std::vector<std::vector<double>> out(static_cast<std::size_t>(a.shape[0]),
                                       std::vector<double>(static_cast<std::size_t>(a.shape[1])));
  for (std::int64_t i = 0; i < a.shape[0]; ++i)
    for (std::int64_t j = 0; j < a.shape[1]; ++j) out[i][j] = a.at<double>(i, j);
  return out;
}

PyResult<std::vector<double>> contiguous_values(const ArrayView& a) {
  // One flag is enough here, since for one dimension C and Fortran contiguity coincide.
  if (!a.c_contiguous) return type_error("The given array is not contiguous");
  std::vector<double> out(static_cast<std::size_t>(a.shape[0]));
  for (std::int64_t i = 0; i < a.shape[0]; ++i) out[i] = a.at<double>(i);
  return out;
}

PyResult<geostats::VariogramBin> bin_from_dict(const std::map<std::string, double>& d) {
  double v[5];
  const char* keys[5] = {"lag_start", "lag_end", "lag_center", "semivariance", "pair_count"};
  // The key order fixes the message: with lag_end and pair_count both absent, lag_end is named.
  // Extra keys are ignored.
  for (int k = 0; k < 5; ++k) {
    auto it = d.find(keys[k]);
    if (it == d.end()) return value_error(std::string("variogram bin missing ") + keys[k]);
    v[k] = it->second;
  }
  std::uint64_t count = 0;
  // The bound is 2^64. Converting a double that large to uint64 is undefined, so it is caught
  // first: 1e30 gives the maximum, 3.9 gives 3.
  if (v[4] >= 18446744073709551616.0)
    count = std::numeric_limits<std::uint64_t>::max();
  else if (v[4] >= 1.0)
    count = static_cast<std::uint64_t>(v[4]);  // truncation toward zero; NaN and below 1 give 0
  return geostats::VariogramBin{v[0], v[1], v[2], v[3], count};
}

}  // namespace venlora::py::geostats_family

namespace venlora::geostats {

py::PendingException to_pending(GeostatsError error) { return {PyExc_ValueError, error.message(), {}}; }

}  // namespace venlora::geostats
