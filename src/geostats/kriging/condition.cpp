#include "geostats/kriging/condition.hpp"

#include <algorithm>
#include <cmath>

#include "accelerator/routing/level.hpp"

namespace venlora::geostats::kriging {

namespace {

constexpr double kKrigingConditionBound = 281474976710656.0;  // 2^48
constexpr int kConditionEstimateSteps = 5;
// One system of a call judged on its own sites. The neighbourhoods of plots
// about the origin stay far below this (a few thousand at most, for three
// nearly aligned neighbours), so they keep their raw basis; a cluster inside a
// survey about the origin passes it once it lies about 2^16 of its own
// spreads out, where the raw columns' rounding already reaches the weights of
// near twins.
constexpr double kKrigingSystemLevelBound = 65536.0;  // 2^16

// B^-1 v with B = diag(left) A diag(right): diag(1/right) A^-1 diag(1/left) v.
bool solve_kriging_unit_system(const LuFactorization& lu, const KrigingUnitScaling& s, std::vector<double>& v) {
  for (std::size_t i = 0; i < v.size(); ++i) v[i] /= s.left[i];
  auto y = lu_solve(lu, v);
  if (!y) return false;
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = (*y)[i] / s.right[i];
  return true;
}

double kriging_one_norm(const std::vector<double>& v) {
  double sum = 0.0;
  for (double x : v) sum += std::fabs(x);
  return sum;
}

// The larger of what the x and the y coordinates' mean costs against their
// spread, as a level of differences.
double kriging_drift_level_cost(std::span<const KrigingObservation> obs) {
  std::vector<double> xs, ys;
  xs.reserve(obs.size());
  ys.reserve(obs.size());
  for (const auto& o : obs) {
    xs.push_back(o.x);
    ys.push_back(o.y);
  }
  using accelerator::NarrowedUse;
  return std::max(accelerator::level_cost(xs, accelerator::mean_in_double(xs), NarrowedUse::difference),
                  accelerator::level_cost(ys, accelerator::mean_in_double(ys), NarrowedUse::difference));
}

}  // namespace

KrigingUnitScaling kriging_unit_scaling(const std::vector<std::vector<double>>& a, std::size_t n, double sill_scale) {
  const std::size_t size = a.size();
  KrigingUnitScaling s;
  s.left.assign(size, 1.0);
  s.right.assign(size, 1.0);
  // Semivariance rows over the sill; a drift column and its row over the
  // column's largest magnitude, with the sill moved to its column so that
  // the unit system stays symmetric.
  const double sill = sill_scale > 0.0 && std::isfinite(sill_scale) ? sill_scale : 1.0;
  for (std::size_t i = 0; i < n; ++i) s.left[i] = 1.0 / sill;
  for (std::size_t k = n; k < size; ++k) {
    double largest = 0.0;
    for (std::size_t j = 0; j < n; ++j) largest = std::max(largest, std::fabs(a[j][k]));
    if (!(largest > 0.0) || !std::isfinite(largest)) largest = 1.0;
    s.left[k] = 1.0 / largest;
    s.right[k] = sill / largest;
  }
  // The unit system is symmetric, so its largest column sum is its largest
  // row sum, read along the rows.
  for (std::size_t r = 0; r < size; ++r) {
    const std::vector<double>& row = a[r];
    double sum = 0.0;
    for (std::size_t c = 0; c < size; ++c) sum += std::fabs(row[c] * s.left[r] * s.right[c]);
    s.norm1 = std::max(s.norm1, sum);
  }
  return s;
}

bool kriging_condition_acceptable(const LuFactorization& lu, const KrigingUnitScaling& s) {
  const std::size_t size = lu.size();
  if (size == 0 || !std::isfinite(s.norm1)) return false;
  // Hager's estimate of the inverse's 1-norm; the unit system is symmetric,
  // so its transpose solves are plain solves. Higham's alternating vector
  // guards against the estimate's blind spots.
  std::vector<double> x(size, 1.0 / static_cast<double>(size));
  double estimate = 0.0;
  std::size_t last = size;
  for (int step = 0; step < kConditionEstimateSteps; ++step) {
    std::vector<double> y = x;
    if (!solve_kriging_unit_system(lu, s, y)) return false;
    estimate = std::max(estimate, kriging_one_norm(y));
    std::vector<double> z(size);
    for (std::size_t i = 0; i < size; ++i) z[i] = y[i] >= 0.0 ? 1.0 : -1.0;
    if (!solve_kriging_unit_system(lu, s, z)) return false;
    std::size_t j = 0;
    double zx = 0.0;
    for (std::size_t i = 0; i < size; ++i) {
      zx += z[i] * x[i];
      if (std::fabs(z[i]) > std::fabs(z[j])) j = i;
    }
    if (std::fabs(z[j]) <= zx || j == last) break;
    std::fill(x.begin(), x.end(), 0.0);
    x[j] = 1.0;
    last = j;
  }
  std::vector<double> alternating(size);
  for (std::size_t i = 0; i < size; ++i)
    alternating[i] = (i % 2 == 0 ? 1.0 : -1.0) *
                     (1.0 + static_cast<double>(i) / static_cast<double>(size > 1 ? size - 1 : 1));
  if (!solve_kriging_unit_system(lu, s, alternating)) return false;
  estimate = std::max(estimate, 2.0 * kriging_one_norm(alternating) / (3.0 * static_cast<double>(size)));
  const double condition = estimate * s.norm1;
  return std::isfinite(condition) && condition <= kKrigingConditionBound;
}

std::optional<LuFactorization> factorize_kriging_system(std::vector<std::vector<double>> system,
                                                        std::size_t n, double sill_scale) {
  const auto scaling = kriging_unit_scaling(system, n, sill_scale);
  auto lu = lu_factorize(std::move(system));
  if (!lu || !kriging_condition_acceptable(*lu, scaling)) return std::nullopt;
  return lu;
}

bool kriging_drift_level_costs_precision(std::span<const KrigingObservation> obs) {
  return kriging_drift_level_cost(obs) > accelerator::kLevelCostBound;
}

bool kriging_system_far_from_origin(std::span<const KrigingObservation> obs) {
  return kriging_drift_level_cost(obs) > kKrigingSystemLevelBound;
}

KrigingDriftCentring KrigingDriftCentring::of(std::span<const KrigingObservation> obs) {
  KrigingDriftCentring c;
  if (obs.empty()) return c;
  // About the first site, so that the sum stays in range wherever the sites
  // lie; any centre gives the same weights, this one keeps the columns'
  // differences.
  const double x0 = obs.front().x, y0 = obs.front().y;
  const double count = static_cast<double>(obs.size());
  double sx = 0.0, sy = 0.0;
  for (const auto& o : obs) {
    sx += o.x - x0;
    sy += o.y - y0;
  }
  c.x_mean = x0 + sx / count;
  c.y_mean = y0 + sy / count;
  double lx = 0.0, ly = 0.0;
  for (const auto& o : obs) {
    lx = std::max(lx, std::fabs(o.x - c.x_mean));
    ly = std::max(ly, std::fabs(o.y - c.y_mean));
  }
  if (lx > 0.0) c.x_scale = lx;
  if (ly > 0.0) c.y_scale = ly;
  return c;
}

void KrigingDriftCentring::terms(double x, double y, double* out) const {
  out[0] = 1.0;
  out[1] = (x - x_mean) / x_scale;
  out[2] = (y - y_mean) / y_scale;
}

void KrigingDriftCentring::centre(std::vector<std::vector<double>>& system,
                                  std::span<const KrigingObservation> obs) const {
  const std::size_t n = obs.size();
  double t[3];
  for (std::size_t j = 0; j < n; ++j) {
    terms(obs[j].x, obs[j].y, t);
    for (std::size_t k = 1; k < 3; ++k) {
      system[j][n + k] = t[k];
      system[n + k][j] = t[k];
    }
  }
}

}  // namespace venlora::geostats::kriging
