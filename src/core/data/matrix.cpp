/*
 * Builds and checks the datasets that the core works on. Both dense constructors end in
 * from_row_major, which holds the shape and finiteness checks, so a dataset made by either has
 * n_rows * n_cols finite values. Sparse sets and a schema are then added by passing the dataset
 * through, and either step rechecks the schema against the current column counts.
 */
#include "core/data/matrix.hpp"

#include <cmath>

#include <fmt/format.h>

namespace venlora::core {

CoreResult<Dataset> Dataset::from_row_major(std::uint64_t n_rows, std::uint64_t n_cols, std::vector<double> values) {
  if (n_rows == 0) return invalid_input("dataset must contain at least one row");
  if (n_cols == 0) return invalid_input("dataset must contain at least one column");
  std::uint64_t total = 0;
  // The overflow test comes first, so that a product that wraps round cannot happen to equal the
  // value count.
  if (__builtin_mul_overflow(n_rows, n_cols, &total) || total != values.size())
    return invalid_input(fmt::format("matrix shape {}x{} does not match {} values", n_rows, n_cols, values.size()));
  for (double v : values)
    if (!std::isfinite(v)) return invalid_input("dataset values must be finite");
  Dataset d;
  d.values_ = std::move(values);
  d.n_rows_ = n_rows;
  d.n_cols_ = n_cols;
  return d;
}

CoreResult<Dataset> Dataset::from_row_vectors(std::vector<std::vector<double>> rows) {
  if (rows.empty()) return invalid_input("dataset must contain at least one row");
  std::size_t width = rows.front().size();
  if (width == 0) return invalid_input("dataset must contain at least one column");
  for (const auto& r : rows)
    if (r.size() != width) return invalid_input("all rows must have the same number of columns");
  std::vector<double> values;
  values.reserve(rows.size() * width);
  // Row-major order: rows {1, 2} and {3, 4} become 1, 2, 3, 4. Finiteness is left to
  // from_row_major.
  for (const auto& r : rows) values.insert(values.end(), r.begin(), r.end());
  std::uint64_t n = rows.size();
  // Frees the row buffers before the checks run; the count was saved in n just above.
  rows.clear();
  return from_row_major(n, width, std::move(values));
}

CoreResult<Dataset> Dataset::with_sparse_sets(Dataset dataset, std::vector<SparseSetColumn> columns) {
  for (auto& column : columns) normalize_sparse_set_rows(column);
  for (std::size_t i = 0; i < columns.size(); ++i)
    if (columns[i].size() != dataset.n_rows_)
      return invalid_input(fmt::format("sparse set column {} has {} rows but dense matrix has {} rows", i,
                                       columns[i].size(), dataset.n_rows_));
  // Replaces sparse sets attached earlier, so a schema already present must be checked again with
  // the new count.
  dataset.sparse_sets_ = std::move(columns);
  if (dataset.schema_)
    VL_CHECK(FeatureSchema::check_dataset_columns(*dataset.schema_, dataset.n_cols_, dataset.sparse_sets_.size()));
  return dataset;
}

CoreResult<Dataset> Dataset::attach_feature_schema(Dataset dataset, FeatureSchema schema) {
  VL_CHECK(FeatureSchema::validate(schema));
  VL_CHECK(FeatureSchema::check_dataset_columns(schema, dataset.n_cols_, dataset.sparse_sets_.size()));
  dataset.schema_ = std::move(schema);
  return dataset;
}

FeatureSchema FeatureSchema::for_dataset(const Dataset& dataset) {
  if (dataset.feature_schema()) return *dataset.feature_schema();
  FeatureSchema s;
  for (std::uint64_t c = 0; c < dataset.n_cols(); ++c) {
    s.names.push_back(fmt::format("feature_{}", c));
    s.kinds.push_back(numeric_kind());
  }
  // Sparse sets are numbered from 0 after the dense columns: two dense columns and one set give
  // feature_0, feature_1, sparse_set_0.
  for (std::size_t j = 0; j < dataset.n_sparse_sets(); ++j) {
    s.names.push_back(fmt::format("sparse_set_{}", j));
    s.kinds.push_back(sparse_set_kind());
  }
  return s;
}

}  // namespace venlora::core
