#include "geo_causal/sdid/placebo.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "support/parallel.hpp"
#include "support/random.hpp"

namespace venlora::geo_causal {

std::uint64_t placebo_unit_key(std::string_view unit_id, std::uint64_t seed) {
  // The id's bytes hashed by Knuth's 64-bit LCG step from the golden-ratio
  // constant, then the seed mixed in by a full SplitMix64 step. A seed folded
  // into the hash's start would add one constant to every key of ids of equal
  // length, and the ranking would hardly change from seed to seed. The seed is
  // mixed before it meets the hash: the raw seed s + 1 of an even s is s with
  // its lowest bit flipped, and would give every id the key of the id whose
  // hash differs from its own in that bit under s.
  std::uint64_t h = 0x9E3779B97F4A7C15ULL;
  for (unsigned char b : unit_id) h = h * 0x5851F42D4C957F2DULL + b + 0x14057B7EF767814FULL;
  return SplitMix64(h ^ SplitMix64(seed).next_u64()).next_u64();
}

std::vector<std::string> draw_placebo_units(std::span<const std::string> controls_ascending, std::uint64_t k,
                                            std::uint64_t seed) {
  std::vector<std::pair<std::uint64_t, std::size_t>> keyed(controls_ascending.size());
  for (std::size_t i = 0; i < controls_ascending.size(); ++i) keyed[i] = {placebo_unit_key(controls_ascending[i], seed), i};
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(k, keyed.size()));
  std::vector<std::string> out;
  out.reserve(take);
  for (std::size_t i = 0; i < take; ++i) out.push_back(controls_ascending[keyed[i].second]);
  return out;
}

GeoCausalResult<std::vector<double>> run_placebo_fits(std::uint64_t n, bool parallel,
                                                      FunctionRef<GeoCausalResult<double>(std::uint64_t)> fit) {
  if (n > kMaxPlaceboFits) return geo_causal_error(fmt::format("placebo count must be at most {}", kMaxPlaceboFits));
  if (!parallel) {
    std::vector<double> estimates(static_cast<std::size_t>(n));
    for (std::uint64_t i = 0; i < n; ++i) estimates[i] = VL_TRY(fit(i));
    return estimates;
  }
  return parallel::cached_pool(parallel::default_thread_count()).run([&] {
    return parallel::try_map(static_cast<std::size_t>(n), [&](std::size_t i) { return fit(i); });
  });
}

}  // namespace venlora::geo_causal
