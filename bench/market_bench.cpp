// The market model's baselines and lane relationship search on a generated
// panel: 2,000 lanes over 100 cities (about 40 candidates per lane: 20
// lanes share each origin and 20 each destination) and 730 days, 10 % of
// the primary values missing, lane groups by origin, 200 expert priors.
//   bench_market_bench <threads> <repeats> [<dir>]
// prints {"threads": ..., "baselines": [seconds...], "search": [seconds...],
// "relationships": ..., "weight_sum": ...}; with <dir> it also writes the
// panel (residuals.f64, observed.u8, origin.i32, destination.i32,
// timestamps.i64, [time][lane] and per lane) and the kept pairs with their
// weekday weights (pairs.i64, periodic.f64) for bench/market_relationships.py.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "geo_st/market/lanes/baselines.hpp"
#include "geo_st/market/lanes/relationships.hpp"
#include "support/parallel.hpp"

using namespace venlora;
using namespace venlora::geo_st;

namespace {

// The lane count is a multiple of the city count, which gives each origin exactly 2000 / 100 = 20
// lanes.
constexpr std::size_t kLanes = 2000, kDays = 730, kCities = 100;

// A small SplitMix64 generator. Its whole state is one counter, so the panel depends only on the
// seed and on the order of the draws.
struct Rng {
  std::uint64_t s;
  double uniform() {
    s += 0x9E3779B97F4A7C15ULL;
    std::uint64_t z = s;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    // The top 53 bits divided by 2^53 give a double from 0 up to, but not including, 1, with no
    // rounding.
    return static_cast<double>((z ^ (z >> 31)) >> 11) / 9007199254740992.0;
  }
};

struct Panel {
  MarketPanelFrame frame;
  ValueRows history, residuals;
  FlagRows observed;
  std::vector<int> origin, destination;
};

// Draws come from one stream in a fixed order, so adding or moving a draw changes all values after
// it, and with them the results that earlier runs can be compared to.
Panel generate() {
  Panel p;
  Rng rng{2024};
  auto& f = p.frame;
  for (std::size_t k = 0; k < kLanes; ++k) {
    const int o = static_cast<int>(k % kCities);
    // The offset from origin to destination is 1 for lanes 0 to 99, 6 for the next hundred, and so
    // on up to 96. It is never a multiple of 100, so no lane ends where it starts, and the 20
    // lanes of one origin have 20 different destinations.
    const int d = static_cast<int>((o + 1 + (k / kCities) * 5) % kCities);
    p.origin.push_back(o);
    p.destination.push_back(d);
    f.lane_ids.push_back("lane" + std::to_string(k));
    f.origin_ids.push_back("city" + std::to_string(o));
    f.destination_ids.push_back("city" + std::to_string(d));
    f.hierarchy_groups.push_back({"from" + std::to_string(o)});
    // Cities lie on a 10 x 10 grid: city 37 is at (7, 3).
    f.coordinates.push_back({double(o % 10), double(o / 10), double(d % 10), double(d / 10)});
  }
  // One shared value a day for all lanes, and ten regional values a day, one for each block of ten
  // origin cities. They give the lanes common movement for the search to find.
  std::vector<double> market(kDays), regional(kDays * 10);
  for (auto& m : market) m = rng.uniform() - 0.5;
  for (auto& m : regional) m = rng.uniform() - 0.5;
  for (std::size_t t = 0; t < kDays; ++t) {
    f.timestamps.push_back(static_cast<std::int64_t>(19000 + t));
    std::vector<double> h(kLanes), row(kLanes);
    std::vector<bool> seen(kLanes);
    for (std::size_t k = 0; k < kLanes; ++k) {
      seen[k] = rng.uniform() > 0.1;
      const double weekly = 0.05 * std::sin(2.0 * M_PI * double(t % 7) / 7.0);
      // A missing value is stored as 0.0 and can only be told from a real one by its flag. The
      // noise is drawn only for observed values, so the missing pattern also shifts the later
      // draws.
      h[k] = seen[k] ? 1.0 + 0.3 * market[t] + 0.2 * regional[t * 10 + p.origin[k] / 10] + weekly +
                           0.2 * (rng.uniform() - 0.5)
                     : 0.0;
    }
    p.history.push_back(std::move(h));
    p.observed.push_back(std::move(seen));
  }
  // Entry 0 pairs lane0 with lane5 and entry 1 pairs lane37 with lane916. The two lanes always
  // differ, because i * 874 + 5 is odd and so never a multiple of 2000. Every fifth entry has its
  // flag false, 40 in all.
  for (std::size_t i = 0; i < 200; ++i)
    f.expert_priors.push_back({"v1", f.lane_ids[(i * 37) % kLanes], f.lane_ids[(i * 911 + 5) % kLanes], i % 5 != 0,
                               rng.uniform()});
  return p;
}

struct Baselines {
  std::vector<double> means;
};

// Besides returning the means, this fills p.residuals, which the relationship search reads, so it
// must run before the search. The scales need the means, and the later fits need the residuals.
Baselines run_baselines(Panel& p) {
  Baselines b;
  b.means = *fit_primary_means(p.history, p.observed, p.frame);
  const auto scales = *fit_primary_scales(p.history, p.observed, b.means, p.frame);
  // The copy only provides the right shape; the loops then overwrite each cell, with 0.0 where
  // nothing was observed.
  p.residuals = p.history;
  for (std::size_t t = 0; t < kDays; ++t)
    for (std::size_t k = 0; k < kLanes; ++k)
      p.residuals[t][k] = p.observed[t][k] ? p.history[t][k] - b.means[k] : 0.0;
  const auto radii = fit_interval_radii(p.residuals, p.observed, scales);
  const auto weekly = fit_weekly_primary(p.residuals, p.observed, p.frame.timestamps);
  // The panel has a single target, so its residuals are passed for both sides.
  const auto couplings = fit_cross_target_couplings(p.residuals, p.residuals);
  // The size check also makes use of the three results, which are otherwise thrown away.
  if (radii.size() != kLanes || weekly.size() != 7 || couplings.size() != kLanes) std::abort();
  return b;
}

// Writes the raw bytes in the machine's own order with no header, so the reader must know type and
// shape. T has to be a plain value type. A failed open or a short write aborts.
template <class T>
void write(const std::string& path, const T* data, std::size_t n) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f || std::fwrite(data, sizeof(T), n, f) != n) std::abort();
  std::fclose(f);
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t threads = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1;
  const int repeats = argc > 2 ? std::atoi(argv[2]) : 5;
  const std::string dir = argc > 3 ? argv[3] : "";
  Panel p = generate();
  std::string baseline_seconds, search_seconds;
  std::vector<std::vector<MarketRelationship>> lists;
  auto& pool = parallel::cached_pool(threads);
  for (int r = 0; r < repeats; ++r) {
    auto start = std::chrono::steady_clock::now();
    run_baselines(p);
    // The comma goes before every entry but the first, so the string fits between JSON brackets as
    // it is.
    baseline_seconds += (r ? "," : "") + std::to_string(seconds_since(start));
    start = std::chrono::steady_clock::now();
    // Each repeat replaces the lists; the last one is summarized and exported below.
    lists = pool.run([&] { return *search_lane_relationships(p.frame, p.residuals, p.observed, 8, 0.1); });
    search_seconds += (r ? "," : "") + std::to_string(seconds_since(start));
  }
  // The count and the weight sum let runs with different thread counts be checked for equal
  // results.
  std::size_t kept = 0;
  double weight_sum = 0.0;
  std::vector<std::int64_t> pairs;
  std::vector<double> periodic;
  for (std::size_t a = 0; a < lists.size(); ++a)
    for (const auto& rel : lists[a]) {
      ++kept;
      weight_sum += rel.weight;
      pairs.push_back(static_cast<std::int64_t>(a));
      // Dropping the four letters of "lane" leaves the index: "lane916" gives 916. This depends on
      // the names made in generate.
      pairs.push_back(std::stoll(rel.target_lane_id.substr(4)));
      // Weights are appended in the same order as the pairs, which is what links the two files.
      periodic.insert(periodic.end(), rel.periodic_weights.begin(), rel.periodic_weights.end());
    }
  if (!dir.empty()) {
    // Rows are joined time first, so lane k on day t is at t * 2000 + k, with 1,460,000 entries in
    // all. The flags become bytes because vector<bool> has no plain array to write.
    std::vector<double> flat;
    std::vector<std::uint8_t> seen;
    for (std::size_t t = 0; t < kDays; ++t)
      for (std::size_t k = 0; k < kLanes; ++k) {
        flat.push_back(p.residuals[t][k]);
        seen.push_back(p.observed[t][k] ? 1 : 0);
      }
    write(dir + "/residuals.f64", flat.data(), flat.size());
    write(dir + "/observed.u8", seen.data(), seen.size());
    write(dir + "/origin.i32", p.origin.data(), p.origin.size());
    write(dir + "/destination.i32", p.destination.data(), p.destination.size());
    write(dir + "/timestamps.i64", p.frame.timestamps.data(), p.frame.timestamps.size());
    write(dir + "/pairs.i64", pairs.data(), pairs.size());
    write(dir + "/periodic.f64", periodic.data(), periodic.size());
  }
  std::printf("{\"threads\": %zu, \"lanes\": %zu, \"days\": %zu, \"baselines\": [%s], \"search\": [%s], "
              "\"relationships\": %zu, \"weight_sum\": %.17g}\n",
              threads, kLanes, kDays, baseline_seconds.c_str(), search_seconds.c_str(), kept, weight_sum);
  return 0;
}
