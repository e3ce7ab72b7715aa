/*
 * Turns a text column into small integer codes and computes from them the output values of the
 * partition, ordinal and target-mean encodings. Coding comes first, in order of first appearance;
 * fitting then renumbers the codes into category order, and the fitting functions index their
 * tables by those codes. The lookups for a stored mapping or group work with either numbering,
 * since they go by text. For target means, the per-category totals are gathered once and feed both
 * the stored mapping and the leave-one-out training values.
 */
#include "core/data/category_codes.hpp"

#include <algorithm>
#include <limits>
#include <numeric>
#include <unordered_map>

#include "support/result.hpp"

namespace venlora::core {

namespace {

// Per distinct text of the column, the value of looking it up once.
template <class Lookup>
std::vector<double> per_cell(const CodedColumn& column, Lookup&& lookup) {
  // The first loop costs one lookup per distinct text, the second only an array read per cell.
  // Each code must be a valid position in distinct, which both ways of numbering keep. An empty
  // column gives an empty result.
  std::vector<double> table(column.distinct.size());
  for (std::size_t d = 0; d < table.size(); ++d) table[d] = lookup(column.distinct[d]);
  std::vector<double> out(column.codes.size());
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = table[column.codes[i]];
  return out;
}

}  // namespace

// The cells b, a, b give distinct [b, a] and codes [0, 1, 0]. The views refer to the strings of
// the input, so the cells must stay alive and unchanged for as long as the coded column is used.
CodedColumn code_cells(std::span<const std::string> cells) {
  VL_ASSERT(cells.size() <= std::numeric_limits<std::uint32_t>::max(), "column too long for 32-bit codes");
  CodedColumn out;
  out.codes.resize(cells.size());
  std::unordered_map<std::string_view, std::uint32_t> index;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    // The candidate code is the size of distinct before the push, which is exactly the position a
    // new text then takes. For a text already present, try_emplace leaves the old code in place.
    auto [it, inserted] = index.try_emplace(cells[i], static_cast<std::uint32_t>(out.distinct.size()));
    if (inserted) out.distinct.push_back(cells[i]);
    out.codes[i] = it->second;
  }
  return out;
}

// Sorts positions rather than texts, then inverts that order to translate the codes. With distinct
// [c, a, b], order is [1, 2, 0] and rank is [2, 0, 1], so codes [0, 1, 2, 0] become [2, 0, 1, 2].
// The returned strings are owned copies and may outlive the cells, unlike the views left in the
// column.
std::vector<std::string> recode_in_category_order(CodedColumn& column) {
  std::vector<std::uint32_t> order(column.distinct.size());
  std::iota(order.begin(), order.end(), 0u);
  // Distinct texts, so no ties: the order is unique.
  std::sort(order.begin(), order.end(),
            [&](std::uint32_t a, std::uint32_t b) { return column.distinct[a] < column.distinct[b]; });
  std::vector<std::uint32_t> rank(order.size());
  std::vector<std::string> categories;
  categories.reserve(order.size());
  std::vector<std::string_view> sorted;
  sorted.reserve(order.size());
  for (std::size_t k = 0; k < order.size(); ++k) {
    rank[order[k]] = static_cast<std::uint32_t>(k);
    categories.emplace_back(column.distinct[order[k]]);
    sorted.push_back(column.distinct[order[k]]);
  }
  // Codes and distinct have to change together: with only one of them renumbered, a code would
  // name the wrong text.
  for (auto& c : column.codes) c = rank[c];
  column.distinct = std::move(sorted);
  return categories;
}

std::vector<std::string> sorted_unique_strings(std::span<const std::string> cells) {
  CodedColumn coded = code_cells(cells);
  return recode_in_category_order(coded);
}

// The transparent comparator lets the set be searched by view without building a string. Order and
// duplicates in the group make no difference, and an empty group gives 0.0 throughout.
std::vector<double> partition_indicator(std::span<const std::string> group, const CodedColumn& column) {
  const std::set<std::string, std::less<>> members(group.begin(), group.end());
  return per_cell(column, [&](std::string_view text) { return members.contains(text) ? 1.0 : 0.0; });
}

