/*
 * Rejects configurations whose numbers would break the model's formulas, which divide by range,
 * sill and anisotropy scaling. The checks run in a fixed order and stop at the first failure, so a
 * configuration with several bad members reports only the earliest.
 */
#include "geostats/model/config.hpp"

namespace venlora::geostats {

GeostatsResult<NearestNeighborGpConfig> validate_gp_config(const NearestNeighborGpConfig& config) {
  if (!(std::isfinite(config.range) && config.range > 0.0)) return invalid_input("range must be finite and positive");
  if (!(std::isfinite(config.sill) && config.sill > 0.0)) return invalid_input("sill must be finite and positive");
  // Zero passes here, unlike for sill: semivariance_at_distance divides by the sill but only adds
  // the nugget.
  if (!(std::isfinite(config.nugget) && config.nugget >= 0.0))
    return invalid_input("nugget must be finite and nonnegative");
  if (!std::isfinite(config.anisotropy_angle_degrees)) return invalid_input("anisotropy angle must be finite");
  if (!(std::isfinite(config.anisotropy_scaling) && config.anisotropy_scaling > 0.0))
    return invalid_input("anisotropy scaling must be finite and positive");
  if (config.n_neighbors == 0) return invalid_input("n_neighbors must be positive");
  if (!(std::isfinite(config.duplicate_tolerance) && config.duplicate_tolerance >= 0.0))
    return invalid_input("duplicate_tolerance must be finite and nonnegative");
  return config;
}

}  // namespace venlora::geostats
