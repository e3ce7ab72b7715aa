/*
 * Averages the pairs of observations into distance bins and then searches a grid of model
 * parameters for the closest fit to those bins. pair_source settles once whether pairs come from
 * the accelerator or the CPU, and for_each_chunk then hands them out in row order as often as a
 * caller asks. Pairs are generated in parallel but visited serially, so the floating-point sums do
 * not depend on how the threads were split. The fit builds its bins through empirical_variogram
 * first, because the default candidates are derived from them.
 */
#include "geostats/kriging/variogram.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "accelerator/routing/range.hpp"
#include "geostats/common/accelerated_rows.hpp"
#include "geostats/kriging/accelerated.hpp"
#include "support/parallel.hpp"

namespace venlora::geostats::kriging {

namespace {

// The scale of a default range or sill grid whose bins offer none: a
// positive largest distance or semivariance is used as it is, however small,
// so the grid follows the data into any unit; only a field whose bins are
// all 0 (a constant field) takes this.
constexpr double kEmptyGridScale = 2.220446049250313e-16;  // 2^-52
// Pairs generated in parallel before they are binned in order.
constexpr std::size_t kPairChunk = std::size_t{1} << 20;
// Bins counted in a dense array up to this many, in a map beyond.
constexpr std::uint64_t kDenseBins = std::uint64_t{1} << 20;

// The pairs of rows [lo, hi) of n observations, (i, j > i) in order.
struct PairSource {
  std::span<const KrigingObservation> obs;
  Anisotropy anisotropy;
  // Borrowed, like the observations behind obs, so a source must not outlive the selection or the
  // data it was made from.
  const accelerator::BackendSelection* selection = nullptr;
  bool accelerated = false;
  std::vector<Point2> points;  // transformed, accelerated path only
  std::vector<double> values;
  Point2 centre{0.0, 0.0};
  double value_centre = 0.0;
  // Offsets and values beyond single precision's range, or whose squares
  // leave it, go scaled by 2^-exponent; 0 leaves them as they are.
  int exponent = 0;
  int value_exponent = 0;

  // Each pair has a fixed slot in out, so the parallel rows never write to the same element and
  // the result has the order of a serial double loop. Whatever out held before is overwritten.
  // Needs lo <= hi <= n.
  CoreResult<void> rows(std::size_t lo, std::size_t hi, std::vector<VariogramPair>& out) const {
    const std::size_t n = obs.size();
    std::vector<std::size_t> offset(hi - lo + 1, 0);
    // Row i has n - 1 - i pairs, and the running sum gives the first slot of each row: for n = 4
    // and rows [0, 3) the offsets are 0, 3, 5, 6, the last being the total.
    for (std::size_t i = lo; i < hi; ++i) offset[i - lo + 1] = offset[i - lo] + (n - 1 - i);
    out.resize(offset.back());
    if (accelerated) {
      // The left side is just this block of rows while the right side is all points, so results
      // are indexed [i - lo][j]. Entries with j <= i are not read.
      std::span<const Point2> left(points.data() + lo, hi - lo);
      std::span<const double> left_values(values.data() + lo, hi - lo);
      auto d2 = VL_TRY(accelerated_squared_distances(*selection, left, points, centre, exponent));
      auto v2 = VL_TRY(accelerated_squared_differences(*selection, left_values, values, value_centre, value_exponent));
      parallel::parallel_for(lo, hi, [&](std::size_t i) {
        std::size_t at = offset[i - lo];
        for (std::size_t j = i + 1; j < n; ++j, ++at) {
          // A square that comes back negative or NaN counts as 0 below, so the root is defined. As
          // an example of the scaling, with both exponents 3 an offset of 40 goes out as 5 and
          // returns as 25: the distance is 5 * 2^3 = 40, and the semivariance is 12.5 * 2^6 = 800,
          // half of 40 squared.
          const double d = static_cast<double>(d2[i - lo][j]);
          // The root scaled back by 2^e is the root of the square scaled back
          // by 2^2e wherever that stays normal.
          out[at] = {std::ldexp(std::sqrt(d > 0.0 ? d : 0.0), exponent),
                     std::ldexp(0.5 * static_cast<double>(v2[i - lo][j]), 2 * value_exponent)};
        }
      });
      return {};
    }
    // Here the anisotropy is applied to the offset of each pair, whereas the accelerated branch
    // works on points transformed beforehand.
    parallel::parallel_for(lo, hi, [&](std::size_t i) {
      std::size_t at = offset[i - lo];
      const auto& a = obs[i];
      for (std::size_t j = i + 1; j < n; ++j, ++at) {
        const auto& b = obs[j];
        const double dv = a.value - b.value;
        out[at] = {anisotropic_distance(anisotropy, a.x - b.x, a.y - b.y), 0.5 * (dv * dv)};
      }
    });
    return {};
  }

