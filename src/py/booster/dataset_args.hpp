#pragma once
// Matrix-shaped arguments of the boosted models into the core's Dataset.
#include <optional>
#include <string>
#include <vector>

#include "core/data/matrix.hpp"
#include "py/runtime/numpy.hpp"
#include "py/runtime/runtime.hpp"

namespace venlora::py {

using RowsArg = std::vector<std::vector<double>>;
using SparseSetsArg = std::vector<std::vector<std::vector<std::uint64_t>>>;
using ColumnsArg = std::vector<std::vector<std::uint64_t>>;

// Argument conversions: rows of numbers, sparse-set columns, u64 columns.
PyResult<RowsArg> to_rows(PyObject* o);
PyResult<SparseSetsArg> to_sparse_sets(PyObject* o);
PyResult<ColumnsArg> to_u64_columns(PyObject* o);
PyResult<std::vector<std::uint64_t>> to_u64_list(PyObject* o);
PyResult<ArrayView> to_f64_matrix(PyObject* o);

// A one-dimensional float64 array argument, and its values copied out.
PyResult<ArrayView> to_f64_vector_array(PyObject* o);
PyResult<std::vector<double>> copy_vector(const ArrayView& array);


// Copies a 2-D array in logical row-major order.
std::vector<double> copy_row_major(const ArrayView& array);

PyResult<RowsArg> read_array_rows(const ArrayView& array, std::string_view name);

PyResult<core::Dataset> extract_dataset(RowsArg x, std::optional<SparseSetsArg> sparse_sets,
                                        std::optional<std::string> feature_schema_json);
PyResult<core::Dataset> extract_sparse_dataset(const ArrayView& x, std::optional<ColumnsArg> sparse_offsets,
                                               std::optional<ColumnsArg> sparse_ids,
                                               std::optional<std::string> feature_schema_json);

}  // namespace venlora::py
