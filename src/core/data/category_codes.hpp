#pragma once
// Per-column steps of categorical encoding. A column is first coded once:
// each distinct text is found by hashing, and every lookup in the ordered
// containers of an encoder (mapping, partition member sets) then runs once
// per distinct text instead of once per cell. Texts compare as std::string
// does: bytewise, each byte unsigned, a proper prefix first.
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace venlora::core {

// The distinct texts of a column in order of first appearance, and per cell
// the position of its text among them. The views point into the column.
struct CodedColumn {
  std::vector<std::string_view> distinct;
  std::vector<std::uint32_t> codes;
};

CodedColumn code_cells(std::span<const std::string> cells);

// The distinct texts in ascending text order.
std::vector<std::string> sorted_unique_strings(std::span<const std::string> cells);

// The coded column renumbered so that codes index the returned categories
// (the distinct texts in ascending text order).
std::vector<std::string> recode_in_category_order(CodedColumn& column);

// 1.0 where the cell is a member of the group, else 0.0.
std::vector<double> partition_indicator(std::span<const std::string> group, const CodedColumn& column);

// The mapping value of each cell, -1.0 for a cell that is not a key.
std::vector<double> ordinal_codes(const std::map<std::string, double>& mapping, const CodedColumn& column);
// The mapping value of each cell, unknown_value for a cell that is not a key.
std::vector<double> target_mean_values(const std::map<std::string, double>& mapping, double unknown_value,
                                       const CodedColumn& column);
// The training column's codes (the column recoded in category order) as f64:
// every cell is a key by construction.
std::vector<double> fit_ordinal_codes(const CodedColumn& recoded);

// Weighted target sums of each category, accumulated in row order.
struct CategoryTotals {
  std::vector<double> target_sum;  // S_c = sum of w * y
  std::vector<double> weight_sum;  // W_c = sum of w
};
CategoryTotals category_totals(const CodedColumn& recoded, std::size_t categories, std::span<const double> targets,
                               std::span<const double> weights);

// (s * p + S) / (W + s) when W + s > 0, else p.
double smoothed_category_mean(double target_sum, double weight_sum, double smoothing, double prior);

// Category (in category order) to its smoothed mean over all rows.
std::map<std::string, double> target_mean_mapping(std::span<const std::string> categories, const CategoryTotals& totals,
                                                  double smoothing, double prior);
// Per row, the smoothed mean of its category without the row itself.
std::vector<double> leave_one_out_target_means(const CodedColumn& recoded, const CategoryTotals& totals,
                                               std::span<const double> targets, std::span<const double> weights,
                                               double smoothing, double prior);

}  // namespace venlora::core