  // visit(pairs) for consecutive chunks of rows, in row order.
  template <class Visit>
  CoreResult<void> for_each_chunk(Visit&& visit) const {
    const std::size_t n = obs.size();
    std::vector<VariogramPair> buffer;
    std::size_t lo = 0;
    // The last row has no partner after it, so it is not visited. Writing the test as lo + 1 < n
    // also keeps n - 1 from wrapping when there are no observations.
    while (lo + 1 < n) {
      std::size_t hi = lo, pairs = 0;
      // Chunks consist of whole rows. The hi == lo case admits the first row even if it alone
      // exceeds kPairChunk; without it such a row would leave hi at lo and the outer loop would
      // never advance.
      while (hi + 1 < n && (hi == lo || pairs + (n - 1 - hi) <= kPairChunk)) {
        pairs += n - 1 - hi;
        ++hi;
      }
      // The buffer is reused for the next chunk, so a visitor must not keep the span it is given.
      VL_CHECK(rows(lo, hi, buffer));
      visit(std::span<const VariogramPair>(buffer));
      lo = hi;
    }
    return {};
  }
};

// Checks max_distance but does not filter by it: pairs beyond the limit still come through, and
// each caller has to apply kept.
CoreResult<PairSource> pair_source(std::span<const KrigingObservation> obs, const KrigingConfig& distance_config,
                                   std::optional<double> max_distance,
                                   const accelerator::BackendSelection& selection) {
  if (max_distance && !(std::isfinite(*max_distance) && *max_distance > 0.0))
    return invalid_input("max_distance must be positive and finite");
  PairSource s;
  s.obs = obs;
  s.anisotropy = Anisotropy::of(distance_config);
  s.selection = &selection;
  s.accelerated = use_accelerator(selection, obs.size(), obs.size());
  if (s.accelerated) {
    s.points = transformed_points(s.anisotropy, obs);
    s.centre = mean_point(s.points);
    s.values.reserve(obs.size());
    double sum = 0.0;
    for (const auto& o : obs) {
      s.values.push_back(o.value);
      sum += o.value;
    }
    s.value_centre = sum / static_cast<double>(obs.size());
    // A few rows far from the rest, in place or in value, drag the centres
    // after them, and the device's squares would round with that distance:
    // such observations take the CPU's pairs.
    std::vector<double> xs, ys, vs;
    xs.reserve(obs.size());
    ys.reserve(obs.size());
    vs.reserve(obs.size());
    for (std::size_t i = 0; i < obs.size(); ++i) {
      // Offsets from the mean keep the differences between points while dropping their common
      // level: 1000001 and 1000003 become -1 and 1.
      xs.push_back(s.points[i].first - s.centre.first);
      ys.push_back(s.points[i].second - s.centre.second);
      vs.push_back(s.values[i] - s.value_centre);
    }
    if (offsets_at_level(xs) || offsets_at_level(ys) || offsets_at_level(vs)) {
      // From here the source is a plain CPU one. The transformed copies are read only by the
      // accelerated branch, so they are released, and both exponents stay 0.
      s.accelerated = false;
      s.points.clear();
      s.values.clear();
    } else {
      // Both axes share one exponent, because the two squares are summed before scaling back and a
      // single factor must undo the scaling of that sum.
      xs.insert(xs.end(), ys.begin(), ys.end());
      s.exponent = accelerator::narrowing_exponent(xs, accelerator::NarrowedUse::product);
      s.value_exponent = accelerator::narrowing_exponent(vs, accelerator::NarrowedUse::product);
    }
  }
  return s;
}

// A pair exactly at the limit is kept.
bool kept(const VariogramPair& p, std::optional<double> max_distance) {
  return !(max_distance && p.distance > *max_distance);
}

struct BinSums {
  std::uint64_t count = 0;
  double distance = 0.0;
  double semivariance = 0.0;
};

}  // namespace

// Uses the same source and the same filter as empirical_variogram, so for equal anisotropy, limit
// and backend selection it lists the pairs that function bins. It does not validate the
// observations itself.
CoreResult<std::vector<VariogramPair>> collect_variogram_pairs(std::span<const KrigingObservation> obs,
                                                               const KrigingConfig& distance_config,
                                                               std::optional<double> max_distance,
                                                               const accelerator::BackendSelection& selection) {
  auto source = VL_TRY(pair_source(obs, distance_config, max_distance, selection));
  std::vector<VariogramPair> out;
  VL_CHECK(source.for_each_chunk([&](std::span<const VariogramPair> pairs) {
    for (const auto& p : pairs)
      if (kept(p, max_distance)) out.push_back(p);
  }));
  return out;
}

CoreResult<std::vector<EmpiricalVariogramBin>> empirical_variogram(std::span<const KrigingObservation> obs,
                                                                   std::uint64_t bin_count,
                                                                   std::optional<double> max_distance, double angle,
                                                                   double scaling, std::string_view backend) {
  VL_CHECK(validate_kriging_observations(obs));
  if (obs.size() < 2) return invalid_input("empirical variogram requires at least two observations");
  if (bin_count == 0) return invalid_input("variogram bin_count must be positive");
  // This config only carries the anisotropy to pair_source, which reads nothing else from it;
  // range, sill and model have no effect on the bins.
  KrigingConfig base;
  base.nugget = 0.0;
  base = VL_TRY(KrigingConfig::validate(base));
  const KrigingConfig distance_config = VL_TRY(make_kriging_config(base, angle, scaling));
  const auto selection = VL_TRY(resolve_kriging_backend(backend));
  const auto source = VL_TRY(pair_source(obs, distance_config, max_distance, selection));

  // With a limit the bins span the limit itself, even if no pair reaches that far. Without one, an
  // extra pass over all pairs finds the largest distance, which costs a second generation of the
  // pairs but avoids storing them.
  double lag = 0.0;
  if (max_distance) {
    lag = *max_distance;
  } else {
    VL_CHECK(source.for_each_chunk([&](std::span<const VariogramPair> pairs) {
      for (const auto& p : pairs)
        if (p.distance > lag) lag = p.distance;
    }));
  }
  const double width = lag / static_cast<double>(bin_count);
  // With a lag of 10 and 5 bins the width is 2: distance 3.9 falls in bin 1 and 4 in bin 2.
  // Distance 10 gives 5, which the final min moves to bin 4, so the last bin includes its upper
  // edge.
  auto bin_of = [&](double distance) -> std::uint64_t {
    const double q = std::floor(distance / width);
    std::uint64_t b = 0;
    // This is 2^64, the first double too large for the integer type; converting it or anything
    // above would be undefined, so it is caught before the cast.
    if (q >= 18446744073709551616.0)
      b = std::numeric_limits<std::uint64_t>::max();
    else if (q > 0.0)
      b = static_cast<std::uint64_t>(q);
    return std::min(b, bin_count - 1);
  };
  std::uint64_t pair_total = 0;
  std::vector<BinSums> dense;
  // Takes memory only for bins that are hit, and iterates in ascending key order, so both
  // containers emit bins in the same order.
  std::map<std::uint64_t, BinSums> sparse;
  const bool use_dense = bin_count <= kDenseBins;
  if (use_dense) dense.resize(bin_count);
  // bin_of divides by the width and must not run for a lag of 0. Such pairs are still counted, so
  // that the two errors after the loop can be told apart.
  const bool lag_ok = std::isfinite(lag) && lag > 0.0;
  VL_CHECK(source.for_each_chunk([&](std::span<const VariogramPair> pairs) {
    for (const auto& p : pairs) {
      if (!kept(p, max_distance)) continue;
      ++pair_total;
      if (!lag_ok) continue;
      BinSums& s = use_dense ? dense[bin_of(p.distance)] : sparse[bin_of(p.distance)];
      ++s.count;
      s.distance += p.distance;
      s.semivariance += p.semivariance;
    }
  }));
  // This can arise only with a limit, since two observations always give a pair. The lag error
  // below arises only without one, for instance when all points coincide.
  if (pair_total == 0) return invalid_input("empirical variogram has no coordinate pairs within max_distance");
  if (!lag_ok) return invalid_input("empirical variogram max lag must be positive");
  std::vector<EmpiricalVariogramBin> bins;
  // Skips empty bins, so the first bin of the result is the nearest one that holds a pair. Bin 1
  // of width 2 gets the bounds 2 and 4 and the centre 3, while mean_distance is the average of its
  // actual distances and may lie off centre.
  auto emit = [&](std::uint64_t b, const BinSums& s) {
    if (s.count == 0) return;
    EmpiricalVariogramBin bin;
    bin.lag_min = width * static_cast<double>(b);
    bin.lag_max = width * static_cast<double>(b + 1);
    bin.lag_center = (bin.lag_min + bin.lag_max) / 2.0;
    bin.mean_distance = s.distance / static_cast<double>(s.count);
    bin.semivariance = s.semivariance / static_cast<double>(s.count);
    bin.pair_count = s.count;
    bins.push_back(bin);
  };
  if (use_dense)
    for (std::uint64_t b = 0; b < bin_count; ++b) emit(b, dense[b]);
  else
    for (const auto& [b, s] : sparse) emit(b, s);
  return bins;
}

// The sill is added on top of the nugget. With nugget 0.5, sill 2 and a shape value of 0.75 the
// model gives 2; a bin of 10 pairs with semivariance 3 then adds 10 * 1 to the score. The range
// must not be 0, as it divides the distance.
double variogram_fit_score(const KrigingConfig& c, std::span<const EmpiricalVariogramBin> bins) {
  double score = 0.0;
  for (const auto& b : bins) {
    const double model = c.nugget + c.sill * c.variogram_model.shape(b.mean_distance / c.range);
    const double r = b.semivariance - model;
    score += static_cast<double>(b.pair_count) * (r * r);
  }
  return score;
}

namespace {

// An empty list passes, which the fit relies on: it takes empty to mean that defaults are wanted.
CoreResult<void> check_candidates(std::span<const double> values, bool allow_zero, std::string_view message) {
  for (double v : values) {
    const bool ok = std::isfinite(v) && (allow_zero ? v >= 0.0 : v > 0.0);
    if (!ok) return invalid_input(std::string(message));
  }
  return {};
}

// A default object means no candidate yet; offering one changes nothing.
struct Best {
  double score = std::numeric_limits<double>::infinity();
  std::uint64_t index = std::numeric_limits<std::uint64_t>::max();
  bool found = false;
  KrigingConfig config;

