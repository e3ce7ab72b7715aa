/*
 * Draws from a generator seeded by the caller, so equal arguments give equal fixtures within one
 * build, and a smaller n with the same seed gives a prefix of the larger set.
 */
#pragma once
// Fixtures of the kriging tests: observations from a smooth field with noise,
// optionally far from the origin.
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "geostats/kriging/points.hpp"

namespace venlora::geostats::kriging::testing {

inline std::vector<KrigingObservation> field(std::size_t n, std::uint64_t seed, double spread = 10.0,
                                             double offset = 0.0, double value_offset = 0.0) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(0.0, spread);
  std::normal_distribution<double> noise(0.0, 0.1);
  std::vector<KrigingObservation> out;
  for (std::size_t i = 0; i < n; ++i) {
    const double x = u(rng), y = u(rng);
    // The value depends on x and y before the offset, so moving the field leaves its values
    // unchanged.
    out.push_back({x + offset, y + offset,
                   value_offset + std::sin(3.0 * x / spread) + std::cos(2.0 * y / spread) + noise(rng)});
  }
  return out;
}

inline std::vector<KrigingTarget> targets_near(const std::vector<KrigingObservation>& obs, std::size_t n,
                                               double shift) {
  std::vector<KrigingTarget> out;
  // Wraps around when n exceeds the observations, repeating targets; obs must not be empty unless
  // n is 0.
  for (std::size_t i = 0; i < n; ++i) out.push_back({obs[i % obs.size()].x + shift, obs[i % obs.size()].y - shift});
  return out;
}

template <class T>
std::string error_text(const CoreResult<T>& r) {
  // Success yields "ok", so comparing it with an expected error fails readably.
  return r ? std::string("ok") : r.error().message();
}

}  // namespace venlora::geostats::kriging::testing