std::vector<double> ordinal_codes(const std::map<std::string, double>& mapping, const CodedColumn& column) {
  return per_cell(column, [&](std::string_view text) {
    // This map's comparator takes only std::string keys, so a temporary string is built, but once
    // per distinct text. The fallback of -1.0 can't be confused with a fitted rank, as those start
    // at 0.
    auto it = mapping.find(std::string(text));
    return it == mapping.end() ? -1.0 : it->second;
  });
}

std::vector<double> target_mean_values(const std::map<std::string, double>& mapping, double unknown_value,
                                       const CodedColumn& column) {
  return per_cell(column, [&](std::string_view text) {
    auto it = mapping.find(std::string(text));
    return it == mapping.end() ? unknown_value : it->second;
  });
}

// The column must already be in category order; otherwise the values would be positions of first
// appearance instead of ranks.
std::vector<double> fit_ordinal_codes(const CodedColumn& recoded) {
  std::vector<double> out(recoded.codes.size());
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<double>(recoded.codes[i]);
  return out;
}

// Targets and weights must have an entry for each row, and categories must exceed the largest
// code. For codes [0, 1, 0], targets [1, 0, 3] and weights [1, 1, 2], the target sums are [7, 0]
// and the weight sums [3, 1].
CategoryTotals category_totals(const CodedColumn& recoded, std::size_t categories, std::span<const double> targets,
                               std::span<const double> weights) {
  CategoryTotals t{std::vector<double>(categories, 0.0), std::vector<double>(categories, 0.0)};
  for (std::size_t i = 0; i < recoded.codes.size(); ++i) {
    const std::uint32_t c = recoded.codes[i];
    t.target_sum[c] += weights[i] * targets[i];
    t.weight_sum[c] += weights[i];
  }
  return t;
}

// With target sum 7, weight sum 3, smoothing 1 and prior 2 the result is (2 + 7) / 4 = 2.25. The
// test on the denominator avoids dividing by zero when neither rows nor smoothing carry weight.
double smoothed_category_mean(double target_sum, double weight_sum, double smoothing, double prior) {
  const double denominator = weight_sum + smoothing;
  return denominator > 0.0 ? (smoothing * prior + target_sum) / denominator : prior;
}

std::map<std::string, double> target_mean_mapping(std::span<const std::string> categories, const CategoryTotals& totals,
                                                  double smoothing, double prior) {
  std::map<std::string, double> mapping;
  // The end hint makes insertion cheap because the categories arrive in ascending order. Totals
  // are matched by position, so they must come from codes numbered in that same order.
  for (std::size_t c = 0; c < categories.size(); ++c)
    mapping.emplace_hint(mapping.end(), categories[c],
                         smoothed_category_mean(totals.target_sum[c], totals.weight_sum[c], smoothing, prior));
  return mapping;
}

// Totals must come from the same targets and weights, since each row's own share is subtracted
// from them. With sums 7 and 3, a row of weight 2 and target 3 leaves 1 and 1; smoothing 1 and
// prior 2 then give 3 / 2 = 1.5 instead of the full mean of 2.25. A category's only row with zero
// smoothing leaves no weight and receives the prior, so its own target doesn't leak into its
// feature.
std::vector<double> leave_one_out_target_means(const CodedColumn& recoded, const CategoryTotals& totals,
                                               std::span<const double> targets, std::span<const double> weights,
                                               double smoothing, double prior) {
  std::vector<double> out(recoded.codes.size());
  for (std::size_t i = 0; i < out.size(); ++i) {
    const std::uint32_t c = recoded.codes[i];
    const double wy = weights[i] * targets[i];
    out[i] = smoothed_category_mean(totals.target_sum[c] - wy, totals.weight_sum[c] - weights[i], smoothing, prior);
  }
  return out;
}

}  // namespace venlora::core
