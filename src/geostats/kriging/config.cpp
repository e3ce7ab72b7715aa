/*
 * Checks kriging configurations, matches the names that callers pass, and turns an anisotropy into
 * a rotation and a divisor. The factory functions and the with_ methods fill in a copy and end in
 * KrigingConfig::validate, so their caller gets a complete checked record or an error. A
 * KrigingConfig filled in by hand stays unchecked until validate runs. The distance and coordinate
 * functions rely on that check and make none of their own.
 */
#include "geostats/kriging/config.hpp"

#include <cmath>
#include <string>

#include <fmt/format.h>

#include "support/squares.hpp"

namespace venlora::geostats::kriging {

namespace {

// Angles and scalings this close to 0 and 1 leave the coordinates as they are.
constexpr double kIsotropyTolerance = 2.220446049250313e-16;  // 2^-52
constexpr double kDegreesToRadians = 0.017453292519943295;

// NaN and both infinities fail isfinite, so the comparison only has to refuse zero and negative
// numbers.
bool positive_finite(double v) { return std::isfinite(v) && v > 0.0; }

CoreResult<void> require_positive(double v, std::string_view name) {
  if (!positive_finite(v)) return invalid_input(fmt::format("{} must be positive and finite", name));
  return {};
}

}  // namespace

std::string_view display_name(VariogramModel model) { return model.display_name(); }

std::string_view display_name(KrigingDrift drift) { return drift == KrigingDrift::Linear ? "Linear" : "Ordinary"; }

std::string_view lower_name(VariogramModel model) { return model.name(); }

std::string_view lower_name(KrigingDrift drift) { return drift == KrigingDrift::Linear ? "linear" : "ordinary"; }

// Works on bytes, independent of the locale. Only the outer whitespace goes: " Universal-Linear\n"
// becomes "universal_linear", while "universal linear" keeps its inner space and matches no drift.
// A blank name comes back empty.
std::string normalize_kriging_name(std::string_view name) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!name.empty() && space(name.front())) name.remove_prefix(1);
  while (!name.empty() && space(name.back())) name.remove_suffix(1);
  std::string out(name);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c == '-') c = '_';
  }
  return out;
}

// The comparison is exact, so "Linear" or "universal-linear" gives nullopt unless it went through
// normalize_kriging_name first.
std::optional<KrigingDrift> kriging_drift_from_name(std::string_view n) {
  if (n == "none" || n == "ordinary" || n == "constant") return KrigingDrift::Ordinary;
  if (n == "linear" || n == "universal" || n == "universal_linear") return KrigingDrift::Linear;
  return std::nullopt;
}

CoreResult<KrigingConfig> KrigingConfig::validate(const KrigingConfig& c) {
  // The range divides every distance in variogram_at_distance; a zero range would turn distance 0
  // into 0/0.
  VL_CHECK(require_positive(c.range, "range"));
  // -0.0 compares equal to 0 and passes.
  if (!std::isfinite(c.nugget) || c.nugget < 0.0) return invalid_input("nugget must be finite and non-negative");
  VL_CHECK(require_positive(c.sill, "sill"));
  if (!std::isfinite(c.anisotropy_angle_degrees)) return invalid_input("anisotropy_angle_degrees must be finite");
  VL_CHECK(require_positive(c.anisotropy_scaling, "anisotropy_scaling"));
  if (c.min_neighbors == 0) return invalid_input("min_neighbors must be positive");
  // Zero is tested first to get its own message; min_neighbors is at least 1 by now, so the next
  // test would refuse it as well.
  if (c.max_neighbors) {
    if (*c.max_neighbors == 0) return invalid_input("max_neighbors must be positive when provided");
    if (*c.max_neighbors < c.min_neighbors) return invalid_input("min_neighbors must be <= max_neighbors");
    // Linear drift has 3 terms, so a max_neighbors of 2 is refused even with min_neighbors 1. For
    // Ordinary the bound is 1, which the zero test has already ensured.
    if (*c.max_neighbors < term_count(c.drift))
      return invalid_input(fmt::format("max_neighbors must be at least {} for {} kriging drift", term_count(c.drift),
                                       display_name(c.drift)));
  }
  if (c.max_distance) VL_CHECK(require_positive(*c.max_distance, "max_distance"));
  return c;
}

