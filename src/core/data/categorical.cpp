/*
 * Turns a table of text cells into a numeric dataset, learning an encoder during a fit and
 * replaying it during a transform. Both paths check the table's shape, append one or more numeric
 * columns per input feature to a shared output, and interleave those columns into a row-major
 * dataset with an all-numeric schema. Features are handled in index order, and the order of the
 * output columns carries meaning: a feature that is merely parsed leaves no entry in the encoder,
 * and a transform recovers its name from its output position. The fitted target-mean column is
 * computed differently from the transformed one, so the two paths don't agree there even on the
 * same rows.
 */
#include "core/data/categorical.hpp"

#include <bit>
#include <cmath>
#include <unordered_map>

#include <fmt/format.h>

#include "core/data/category_codes.hpp"
#include "core/data/numeric_cells.hpp"
#include "core/data/sample_weights.hpp"

namespace venlora::core {

namespace {

// The output of the columns encoded so far: names and columns in output order.
struct EncodedOutput {
  std::vector<std::string> names;
  std::vector<std::vector<double>> columns;

  // The one place where output grows, which keeps names and columns equal in length.
  void add(std::string name, std::vector<double> column) {
    names.push_back(std::move(name));
    columns.push_back(std::move(column));
  }
};

// Categories as stored (a loaded encoder may hold them in any order, even
// repeated): each one is found once among the column's distinct texts.
void one_hot(const std::string& name, const std::vector<std::string>& categories, const CodedColumn& column,
             EncodedOutput& out) {
  // The keys are views into column.distinct, so the map must not outlive the column or see its
  // texts change.
  std::unordered_map<std::string_view, std::uint32_t> code_of;
  code_of.reserve(column.distinct.size());
  for (std::size_t d = 0; d < column.distinct.size(); ++d) code_of.emplace(column.distinct[d], d);
  const std::size_t n = column.codes.size();
  for (const std::string& category : categories) {
    // A stored category that is missing from the data keeps its all-zero column, so the output
    // width depends only on the encoder. A cell whose text is not a stored category gets 0
    // everywhere: with categories {a, b}, the cell c becomes 0, 0.
    std::vector<double> values(n, 0.0);
    if (auto it = code_of.find(category); it != code_of.end()) {
      const std::uint32_t code = it->second;
      for (std::size_t i = 0; i < n; ++i) values[i] = column.codes[i] == code ? 1.0 : 0.0;
    }
    out.add(fmt::format("{}={}", name, category), std::move(values));
  }
}

// Shared by fit and transform, so names and column order follow from the stored groups alone.
void partitioned(const std::string& name, const std::vector<std::vector<std::string>>& groups,
                 const CodedColumn& column, EncodedOutput& out) {
  for (const auto& group : groups) out.add(partition_column_name(name, group), partition_indicator(group, column));
}

// A cell that can't be parsed ends the whole fit or transform with an error that can name the
// column.
CoreResult<void> passthrough(const std::vector<std::string>& cells, const std::string& name, EncodedOutput& out) {
  out.add(name, VL_TRY(parse_numeric_column(cells, name)));
  return {};
}

// Fit steps of the columns that get an encoder entry.
CategoricalColumnEncoder column_entry(std::uint64_t index, const std::string& name, FeatureKind kind,
                                      CategoricalStrategy strategy, std::vector<std::string> categories) {
  CategoricalColumnEncoder e;
  e.index = index;
  e.name = name;
  e.kind = kind;
  e.strategy = strategy;
  e.categories = std::move(categories);
  return e;
}

// The spans view vectors owned by the running fit, so a context must not be kept beyond it. The
// prior is the weighted mean of all targets.
struct FitContext {
  std::span<const double> targets;
  std::span<const double> weights;
  std::uint64_t threshold;
  double smoothing;
  double prior;
};

// The number v of distinct categories picks the encoding. With a threshold of 10, v = 3 or 4 is
// partitioned, v = 11 gets a target mean, and the rest, such as 2 or 7, is one-hot. The threshold
// comes first: if it is 2, three categories already use the target mean.
CategoricalColumnEncoder fit_categorical(std::uint64_t index, const std::string& name, FeatureKind kind,
                                         const std::vector<std::string>& cells, const FitContext& ctx,
                                         EncodedOutput& out) {
  CodedColumn column = code_cells(cells);
  // Must come before any use of the codes below: the column is passed as mutable, and the category
  // totals need codes that match positions in this list.
  std::vector<std::string> categories = recode_in_category_order(column);
  const std::uint64_t v = categories.size();
  if (v <= ctx.threshold && (v == 3 || v == 4)) {
    auto e = column_entry(index, name, kind, CategoricalStrategy::Partition, std::move(categories));
    // Stored in the entry so that a transform builds the same columns without enumerating the
    // groups again.
    e.partitions = partition_groups(e.categories);
    partitioned(name, e.partitions, column, out);
    return e;
  }
  if (v > ctx.threshold) {
    auto e = column_entry(index, name, kind, CategoricalStrategy::TargetMean, std::move(categories));
    const CategoryTotals totals = category_totals(column, e.categories.size(), ctx.targets, ctx.weights);
    e.mapping = target_mean_mapping(e.categories, totals, ctx.smoothing, ctx.prior);
    // A category not seen in the fit falls back to the overall mean of the targets.
    e.unknown_value = ctx.prior;
    e.smoothing = ctx.smoothing;
    // The training column leaves a row's own target out of its category mean, so the feature
    // doesn't leak the label it is meant to predict. A transform reads the stored mapping instead;
    // train on this output, not on a later transform of the same rows.
    out.add(name + "_target_mean",
            leave_one_out_target_means(column, totals, ctx.targets, ctx.weights, ctx.smoothing, ctx.prior));
    return e;
  }
  // Reached with one or two categories, or with five up to the threshold.
  auto e = column_entry(index, name, kind, CategoricalStrategy::OneHot, std::move(categories));
  one_hot(name, e.categories, column, out);
  return e;
}

CategoricalColumnEncoder fit_ordinal(std::uint64_t index, const std::string& name, FeatureKind kind,
                                     const std::vector<std::string>& cells, EncodedOutput& out) {
  CodedColumn column = code_cells(cells);
  // The recoding has to happen before fit_ordinal_codes below, which receives only the column and
  // not the mapping.
  auto e = column_entry(index, name, kind, CategoricalStrategy::Ordinal, recode_in_category_order(column));
  // Each category maps to its position, so three categories become 0, 1 and 2. The end hint only
  // saves search time when keys arrive in ascending order; it doesn't affect the result.
  for (std::size_t k = 0; k < e.categories.size(); ++k)
    e.mapping.emplace_hint(e.mapping.end(), e.categories[k], static_cast<double>(k));
  // Lies below every fitted position, so an unknown category can't be confused with a known one.
  e.unknown_value = -1.0;
  out.add(name, fit_ordinal_codes(column));
  return e;
}

// The codes made here are local to this call and need not match those of the fit; the encodings
// therefore go through the stored category texts.
void transform_entry(const CategoricalColumnEncoder& e, const std::vector<std::string>& cells, EncodedOutput& out) {
  const CodedColumn column = code_cells(cells);
  switch (e.strategy) {
    case CategoricalStrategy::OneHot:
      one_hot(e.name, e.categories, column, out);
      return;
    case CategoricalStrategy::Partition:
      partitioned(e.name, e.partitions, column, out);
      return;
    case CategoricalStrategy::Ordinal:
      out.add(e.name, ordinal_codes(e.mapping, column));
      return;
    case CategoricalStrategy::TargetMean:
      out.add(e.name + "_target_mean", target_mean_values(e.mapping, e.unknown_value, column));
      return;
  }
  VL_ASSERT(false, "categorical strategy without an encoding");
}

// The output dataset with its all-numeric schema.
CoreResult<Dataset> finish(EncodedOutput& out, std::vector<std::string> schema_names) {
  Dataset dataset = VL_TRY(encoded_columns_to_dataset(out.columns));
  // The values have been copied into the dataset, so the column buffers are dropped before the
  // schema is attached.
  out.columns.clear();
  return Dataset::attach_feature_schema(std::move(dataset), FeatureSchema::numeric_from_names(std::move(schema_names)));
}

}  // namespace

// Transposes rows into columns. The input is taken by value so that the strings can be moved
// rather than copied; all shape checks come before the first move.
CoreResult<CategoricalColumns> categorical_rows_to_columns(CategoricalRows rows) {
  if (rows.empty()) return invalid_input("categorical rows must not be empty");
  const std::size_t k = rows.front().size();
  if (k == 0) return invalid_input("categorical rows must contain at least one feature");
  for (const auto& row : rows)
    if (row.size() != k) return invalid_input("categorical rows must be rectangular");
  CategoricalColumns columns(k);
  for (auto& column : columns) column.reserve(rows.size());
  for (auto& row : rows) {
    for (std::size_t j = 0; j < k; ++j) columns[j].push_back(std::move(row[j]));
    row = {};
  }
  return columns;
}

// Returns the common row count. Columns without rows are refused as well, so callers can rely on
// at least one row and one column.
CoreResult<std::uint64_t> check_categorical_columns(const CategoricalColumns& columns) {
  if (columns.empty()) return invalid_input("categorical columns must not be empty");
  const std::size_t n = columns.front().size();
  if (n == 0) return invalid_input("categorical columns must contain at least one row");
  for (const auto& column : columns)
    if (column.size() != n) return invalid_input("categorical columns must be rectangular");
  return n;
}

CoreResult<FeatureSchema> resolve_categorical_schema(std::optional<FeatureSchema> schema, std::uint64_t k) {
  // Without a schema every feature counts as numeric, so nothing is encoded and each cell must
  // parse as a number. Categorical treatment has to be requested through the schema.
  if (!schema) return FeatureSchema::default_numeric(k);
  VL_CHECK(FeatureSchema::validate(*schema));
  if (schema->names.size() != k)
    return invalid_input(fmt::format("feature schema length {} does not match categorical feature count {}",
                                     schema->names.size(), k));
  return std::move(*schema);
}

// Lists the two-way splits of the categories, each once, by walking bit masks in which bit c
// stands for categories[c]. Three categories give the 3 single ones; four give 4 single ones and 3
// pairs, 7 groups in all. The count roughly doubles with each further category.
std::vector<std::vector<std::string>> partition_groups(const std::vector<std::string>& categories) {
  const std::size_t v = categories.size();
  std::vector<std::vector<std::string>> groups;
  // Fewer than two categories can't be split, and from 64 on the shift below would be undefined.
  if (v < 2 || v >= 64) return groups;
  // The full mask is left out, as is 0, because either would put all categories on one side.
  const std::uint64_t full = (std::uint64_t{1} << v) - 1;
  for (std::uint64_t mask = 1; mask < full; ++mask) {
    const auto bits = static_cast<std::size_t>(std::popcount(mask));
    // A group above half size is the complement of a smaller one already listed, and would only
    // give the inverted indicator.
    if (bits > v / 2) continue;
    // At exactly half size a group and its complement have equally many bits, so only the one
    // holding category 0 is kept. For four categories, masks 3, 5 and 9 stay while 12, 10 and 6
    // go.
    if (v % 2 == 0 && bits == v / 2 && (mask & 1) == 0) continue;
    std::vector<std::string> group;
    for (std::size_t c = 0; c < v; ++c)
      if (mask & (std::uint64_t{1} << c)) group.push_back(categories[c]);
    groups.push_back(std::move(group));
  }
  return groups;
}

// The doubled braces print literally: name size with group {S, M} gives "size in {S|M}".
std::string partition_column_name(std::string_view name, const std::vector<std::string>& group) {
  return fmt::format("{} in {{{}}}", name, fmt::join(group, "|"));
}

CoreResult<Dataset> encoded_columns_to_dataset(const std::vector<std::vector<double>>& columns) {
  if (columns.empty()) return invalid_input("encoded categorical matrix must contain at least one column");
  const std::size_t n = columns.front().size();
  for (const auto& column : columns)
    if (column.size() != n) return invalid_input("encoded categorical columns must be rectangular");
  const std::size_t m = columns.size();
  std::vector<double> values(n * m);
  for (std::size_t c = 0; c < m; ++c) {
    const double* src = columns[c].data();
    // Column c starts at offset c and advances by m, so row r lands at r * m + c. With 3 columns,
    // row 1 of column 1 goes to index 4.
    double* dst = values.data() + c;
    for (std::size_t r = 0; r < n; ++r) dst[r * m] = src[r];
  }
  return Dataset::from_row_major(n, m, std::move(values));
}

CoreResult<CategoricalFit> CategoricalEncoder::fit_transform_rows(CategoricalRows rows, std::vector<double> targets,
                                                                  std::optional<FeatureSchema> schema,
                                                                  std::optional<std::vector<double>> sample_weight,
                                                                  std::uint64_t low_cardinality_threshold,
                                                                  double smoothing) {
  const CategoricalColumns columns = VL_TRY(categorical_rows_to_columns(std::move(rows)));
  return fit_transform_columns(columns, std::move(targets), std::move(schema), std::move(sample_weight),
                               low_cardinality_threshold, smoothing);
}

CoreResult<CategoricalFit> CategoricalEncoder::fit_transform_columns(const CategoricalColumns& columns,
                                                                     std::vector<double> targets,
                                                                     std::optional<FeatureSchema> schema,
                                                                     std::optional<std::vector<double>> sample_weight,
                                                                     std::uint64_t low_cardinality_threshold,
                                                                     double smoothing) {
  const std::uint64_t n = VL_TRY(check_categorical_columns(columns));
  const std::uint64_t k = columns.size();
  if (low_cardinality_threshold == 0) return invalid_input("low_cardinality_threshold must be positive");
  if (!std::isfinite(smoothing) || smoothing < 0.0)
    return invalid_input("categorical smoothing must be finite and non-negative");
  if (targets.size() != n) return invalid_input("target length must match categorical rows");
  // One NaN or infinity would spread through the prior into each target-mean value.
  for (double y : targets)
    if (!std::isfinite(y)) return invalid_input("categorical targets must be finite");
  std::optional<std::span<const double>> given;
  // Only a view: sample_weight stays alive in this function until the weights are resolved.
  if (sample_weight) given = std::span<const double>(*sample_weight);
  const std::vector<double> weights = VL_TRY(resolve_sample_weights(given, targets.size()));
  const FeatureSchema resolved = VL_TRY(resolve_categorical_schema(std::move(schema), k));

  double weighted = 0.0;
  double total = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    weighted += weights[i] * targets[i];
    total += weights[i];
  }
  // Targets {0, 1, 1} with weights {1, 1, 2} give 3 / 4 = 0.75. If the weights add up to zero, the
  // prior is 0 instead of a division by zero.
  const FitContext ctx{targets, weights, low_cardinality_threshold, smoothing, total > 0.0 ? weighted / total : 0.0};

