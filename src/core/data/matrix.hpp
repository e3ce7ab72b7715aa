#pragma once
// The feature matrix shared by every fit and prediction of the core: a dense
// block of finite values, optional sparse-set columns and an optional schema.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/data/feature_schema.hpp"
#include "core/error.hpp"

namespace venlora::core {

class Dataset {
 public:
  static CoreResult<Dataset> from_row_major(std::uint64_t n_rows, std::uint64_t n_cols, std::vector<double> values);
  static CoreResult<Dataset> from_row_vectors(std::vector<std::vector<double>> rows);
  static CoreResult<Dataset> with_sparse_sets(Dataset dataset, std::vector<SparseSetColumn> columns);
  static CoreResult<Dataset> attach_feature_schema(Dataset dataset, FeatureSchema schema);

  double value(std::uint64_t row, std::uint64_t col) const {
    std::uint64_t index = row * n_cols_ + col;
    VL_ASSERT(index < values_.size(), "dataset index out of range");
    return values_[index];
  }
  std::uint64_t n_rows() const { return n_rows_; }
  std::uint64_t n_cols() const { return n_cols_; }
  std::span<const double> values() const { return values_; }
  std::span<const double> row(std::uint64_t r) const { return std::span<const double>(values_).subspan(r * n_cols_, n_cols_); }
  std::size_t n_sparse_sets() const { return sparse_sets_.size(); }
  const std::vector<SparseSetColumn>& sparse_sets() const { return sparse_sets_; }
  const std::vector<std::uint64_t>& sparse_set(std::size_t column, std::uint64_t row) const {
    return sparse_sets_[column][row];
  }
  const std::optional<FeatureSchema>& feature_schema() const { return schema_; }
  // The kinds of the attached schema, empty without one.
  std::span<const FeatureKind> feature_kinds() const {
    return schema_ ? std::span<const FeatureKind>(schema_->kinds) : std::span<const FeatureKind>();
  }
  // True when a schema marks column c as a sparse-set feature.
  bool is_sparse_set_feature(std::uint64_t c) const {
    auto kinds = feature_kinds();
    return c < kinds.size() && kinds[c].is_sparse_set();
  }

 private:
  std::vector<double> values_;
  std::uint64_t n_rows_ = 0;
  std::uint64_t n_cols_ = 0;
  std::vector<SparseSetColumn> sparse_sets_;
  std::optional<FeatureSchema> schema_;
};

}  // namespace venlora::core
