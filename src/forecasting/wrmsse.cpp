/*
 * Scores forecasts by their squared error relative to the seasonal differences of each series' own
 * training history. The series score validates its whole input first, storing one scale per
 * series, and then combines the errors using weights normalized by their total. A second entry
 * point averages finished scores over hierarchy levels. Two more turn loosely named raw weights
 * into a list that follows a given id order, sharing one clipping step and differing in whether
 * they divide by the total. Normalization goes through one helper that also copes with a total too
 * large for a double.
 */
#include "forecasting/wrmsse.hpp"

#include <algorithm>
#include <cmath>
#include <map>

#include <fmt/format.h>

#include "support/datetime.hpp"

namespace venlora::forecasting {

namespace {

bool all_finite(const std::vector<double>& v) {
  for (double x : v)
    if (!std::isfinite(x)) return false;
  return true;
}

// Divides finite non-negative weights by their total. Where the plain total
// overflows, each weight is divided by the largest first, so huge weights
// keep their proportions; a finite total keeps its bits.
struct WeightShares {
  double divisor = 0.0;  // the total, or the total of the ratios
  double largest = 0.0;  // set only where the total overflows
  // A largest of 0.0 marks the ordinary case and selects the plain division.
  double share(double w) const { return largest > 0.0 ? (w / largest) / divisor : w / divisor; }
};

// Expects finite, non-negative weights, so a non-finite total can only mean overflow. Two weights
// of 1.5e308 add up to infinity; divided by the largest they become 1 and 1, the divisor is 2, and
// each share is 0.5.
WeightShares weight_shares(double plain_total, const std::vector<double>& weights) {
  if (std::isfinite(plain_total)) return {plain_total, 0.0};
  double largest = 0.0;
  for (double w : weights) largest = std::max(largest, w);
  double ratios = -0.0;
  for (double w : weights) ratios += w / largest;
  return {ratios, largest};
}

}  // namespace

// Mean squared difference between values m steps apart. For 1, 2, 4, 7 and m = 2 the differences
// are 3 and 5, so the scale is (9 + 25) / 2 = 17.
CoreResult<double> rmsse_scale(const std::vector<double>& train, std::uint64_t m) {
  if (m == 0) return invalid_input("RMSSE seasonal_period must be positive");
  // A longer history guarantees at least one difference, so the divisor below is never zero.
  if (train.size() <= m) return invalid_input("RMSSE training history must be longer than seasonal_period");
  if (!all_finite(train)) return invalid_input("RMSSE training values must be finite");
  double sum = 0.0;
  for (std::size_t i = 0; i + m < train.size(); ++i) {
    double d = train[i + m] - train[i];
    sum += d * d;
  }
  double scale = sum / static_cast<double>(train.size() - m);
  // A constant history, or one that repeats exactly every m steps, ends here, since callers divide
  // by the scale.
  if (!(scale > 0.0)) return invalid_input("RMSSE scale is zero");
  return scale;
}

CoreResult<WrmsseReport> wrmsse(const std::vector<WrmsseSeriesInput>& series, std::uint64_t m) {
  if (series.empty()) return invalid_input("WRMSSE requires at least one series");
  if (m == 0) return invalid_input("WRMSSE seasonal_period must be positive");
  std::vector<double> scales;
  scales.reserve(series.size());
  double weight_sum = 0.0;
  for (const auto& s : series) {
    if (datetime::trim_unicode_whitespace(s.series_id).empty()) return invalid_input("WRMSSE series ids must be non-empty");
    if (s.actual.empty()) return invalid_input("WRMSSE actual values must contain at least one horizon");
    if (s.forecast.size() != s.actual.size())
      return invalid_input(fmt::format("WRMSSE actual and forecast lengths differ for series '{}'", s.series_id));
    if (!all_finite(s.actual) || !all_finite(s.forecast))
      return invalid_input("WRMSSE actual and forecast values must be finite");
    if (!std::isfinite(s.weight) || s.weight < 0.0)
      return invalid_input("WRMSSE weights must be finite and non-negative");
    // Scales are stored in series order, because the scoring loop looks them up by the same
    // position.
    scales.push_back(VL_TRY(rmsse_scale(s.train, m)));
    weight_sum += s.weight;
  }
  // Single zero weights are accepted; only a total of zero is refused, as it could not be divided
  // by.
  if (!(weight_sum > 0.0)) return invalid_input("WRMSSE weights must sum to a positive value");
  std::vector<double> raw;
  raw.reserve(series.size());
  for (const auto& s : series) raw.push_back(s.weight);
  const WeightShares shares = weight_shares(weight_sum, raw);
  WrmsseReport report;
  report.series.reserve(series.size());
  for (std::size_t k = 0; k < series.size(); ++k) {
    const auto& s = series[k];
    double sse = 0.0;
    for (std::size_t j = 0; j < s.actual.size(); ++j) {
      double e = s.actual[j] - s.forecast[j];
      sse += e * e;
    }
    WrmsseSeriesScore score;
    score.series_id = s.series_id;
    score.weight = s.weight;
    score.scale = scales[k];
    // The checks above guarantee a non-empty actual list and a positive scale. Errors of 3 and 4
    // give an sse of 25 and a mean of 12.5; with a scale of 2 the rmsse is sqrt(6.25) = 2.5.
    score.rmsse = std::sqrt((sse / static_cast<double>(s.actual.size())) / scales[k]);
    score.normalized_weight = shares.share(s.weight);
    score.contribution = score.normalized_weight * score.rmsse;
    report.wrmsse += score.contribution;
    report.series.push_back(std::move(score));
  }
  return report;
}

CoreResult<AggregateWrmsseReport> aggregate_equal_level_wrmsse(
    const std::vector<std::pair<std::string, double>>& level_scores) {
  if (level_scores.empty()) return invalid_input("aggregate WRMSSE requires at least one hierarchy level");
  // Equal weights make the result the plain mean of the levels: 0.8 and 1.2 contribute 0.4 and
  // 0.6, giving 1.0.
  double level_weight = 1.0 / static_cast<double>(level_scores.size());
  AggregateWrmsseReport report;
  report.levels.reserve(level_scores.size());
  for (const auto& [level, value] : level_scores) {
    if (level.empty()) return invalid_input("hierarchy level names must be non-empty");
    if (!std::isfinite(value) || value < 0.0)
      return invalid_input("hierarchy level WRMSSE values must be finite and non-negative");
    HierarchyLevelScore score{level, value, level_weight, level_weight * value};
    report.wrmsse += score.contribution;
    report.levels.push_back(std::move(score));
  }
  return report;
}

namespace {
struct ClippedWeights {
  std::vector<std::pair<std::string, double>> weights;
  double total = 0.0;
};

// With ids a, b, c and raw weights b = -2, a = 3, the result is a = 3, b = 0, c = 0 and the total
// is 3. Raw weights for ids not asked for are still validated but do not count.
CoreResult<ClippedWeights> clip_ordered_weights(const std::vector<std::string>& ids,
                                                const std::vector<std::pair<std::string, double>>& raw_weights) {
  if (ids.empty()) return invalid_input("ordered weights require at least one id");
  std::map<std::string, double, std::less<>> recorded;
  for (const auto& [id, w] : raw_weights) {
    if (datetime::trim_unicode_whitespace(id).empty()) return invalid_input("ordered weight ids must be non-empty");
    if (!std::isfinite(w)) return invalid_input("ordered weights must be finite");
    // When an id is given twice, the later weight replaces the earlier one.
    recorded[id] = w;
  }
  ClippedWeights out;
  out.weights.reserve(ids.size());
  for (const auto& id : ids) {
    auto it = recorded.find(id);
    double w = it == recorded.end() ? 0.0 : std::max(it->second, 0.0);
    // An id listed twice in ids yields two entries and counts twice in the total.
    out.total += w;
    out.weights.emplace_back(id, w);
  }
  return out;
}
}  // namespace

CoreResult<std::vector<std::pair<std::string, double>>> ordered_nonnegative_weights(
    const std::vector<std::string>& ids, const std::vector<std::pair<std::string, double>>& raw_weights) {
  auto clipped = VL_TRY(clip_ordered_weights(ids, raw_weights));
  // After clipping no weight is negative, so a total that is not positive means they are all zero.
  if (!(clipped.total > 0.0))
    for (auto& entry : clipped.weights) entry.second = 1.0;
  return std::move(clipped.weights);
}

CoreResult<std::vector<std::pair<std::string, double>>> normalized_ordered_weights(
    const std::vector<std::string>& ids, const std::vector<std::pair<std::string, double>>& raw_weights) {
  auto clipped = VL_TRY(clip_ordered_weights(ids, raw_weights));
  std::vector<double> raw;
  raw.reserve(clipped.weights.size());
  for (const auto& entry : clipped.weights) raw.push_back(entry.second);
  const WeightShares shares = weight_shares(clipped.total, raw);
  // The total is tested before share is called, because a zero total would make the divisor zero.
  for (auto& entry : clipped.weights) entry.second = clipped.total > 0.0 ? shares.share(entry.second) : 1.0;
  return std::move(clipped.weights);
}

}  // namespace venlora::forecasting
