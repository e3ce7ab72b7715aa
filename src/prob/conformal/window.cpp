/*
 * Turns absolute calibration residuals into conformal quantiles: for one split, with row weights,
 * per group, per rolling cutoff, or from residuals already computed. The unweighted forms all end
 * in one rank rule, and the group and rolling forms reach it by calling the split form on a subset
 * of rows. The weighted form walks a cumulative weight instead. Arguments are checked before any
 * residual is formed, and the first failure is returned.
 */
#include "prob/conformal/window.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "prob/scores/checks.hpp"
#include "support/json/write.hpp"

namespace venlora::prob {

// Ends are exclusive, so neighbouring splits may touch, and gaps between them are accepted. Only
// the order of the bounds is checked here, not whether they fit the length of any data.
ProbStatus validate_conformal_row_window(const ConformalRowWindow& w) {
  if (w.train_end_exclusive == 0) return prob_error("training split must contain at least one row");
  if (w.calibration_start < w.train_end_exclusive)
    return prob_error("training rows must end before calibration rows start");
  if (w.calibration_end_exclusive <= w.calibration_start)
    return prob_error("calibration split must contain at least one row");
  if (w.test_start < w.calibration_end_exclusive) return prob_error("calibration rows must end before test rows start");
  return {};
}

ProbStatus validate_conformal_alpha(double alpha) {
  if (!is_open_unit(alpha)) return prob_error("alpha must be finite and in (0, 1)");
  return {};
}

// The zero-based index of the ceil((1 - alpha)(n + 1))-th smallest residual. With n = 9 and alpha
// = 0.25 the level is 7.5, so the eighth value, index 7, is taken. With n = 3 and alpha = 0.1 the
// level 3.6 asks for a fourth value, and the cap gives the largest, index 2. n must be at least 1,
// since n - 1 wraps at zero.
std::size_t conformal_rank_position(std::size_t n, double alpha) {
  const double level = (1.0 - alpha) * static_cast<double>(n + 1);
  const double up = std::ceil(level);
  std::uint64_t k = 0;
  // Converting a double of 2^64 or more to a 64-bit integer is undefined, so such a level
  // saturates and the cap below brings it back into range.
  if (up >= 18446744073709551616.0)
    k = std::numeric_limits<std::uint64_t>::max();
  else if (up > 0.0)
    k = static_cast<std::uint64_t>(up);
  return static_cast<std::size_t>(std::min<std::uint64_t>(k >= 1 ? k - 1 : 0, n - 1));
}

// Needs a non-empty span already in ascending order; neither is checked.
double conformal_rank_value(std::span<const double> sorted, double alpha) {
  return sorted[conformal_rank_position(sorted.size(), alpha)];
}

namespace {

std::vector<double> residuals_of(std::span<const double> actual, std::span<const double> prediction) {
  std::vector<double> r(actual.size());
  for (std::size_t i = 0; i < r.size(); ++i) r[i] = std::fabs(actual[i] - prediction[i]);
  return r;
}

// The value the rank rule picks from the ascending order of `values`: only
// its position matters, so a selection finds it without a full sort. The
// values are never NaN, so numeric order is the total order.
double sorted_rank_value(std::vector<double> values, double alpha) {
  const std::size_t index = conformal_rank_position(values.size(), alpha);
  // Reorders the vector, which is why it is taken by value; after the call only the element at
  // index is sure to be in its sorted place.
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(index), values.end());
  return values[index];
}

}  // namespace

// The window is validated but does not slice the data: every row passed in counts as a calibration
// row.
ProbResult<double> split_conformal_residual_quantile(std::span<const double> actual,
                                                     std::span<const double> prediction, double alpha,
                                                     const ConformalRowWindow& window) {
  VL_CHECK(validate_conformal_row_window(window));
  VL_CHECK(validate_conformal_alpha(alpha));
  VL_CHECK(validate_paired_values(actual, prediction, "actual", "prediction"));
  return sorted_rank_value(residuals_of(actual, prediction), alpha);
}

