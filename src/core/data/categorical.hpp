#pragma once
// Categorical encoding: a table of text cells into the numeric Dataset the
// boosted models train on, with the record (CategoricalEncoder) that encodes
// new rows the same way. Each column is treated by its schema kind:
// Categorical by one of three strategies chosen from its number of distinct
// values, Ordinal by the rank of its value, SparseSet refused, anything else
// parsed as numbers and passed through.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/data/feature_schema.hpp"
#include "core/data/matrix.hpp"
#include "core/error.hpp"

namespace venlora::core {

enum class CategoricalStrategy : std::uint8_t { OneHot, Partition, Ordinal, TargetMean };

// The learned encoding of one Categorical or Ordinal input column.
struct CategoricalColumnEncoder {
  std::uint64_t index = 0;
  std::string name;
  FeatureKind kind;
  CategoricalStrategy strategy = CategoricalStrategy::OneHot;
  std::vector<std::string> categories;               // distinct cells in text order
  std::vector<std::vector<std::string>> partitions;  // Partition: the groups, one output column each
  std::map<std::string, double> mapping;             // Ordinal: rank; TargetMean: smoothed mean
  double unknown_value = 0.0;
  std::optional<double> smoothing;                   // TargetMean only
};

using CategoricalRows = std::vector<std::vector<std::string>>;
using CategoricalColumns = std::vector<std::vector<std::string>>;

struct CategoricalFit;

struct CategoricalEncoder {
  std::string artifact_type = "venlora.categorical_encoder";
  std::uint32_t artifact_version = 1;
  std::uint64_t original_feature_count = 0;
  std::vector<std::string> encoded_feature_names;
  std::vector<CategoricalColumnEncoder> columns;  // pass-through columns have none

  // Learns the encoding and encodes the training rows (target-mean columns
  // with leave-one-out values).
  static CoreResult<CategoricalFit> fit_transform_rows(CategoricalRows rows, std::vector<double> targets,
                                                       std::optional<FeatureSchema> schema,
                                                       std::optional<std::vector<double>> sample_weight,
                                                       std::uint64_t low_cardinality_threshold, double smoothing);
  static CoreResult<CategoricalFit> fit_transform_columns(const CategoricalColumns& columns,
                                                          std::vector<double> targets,
                                                          std::optional<FeatureSchema> schema,
                                                          std::optional<std::vector<double>> sample_weight,
                                                          std::uint64_t low_cardinality_threshold, double smoothing);
  // Encodes new rows by the stored strategies; only reads the encoder.
  CoreResult<Dataset> transform_rows(CategoricalRows rows) const;
  CoreResult<Dataset> transform_columns(const CategoricalColumns& columns) const;
};

struct CategoricalFit {
  Dataset dataset;
  CategoricalEncoder encoder;
};

// Column-major copy of rectangular rows (the cells are taken over).
CoreResult<CategoricalColumns> categorical_rows_to_columns(CategoricalRows rows);
// The row count of a rectangular column-major table.
CoreResult<std::uint64_t> check_categorical_columns(const CategoricalColumns& columns);
// The given schema, checked, or the all-numeric default of k columns.
CoreResult<FeatureSchema> resolve_categorical_schema(std::optional<FeatureSchema> schema, std::uint64_t k);

// The groups of a Partition column of V categories (3 or 4 in fitting), in
// mask order: masks 1 .. 2^V - 2 with at most V/2 members, of two
// complementary halves only the one holding the first category.
std::vector<std::vector<std::string>> partition_groups(const std::vector<std::string>& categories);
// "<name> in {a|b}"
std::string partition_column_name(std::string_view name, const std::vector<std::string>& group);

// Output columns (each n values) into one row-major buffer, transposed once.
CoreResult<Dataset> encoded_columns_to_dataset(const std::vector<std::vector<double>>& columns);

}  // namespace venlora::core
