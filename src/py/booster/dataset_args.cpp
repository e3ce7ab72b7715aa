/*
 * Turns Python matrix arguments into the core's Dataset. The small converters nest inside one
 * another to read lists of rows, columns and sparse sets, while the copy helpers take values out
 * of array views. Two builders follow: one takes rows as nested lists, the other an array plus
 * sparse columns in offset and id form. Both build the dense part first and hand it to one shared
 * tail, which adds the sparse columns and then the schema. A failed step ends the call with an
 * error result.
 */
#include "py/booster/dataset_args.hpp"

#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "core/data/feature_schema_json.hpp"
#include "py/runtime/args.hpp"
#include "py/runtime/errors.hpp"

namespace venlora::py {

PyResult<RowsArg> to_rows(PyObject* o) { return to_list(o, to_f64_list); }
PyResult<std::vector<std::uint64_t>> to_u64_list(PyObject* o) {
  // Integer arrays (sparse lists, graph indices) copy straight from their buffer.
  if (auto copied = copy_u64_array(o)) return std::move(*copied);
  return to_list(o, to_u64);
}
// Each column goes through to_u64_list by itself, so a plain list of integer arrays still gets the
// direct buffer copy per column.
PyResult<ColumnsArg> to_u64_columns(PyObject* o) { return to_list(o, to_u64_list); }
PyResult<SparseSetsArg> to_sparse_sets(PyObject* o) { return to_list(o, to_u64_columns); }
PyResult<ArrayView> to_f64_matrix(PyObject* o) { return to_array(o, ArrayElement::Float64, 2); }

PyResult<ArrayView> to_f64_vector_array(PyObject* o) { return to_array(o, ArrayElement::Float64, 1); }

PyResult<std::vector<double>> copy_vector(const ArrayView& a) {
  VL_CHECK(require_contiguous(a));
  std::vector<double> out(a.size());
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = a.at<double>(static_cast<std::int64_t>(i));
  return out;
}

std::vector<double> copy_row_major(const ArrayView& a) {
  std::size_t rows = static_cast<std::size_t>(a.shape[0]), cols = static_cast<std::size_t>(a.shape[1]);
  std::vector<double> out(rows * cols);
  // An empty vector may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (out.empty()) return out;
  if (a.c_contiguous) {
    std::memcpy(out.data(), a.data, out.size() * sizeof(double));
  } else {
    // In another memory layout the bytes are not in row order, so each value is fetched by index:
    // with 3 columns, element (1, 2) lands at 1 * 3 + 2 = 5.
    for (std::size_t i = 0; i < rows; ++i)
      for (std::size_t j = 0; j < cols; ++j) out[i * cols + j] = a.at<double>(i, j);
  }
  return out;
}

PyResult<RowsArg> read_array_rows(const ArrayView& a, std::string_view name) {
  if (a.ndim != 2) return value_error(fmt::format("{} must be two-dimensional", name));
  VL_CHECK(require_contiguous(a));
  RowsArg rows(static_cast<std::size_t>(a.shape[0]));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    rows[i].resize(static_cast<std::size_t>(a.shape[1]));
    for (std::size_t j = 0; j < rows[i].size(); ++j) rows[i][j] = a.at<double>(i, j);
  }
  return rows;
}

namespace dataset_arguments {
namespace {

// Shared tail of both builders: sparse columns, schema.
PyResult<core::Dataset> finish_dataset(core::Dataset dense, SparseSetsArg sparse_sets,
                                       std::optional<std::string> feature_schema_json) {
  std::vector<core::SparseSetColumn> columns;
  columns.reserve(sparse_sets.size());
  for (auto& rows : sparse_sets) {
    core::SparseSetColumn column = std::move(rows);
    core::normalize_sparse_set_rows(column);
    columns.push_back(std::move(column));
  }
  // The schema text is parsed before the sparse columns are attached, so a malformed schema is
  // reported ahead of an error from with_sparse_sets.
  std::optional<core::FeatureSchema> schema;
  if (feature_schema_json) {
    auto parsed = core::parse_feature_schema_text(*feature_schema_json);
    if (!parsed) return value_error("invalid feature_schema: " + parsed.error().message());
    schema = std::move(*parsed);
  }
  VL_PY(with_sets, core::Dataset::with_sparse_sets(std::move(dense), std::move(columns)));
  if (!schema) return std::move(*with_sets);
  VL_PY(with_schema, core::Dataset::attach_feature_schema(std::move(*with_sets), std::move(*schema)));
  return std::move(*with_schema);
}

}  // namespace
}  // namespace dataset_arguments