ProbResult<double> weighted_conformal_residual_quantile(std::span<const double> actual,
                                                        std::span<const double> prediction,
                                                        std::span<const double> weights, double alpha,
                                                        const ConformalRowWindow& window) {
  VL_CHECK(validate_conformal_row_window(window));
  VL_CHECK(validate_conformal_alpha(alpha));
  VL_CHECK(validate_paired_values(actual, prediction, "actual", "prediction"));
  VL_CHECK(validate_paired_values(actual, weights, "actual", "weights"));
  // Written as a negation so that a NaN weight is refused as well as zero and negative ones.
  for (double w : weights)
    if (!(w > 0.0)) return prob_error("weights must be positive");
  std::vector<std::pair<double, double>> pairs(actual.size());
  for (std::size_t i = 0; i < pairs.size(); ++i) pairs[i] = {std::fabs(actual[i] - prediction[i]), weights[i]};
  // The stable sort keeps tied residuals in row order, so their weights are added in a fixed
  // order.
  std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  double total = 0.0;
  for (const auto& p : pairs) total += p.second;
  if (!std::isfinite(total)) {
    // Only where the plain total overflows: the weights in units of the
    // largest, so the ranks are those of any common scale of the weights.
    double top = 0.0;
    for (const auto& p : pairs) top = std::max(top, p.second);
    total = 0.0;
    // Rescales each stored weight as well as the total, because the running sum below is compared
    // with a share of that total. Two weights of 1e308 overflow when added; divided by the largest
    // they become 1 and 1, with total 2.
    for (auto& p : pairs) total += p.second /= top;
  }
  // Picks the first residual whose cumulative weight reaches this share. Residuals 1, 2, 3 with
  // weights 1, 1, 2 and alpha 0.5 give a threshold of 2, met at residual 2. No extra unit is added
  // as in the rank rule, so four equal weights at alpha 0.5 pick the second smallest residual
  // where that rule picks the third.
  const double threshold = (1.0 - alpha) * total;
  double acc = 0.0;
  for (const auto& p : pairs) {
    acc += p.second;
    if (acc >= threshold) return p.first;
  }
  return prob_error("weighted conformal calibration failed");
}

ProbResult<std::map<std::string, double>> group_conformal_residual_quantiles(std::span<const double> actual,
                                                                             std::span<const double> prediction,
                                                                             const std::vector<std::string>& groups,
                                                                             double alpha,
                                                                             const ConformalRowWindow& window) {
  VL_CHECK(validate_conformal_row_window(window));
  VL_CHECK(validate_conformal_alpha(alpha));
  VL_CHECK(validate_paired_values(actual, prediction, "actual", "prediction"));
  if (groups.size() != actual.size()) return prob_error("groups length must match actual length");
  // Actual and predicted values are appended together, so the two vectors of a label stay aligned
  // and hold at least one row.
  std::map<std::string, std::pair<std::vector<double>, std::vector<double>>> rows;
  for (std::size_t i = 0; i < actual.size(); ++i) {
    auto& entry = rows[groups[i]];
    entry.first.push_back(actual[i]);
    entry.second.push_back(prediction[i]);
  }
  std::map<std::string, double> out;
  // Each group is ranked by its own size, so a small one soon hits the cap: two rows at alpha 0.1
  // give the larger residual.
  for (const auto& [label, entry] : rows)
    out.emplace(label, VL_TRY(split_conformal_residual_quantile(entry.first, entry.second, alpha, window)));
  return out;
}

ProbResult<std::vector<double>> rolling_origin_conformal_residual_quantiles(std::span<const double> actual,
                                                                            std::span<const double> prediction,
                                                                            std::span<const std::uint64_t> cutoffs,
                                                                            double alpha) {
  VL_CHECK(validate_conformal_alpha(alpha));
  VL_CHECK(validate_paired_values(actual, prediction, "actual", "prediction"));
  if (cutoffs.empty()) return prob_error("cutoffs must contain at least one cutoff");
  const std::size_t n = actual.size();
  std::vector<double> out;
  out.reserve(cutoffs.size());
  for (std::uint64_t c : cutoffs) {
    // A cutoff is an exclusive end, so the full length n is allowed; beyond it, taking the first c
    // rows would be undefined. Results follow the order of the cutoffs, which need not be sorted
    // or distinct.
    if (c == 0 || c > n) return prob_error("each cutoff must be inside the calibration history");
    ConformalRowWindow window{1, 1, c, c};
    out.push_back(VL_TRY(split_conformal_residual_quantile(actual.first(c), prediction.first(c), alpha, window)));
  }
  return out;
}

std::string write_group_quantiles_json(const std::map<std::string, double>& quantiles) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  // Map order makes the keys come out sorted by label, whatever order the rows had.
  for (const auto& [label, q] : quantiles) w.field_f64(label, q);
  w.end_object();
  return out;
}

ProbResult<double> conformal_quantile_of_residuals(std::span<const double> residuals, double alpha) {
  VL_CHECK(validate_conformal_alpha(alpha));
  // The selection compares with plain less-than, which NaN would break, so values are checked
  // before ranking.
  VL_CHECK(ensure_finite_values(residuals, "residuals"));
  if (residuals.empty()) return prob_error("residuals must contain at least one value");
  return sorted_rank_value(std::vector<double>(residuals.begin(), residuals.end()), alpha);
}

}  // namespace venlora::prob