// The changes go to a copy, so this record keeps its values even when the new ones are refused.
CoreResult<KrigingConfig> KrigingConfig::with_sill(double s) const {
  KrigingConfig c = *this;
  c.sill = s;
  return validate(c);
}

CoreResult<KrigingConfig> KrigingConfig::with_neighborhood(std::optional<std::uint64_t> max_n, std::uint64_t min_n,
                                                           std::optional<double> max_d) const {
  KrigingConfig c = *this;
  c.max_neighbors = max_n;
  c.min_neighbors = min_n;
  c.max_distance = max_d;
  return validate(c);
}

CoreResult<KrigingConfig> make_isotropic_kriging_config(double range, double nugget) {
  KrigingConfig c;
  c.range = range;
  c.nugget = nugget;
  return KrigingConfig::validate(c);
}

// A bad angle or scaling is reported ahead of a bad range, nugget or sill in c, the reverse of the
// order in validate.
CoreResult<KrigingConfig> make_kriging_config(KrigingConfig c, double angle, double scaling) {
  if (!std::isfinite(angle)) return invalid_input("anisotropy_angle_degrees must be finite");
  VL_CHECK(require_positive(scaling, "anisotropy_scaling"));
  c.anisotropy_angle_degrees = angle;
  c.anisotropy_scaling = scaling;
  return KrigingConfig::validate(c);
}

CoreError kriging_singular_system_error() {
  return CoreError::invalid_input(
      "kriging system is singular or numerically ill-conditioned; adjust coordinates, variogram scale, or nugget");
}

// The angle is not reduced modulo a full turn: 360 degrees with scaling 1 is not flagged isotropic
// and takes the general path, with nearly the same distances.
Anisotropy Anisotropy::of(const KrigingConfig& c) {
  Anisotropy a;
  a.isotropic = std::fabs(c.anisotropy_angle_degrees) <= kIsotropyTolerance &&
                std::fabs(c.anisotropy_scaling - 1.0) <= kIsotropyTolerance;
  const double theta = c.anisotropy_angle_degrees * kDegreesToRadians;
  a.cos_theta = std::cos(theta);
  a.sin_theta = std::sin(theta);
  a.scaling = c.anisotropy_scaling;
  return a;
}

// Formed as written where the squares stay in double's range; scaled where
// they would not, so distances hold at every unit.
double anisotropic_distance(const Anisotropy& a, double dx, double dy) {
  if (a.isotropic) return support::planar_length(dx, dy);
  const double along = dx * a.cos_theta + dy * a.sin_theta;
  // Only the component across the rotated axis is divided. At 90 degrees and scaling 2, a
  // separation (0, 4) keeps length 4, while (4, 0) has across = -4 / 2 and length 2, up to
  // rounding.
  const double across = (dy * a.cos_theta - dx * a.sin_theta) / a.scaling;
  return support::planar_length(along, across);
}

// The map is linear, so the plain distance between two transformed points equals
// anisotropic_distance of their separation, up to rounding.
std::pair<double, double> anisotropic_coordinates(const Anisotropy& a, double x, double y) {
  return {x * a.cos_theta + y * a.sin_theta, (y * a.cos_theta - x * a.sin_theta) / a.scaling};
}

double variogram_of_squared_distance(const KrigingConfig& c, float squared) {
  const double d2 = static_cast<double>(squared);
  const double d = d2 > 0.0 ? std::sqrt(d2) : 0.0;
  return variogram_at_distance(c, d);
}

}  // namespace venlora::geostats::kriging