PyResult<core::Dataset> extract_dataset(RowsArg x, std::optional<SparseSetsArg> sparse_sets,
                                        std::optional<std::string> feature_schema_json) {
  using namespace dataset_arguments;
  if (x.empty()) return value_error("X must not be empty");
  if (x.front().empty()) return value_error("X rows must contain at least one feature");
  for (const auto& row : x)
    for (double v : row)
      if (!std::isfinite(v)) return value_error("X must contain only finite values");
  VL_PY(dense, core::Dataset::from_row_vectors(std::move(x)));
  return finish_dataset(std::move(*dense), sparse_sets ? std::move(*sparse_sets) : SparseSetsArg{},
                        std::move(feature_schema_json));
}

PyResult<core::Dataset> extract_sparse_dataset(const ArrayView& x, std::optional<ColumnsArg> sparse_offsets,
                                               std::optional<ColumnsArg> sparse_ids,
                                               std::optional<std::string> feature_schema_json) {
  using namespace dataset_arguments;
  VL_CHECK(require_contiguous(x));
  std::uint64_t n_rows = static_cast<std::uint64_t>(x.shape[0]);
  VL_PY(dense, core::Dataset::from_row_major(n_rows, static_cast<std::uint64_t>(x.shape[1]), copy_row_major(x)));
  ColumnsArg offsets = sparse_offsets ? std::move(*sparse_offsets) : ColumnsArg{};
  ColumnsArg ids = sparse_ids ? std::move(*sparse_ids) : ColumnsArg{};
  // A missing argument counts as zero columns, so giving just one of the two fails here unless it
  // is itself empty.
  if (offsets.size() != ids.size())
    return value_error("sparse_offsets and sparse_ids must contain the same number of columns");
  SparseSetsArg sets;
  sets.reserve(offsets.size());
  for (std::size_t c = 0; c < offsets.size(); ++c) {
    const auto& off = offsets[c];
    const auto& col_ids = ids[c];
    // The size check comes first because off[0] and off[n_rows] are read next; the extra entry
    // holds the end of the last row.
    if (off.size() != n_rows + 1)
      return value_error(fmt::format("sparse_offsets column {} must have rows + 1 entries", c));
    if (off[0] != 0) return value_error(fmt::format("sparse_offsets column {} must start at 0", c));
    if (off[n_rows] != col_ids.size())
      return value_error(fmt::format("sparse_offsets column {} final offset must match sparse_ids length", c));
    // With the start at 0, the end at the id count and no step down, every offset lies within
    // col_ids, which the iterator arithmetic below depends on.
    for (std::uint64_t r = 0; r < n_rows; ++r)
      if (off[r + 1] < off[r]) return value_error(fmt::format("sparse_offsets column {} must be non-decreasing", c));
    std::vector<std::vector<std::uint64_t>> rows(n_rows);
    // Row r owns the ids from off[r] up to but not including off[r + 1]: offsets 0, 2, 2, 5 give
    // rows of 2, 0 and 3 ids.
    for (std::uint64_t r = 0; r < n_rows; ++r) rows[r].assign(col_ids.begin() + off[r], col_ids.begin() + off[r + 1]);
    sets.push_back(std::move(rows));
  }
  return finish_dataset(std::move(*dense), std::move(sets), std::move(feature_schema_json));
}

}  // namespace venlora::py
