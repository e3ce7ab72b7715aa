#pragma once
// Argument conversions of the probabilistic module functions and the
// mapping of their errors.
#include <cstdint>
#include <vector>

#include "prob/diffusion/scenarios.hpp"
#include "prob/error.hpp"
#include "prob/scores/quantile_scores.hpp"
#include "py/args.hpp"

namespace venlora::py {

// A float list through the sequence protocol, item by item; a plain NumPy
// float64 array of one dimension is read straight from its buffer, which
// gives the same values.
PyResult<std::vector<double>> to_float_list(PyObject* o);
// Rows of float lists; a plain two-dimensional float64 array is read from
// its buffer row by row.
PyResult<std::vector<std::vector<double>>> to_float_rows(PyObject* o);
PyResult<std::vector<std::uint64_t>> to_count_list(PyObject* o);
// (alpha, lower, upper) tuples.
PyResult<std::vector<prob::CentralInterval>> to_central_intervals(PyObject* o);
// (source, target, weight) tuples.
PyResult<std::vector<prob::DiffusionEdge>> to_diffusion_edges(PyObject* o);

// ValueError "invalid input: " followed by the message.
PendingException map_prob_error(const prob::ProbError& error);

}  // namespace venlora::py
