#include "geo_causal/sdid/placebo.hpp"

#include <algorithm>
#include <atomic>
#include <limits>
#include <mutex>
#include <optional>
#include <utility>

#include "support/parallel.hpp"

namespace venlora::geo_causal {

std::uint64_t placebo_unit_key(std::string_view unit_id, std::uint64_t seed) {
  // The golden-ratio constant, then Knuth's 64-bit LCG step per byte.
  std::uint64_t h = seed ^ 0x9E3779B97F4A7C15ULL;
  for (unsigned char b : unit_id) h = h * 0x5851F42D4C957F2DULL + b + 0x14057B7EF767814FULL;
  return h;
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
  std::vector<double> estimates(static_cast<std::size_t>(n));
  if (!parallel) {
    for (std::uint64_t i = 0; i < n; ++i) estimates[i] = VL_TRY(fit(i));
    return estimates;
  }
  // Fits above a known failure are skipped; fits below it still run, so the
  // lowest failing index is always found.
  std::atomic<std::uint64_t> lowest_failure{std::numeric_limits<std::uint64_t>::max()};
  std::mutex error_mutex;
  std::optional<GeoCausalError> error;
  parallel::cached_pool(parallel::default_thread_count()).run([&] {
    parallel::parallel_for(0, estimates.size(), [&](std::size_t i) {
      if (i > lowest_failure.load(std::memory_order_relaxed)) return;
      auto r = fit(i);
      if (r) {
        estimates[i] = *r;
        return;
      }
      std::lock_guard lock(error_mutex);
      if (i < lowest_failure.load(std::memory_order_relaxed)) {
        lowest_failure.store(i, std::memory_order_relaxed);
        error = std::move(r.error());
      }
    });
  });
  if (error) return std::unexpected(std::move(*error));
  return estimates;
}

}  // namespace venlora::geo_causal
