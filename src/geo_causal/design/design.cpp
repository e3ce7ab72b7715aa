/*
 * Chooses test units for a geo experiment and estimates how small an effect it could detect. Units
 * are scored on pre-period level and link weight, sorted, and the best ones are fitted as if
 * treated. Sets drawn from the remaining units are then fitted the same way, and the spread of
 * those placebo effects gives the detectable lift. One panel index and one back-end selection
 * serve all the fits. A failure in any step ends the design with that error.
 */
#include "geo_causal/design/design.hpp"

#include <algorithm>
#include <cmath>

#include "accelerator/routing/backend.hpp"
#include "geo_causal/design/merge_sort.hpp"
#include "geo_causal/sdid/fit.hpp"
#include "geo_causal/sdid/placebo.hpp"
#include "geo_causal/spillover/spillover.hpp"

namespace venlora::geo_causal {

std::vector<DesignCandidateScore> score_design_candidates(const GeoCausalPanel& panel, const PanelIndex& index,
                                                          std::string_view intervention_time,
                                                          double overall_pre_mean) {
  const std::size_t first_post = index.first_post_time(intervention_time);
  const auto& rows = panel.rows();
  // One pass over the rows and one over the entries; each unit still adds
  // its own terms in panel order.
  std::vector<double> sums(index.units.size(), 0.0);
  // Rows are counted per unit because units may have different numbers of pre-period rows.
  std::vector<std::size_t> counts(index.units.size(), 0);
  for (std::size_t r = 0; r < rows.size(); ++r)
    if (index.row_time[r] < first_post) {
      sums[index.row_unit[r]] += rows[r].outcome;
      ++counts[index.row_unit[r]];
    }
  std::vector<DesignCandidateScore> scores(index.units.size());
  for (std::size_t u = 0; u < index.units.size(); ++u) {
    scores[u].unit_id = index.units[u];
    // A unit without pre-period rows takes a mean of 0.0, which avoids dividing zero by zero.
    const double mean = counts[u] == 0 ? 0.0 : sums[u] / static_cast<double>(counts[u]);
    scores[u].pre_mean_gap = std::fabs(mean - overall_pre_mean);
  }
  // An entry counts for both of its ends. A link A to B of weight 2 and a self-loop on B of weight
  // 3 give A an exposure of 2 and B one of 5.
  const auto& entries = panel.spatial_weights();
  for (std::size_t e = 0; e < entries.size(); ++e) {
    // A self-loop is added once.
    scores[index.entry_from[e]].weight_exposure += entries[e].weight;
    if (index.entry_to[e] != index.entry_from[e]) scores[index.entry_to[e]].weight_exposure += entries[e].weight;
  }
  return scores;
}

void order_design_candidates(std::vector<DesignCandidateScore>& scores) {
  stable_merge_sort(scores, [](const DesignCandidateScore& a, const DesignCandidateScore& b) {
    // Each numeric key is tested in both directions so that ties and NaN fall through to the next
    // key. A single inequality test would treat NaN as different and stop there.
    if (a.pre_mean_gap < b.pre_mean_gap) return true;
    if (a.pre_mean_gap > b.pre_mean_gap) return false;
    if (a.weight_exposure < b.weight_exposure) return true;
    if (a.weight_exposure > b.weight_exposure) return false;
    return a.unit_id < b.unit_id;
  });
}

std::optional<double> detectable_lift(const std::vector<double>& placebo_estimates, double pre_treated_mean,
                                      double outcome_magnitude) {
  // With fewer than two effects there is no spread to measure; a lift of 0.0
  // would read as perfect sensitivity.
  if (placebo_estimates.size() < 2) return std::nullopt;
  // Effects of 1 and 3 have mean 2 and variance 1, so the spread is 1.96; against a treated mean
  // of 49 the lift is 0.04.
  const double count = static_cast<double>(placebo_estimates.size());
  double mean = 0.0;
  for (double e : placebo_estimates) mean += e;
  mean /= count;
  double variance = -0.0;
  for (double e : placebo_estimates) variance += (e - mean) * (e - mean);
  variance /= count;
  const double spread = std::sqrt(variance) * 1.96;
  // A level of 1e-12 is kept when the largest outcome is 1e-10, since it exceeds 1e-19, but is
  // replaced when that outcome is 10000, where the bound is 1e-5.
  const double level = std::fabs(pre_treated_mean);
  // A level below 1e-9, or NaN, is replaced by 1e-9 only when it is also zero
  // beside the outcomes (a billionth of the largest): outcomes in small units
  // keep their own level, and the lift stays the same relative figure.
  const bool measured = level >= 1e-9 || level > 1e-9 * outcome_magnitude;
  return spread / (measured ? level : 1e-9);
}

GeoCausalResult<GeoExperimentDesignSummary> GeoExperimentDesigner::design_summary(
    const GeoCausalPanel& panel, std::uint64_t candidate_count, std::uint64_t placebo_n,
    std::optional<std::string_view> backend) const {
  // The back end is resolved before the other checks, so its error is the one reported when
  // several inputs are bad.
  auto selection = VL_TRY(from_accelerator(
      accelerator::select_backend_for_operation(backend.value_or("cpu"), accelerator::AcceleratorOperation::Affine)));
  if (candidate_count == 0) return geo_causal_error("candidate_count must be positive");
  double pre_sum = 0.0;
  double pre_magnitude = 0.0;
  std::size_t pre_count = 0;
  for (const GeoPanelRow& row : panel.rows())
    if (row.time < intervention_time) {
      pre_sum += row.outcome;
      pre_magnitude = std::max(pre_magnitude, std::fabs(row.outcome));
      ++pre_count;
    }
  if (pre_count == 0) return geo_causal_error("design requires pre-period rows before intervention_time");
  const double overall_pre_mean = pre_sum / static_cast<double>(pre_count);

  const PanelIndex index = index_panel(panel);
  auto scores = score_design_candidates(panel, index, intervention_time, overall_pre_mean);
  order_design_candidates(scores);
  GeoExperimentDesignSummary summary;
  // The minimum is taken in 64 bits before narrowing, so a huge candidate_count is simply capped
  // at the number of units.
  const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(candidate_count, scores.size()));
  for (std::size_t i = 0; i < take; ++i) summary.candidate_test_geos.push_back(scores[i].unit_id);
  const auto& candidates = summary.candidate_test_geos;

