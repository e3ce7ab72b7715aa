#pragma once
// The one configuration record of every kriging operation, its checks, the
// drift terms and the two functions of the inner loops: the anisotropic
// distance of a separation and the variogram value at it.
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "geostats/kernels/variogram_model.hpp"
#include "geostats/kriging/error.hpp"

namespace venlora::geostats::kriging {

// The variogram models are kernels of the geostatistics library, one header each.
using geostats::VariogramModel;
using geostats::variogram_model_from_name;

enum class KrigingDrift : std::uint8_t { Ordinary, Linear };

// "Exponential" ... and "Ordinary"/"Linear": the texts of messages and metadata.
std::string_view display_name(VariogramModel model);
std::string_view display_name(KrigingDrift drift);
// "exponential" ... and "ordinary"/"linear": the names callers pass.
std::string_view lower_name(VariogramModel model);
std::string_view lower_name(KrigingDrift drift);

// Trimmed, ASCII letters lower-cased, '-' as '_': the form names are matched
// (and reported) in.
std::string normalize_kriging_name(std::string_view name);
// Matches a normalised name ("none", "constant", "universal",
// "universal_linear" ...); the models match theirs by their own lists.
std::optional<KrigingDrift> kriging_drift_from_name(std::string_view normalized);

// 1 for the constant drift, 3 for the linear one.
constexpr std::size_t term_count(KrigingDrift drift) { return 2 * static_cast<std::size_t>(drift) + 1; }

struct KrigingConfig {
  double range = 1.0;
  double nugget = 1.0e-6;
  double sill = 1.0;
  VariogramModel variogram_model{ExponentialVariogram{}};
  KrigingDrift drift = KrigingDrift::Ordinary;
  double anisotropy_angle_degrees = 0.0;
  double anisotropy_scaling = 1.0;
  std::optional<std::uint64_t> max_neighbors;
  std::uint64_t min_neighbors = 1;
  std::optional<double> max_distance;

  // The same record, or the first violated constraint: range, nugget, sill,
  // angle, scaling, min_neighbors, max_neighbors, max_distance.
  static CoreResult<KrigingConfig> validate(const KrigingConfig& config);
  // The fields replaced, then the whole record checked.
  CoreResult<KrigingConfig> with_sill(double sill) const;
  CoreResult<KrigingConfig> with_neighborhood(std::optional<std::uint64_t> max_neighbors, std::uint64_t min_neighbors,
                                              std::optional<double> max_distance) const;
  bool has_neighbor_limits() const { return max_neighbors.has_value() || max_distance.has_value(); }

  friend bool operator==(const KrigingConfig&, const KrigingConfig&) = default;
};

// Range and nugget with every other field at its default, checked.
CoreResult<KrigingConfig> make_isotropic_kriging_config(double range, double nugget);
// The angle, then the scaling checked on their own, then written and the whole checked.
CoreResult<KrigingConfig> make_kriging_config(KrigingConfig config, double angle_degrees, double scaling);

// "kriging system is singular or numerically ill-conditioned; ..."
CoreError kriging_singular_system_error();

// The rotation and stretch of the anisotropy, computed once per operation.
struct Anisotropy {
  bool isotropic = true;  // angle and scaling within 2^-52 of 0 and 1
  double cos_theta = 1.0;
  double sin_theta = 0.0;
  double scaling = 1.0;

  static Anisotropy of(const KrigingConfig& config);
};

// Distance of a separation (dx, dy), with the isotropic shortcut.
double anisotropic_distance(const Anisotropy& a, double dx, double dy);
inline double anisotropic_distance(const KrigingConfig& c, double dx, double dy) {
  return anisotropic_distance(Anisotropy::of(c), dx, dy);
}
// The transformed position of a point, never with the shortcut.
std::pair<double, double> anisotropic_coordinates(const Anisotropy& a, double x, double y);

// nugget + sill * shape(distance / range).
inline double variogram_at_distance(const KrigingConfig& c, double distance) {
  return c.nugget + c.sill * c.variogram_model.shape(distance / c.range);
}
inline double variogram_value(const KrigingConfig& c, const Anisotropy& a, double dx, double dy) {
  return variogram_at_distance(c, anisotropic_distance(a, dx, dy));
}
// The same from a single-precision squared distance (negative or NaN counts as
// 0) of offsets scaled by 2^-exponent: its root goes back by 2^exponent.
double variogram_of_squared_distance(const KrigingConfig& c, float squared, int exponent = 0);

// [1] or [1, x, y] of raw coordinates, written into out (term_count entries).
inline void drift_terms(KrigingDrift drift, double x, double y, double* out) {
  out[0] = 1.0;
  if (drift == KrigingDrift::Linear) {
    out[1] = x;
    out[2] = y;
  }
}

}  // namespace venlora::geostats::kriging
