#pragma once
// The synthetic difference-in-differences fit: inverse pre-period gaps as
// unit weights, uniform time weights over the pre-period, and plain or
// weighted means of row outcomes through the back ends' affine operation.
#include <array>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "accelerator/routing/backend.hpp"
#include "geo_causal/error.hpp"
#include "geo_causal/panel/panel.hpp"
#include "geo_causal/panel/panel_index.hpp"

namespace venlora::geo_causal {

inline constexpr std::array<std::string_view, 4> kSyntheticDidAssumptions = {
    "causal interpretation requires no unmeasured shocks that differentially affect treated geos after intervention",
    "control geos must represent untreated counterfactual behavior for marketing lift, policy rollout, store opening, "
    "or network-change analyses",
    "spatial spillovers from treated to control geos are assumed absent or small enough to diagnose with reported "
    "warnings",
    "reported effects are causal panel estimates, not forecasts or prediction accuracy claims",
};

// From this many averaged observations on, a selected accelerator computes a mean.
inline constexpr std::uint64_t kMinAcceleratedMeanSize = 16384;

struct SyntheticDIDFit {
  double effect = 0.0;
  double treated_post_mean = 0.0;
  double synthetic_post_mean = 0.0;
  double pre_treated_mean = 0.0;
  double pre_synthetic_mean = 0.0;
  std::map<std::string, double> unit_weights;  // control unit -> normalised weight
  std::map<std::string, double> time_weights;  // pre-period time -> weight (reported only)
  std::vector<double> placebo_estimates;
  std::vector<std::string> assumptions;
  std::vector<std::string> warnings;  // sorted by bytes, no duplicates
};

// `treated_override`, when given, replaces the rows' treated flags;
// `extra_warnings` join the spillover warnings.
GeoCausalResult<SyntheticDIDFit> fit_synthetic_did(const GeoCausalPanel& panel, std::string_view intervention_time,
                                                   const std::vector<std::string>* treated_override,
                                                   std::span<const std::string> extra_warnings,
                                                   const accelerator::BackendSelection& selection);
// The same over a prepared index of the panel, which placebo fits share.
GeoCausalResult<SyntheticDIDFit> fit_synthetic_did(const GeoCausalPanel& panel, const PanelIndex& index,
                                                   std::string_view intervention_time,
                                                   const std::vector<std::string>* treated_override,
                                                   std::span<const std::string> extra_warnings,
                                                   const accelerator::BackendSelection& selection);

// sum(values * weights) / total through run_affine_scores; below the
// accelerated size a non-CPU selection is replaced by the CPU.
GeoCausalResult<double> accelerated_weighted_mean(std::vector<double> values, std::vector<double> weights,
                                                  double total, const accelerator::BackendSelection& selection);
// The same where value i belongs to unit unit_of[i] < units (empty: no units):
// on a device each unit's own level comes off where the values' common one
// misses it, and the weighted levels go back in double.
GeoCausalResult<double> accelerated_weighted_mean(std::vector<double> values, std::vector<double> weights,
                                                  double total, std::span<const std::size_t> unit_of,
                                                  std::size_t units, const accelerator::BackendSelection& selection);

}  // namespace venlora::geo_causal
