#pragma once
// Names and kinds of a model's features: dense columns first, then sparse-set columns.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.hpp"

namespace venlora::core {

class Dataset;

// The kinds a column may have; adding one is a struct here and one entry in
// FeatureKinds.
struct NumericKind {
  static constexpr std::string_view kJsonTag = "Numeric";
};
struct SpatialKind {
  static constexpr std::string_view kJsonTag = "Spatial";
};
struct CategoricalKind {
  static constexpr std::string_view kJsonTag = "Categorical";
};
struct OrdinalKind {
  static constexpr std::string_view kJsonTag = "Ordinal";
};
struct PeriodicKind {
  std::uint32_t period = 0;

  static constexpr std::string_view kJsonTag = "Periodic";
};
struct SparseSetKind {
  static constexpr std::string_view kJsonTag = "SparseSet";
};

using FeatureKinds = std::variant<NumericKind, SpatialKind, CategoricalKind, OrdinalKind, PeriodicKind, SparseSetKind>;

struct FeatureKind {
  FeatureKinds value;

  bool is_sparse_set() const { return std::holds_alternative<SparseSetKind>(value); }
  bool operator==(const FeatureKind& other) const { return value.index() == other.value.index() && period() == other.period(); }
  std::uint32_t period() const {
    const auto* p = std::get_if<PeriodicKind>(&value);
    return p ? p->period : 0;
  }
};

inline FeatureKind numeric_kind() { return {NumericKind{}}; }
inline FeatureKind sparse_set_kind() { return {SparseSetKind{}}; }

struct FeatureSchema {
  std::vector<std::string> names;
  std::vector<FeatureKind> kinds;

  bool empty() const { return names.empty() && kinds.empty(); }

  static CoreResult<void> validate(const FeatureSchema& schema);
  static CoreResult<void> check_dataset_columns(const FeatureSchema& schema, std::uint64_t dense_columns,
                                                std::uint64_t sparse_columns);
  // The schema a fitted model stores: the attached one, else default names.
  static FeatureSchema for_dataset(const Dataset& dataset);
  // "feature_0" ... "feature_<k-1>", all Numeric.
  static FeatureSchema default_numeric(std::uint64_t k);
  // The names, all Numeric.
  static FeatureSchema numeric_from_names(std::vector<std::string> names);
};

// One sparse-set column: per row, the identifiers of the row's set.
using SparseSetColumn = std::vector<std::vector<std::uint64_t>>;

// Sorts every row's identifiers ascending and removes duplicates.
void normalize_sparse_set_rows(SparseSetColumn& column);

}  // namespace venlora::core
