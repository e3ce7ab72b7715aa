/*
 * Scores each combination of kernel, range, sill and nugget by its pair-count-weighted squared
 * error against the bins and returns the one with the least. The public function validates bins
 * and grids, estimates the work, and hands a view of the grids either to a parallel
 * double-precision search or to a single-precision dense layer. Both paths split a candidate's
 * number into an outer (kernel, range) and an inner (sill, nugget) index and rank with the same
 * ordering. The winner's two indices are turned back into parameters only at the end.
 */
#include "geostats/variogram/wls_fit.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <new>
#include <vector>

#include "accelerator/cpu/operations.hpp"
#include "accelerator/routing/level.hpp"
#include "accelerator/routing/range.hpp"
#include "accelerator/routing/workload.hpp"
#include "geostats/common/accelerated_rows.hpp"
#include "geostats/model/config.hpp"
#include "geostats/neighbors/ranking.hpp"
#include "support/parallel.hpp"

namespace venlora::geostats {

namespace {

// Candidates evaluated by one task of the CPU path.
constexpr std::uint64_t kCandidateChunk = 1024;

// The running minimum of a search. The sum is ranked through its integer key, and the default
// state, with found false, stands for no candidate yet.
struct Best {
  std::int64_t key = std::numeric_limits<std::int64_t>::max();
  // The candidate's place in grid order: (kernel * R + range, sill * N + nugget).
  std::uint64_t outer = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t inner = std::numeric_limits<std::uint64_t>::max();
  double sum = 0.0;
  bool found = false;

