/*
 * Merges the forecasts of weighted members into one result: weighted sums of means and interval
 * bounds, plus a breakdown per key when some member brings details. The first member's index is
 * the reference that the others must match row by row. Weights are used as given, without
 * normalising. Large jobs on a device get their means from a single-precision dense layer over a
 * key by member matrix; levels and scale are taken off in double beforehand and put back
 * afterwards. Sorted maps then feed the row builders.
 */
#include "forecasting/ensemble/combine.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <span>
#include <utility>

#include "accelerator/cpu/operations.hpp"
#include "accelerator/routing/level.hpp"
#include "accelerator/routing/range.hpp"

namespace venlora::forecasting::ensemble {

namespace {

// The model name stays out of the comparison, since members may differ in it while forecasting the
// same point.
bool same_key(const ForecastPrediction& a, const ForecastPrediction& b) {
  return a.series_id == b.series_id && a.timestamp == b.timestamp && a.horizon == b.horizon;
}

// The level is compared exactly, so members must state their interval levels as identical doubles.
// The bounds are what gets combined and play no part here.
bool same_interval(const ForecastIntervalPrediction& a, const ForecastIntervalPrediction& b) {
  return a.series_id == b.series_id && a.timestamp == b.timestamp && a.horizon == b.horizon && a.level == b.level;
}

// A member without a detail for this key gets a default JSON value in its place, so the entry
// keeps the same fields. A mean of 20 at weight 0.25 shows a weighted mean of 5.
json::Value contribution(const std::string& member, double weight, double mean, const json::Value* detail) {
  json::Value c = json::Value::object();
  c.set("detail", detail ? *detail : json::Value());
  c.set("mean", mean);
  c.set("member", member);
  c.set("weight", weight);
  c.set("weighted_mean", mean * weight);
  return c;
}

// Series held at levels of their own keep them after a column's common one:
// the distance between series is then the column's spread. A series counts
// as held at a level where its members' forecasts, all together, sit far from
// zero against their spread about their mean: one member's forecasts of a
// series may all be one value (a naive forecast), which says nothing of how
// much of it single precision must keep. Each member's level for such a
// series (its forecasts' mean) comes off within its column and goes back,
// weighted, per series.
void take_series_levels(std::vector<std::vector<double>>& matrix, std::span<const std::size_t> series_of,
                        const std::vector<MemberResult>& members, std::vector<double>& restored, bool& shifted) {
  // Works on one run of equal series numbers at a time, so the rows of a series must lie next to
  // each other. Both buffers are reused from run to run.
  std::vector<double> block, column;
  for (std::size_t begin = 0; begin < matrix.size();) {
    std::size_t end = begin;
    while (end < matrix.size() && series_of[end] == series_of[begin]) ++end;
    block.clear();
    for (std::size_t i = begin; i < end; ++i) block.insert(block.end(), matrix[i].begin(), matrix[i].end());
    // The block holds the values of all members for this series, after each column's common level
    // has come off.
    if (accelerator::is_level_against_spread(block, accelerator::mean_in_double(block))) {
      for (std::size_t k = 0; k < members.size(); ++k) {
        column.clear();
        for (std::size_t i = begin; i < end; ++i) column.push_back(matrix[i][k]);
        // For values 1000 and 1002 at weight 0.5 the level is 1001: the matrix keeps -1 and 1, and
        // 500.5 goes to the series. The first row later gives -0.5 + 500.5 = 500, the same as 0.5
        // × 1000.
        const double level = accelerator::mean_in_double(column);
        for (std::size_t i = begin; i < end; ++i) matrix[i][k] -= level;
        restored[series_of[begin]] += members[k].weight * level;
        // Stays false while the levels are all zero, which lets the caller skip the step that adds
        // them back.
        shifted = shifted || level != 0.0;
      }
    }
    begin = end;
  }
}

}  // namespace

// Yields one entry per interval in the input order, with just the bounds scaled: 8 and 12 at
// weight 0.25 become 2 and 3.
std::vector<WeightedIntervalContribution> weighted_interval_contributions(
    const std::vector<ForecastIntervalPrediction>& intervals, double weight) {
  std::vector<WeightedIntervalContribution> out;
  out.reserve(intervals.size());
  for (const auto& i : intervals)
    out.push_back({i.series_id, i.horizon, i.timestamp, i.level, i.lower * weight, i.upper * weight});
  return out;
}

// Takes the map by value and drains it. An extracted node has a mutable key, so the series id can
// be moved out, where plain iteration would offer a const key and force a copy. Taking the first
// node each time keeps the rows in key order.
std::vector<ForecastPrediction> ensemble_prediction_rows(std::map<EnsembleKey, double> combined, std::string_view model) {
  std::vector<ForecastPrediction> rows;
  rows.reserve(combined.size());
  while (!combined.empty()) {
    auto node = combined.extract(combined.begin());
    rows.push_back({std::move(node.key().series_id), node.key().timestamp, node.key().horizon, std::string(model),
                    node.mapped()});
  }
  return rows;
}

std::vector<ForecastPredictionDetail> ensemble_detail_rows(std::map<EnsembleKey, std::vector<json::Value>> contributions,
                                                           std::string_view model) {
  // Built once and copied into each row, as it does not depend on the key.
  json::Value metadata = json::Value::object();
  metadata.set("interval_aggregation", "weighted_quantile_average");
  std::vector<ForecastPredictionDetail> rows;
  rows.reserve(contributions.size());
  while (!contributions.empty()) {
    // Extraction lets both the series id and the member array be moved out of the map.
    auto node = contributions.extract(contributions.begin());
    json::Value decomposition = json::Value::object();
    decomposition.set("aggregation", "weighted_member_contributions");
    decomposition.set("members", json::Value(json::Array(std::move(node.mapped()))));
    ForecastPredictionDetail d;
    d.series_id = std::move(node.key().series_id);
    d.timestamp = node.key().timestamp;
    d.horizon = node.key().horizon;
    d.model = std::string(model);
    d.component_decomposition = std::move(decomposition);
    d.metadata = metadata;
    rows.push_back(std::move(d));
  }
  return rows;
}

CoreResult<ForecastResult> combine_member_forecasts(const std::vector<MemberResult>& members, std::string_view model,
                                                    const accelerator::BackendSelection& backend) {
  // Also guarantees that `reference` is set by the first pass of the loop, since it is
  // dereferenced after it without a test.
  if (members.empty()) return invalid_input("ensemble requires at least one positive-weight member");
  const std::vector<ForecastPrediction>* reference = nullptr;
  std::vector<double> sums;
  std::vector<std::vector<json::Value>> contributions;
  std::vector<ForecastIntervalPrediction> intervals;
  bool accelerate = false;
  bool any_details = false;
  std::vector<std::vector<double>> matrix;  // key × member, when accelerating, before narrowing
  std::vector<float> weights;
  double restored = 0.0;  // the weighted levels taken off the matrix's columns
  bool shifted = false;
  // Each key's series, numbered by runs of the reference index, and the
  // weighted levels taken off each series within the columns.
  std::vector<std::size_t> series_of;
  std::size_t series_count = 0;
  std::vector<double> series_restored;
  bool series_shifted = false;
  for (std::size_t k = 0; k < members.size(); ++k) {
    const MemberResult& m = members[k];
    const double w = m.weight;
    // The finite test catches NaN and infinity, the second test zero and negative weights.
    if (!std::isfinite(w) || !(w > 0.0))
      return invalid_input(fmt::format("ensemble member '{}' must have a finite positive aggregation weight", m.name));
    const auto& predictions = m.result.predictions;
    // Compares neighbours alone, which finds repeats as long as equal keys stand together, as they
    // do in a sorted index.
    for (std::size_t i = 1; i < predictions.size(); ++i)
      if (same_key(predictions[i - 1], predictions[i]))
        return invalid_input(fmt::format("ensemble member '{}' produced duplicate forecast index values", m.name));
    if (!reference) {
      reference = &predictions;
      const std::uint64_t keys = predictions.size();
      const std::uint64_t count = members.size();
      // count × keys > threshold, without forming the product.
      const bool large = keys != 0 && count > kEnsembleDenseWork / keys;
      accelerate = backend.selected != "cpu" && large;
      sums.assign(keys, 0.0);
      contributions.assign(keys, {});
      if (accelerate) {
        matrix.assign(keys, std::vector<double>(members.size()));
        series_of.resize(keys);
        // The counter serves as the current series number and is raised once more after the loop
        // to become a count: series A A B B get 0 0 1 1 and the count ends at 2.
        for (std::size_t i = 0; i < keys; ++i) {
          if (i > 0 && predictions[i].series_id != predictions[i - 1].series_id) ++series_count;
          series_of[i] = series_count;
        }
        if (keys != 0) ++series_count;
        series_restored.assign(series_count, 0.0);
      }
    } else {
      // Sizes are compared first, so the loop cannot index past the end of the reference.
      bool same = predictions.size() == reference->size();
      for (std::size_t i = 0; same && i < predictions.size(); ++i) same = same_key(predictions[i], (*reference)[i]);
      if (!same) return invalid_input(fmt::format("ensemble member '{}' produced a mismatched forecast index", m.name));
    }
    if (!m.result.details.empty()) any_details = true;
    // Details are looked up by key, not by position, so a member may supply them for some of its
    // keys.
    auto details = VL_TRY(index_details_by_key(m.result.details));
    if (accelerate) {
      weights.push_back(static_cast<float>(w));
      // A member's means share the forecasts' level, which single precision
      // would keep in place of their spread: it comes off in double and goes
      // back as the weighted sum of the levels.
      std::vector<double> column(predictions.size());
      for (std::size_t i = 0; i < predictions.size(); ++i) column[i] = predictions[i].mean;
      const double level = accelerator::narrowing_level(column, accelerator::NarrowedUse::difference);
      // A single total serves all rows, because each row of a column loses the same level. With a
      // level of 1000 and weight 0.5, a mean of 1003 goes in as 3 and 500 is added here.
      restored += w * level;
      if (level != 0.0) shifted = true;
      for (std::size_t i = 0; i < predictions.size(); ++i) matrix[i][k] = column[i] - level;
    }
    for (std::size_t i = 0; i < predictions.size(); ++i) {
      const auto& p = predictions[i];
      // On the plain route these double sums are the final means; on the dense route the layer's
      // output takes their place.
      sums[i] += p.mean * w;
      auto it = details.find(EnsembleKey{p.series_id, p.timestamp, p.horizon});
      contributions[i].push_back(contribution(m.name, w, p.mean, it == details.end() ? nullptr : &it->second));
    }
    const auto& own = m.result.intervals;
    // The first member fixes the interval rows and their order. If it has none, the others must
    // have none either.
    if (k == 0) {
      intervals.reserve(own.size());
      for (const auto& c : own) {
        ForecastIntervalPrediction row = c;
        row.model = std::string(model);
        // Weights are positive, so scaling cannot swap the lower and upper bound.
        row.lower = c.lower * w;
        row.upper = c.upper * w;
        intervals.push_back(std::move(row));
      }
    } else {
      bool same = own.size() == intervals.size();
      for (std::size_t i = 0; same && i < own.size(); ++i) same = same_interval(own[i], intervals[i]);
      if (!same)
        return invalid_input(
            fmt::format("ensemble member '{}' produced mismatched interval levels or indices", m.name));
      // Bounds are summed side by side, not derived from the combined mean: lower bounds of 8 at
      // weight 0.25 and 10 at 0.75 give 9.5.
      for (std::size_t i = 0; i < own.size(); ++i) {
        intervals[i].lower += own[i].lower * w;
        intervals[i].upper += own[i].upper * w;
      }
    }
  }
  if (accelerate) {
    // Has to come before the magnitude is measured, as the scale must fit the values that are
    // actually narrowed.
    take_series_levels(matrix, series_of, members, series_restored, series_shifted);
    // Means beyond single precision's range go scaled by one power of two,
    // which the weighted sum carries back exactly.
    double largest = 0.0;
    // The maximum runs over the whole matrix because all values share one exponent; separate
    // exponents per column could not be undone on the finished sum.
    for (const auto& row : matrix) largest = std::max(largest, accelerator::largest_finite_magnitude(row));
    const int exponent = accelerator::narrowing_exponent(largest, accelerator::NarrowedUse::difference);
    std::vector<std::vector<float>> narrow(matrix.size(), std::vector<float>(members.size()));
    // With an exponent of 3 a value of 16 is sent as 2. The weights are not scaled, so the sum
    // comes back smaller by the same factor of 8.
    for (std::size_t i = 0; i < matrix.size(); ++i)
      for (std::size_t k = 0; k < members.size(); ++k)
        narrow[i][k] = static_cast<float>(exponent == 0 ? matrix[i][k] : std::ldexp(matrix[i][k], -exponent));
    // A single output with zero bias makes the layer a plain weighted sum of each row.
    const std::vector<float> bias(1, 0.0f);
    auto out = accelerator::run_dense_layer(backend, narrow, weights, bias);
    if (!out) return invalid_input(out.error().display());
    VL_ASSERT(out->size() == sums.size(), "dense layer returns one row per key");
    // Undoes the preparation in reverse: the scale first, then the levels, which were taken off
    // before scaling and are in unscaled units.
    for (std::size_t i = 0; i < sums.size(); ++i) {
      const double s = static_cast<double>((*out)[i][0]);
      sums[i] = exponent == 0 ? s : std::ldexp(s, exponent);
    }
    if (shifted)
      for (double& s : sums) s += restored;
    // Unlike the column levels, these differ between series, so each row picks its own through its
    // series number.
    if (series_shifted)
      for (std::size_t i = 0; i < sums.size(); ++i) sums[i] += series_restored[series_of[i]];
  }
  // The reference index is in canonical order without repeats, so the keys
  // arrive ascending.
  std::map<EnsembleKey, double> combined;
  std::map<EnsembleKey, std::vector<json::Value>> contribution_map;
  for (std::size_t i = 0; i < reference->size(); ++i) {
    const auto& p = (*reference)[i];
    EnsembleKey key{p.series_id, p.timestamp, p.horizon};
    // The key is copied here before the next statement moves it, so the two insertions must keep
    // this order. When no member has details, the contributions are not passed on and the result
    // carries no detail rows.
    if (any_details) contribution_map.emplace_hint(contribution_map.end(), key, std::move(contributions[i]));
    combined.emplace_hint(combined.end(), std::move(key), sums[i]);
  }
  auto predictions = ensemble_prediction_rows(std::move(combined), model);
  std::vector<ForecastPredictionDetail> details;
  if (any_details) details = ensemble_detail_rows(std::move(contribution_map), model);
  return ForecastResult::from_parts(std::move(predictions), std::move(intervals), std::move(details));
}

}  // namespace venlora::forecasting::ensemble
