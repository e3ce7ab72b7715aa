#pragma once
// Argument conversions of the probabilistic module functions and the
// mapping of their errors.
#include <cstdint>
#include <vector>

#include "prob/diffusion/scenarios.hpp"
#include "prob/error.hpp"
#include "prob/scores/quantile_scores.hpp"
#include "py/runtime/args.hpp"
#include "support/large_pages.hpp"

namespace venlora::prob {
// ValueError "invalid input: " followed by the message.
py::PendingException to_pending(const ProbError& error);
}  // namespace venlora::prob

namespace venlora::py {

// A float list through the sequence protocol, item by item; a plain NumPy
// float64 array of one dimension is read straight from its buffer, which
// gives the same values.
// Large inputs get huge pages, so their fresh copy is cheap.
PyResult<LargeVector<double>> to_float_list(PyObject* o);
// The same into an ordinary vector, for rows and bounds of their own.
PyResult<std::vector<double>> to_float_row(PyObject* o);
// Rows of float lists; a plain two-dimensional float64 array is read from
// its buffer row by row.
PyResult<std::vector<std::vector<double>>> to_float_rows(PyObject* o);
// Prediction rows of the scores, kept flat when they come as a plain
// two-dimensional float64 array.
struct PredictionRows {
  std::vector<std::vector<double>> nested;
  LargeVector<double> flat;
  std::size_t rows = 0, width = 0;
  bool is_flat = false;
  prob::RowsView view() const { return is_flat ? prob::RowsView(flat.data(), rows, width) : prob::RowsView(nested); }
};
PyResult<PredictionRows> to_prediction_rows(PyObject* o);
PyResult<std::vector<std::uint64_t>> to_count_list(PyObject* o);
// (alpha, lower, upper) tuples.
PyResult<std::vector<prob::CentralInterval>> to_central_intervals(PyObject* o);
// (source, target, weight) tuples.
PyResult<std::vector<prob::DiffusionEdge>> to_diffusion_edges(PyObject* o);

// An optional buffer as the optional view the core takes.
template <class V>
std::optional<std::span<const double>> as_view(const std::optional<V>& values) {
  if (!values) return std::nullopt;
  return std::span<const double>(*values);
}

}  // namespace venlora::py
