// Checks shared by the classical local forecaster constructors.
#include <cmath>

#include "py/forecasting/interval_levels.hpp"
#include "py/forecasting/local_forecasters.hpp"

namespace venlora::py {

// The local forecasters then drop the levels: they forecast points.
PyResult<void> check_interval_levels(const std::optional<std::vector<double>>& levels) {
  // An omitted list passes, and so does an empty one, since the loop below then has nothing to
  // check.
  if (!levels) return {};
  // Both ends are excluded: 0.95 passes, while 0, 1, 95 and NaN are refused.
  for (double level : *levels)
    if (!(std::isfinite(level) && level > 0.0 && level < 1.0))
      return value_error("prediction interval levels must be finite values between 0 and 1");
  return {};
}

PyResult<std::optional<local::ThetaSeasonality>> parse_theta_seasonality(std::optional<std::uint64_t> season_length,
                                                                        const std::optional<std::string>& seasonality) {
  // season_length alone has no effect: 12 without a seasonality text still gives an empty
  // optional, not an error.
  if (!seasonality) return std::optional<local::ThetaSeasonality>{};
  if (!season_length) return value_error("season_length is required when seasonality is set");
  // This error is a placeholder: each path below either overwrites it or returns, so it never
  // reaches the caller.
  core::CoreResult<local::ThetaSeasonality> built = core::invalid_input("");
  if (*seasonality == "additive")
    built = local::theta_additive_seasonality(*season_length);
  else if (*seasonality == "multiplicative")
    built = local::theta_multiplicative_seasonality(*season_length);
  else
    return value_error("seasonality must be 'additive' or 'multiplicative'");
  if (!built) return fail(built);
  return std::optional<local::ThetaSeasonality>(*built);
}

}  // namespace venlora::py