  // A strict order: an empty entry never comes before anything, and a found one comes before an
  // empty one. Equal keys fall back to grid position, so merging partial results gives the same
  // winner in whatever order they arrive.
  bool before(const Best& other) const {
    if (!other.found) return found;
    if (!found) return false;
    if (key != other.key) return key < other.key;
    return outer != other.outer ? outer < other.outer : inner < other.inner;
  }
};

// Stops at the first bad bin and names its index. A bin must have positive width, while its center
// may lie on either bound.
GeostatsStatus check_bins(std::span<const VariogramBin> bins) {
  for (std::size_t i = 0; i < bins.size(); ++i) {
    const VariogramBin& b = bins[i];
    const std::string at = "variogram bin " + std::to_string(i);
    if (!(std::isfinite(b.lag_start) && b.lag_start >= 0.0))
      return invalid_input(at + " lag_start must be finite and nonnegative");
    if (!(std::isfinite(b.lag_end) && b.lag_end > b.lag_start))
      return invalid_input(at + " lag_end must be finite and greater than lag_start");
    if (!(std::isfinite(b.lag_center) && b.lag_start <= b.lag_center && b.lag_center <= b.lag_end))
      return invalid_input(at + " lag_center must be finite and within its lag bounds");
    if (!(std::isfinite(b.semivariance) && b.semivariance >= 0.0))
      return invalid_input(at + " semivariance must be finite and nonnegative");
    // The count is the bin's weight in the sum, so a zero would make the bin count for nothing.
    if (b.pair_count == 0) return invalid_input(at + " pair_count must be positive");
  }
  return {};
}

// Zero is allowed for nuggets only: the range and the sill are both used as divisors. An empty
// list passes here, which is why the caller rejects empty grids first.
GeostatsStatus check_candidates(std::span<const double> values, std::string_view name, bool zero_allowed) {
  for (double v : values) {
    const bool ok = std::isfinite(v) && (zero_allowed ? v >= 0.0 : v > 0.0);
    if (!ok)
      return invalid_input(std::string(name) + (zero_allowed ? " must contain only finite nonnegative values"
                                                             : " must contain only finite positive values"));
  }
  return {};
}

// The largest 64-bit value marks saturation, so a product that equals it exactly is refused as
// well.
std::uint64_t checked_product(std::uint64_t a, std::uint64_t b) {
  const std::uint64_t p = saturating_product(a, b);
  VL_ASSERT(p != std::numeric_limits<std::uint64_t>::max(), "variogram candidate grid size fits 64 bits");
  return p;
}

// Views only: the caller's arrays, or the static default kernel, must outlive the fit.
struct Grid {
  std::span<const VariogramBin> bins;
  std::span<const CovarianceKernel> kernels;
  std::span<const double> ranges;
  std::span<const double> sills;
  std::span<const double> nuggets;
};

// Each task takes one (kernel, range) pair and up to 1024 of its (sill, nugget) pairs, keeps its
// own best, and merges it at the end. With 3 sills and 1000 nuggets there are 3000 inner
// candidates in 3 chunks, so task 5 has outer 1 and covers inner 2048 to 2999.
GeostatsResult<Best> fit_on_cpu(const Grid& g) {
  const std::uint64_t r_count = g.ranges.size();
  const std::uint64_t n_count = g.nuggets.size();
  const std::uint64_t outer_count = checked_product(g.kernels.size(), r_count);
  const std::uint64_t inner_count = checked_product(g.sills.size(), n_count);
  // Rounds up so that a short last chunk is still covered. The entry point's refusal of empty
  // grids keeps this above zero, which the division by chunks below needs.
  const std::uint64_t chunks = (inner_count + kCandidateChunk - 1) / kCandidateChunk;
  const std::uint64_t tasks = checked_product(outer_count, chunks);

  std::mutex mutex;
  Best best;
  VL_CHECK(parallel::try_for_each(tasks, [&](std::size_t t) -> GeostatsStatus {
    const std::uint64_t outer = t / chunks;
    const std::uint64_t inner_begin = (t % chunks) * kCandidateChunk;
    const std::uint64_t inner_end = std::min(inner_count, inner_begin + kCandidateChunk);
    NearestNeighborGpConfig config;
    config.kernel = g.kernels[outer / r_count];
    config.range = g.ranges[outer % r_count];
    // The correlation depends on the kernel, the range and the bin only.
    std::vector<double> rho(g.bins.size());
    for (std::size_t b = 0; b < g.bins.size(); ++b)
      rho[b] = config.kernel.correlation(g.bins[b].lag_center / config.range);
    Best local;
    for (std::uint64_t inner = inner_begin; inner < inner_end; ++inner) {
      config.sill = g.sills[inner / n_count];
      config.nugget = g.nuggets[inner % n_count];
      // A candidate that fails validation ends the whole fit with an error; it is not skipped.
      VL_TRY(validate_gp_config(config));
      double sum = 0.0;
      for (std::size_t b = 0; b < g.bins.size(); ++b) {
        // semivariance_at_distance, with the correlation computed once above.
        const double c = config.sill * rho[b];
        // With sill 2, correlation 0.25 and nugget 0.5, c is 0.5 and gamma is 0.75 * 2 + 0.5 = 2.
        // Cancelling the sill by hand could change the last bits of the result, and with them a
        // close ranking.
        const double gamma = (1.0 - c / config.sill) * config.sill + config.nugget;
        if (!(std::isfinite(gamma) && gamma >= 0.0))
          return invalid_input("variogram candidate produced an invalid semivariance");
        const double e = g.bins[b].semivariance - gamma;
        // For 10 pairs, an observed 1.5 against a gamma of 2 gives e = -0.5 and a term of 2.5.
        const double term = (static_cast<double>(g.bins[b].pair_count) * e) * e;
        if (!(std::isfinite(term) && term >= 0.0))
          return invalid_input("variogram candidate produced a non-finite weighted error");
        sum += term;
        // Finite terms can still add up to infinity, so the running sum needs its own test.
        if (!std::isfinite(sum)) return invalid_input("variogram weighted SSE is not finite");
      }
      Best candidate{total_order_key(sum), outer, inner, sum, true};
      if (candidate.before(local)) local = candidate;
    }
    // Taken once per task, after all its scoring, so that the workers share only this short merge.
    std::lock_guard lock(mutex);
    if (local.before(best)) best = local;
    return {};
  }));
  if (!best.found) return invalid_input("no valid variogram candidates were supplied");
  return best;
}

// The level of the semivariances and nugget candidates together, by the
// level rule for a difference: the layer's outputs are compared with the
// semivariances, and the nuggets are what carries a level into them.
double grid_level(const Grid& g) {
  std::vector<double> values;
  values.reserve(g.bins.size() + g.nuggets.size());
  for (const VariogramBin& b : g.bins) values.push_back(b.semivariance);
  values.insert(values.end(), g.nuggets.begin(), g.nuggets.end());
  return accelerator::narrowing_level(values, accelerator::NarrowedUse::difference);
}

// Evaluates the whole grid as one matrix, with a row per (kernel, range, bin) and a column per
// (sill, nugget). Each entry is (1 - rho) * sill + 1 * nugget, which is a dense layer with two
// inputs and no bias.
GeostatsResult<Best> fit_on_dense_layer(const Grid& g, const accelerator::BackendSelection& selection) {
  const std::size_t r_count = g.ranges.size();
  const std::size_t n_count = g.nuggets.size();
  const std::size_t columns = checked_product(g.sills.size(), n_count);
  const std::size_t bins = g.bins.size();
  const std::size_t rows = checked_product(checked_product(g.kernels.size(), r_count), bins);
  // Refuses an oversized matrix before anything is built; an allocation that fails later is caught
  // below and reported as an error too.
  VL_CHECK(check_matrix_allocation(rows, columns, sizeof(float), "variogram candidate matrix"));
  try {
    // A level shared by the semivariances and the nugget candidates would
    // leave single precision only its last digits for their differences: it
    // comes off both in double first (0 where there is none, so such grids go
    // as they are).
    const double level = grid_level(g);
    std::vector<double> nuggets(g.nuggets.begin(), g.nuggets.end());
    std::vector<double> semivariances(bins);
    // Taking the same level off the nuggets and the semivariances leaves every error unchanged.
    // Were the level 1000000, a semivariance of 1000002 and a nugget of 1000000 would become 2 and
    // 0.
    for (double& v : nuggets) v -= level;
    for (std::size_t b = 0; b < bins; ++b) semivariances[b] = g.bins[b].semivariance - level;
    // Sills and nuggets beyond single precision's range go scaled by a power
    // of two; the layer is linear in them, so its outputs scale back exactly.
    // One exponent for both: they share the semivariances' unit.
    const int scale_exponent = accelerator::narrowing_exponent(
        std::max(accelerator::largest_finite_magnitude(g.sills), accelerator::largest_finite_magnitude(nuggets)),
        accelerator::NarrowedUse::difference);
    // The first block of columns holds the sills and the second the nuggets. Sills 1, 2 and
    // nuggets 0, 0.5, unscaled, give 1 1 2 2 and then 0 0.5 0 0.5.
    std::vector<float> weights(2 * columns), biases(columns, 0.0f);
    for (std::size_t j = 0; j < columns; ++j) {
      weights[j] = static_cast<float>(std::ldexp(g.sills[j / n_count], -scale_exponent));
      weights[columns + j] = static_cast<float>(std::ldexp(nuggets[j % n_count], -scale_exponent));
    }
    std::vector<std::vector<float>> inputs;
    inputs.reserve(rows);
    for (const CovarianceKernel& kernel : g.kernels)
      for (double range : g.ranges)
        for (const VariogramBin& bin : g.bins) {
          const double rho = kernel.correlation(bin.lag_center / range);
          // The subtraction is done in double before narrowing, which keeps the digits of small
          // differences when rho is close to 1.
          inputs.push_back({static_cast<float>(1.0 - rho), 1.0f});
        }
    auto outputs = accelerator::run_dense_layer(selection, inputs, weights, biases);
    if (!outputs) return invalid_input(outputs.error().display());
    if (r_count == 0 || columns == 0) return invalid_input("no valid variogram candidates were supplied");
    Best best;
    for (std::size_t k = 0; k < g.kernels.size(); ++k)
      for (std::size_t r = 0; r < r_count; ++r) {
        // Follows the order in which the rows were pushed. With 3 ranges and 5 bins, kernel 1 and
        // range 2 start at row 25.
        const std::size_t first_row = (k * r_count + r) * bins;
        for (std::size_t j = 0; j < columns; ++j) {
          double sum = 0.0;
          for (std::size_t b = 0; b < bins; ++b) {
            // Undoes the scaling in double. With an exponent of 4, a sill of 48 went in as 3, and
            // an output of 1.5 comes back as 24.
            const double gamma = std::ldexp(static_cast<double>((*outputs)[first_row + b][j]), scale_exponent);
            const double e = semivariances[b] - gamma;
            sum += (static_cast<double>(g.bins[b].pair_count) * e) * e;
          }
          if (!std::isfinite(sum)) return invalid_input("variogram weighted SSE is not finite");
          Best candidate{total_order_key(sum), k * r_count + r, j, sum, true};
          if (candidate.before(best)) best = candidate;
        }
      }
    if (!best.found) return invalid_input("no valid variogram candidates were supplied");
    return best;
  } catch (const std::bad_alloc&) {
    return invalid_input("variogram candidate matrix of " + std::to_string(rows) + " by " + std::to_string(columns) +
                         " entries cannot be allocated");
  }
}

}  // namespace

GeostatsResult<VariogramFit> fit_variogram_wls(std::span<const VariogramBin> bins,
                                               std::span<const CovarianceKernel> kernels,
                                               std::span<const double> range_candidates,
                                               std::span<const double> sill_candidates,
                                               std::span<const double> nugget_candidates,
                                               std::optional<std::string_view> backend) {
  if (bins.empty() || range_candidates.empty() || sill_candidates.empty() || nugget_candidates.empty())
    return invalid_input("variogram fitting requires bins and nonempty candidate grids");
  VL_CHECK(check_bins(bins));
  VL_CHECK(check_candidates(range_candidates, "range candidates", false));
  VL_CHECK(check_candidates(sill_candidates, "sill candidates", false));
  VL_CHECK(check_candidates(nugget_candidates, "nugget candidates", true));
  // Static, because the span made from it is read throughout the fit.
  static const CovarianceKernel kDefaultKernel{Exponential{}};
  const std::span<const CovarianceKernel> kernel_list = kernels.empty() ? std::span(&kDefaultKernel, 1) : kernels;

  std::uint64_t grid = saturating_product(nugget_candidates.size(), sill_candidates.size());
  grid = saturating_product(grid, range_candidates.size());
  grid = saturating_product(grid, kernel_list.size());
  const std::uint64_t by_bins = saturating_product(bins.size(), grid);
  // Doubling a value of 2^63 or more would wrap around and make a huge grid look small, so it
  // saturates instead.
  const std::uint64_t workload =
      by_bins >= (std::uint64_t{1} << 63) ? std::numeric_limits<std::uint64_t>::max() : 2 * by_bins;

  auto selection = accelerator::select_backend_for_operation(backend, accelerator::AcceleratorOperation::Dense);
  if (!selection) return invalid_input(selection.error().display());
  const auto decision = accelerator::WorkloadDecision::make(*selection, accelerator::AcceleratorOperation::Dense,
                                                            workload, kAcceleratedMinimum);
  const Grid g{bins, kernel_list, range_candidates, sill_candidates, nugget_candidates};
  const Best best = decision.executed == "cpu" ? VL_TRY(fit_on_cpu(g)) : VL_TRY(fit_on_dense_layer(g, *selection));
  const std::size_t r_count = range_candidates.size();
  const std::size_t n_count = nugget_candidates.size();
  VariogramFit fit;
  // Reverses the numbering used by both searches. With 3 ranges, outer 5 is kernel 1 and range 2;
  // with 4 nuggets, inner 6 is sill 1 and nugget 2.
  fit.kernel = kernel_list[best.outer / r_count];
  fit.range = range_candidates[best.outer % r_count];
  fit.sill = sill_candidates[best.inner / n_count];
  fit.nugget = nugget_candidates[best.inner % n_count];
  fit.weighted_sse = best.sum;
  return fit;
}

}  // namespace venlora::geostats
