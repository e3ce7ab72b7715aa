/*
 * The random sets depend only on their arguments, so a test can rebuild the same data for another
 * backend or search, and error_text reduces a result to one comparable string.
 */
#pragma once
// Fixtures of the geostatistics tests: seeded point sets and runs under fixed
// thread counts.
#include <string>
#include <vector>

#include "geostats/error.hpp"
#include "geostats/model/config.hpp"
#include "support/parallel.hpp"
#include "support/random.hpp"

namespace venlora::geostats::testing {

inline std::vector<Point> random_points(std::size_t n, std::uint64_t seed, double scale = 10.0, double offset = 0.0) {
  SplitMix64 rng(seed);
  std::vector<Point> out(n);
  for (auto& p : out) {
    // x is drawn before y from one stream; reordering or adding a draw changes the values behind
    // existing seeds.
    p.x = offset + scale * rng.next_f64();
    p.y = offset + scale * rng.next_f64();
  }
  return out;
}

inline std::vector<double> random_values(std::size_t n, std::uint64_t seed, double scale = 1.0, double offset = 0.0) {
  SplitMix64 rng(seed);
  std::vector<double> out(n);
  for (auto& v : out) v = offset + scale * rng.next_f64();
  return out;
}

// Points on an integer grid: many exactly equal distances.
inline std::vector<Point> grid_points(std::size_t side) {
  std::vector<Point> out;
  for (std::size_t i = 0; i < side; ++i)
    for (std::size_t j = 0; j < side; ++j) out.push_back({static_cast<double>(i), static_cast<double>(j)});
  return out;
}

template <class Fn>
auto with_threads(std::size_t threads, Fn&& fn) {
  return parallel::Pool(threads).run(std::forward<Fn>(fn));
}

// Success becomes a marker string, so one comparison covers both outcomes; a test may use the same
// marker as its expected text.
template <class T>
std::string error_text(const GeostatsResult<T>& r) {
  return r.has_value() ? std::string("<no error>") : r.error().message();
}

}  // namespace venlora::geostats::testing
