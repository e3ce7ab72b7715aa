// Node histogram accumulation alone, in GB/s of bin codes read (rows x
// features x 2 bytes) and as a share of the machine's read bandwidth, measured
// by a plain summing pass over a large array at the same thread count. Usage: bench_histogram_bench [rows] [columns]
// [bins] [repeats]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <vector>

#include "core/tree/histogram/histogram.hpp"
#include "support/parallel.hpp"
#include "support/random.hpp"

using namespace venlora;
using namespace venlora::core;

namespace {

template <class Fn>
double best_seconds(int repeats, Fn&& fn) {
  double best = 1e300;
  for (int i = 0; i < repeats; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    fn();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  return best;
}

double read_bandwidth(std::size_t threads, int repeats) {
  std::vector<double> big(std::size_t{1} << 26, 1.0);  // 512 MB
  std::vector<double> parts(1024, 0.0);
  parallel::Pool pool(threads);
  const double s = best_seconds(repeats, [&] {
    pool.run([&] {
      parallel::parallel_chunks(0, big.size(), big.size() / 1024, [&](std::size_t lo, std::size_t hi) {
        double a = 0.0, b = 0.0, c = 0.0, d = 0.0;
        for (std::size_t i = lo; i + 3 < hi; i += 4) {
          a += big[i];
          b += big[i + 1];
          c += big[i + 2];
          d += big[i + 3];
        }
        parts[lo / (big.size() / 1024)] = a + b + c + d;
      });
    });
  });
  return static_cast<double>(big.size() * sizeof(double)) / s / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t n = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000000;
  const std::uint64_t d = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 50;
  const std::uint64_t bins = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 512;
  const int repeats = argc > 4 ? std::atoi(argv[4]) : 5;
  SplitMix64 rng(42);
  std::vector<double> values(n * d), y(n), w(n, 1.0);
  for (auto& v : values) v = rng.next_f64() * 2.0 - 1.0;
  for (auto& v : y) v = rng.next_f64();
  auto dataset = Dataset::from_row_major(n, d, std::move(values));
  if (!dataset) return 1;
  {
    // Binning of one column: thresholds from all its values, then its codes.
    std::vector<double> column(n);
    for (std::uint64_t r = 0; r < n; ++r) column[r] = dataset->values()[r * d];
    std::vector<double> thresholds;
    const double ts = best_seconds(repeats, [&] { thresholds = compute_bin_thresholds(column, bins); });
    auto single = Dataset::from_row_major(n, 1, column);
    if (!single) return 1;
    const double cs = best_seconds(repeats, [&] { (void)column_bin_codes(*single, 0, 0, n, thresholds); });
    std::printf("one column of %zu values: thresholds %.2f ms, codes %.2f ms\n", static_cast<std::size_t>(n), ts * 1e3,
                cs * 1e3);
  }
  const std::vector<SplitterKind> splitters{SplitterKind{AxisHistogramSplitter{bins}}};
  const SplitSearchContext ctx = prepare_split_search(*dataset, splitters);
  // The root's rows, and the ordered row lists of a child and a grandchild.
  std::vector<std::uint64_t> all(n), half, eighth;
  std::iota(all.begin(), all.end(), std::uint64_t{0});
  for (std::uint64_t r = 0; r < n; ++r) {
    const double u = rng.next_f64();
    if (u < 0.5) half.push_back(r);
    if (u < 0.125) eighth.push_back(r);
  }
  const std::size_t hardware = parallel::default_thread_count();
  for (std::size_t threads : {std::size_t{1}, hardware}) {
    parallel::Pool pool(threads);
    // The bandwidth first, so that every accumulation line can quote its share.
    const double bandwidth = read_bandwidth(threads, repeats);
    std::printf("threads=%zu read bandwidth %.2f GB/s\n", threads, bandwidth);
    for (const auto* rows : {&all, &half, &eighth}) {
      Histogram h(d * ctx.bins);
      const double s = best_seconds(repeats, [&] {
        pool.run([&] {
          std::fill(h.begin(), h.end(), BinStats{});
          accumulate_node_histogram(ctx, *rows, ctx.bins, y, w, h);
        });
      });
      const double gb = static_cast<double>(rows->size() * d * 2) / 1e9;
      std::printf("threads=%zu rows=%zu accumulate %.2f ms  %.2f GB/s of bin codes  %.0f %% of read bandwidth\n",
                  threads, rows->size(), s * 1e3, gb / s, 100.0 * gb / s / bandwidth);
    }
    std::fflush(stdout);
  }
  return 0;
}
