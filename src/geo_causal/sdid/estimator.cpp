/*
 * Runs one synthetic difference-in-differences analysis from back-end choice to JSON summary. A
 * successful fit stores the panel, its index and the result together, and both the placebo runs
 * and the summary read that stored state, so they return an error before it exists. Placebo
 * effects are written back into the stored fit, so a summary taken afterwards includes them.
 */
#include "geo_causal/sdid/estimator.hpp"

#include "geo_causal/sdid/fit_json.hpp"
#include "geo_causal/sdid/placebo.hpp"

namespace venlora::geo_causal {

namespace {

constexpr std::string_view kNotFitted = "SyntheticDIDEstimator must be fit first";

}  // namespace

GeoCausalResult<SyntheticDIDEstimator> SyntheticDIDEstimator::make(std::string intervention_time, std::uint64_t seed,
                                                                   std::optional<std::string_view> backend) {
  auto selection = VL_TRY(from_accelerator(
      accelerator::select_backend_for_operation(backend.value_or("cpu"), accelerator::AcceleratorOperation::Affine)));
  return SyntheticDIDEstimator(std::move(intervention_time), seed, std::move(selection));
}

GeoCausalStatus SyntheticDIDEstimator::fit(GeoCausalPanel panel) {
  PanelIndex index = index_panel(panel);
  // The fit borrows the panel and index, so it must finish before they are moved into the state.
  // An error returns here and leaves any earlier fit untouched.
  auto fit = VL_TRY(fit_synthetic_did(panel, index, intervention_time_, nullptr, {}, backend_));
  state_.emplace(Fitted{std::move(panel), std::move(index), std::move(fit)});
  return {};
}

GeoCausalResult<std::vector<double>> SyntheticDIDEstimator::placebo_estimates(std::uint64_t n) {
  if (!state_) return geo_causal_error(std::string(kNotFitted));
  const PanelIndex& index = state_->index;
  std::vector<std::string> controls;
  std::uint64_t treated = 0;
  for (std::size_t u = 0; u < index.units.size(); ++u) {
    if (index.unit_treated[u])
      ++treated;
    else
      controls.push_back(index.units[u]);
  }
  // Strictly more controls than treated units means a draw cannot take every control: 2 treated
  // with 3 controls passes, 3 with 3 does not.
  if (treated == 0 || treated >= controls.size())
    return geo_causal_error("placebo tests require treated units and more control units than treated units");
  auto one = [&](std::uint64_t i) -> GeoCausalResult<double> {
    // The draw depends only on the seed and i, not on the order of the runs: seed 7 and i = 2 draw
    // with 9.
    const auto drawn = draw_placebo_units(controls, treated, seed_ + i);
    auto fit = VL_TRY(fit_synthetic_did(state_->panel, index, intervention_time_, &drawn, {}, backend_));
    return fit.effect;
  };
  auto estimates = VL_TRY(run_placebo_fits(n, backend_.selected == "cpu" && n >= 2, one));
  // Stored only after all fits have succeeded, replacing earlier estimates; a failed run leaves
  // those as they were.
  state_->fit.placebo_estimates = estimates;
  return estimates;
}

GeoCausalResult<std::string> SyntheticDIDEstimator::summary_json() const {
  if (!state_) return geo_causal_error(std::string(kNotFitted));
  return write_synthetic_did_fit(state_->fit);
}

GeoCausalResult<std::vector<double>> spatial_placebo_estimates(std::string intervention_time, std::uint64_t seed,
                                                               GeoCausalPanel panel, std::uint64_t n,
                                                               std::optional<std::string_view> backend) {
  auto estimator = VL_TRY(SyntheticDIDEstimator::make(std::move(intervention_time), seed, backend));
  VL_CHECK(estimator.fit(std::move(panel)));
  return estimator.placebo_estimates(n);
}

}  // namespace venlora::geo_causal