  // Smaller score, then smaller grid index: the same whatever the split.
  void offer(const Best& other) {
    if (!other.found) return;
    if (!found || other.score < score || (other.score == score && other.index < index)) *this = other;
  }
};

}  // namespace

CoreResult<KrigingVariogramFit> fit_ordinary_kriging_variogram(
    std::span<const KrigingObservation> obs, std::span<const VariogramModel> model_list,
    std::span<const double> range_list, std::span<const double> nugget_list, std::span<const double> sill_list,
    std::uint64_t bin_count, double angle, double scaling, std::string_view backend) {
  // Runs without a distance limit, so the bins reach the largest distance. Success guarantees at
  // least one bin, which bins.front() below depends on.
  auto bins = VL_TRY(empirical_variogram(obs, bin_count, std::nullopt, angle, scaling, backend));
  std::vector<VariogramModel> models(model_list.begin(), model_list.end());
  if (models.empty()) {
    const auto every = all_variogram_models();
    models.assign(every.begin(), every.end());
  }
  std::vector<double> ranges(range_list.begin(), range_list.end());
  VL_CHECK(check_candidates(ranges, false, "range_candidates must be positive and finite"));
  if (ranges.empty()) {
    double u = 0.0;
    for (const auto& b : bins)
      if (b.mean_distance > u) u = b.mean_distance;
    if (!(u > 0.0)) u = kEmptyGridScale;
    // A largest mean distance of 8 gives the ranges 2, 4, 8, 12 and 16.
    ranges = {0.25 * u, 0.5 * u, u, 1.5 * u, 2.0 * u};
  }
  std::vector<double> nuggets(nugget_list.begin(), nugget_list.end());
  VL_CHECK(check_candidates(nuggets, true, "nugget_candidates must contain finite non-negative values"));
  if (nuggets.empty()) {
    // The nearest bin bounds the nugget guesses: a semivariance of 4 there gives 0, 1 and 2.
    const double s0 = std::max(bins.front().semivariance, 0.0);
    nuggets = {0.0, 0.25 * s0, 0.5 * s0};
  }
  std::vector<double> sills(sill_list.begin(), sill_list.end());
  VL_CHECK(check_candidates(sills, false, "sill_candidates must be positive and finite"));
  if (sills.empty()) {
    double w = 0.0;
    for (const auto& b : bins)
      if (b.semivariance > w) w = b.semivariance;
    if (!(w > 0.0)) w = kEmptyGridScale;
    sills = {0.5 * w, w, 1.5 * w, 2.0 * w};
  }

  // All lists are non-empty by now, so the divisions in candidate never divide by 0. The default
  // lists give 5 * 3 * 4 = 60 combinations for each model.
  const std::uint64_t per_model = ranges.size() * nuggets.size() * sills.size();
  // Decodes a grid index like a number with mixed digits. With the default lists, index 137 is
  // model 2 with rest 17; 17 / 12 gives range 1 with rest 5, and 5 / 4 gives nugget 1 and sill 1.
  // An invalid combination returns with found unset, so it is passed over instead of failing the
  // fit.
  auto candidate = [&](std::uint64_t index) -> Best {
    const std::uint64_t m = index / per_model;
    std::uint64_t rest = index % per_model;
    const std::uint64_t r = rest / (nuggets.size() * sills.size());
    rest %= nuggets.size() * sills.size();
    const std::uint64_t g = rest / sills.size();
    const std::uint64_t s = rest % sills.size();
    KrigingConfig c;
    c.range = ranges[r];
    c.nugget = nuggets[g];
    c.sill = sills[s];
    c.variogram_model = models[m];
    Best out;
    if (!KrigingConfig::validate(c)) return out;
    auto full = make_kriging_config(c, angle, scaling);
    if (!full) return out;
    const double score = variogram_fit_score(*full, bins);
    // A NaN score must not get through: as the first one offered it would be taken, and no later
    // score compares smaller than NaN.
    if (!std::isfinite(score)) return out;
    out = {score, index, true, *full};
    return out;
  };
  // Fixed chunks of the grid scored in parallel, each keeping its best in
  // index order; the chunk results merged in chunk order.
  constexpr std::uint64_t kChunk = 256;
  constexpr std::uint64_t kChunksPerRound = 1024;
  const std::uint64_t total = per_model * models.size();
  Best best;
  // Rounds bound the memory for partial results at 1024 entries, whatever the size of the grid.
  // The chunk count rounds up, so 300 candidates make 2 chunks.
  for (std::uint64_t round = 0; round < total; round += kChunk * kChunksPerRound) {
    const std::uint64_t round_end = std::min(total, round + kChunk * kChunksPerRound);
    const std::size_t chunks = static_cast<std::size_t>((round_end - round + kChunk - 1) / kChunk);
    std::vector<Best> partial(chunks);
    // Each task writes only to its own partial entry, so no locking is needed; merging starts once
    // the round is done.
    parallel::parallel_for(0, chunks, [&](std::size_t c) {
      const std::uint64_t lo = round + c * kChunk;
      const std::uint64_t hi = std::min(round_end, lo + kChunk);
      for (std::uint64_t i = lo; i < hi; ++i) partial[c].offer(candidate(i));
    });
    for (const auto& p : partial) best.offer(p);
  }
  // Reached when each candidate was either invalid or scored non-finite.
  if (!best.found) return invalid_input("variogram fit found no valid candidate");
  return KrigingVariogramFit{best.config, best.score, std::move(bins)};
}

}  // namespace venlora::geostats::kriging