  const auto extra_warnings = VL_TRY(cpu_spillover_warnings(index, candidates));
  auto fit = VL_TRY(fit_synthetic_did(panel, index, intervention_time, &candidates, extra_warnings, selection));

  // The binary search needs sorted ids, but the summary must keep its best-first order, so a copy
  // is sorted.
  std::vector<std::string> sorted_candidates = candidates;
  std::sort(sorted_candidates.begin(), sorted_candidates.end());
  std::vector<std::string> controls;
  for (const std::string& unit : index.units)
    if (!std::binary_search(sorted_candidates.begin(), sorted_candidates.end(), unit)) controls.push_back(unit);
  // Placebos need strictly more controls than candidates, so that a drawn set of the same size
  // cannot use up all controls. Three candidates with three controls run none; with four controls
  // placebo_n runs.
  const std::uint64_t n = controls.size() > candidates.size() ? placebo_n : 0;
  auto one = [&](std::uint64_t i) -> GeoCausalResult<double> {
    // The seed depends only on the run number, so a draw does not change with the order in which
    // the runs happen.
    const auto drawn = draw_placebo_units(controls, candidates.size(), seed + i);
    auto placebo = VL_TRY(fit_synthetic_did(panel, index, intervention_time, &drawn, {}, selection));
    return placebo.effect;
  };
  summary.placebo_estimates = VL_TRY(run_placebo_fits(n, selection.selected == "cpu" && n >= 2, one));

  summary.metadata = {{"accelerated_operation", "affine"},
                      {"backend_requested", selection.requested},
                      {"backend_selected", selection.selected}};
  // Zero means that the synthetic series matches the candidates' mean level before the
  // intervention.
  summary.balance_score = std::fabs(fit.pre_treated_mean - fit.pre_synthetic_mean);
  summary.estimated_detectable_lift = detectable_lift(summary.placebo_estimates, fit.pre_treated_mean, pre_magnitude);
  summary.assumptions = std::move(fit.assumptions);
  summary.warnings = std::move(fit.warnings);
  return summary;
}

}  // namespace venlora::geo_causal
