#include "geo_causal/sdid/fit.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <span>

#include "accelerator/cpu/operations.hpp"
#include "accelerator/routing/level.hpp"
#include "accelerator/routing/range.hpp"
#include "geo_causal/spillover/spillover.hpp"

namespace venlora::geo_causal {

namespace {

constexpr std::string_view kMissingObservations = "panel is missing required unit/time observations";
constexpr std::size_t kNotControl = std::numeric_limits<std::size_t>::max();
// The most values one device mean takes in one part: an invocation of the
// software WebGPU adapter loops over at most this many.
constexpr std::size_t kMaxDeviceMeanPart = 16384;

// Weights listed in key order, divided by their sum when it is positive
// (a NaN sum is not).
void normalize_weights(std::vector<double>& weights) {
  double sum = -0.0;
  for (double w : weights) sum += w;
  if (!weights.empty() && sum > 0.0)
    for (double& w : weights) w /= sum;
}

GeoCausalResult<double> plain_mean(std::vector<double> values, std::span<const std::size_t> unit_of, std::size_t units,
                                   const accelerator::BackendSelection& selection) {
  if (values.empty()) return geo_causal_error(std::string(kMissingObservations));
  const double count = static_cast<double>(values.size());
  std::vector<double> ones(values.size(), 1.0);
  return accelerated_weighted_mean(std::move(values), std::move(ones), count, unit_of, units, selection);
}

// The mean absolute deviation of the pre-period outcomes from their mean,
// every pre-period row counted; 1 when they are all equal (every gap is then
// 0 and the weights are equal whatever the spread).
template <class InPre>
double pre_period_spread(const std::vector<GeoPanelRow>& rows, InPre in_pre) {
  double sum = 0.0;
  std::size_t count = 0;
  for (std::size_t r = 0; r < rows.size(); ++r)
    if (in_pre(r)) {
      sum += rows[r].outcome;
      ++count;
    }
  if (count == 0) return 1.0;
  const double mean = sum / static_cast<double>(count);
  double deviation = 0.0;
  for (std::size_t r = 0; r < rows.size(); ++r)
    if (in_pre(r)) deviation += std::fabs(rows[r].outcome - mean);
  const double spread = deviation / static_cast<double>(count);
  return spread > 0.0 && std::isfinite(spread) ? spread : 1.0;
}

}  // namespace

GeoCausalResult<double> accelerated_weighted_mean(std::vector<double> values, std::vector<double> weights,
                                                  double total, const accelerator::BackendSelection& selection) {
  return accelerated_weighted_mean(std::move(values), std::move(weights), total, {}, 0, selection);
}

GeoCausalResult<double> accelerated_weighted_mean(std::vector<double> values, std::vector<double> weights,
                                                  double total, std::span<const std::size_t> unit_of,
                                                  std::size_t units, const accelerator::BackendSelection& selection) {
  const std::size_t m = values.size();
  std::optional<accelerator::BackendSelection> cpu;
  if (selection.selected != "cpu" && m < kMinAcceleratedMeanSize)
    cpu = VL_TRY(from_accelerator(accelerator::select_backend_for_operation("cpu", accelerator::AcceleratorOperation::Affine)));
  const std::vector<double> intercepts(1, 0.0);
  if (cpu || selection.selected == "cpu") {
    const std::vector<double> means(m, 0.0);
    std::vector<std::vector<double>> rows(1);
    rows[0] = std::move(values);
    auto scores = VL_TRY(from_accelerator(accelerator::run_affine_scores(cpu ? *cpu : selection, rows, means, weights, intercepts)));
    return scores[0] / total;
  }
  // On the device the values are rounded to single precision: a level that
  // would cost their differences precision comes off in double first and
  // goes back after as the level times the weights' sum, and values beyond
  // one invocation's loop go in consecutive parts whose sums add in double.
  const double level = accelerator::narrowing_level(values, accelerator::NarrowedUse::difference);
  double weight_sum = 0.0;
  if (level != 0.0) {
    for (double& v : values) v = v - level;
    for (double w : weights) weight_sum += w;
  }
  // Units held at their own levels: the values' common spread is then the
  // distance between units, and what is left of each unit about its own
  // level comes off too where it costs precision against that unit's own
  // spread, going back as the unit's level times its weights' sum.
  std::vector<double> unit_levels =
      accelerator::narrowing_levels_by_group(values, unit_of, units, accelerator::NarrowedUse::difference);
  std::vector<double> unit_weight_sums(units, 0.0);
  const bool by_unit = std::ranges::any_of(unit_levels, [](double l) { return l != 0.0; });
  if (by_unit)
    for (std::size_t i = 0; i < m; ++i) {
      values[i] = values[i] - unit_levels[unit_of[i]];
      unit_weight_sums[unit_of[i]] += weights[i];
    }
  const auto put_back = [&](double sum) {
    const double mean = level == 0.0 ? sum / total : sum / total + level * (weight_sum / total);
    if (!by_unit) return mean;
    double levels = 0.0;
    for (std::size_t u = 0; u < units; ++u)
      if (unit_levels[u] != 0.0) levels += unit_levels[u] * (unit_weight_sums[u] / total);
    return mean + levels;
  };
  // Values far outside single precision's range (about 2^+-126) would round
  // to infinity or to zero there: they go scaled by a power of two, exact in
  // double, and the sum is scaled back.
  const int exponent = accelerator::narrowing_exponent(values, accelerator::NarrowedUse::difference);
  const bool scaled = exponent != 0;
  if (scaled)
    for (double& v : values) v = std::ldexp(v, -exponent);
  const auto restore = [&](double sum) { return scaled ? std::ldexp(sum, exponent) : sum; };
  if (m <= kMaxDeviceMeanPart) {
    const std::vector<double> means(m, 0.0);
    std::vector<std::vector<double>> rows(1);
    rows[0] = std::move(values);
    auto scores = VL_TRY(from_accelerator(accelerator::run_affine_scores(selection, rows, means, weights, intercepts)));
    return put_back(restore(scores[0]));
  }
  double sum = 0.0;
  for (std::size_t start = 0; start < m; start += kMaxDeviceMeanPart) {
    const std::size_t end = std::min(m, start + kMaxDeviceMeanPart);
    const std::vector<double> means(end - start, 0.0);
    std::vector<std::vector<double>> rows(1);
    rows[0].assign(values.begin() + static_cast<std::ptrdiff_t>(start), values.begin() + static_cast<std::ptrdiff_t>(end));
    const std::span<const double> part(weights.data() + start, end - start);
    auto scores = VL_TRY(from_accelerator(accelerator::run_affine_scores(selection, rows, means, part, intercepts)));
    sum += restore(scores[0]);
  }
  return put_back(sum);
}

GeoCausalResult<SyntheticDIDFit> fit_synthetic_did(const GeoCausalPanel& panel, std::string_view intervention_time,
                                                   const std::vector<std::string>* treated_override,
                                                   std::span<const std::string> extra_warnings,
                                                   const accelerator::BackendSelection& selection) {
  return fit_synthetic_did(panel, index_panel(panel), intervention_time, treated_override, extra_warnings, selection);
}

GeoCausalResult<SyntheticDIDFit> fit_synthetic_did(const GeoCausalPanel& panel, const PanelIndex& index,
                                                   std::string_view intervention_time,
                                                   const std::vector<std::string>* treated_override,
                                                   std::span<const std::string> extra_warnings,
                                                   const accelerator::BackendSelection& selection) {
  if (intervention_time.empty()) return geo_causal_error("intervention_time must be provided");
  const std::vector<std::string> treated = treated_override ? *treated_override : treated_units(index);
  if (treated.empty()) return geo_causal_error("at least one treated unit is required");
  std::vector<char> in_t(index.units.size(), 0);
  for (const std::string& id : treated)
    if (auto u = index.unit_of(id)) in_t[*u] = 1;
  // Controls ascending, and each unit's position among them.
  std::vector<std::size_t> controls;
  std::vector<std::size_t> control_slot(index.units.size(), kNotControl);
  for (std::size_t u = 0; u < index.units.size(); ++u)
    if (!in_t[u]) {
      control_slot[u] = controls.size();
      controls.push_back(u);
    }
  if (controls.empty()) return geo_causal_error("at least one control unit is required");
  const std::size_t first_post = index.first_post_time(intervention_time);
  if (first_post == 0 || first_post == index.times.size())
    return geo_causal_error("synthetic DID requires non-empty pre and post periods");

  const auto& rows = panel.rows();
  auto in_pre = [&](std::size_t r) { return index.row_time[r] < first_post; };
  auto treated_mean = [&](bool pre) {
    std::vector<double> values;
    std::vector<std::size_t> unit_of;
    for (std::size_t r = 0; r < rows.size(); ++r)
      if (in_t[index.row_unit[r]] && in_pre(r) == pre) {
        values.push_back(rows[r].outcome);
        unit_of.push_back(index.row_unit[r]);
      }
    return plain_mean(std::move(values), unit_of, index.units.size(), selection);
  };
  // The treated means pool the rows of all treated units, so a unit missing
  // from one period would move the effect by its level alone; each treated
  // unit needs a row in both periods.
  std::vector<char> treated_pre(index.units.size(), 0), treated_post(index.units.size(), 0);
  for (std::size_t r = 0; r < rows.size(); ++r)
    if (in_t[index.row_unit[r]]) (in_pre(r) ? treated_pre : treated_post)[index.row_unit[r]] = 1;
  auto every_treated_unit_in = [&](const std::vector<char>& seen) {
    for (const std::string& id : treated) {
      const auto u = index.unit_of(id);
      if (!u || !seen[*u]) return false;
    }
    return true;
  };
  if (!every_treated_unit_in(treated_pre)) return geo_causal_error(std::string(kMissingObservations));
  SyntheticDIDFit fit;
  fit.pre_treated_mean = VL_TRY(treated_mean(true));

  // Each control's pre-period outcomes in row order, then its inverse gap.
  std::vector<std::vector<double>> control_values(controls.size());
  std::vector<char> control_post(controls.size(), 0);
  for (std::size_t r = 0; r < rows.size(); ++r) {
    std::size_t slot = control_slot[index.row_unit[r]];
    if (slot == kNotControl) continue;
    if (in_pre(r))
      control_values[slot].push_back(rows[r].outcome);
    else
      control_post[slot] = 1;
  }
  // The gaps are read against the spread of the pre-period outcomes, so the
  // 1e-6 that keeps a zero gap finite means the same in every unit and at
  // every level: 1 / (gap / spread + 1e-6) is 1 / (gap + 1e-6 spread) times
  // the spread, which the normalisation removes.
  const double spread = pre_period_spread(rows, in_pre);
  std::vector<double> unit_weight(controls.size());
  for (std::size_t c = 0; c < controls.size(); ++c) {
    const double mean = VL_TRY(plain_mean(std::move(control_values[c]), {}, 0, selection));
    unit_weight[c] = 1.0 / (std::fabs(mean - fit.pre_treated_mean) / spread + 1e-6);
  }
  normalize_weights(unit_weight);
  for (std::size_t c = 0; c < controls.size(); ++c) fit.unit_weights.emplace(index.units[controls[c]], unit_weight[c]);

  std::vector<double> time_weight(first_post, 1.0 / static_cast<double>(first_post));
  normalize_weights(time_weight);
  for (std::size_t t = 0; t < first_post; ++t) fit.time_weights.emplace(index.times[t], time_weight[t]);

  auto synthetic_mean = [&](bool pre) -> GeoCausalResult<double> {
    std::vector<double> values, weights;
    std::vector<std::size_t> unit_of;
    double total = 0.0;
    for (std::size_t r = 0; r < rows.size(); ++r) {
      std::size_t slot = control_slot[index.row_unit[r]];
      if (slot == kNotControl || in_pre(r) != pre) continue;
      values.push_back(rows[r].outcome);
      weights.push_back(unit_weight[slot]);
      unit_of.push_back(slot);
      total += unit_weight[slot];
    }
    if (total <= 0.0) return geo_causal_error("weighted synthetic control has no observations");
    return accelerated_weighted_mean(std::move(values), std::move(weights), total, unit_of, controls.size(), selection);
  };
  fit.pre_synthetic_mean = VL_TRY(synthetic_mean(true));
  if (!every_treated_unit_in(treated_post)) return geo_causal_error(std::string(kMissingObservations));
  fit.treated_post_mean = VL_TRY(treated_mean(false));
  fit.synthetic_post_mean = VL_TRY(synthetic_mean(false));
  // A control's weight enters the pre-period synthetic mean; one without
  // post-period rows would drop out of the post-period mean alone and move
  // the effect by its level.
  if (std::find(control_post.begin(), control_post.end(), 0) != control_post.end())
    return geo_causal_error(std::string(kMissingObservations));

  fit.warnings = VL_TRY(cpu_spillover_warnings(index, treated));
  fit.warnings.insert(fit.warnings.end(), extra_warnings.begin(), extra_warnings.end());
  std::sort(fit.warnings.begin(), fit.warnings.end());
  fit.warnings.erase(std::unique(fit.warnings.begin(), fit.warnings.end()), fit.warnings.end());

  const double treated_change = fit.treated_post_mean - fit.pre_treated_mean;
  const double synthetic_change = fit.synthetic_post_mean - fit.pre_synthetic_mean;
  fit.effect = treated_change - synthetic_change;
  fit.assumptions.assign(kSyntheticDidAssumptions.begin(), kSyntheticDidAssumptions.end());
  return fit;
}

}  // namespace venlora::geo_causal
