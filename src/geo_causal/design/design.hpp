#pragma once
// Experiment design: candidate test units whose pre-period level is closest
// to the panel's, judged by a synthetic difference-in-differences fit as if
// they had been treated, with placebo sets of control units giving the
// smallest detectable lift.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "geo_causal/error.hpp"
#include "geo_causal/panel/panel.hpp"
#include "geo_causal/panel/panel_index.hpp"

namespace venlora::geo_causal {

struct DesignCandidateScore {
  std::string unit_id;
  double pre_mean_gap = 0.0;
  double weight_exposure = -0.0;
};

struct GeoExperimentDesignSummary {
  std::vector<std::string> candidate_test_geos;  // best first
  double balance_score = 0.0;
  // 1.96 population standard deviations of the placebo effects over the
  // absolute pre-period treated mean; none (written null) with fewer than
  // two placebo effects, where no spread can be measured.
  std::optional<double> estimated_detectable_lift;
  std::vector<double> placebo_estimates;
  std::vector<std::string> assumptions;
  std::vector<std::string> warnings;
  std::map<std::string, std::string> metadata;
};

// Per unit ascending: the gap between its mean pre-period outcome (0.0 with
// no pre-period row) and `overall_pre_mean`, and the weight of the entries
// touching it.
std::vector<DesignCandidateScore> score_design_candidates(const GeoCausalPanel& panel, const PanelIndex& index,
                                                          std::string_view intervention_time,
                                                          double overall_pre_mean);

// Ascending by gap, then exposure, then id; on a numeric key a NaN counts
// as equal and the next key decides.
void order_design_candidates(std::vector<DesignCandidateScore>& scores);

// 1.96 population standard deviations of the estimates over the absolute
// pre-period treated mean; a mean below 1e-9 that is also below a billionth of
// `outcome_magnitude` (the largest absolute pre-period outcome) counts as
// 1e-9; none with fewer than two estimates.
std::optional<double> detectable_lift(const std::vector<double>& placebo_estimates, double pre_treated_mean,
                                      double outcome_magnitude);

struct GeoExperimentDesigner {
  std::string intervention_time;
  std::uint64_t seed = 0;

  // `backend` none means "cpu".
  GeoCausalResult<GeoExperimentDesignSummary> design_summary(const GeoCausalPanel& panel,
                                                             std::uint64_t candidate_count, std::uint64_t placebo_n,
                                                             std::optional<std::string_view> backend) const;
};

}  // namespace venlora::geo_causal
