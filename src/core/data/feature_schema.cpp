/*
 * Checks feature schemas, builds all-numeric ones and puts sparse-set rows into a canonical form.
 * There are two separate checks: one looks at the schema alone, the other compares it with a
 * dataset's dense and sparse-set column counts. Neither calls the other, and each returns the
 * first problem it meets.
 */
#include "core/data/feature_schema.hpp"

#include <algorithm>
#include <unordered_set>

#include <fmt/format.h>

#include "support/text.hpp"

namespace venlora::core {

// The length check has to come first, because the period loop walks the kinds but reads the name
// at the same index for its message. An empty schema passes.
CoreResult<void> FeatureSchema::validate(const FeatureSchema& schema) {
  if (schema.names.size() != schema.kinds.size())
    return invalid_input(fmt::format("feature schema names length {} does not match kinds length {}",
                                     schema.names.size(), schema.kinds.size()));
  std::unordered_set<std::string> seen;
  for (std::size_t i = 0; i < schema.names.size(); ++i) {
    const std::string& name = schema.names[i];
    if (text::is_blank(name)) return invalid_input(fmt::format("feature schema name at index {} must not be empty", i));
    if (!seen.insert(name).second)
      return invalid_input(fmt::format("feature schema contains duplicate feature name '{}'", name));
  }
  for (std::size_t i = 0; i < schema.kinds.size(); ++i) {
    const auto* p = std::get_if<PeriodicKind>(&schema.kinds[i].value);
    if (p && p->period == 0)
      return invalid_input(
          fmt::format("periodic feature '{}' at index {} must have a positive period", schema.names[i], i));
  }
  return {};
}

// A wholly empty schema counts as none given and fits any dataset. With 2 dense and 1 sparse-set
// columns, entries 0 and 1 must not be sparse_set and entry 2 must be.
CoreResult<void> FeatureSchema::check_dataset_columns(const FeatureSchema& schema, std::uint64_t d,
                                                      std::uint64_t k) {
  if (schema.empty()) return {};
  // The lists may differ in length here, so the longer one counts as the schema's length, and
  // name_at gives an empty name past the end of the names.
  std::uint64_t m = std::max(schema.names.size(), schema.kinds.size());
  auto name_at = [&](std::uint64_t i) { return i < schema.names.size() ? schema.names[i] : std::string(); };
  if (m != d + k)
    return invalid_input(fmt::format("feature schema length {} does not match dataset feature count {} ({} dense + {} sparse-set)",
                                     m, d + k, d, k));
  for (std::uint64_t i = 0; i < d && i < schema.kinds.size(); ++i) {
    if (schema.kinds[i].is_sparse_set())
      return invalid_input(fmt::format(
          "feature schema entry '{}' at dense index {} is sparse_set; sparse_set entries must correspond to "
          "sparse-set columns after the {} dense features",
          name_at(i), i, d));
  }
  for (std::uint64_t j = 0; j < k; ++j) {
    std::uint64_t e = d + j;
    // A missing kind fails here, whereas the dense loop above simply stops at the end of the
    // kinds.
    if (e >= schema.kinds.size() || !schema.kinds[e].is_sparse_set())
      return invalid_input(fmt::format("feature schema entry '{}' at sparse-set index {} must be sparse_set", name_at(e), j));
  }
  return {};
}

// For k = 0 the result is an empty schema, which the dataset check accepts without comparing
// counts.
FeatureSchema FeatureSchema::default_numeric(std::uint64_t k) {
  FeatureSchema s;
  s.names.reserve(k);
  for (std::uint64_t i = 0; i < k; ++i) s.names.push_back(fmt::format("feature_{}", i));
  s.kinds.assign(k, numeric_kind());
  return s;
}

FeatureSchema FeatureSchema::numeric_from_names(std::vector<std::string> names) {
  FeatureSchema s;
  // The kinds are sized before the names are moved from; afterwards names.size() could no longer
  // be relied on.
  s.kinds.assign(names.size(), numeric_kind());
  s.names = std::move(names);
  return s;
}

void normalize_sparse_set_rows(SparseSetColumn& column) {
  for (auto& row : column) {
    // std::unique removes only neighbouring repeats, so the sort must come first: [7, 3, 7]
    // becomes [3, 7, 7] and then [3, 7].
    std::sort(row.begin(), row.end());
    row.erase(std::unique(row.begin(), row.end()), row.end());
  }
}

}  // namespace venlora::core