  CategoricalEncoder encoder;
  encoder.original_feature_count = k;
  EncodedOutput out;
  for (std::uint64_t j = 0; j < k; ++j) {
    const std::string& name = resolved.names[j];
    const FeatureKind& kind = resolved.kinds[j];
    if (std::holds_alternative<CategoricalKind>(kind.value)) {
      // The entry carries its feature index because the list skips parsed features, so a position
      // in it is not a feature number.
      encoder.columns.push_back(fit_categorical(j, name, kind, columns[j], ctx, out));
    } else if (std::holds_alternative<OrdinalKind>(kind.value)) {
      encoder.columns.push_back(fit_ordinal(j, name, kind, columns[j], out));
    } else if (kind.is_sparse_set()) {
      return invalid_input(fmt::format("categorical encoder cannot encode sparse-set feature '{}'", name));
    } else {
      VL_CHECK(passthrough(columns[j], name, out));
    }
  }
  // Copied before the next line moves the names into the dataset's schema; the encoder needs them
  // for later transforms.
  encoder.encoded_feature_names = out.names;
  Dataset dataset = VL_TRY(finish(out, std::move(out.names)));
  return CategoricalFit{std::move(dataset), std::move(encoder)};
}

CoreResult<Dataset> CategoricalEncoder::transform_rows(CategoricalRows rows) const {
  const CategoricalColumns columns = VL_TRY(categorical_rows_to_columns(std::move(rows)));
  return transform_columns(columns);
}

