#pragma once
// Weighted least-squares choice of a covariance model for an empirical
// semivariogram over a grid of kernels, ranges, sills and nuggets.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "geostats/error.hpp"
#include "geostats/kernels/kernel.hpp"
#include "geostats/variogram/bin.hpp"

namespace venlora::geostats {

// The JSON form is in fit_json.hpp.
struct VariogramFit {
  double range = 0.0;
  double sill = 0.0;
  double nugget = 0.0;
  double weighted_sse = 0.0;
  CovarianceKernel kernel{Exponential{}};
};

// Candidates are numbered kernel slowest, nugget fastest; the smallest
// weighted sum wins, ties going to the earliest candidate. No kernels means
// the exponential kernel alone; an absent backend name means "auto".
GeostatsResult<VariogramFit> fit_variogram_wls(std::span<const VariogramBin> bins,
                                               std::span<const CovarianceKernel> kernels,
                                               std::span<const double> range_candidates,
                                               std::span<const double> sill_candidates,
                                               std::span<const double> nugget_candidates,
                                               std::optional<std::string_view> backend);

}  // namespace venlora::geostats
