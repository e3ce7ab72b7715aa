#pragma once
// The estimator of one call: created with its backend, fitted once on a
// panel, optionally asked for placebo effects, then summarised.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accelerator/routing/backend.hpp"
#include "geo_causal/error.hpp"
#include "geo_causal/panel/panel.hpp"
#include "geo_causal/panel/panel_index.hpp"
#include "geo_causal/sdid/fit.hpp"

namespace venlora::geo_causal {

class SyntheticDIDEstimator {
 public:
  // Resolves `backend` (none means "cpu") for the affine operation.
  static GeoCausalResult<SyntheticDIDEstimator> make(std::string intervention_time, std::uint64_t seed,
                                                     std::optional<std::string_view> backend);

  // Fits on the rows' treated flags; keeps the panel and the fit only on success.
  GeoCausalStatus fit(GeoCausalPanel panel);
  // n placebo fits on drawn control sets; stored in the fit and returned.
  GeoCausalResult<std::vector<double>> placebo_estimates(std::uint64_t n);
  // The fit's ten members in field order, pretty.
  GeoCausalResult<std::string> summary_json() const;

  const accelerator::BackendSelection& backend() const { return backend_; }
  const SyntheticDIDFit* fitted() const { return state_ ? &state_->fit : nullptr; }

 private:
  SyntheticDIDEstimator(std::string intervention_time, std::uint64_t seed, accelerator::BackendSelection backend)
      : intervention_time_(std::move(intervention_time)), seed_(seed), backend_(std::move(backend)) {}

  struct Fitted {
    GeoCausalPanel panel;
    PanelIndex index;
    SyntheticDIDFit fit;
  };
  std::string intervention_time_;
  std::uint64_t seed_ = 0;
  accelerator::BackendSelection backend_;
  std::optional<Fitted> state_;
};

// The placebo effects of a panel (its real fit must succeed first).
GeoCausalResult<std::vector<double>> spatial_placebo_estimates(std::string intervention_time, std::uint64_t seed,
                                                               GeoCausalPanel panel, std::uint64_t n,
                                                               std::optional<std::string_view> backend);

}  // namespace venlora::geo_causal