CoreResult<Dataset> CategoricalEncoder::transform_columns(const CategoricalColumns& columns) const {
  // Called only for its shape check; the row count it returns is not needed here.
  VL_TRY(check_categorical_columns(columns));
  const std::uint64_t k = columns.size();
  if (k != original_feature_count)
    return invalid_input(
        fmt::format("categorical encoder expected {} features but received {}", original_feature_count, k));
  // The later of two entries for one index wins; entries beyond k are never used.
  std::map<std::uint64_t, const CategoricalColumnEncoder*> by_index;
  for (const auto& e : this->columns) by_index[e.index] = &e;
  EncodedOutput out;
  for (std::uint64_t c = 0; c < k; ++c) {
    auto it = by_index.find(c);
    if (it != by_index.end()) {
      transform_entry(*it->second, columns[c], out);
      continue;
    }
    const std::size_t next = out.columns.size();
    // Earlier features yield as many columns as in the fit, so the count so far is this feature's
    // place in the stored names. If feature 0 became two one-hot columns, feature 1 finds its name
    // at index 2. The generated name covers an encoder whose name list is too short.
    const std::string name =
        next < encoded_feature_names.size() ? encoded_feature_names[next] : fmt::format("feature_{}", c);
    VL_CHECK(passthrough(columns[c], name, out));
  }
  // Uses the names stored by the fit rather than those gathered in this run, so the dataset
  // carries the schema seen in training.
  return finish(out, encoded_feature_names);
}

}  // namespace venlora::core
