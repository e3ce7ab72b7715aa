// Grows depth-4 histogram trees on 1,000,000 x 50 synthetic rows and reports
// the time per tree and the rows x features processed per second.
// Usage: bench_tree_bench [rows] [features] [trees] [storages]; with
// `storages`, the three row storages of the builder are timed in turn, tree by
// tree, and compared with per-node row lists.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/diagnostics/profile.hpp"
#include "core/tree/build.hpp"
#include "support/parallel.hpp"
#include "support/random.hpp"

using namespace venlora;
using namespace venlora::core;

// The arguments are positional, so giving a later one means giving those before it. The target
// formula reads x[0] to x[3], so features has to be at least 4, and the statistics need at least
// one tree.
int main(int argc, char** argv) {
  const std::uint64_t n = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000000;
  const std::uint64_t d = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 50;
  const int trees = argc > 3 ? std::atoi(argv[3]) : 5;
  SplitMix64 rng(42);
  std::vector<double> values(n * d), y(n), w(n, 1.0);
  for (auto& v : values) v = rng.next_f64() * 2.0 - 1.0;
  // The target mixes a smooth wave, a step at 0.2, a product of two features and a little noise;
  // any features past the fourth carry no signal. This loop has to come before the dataset is
  // made, because values is moved away there.
  for (std::uint64_t r = 0; r < n; ++r) {
    const double* x = &values[r * d];
    y[r] = std::sin(3.0 * x[0]) + (x[1] > 0.2 ? 1.0 : -0.5) + x[2] * x[3] + 0.1 * rng.next_f64();
  }
  auto dataset = Dataset::from_row_major(n, d, std::move(values));
  if (!dataset) {
    std::fprintf(stderr, "%s\n", dataset.error().message().c_str());
    return 1;
  }
  TreeConfig config;
  config.tree.max_depth = 4;
  config.tree.min_samples_leaf = 20;
  config.loss = LossConfig{L2Loss{}};
  // The heading printed below spells out 512 bins, depth 4 and 20 samples per leaf as literal
  // text, so a change to these settings must be made there too.
  config.tree.splitters = {SplitterKind{AxisHistogramSplitter{512}}};

  auto t0 = std::chrono::steady_clock::now();
  // The context is prepared once and passed to every build, so its cost is reported separately as
  // binning and is in none of the tree times.
  SplitSearchContext context = prepare_split_search(*dataset, config.tree.splitters);
  double prep = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("rows=%llu features=%llu bins=512 depth=4 min_samples_leaf=20 binning=%.3fs\n",
              static_cast<unsigned long long>(n), static_cast<unsigned long long>(d), prep);

  // On a machine whose default is one thread, both entries are 1 and the same setting is measured
  // twice.
  std::vector<std::size_t> counts{1, parallel::default_thread_count()};
  if (argc > 4 && std::string(argv[4]) == "storages") {
    const RowStorage storages[] = {RowStorage::NodeLists, RowStorage::NarrowRange, RowStorage::WideRange};
    const char* names[] = {"node_lists", "narrow_range", "wide_range"};
    for (std::size_t threads : counts) {
      parallel::Pool pool(threads);
      for (bool with_predictions : {true, false}) {
        std::vector<double> times[3];
        pool.run([&] {
          for (int i = 0; i < trees; ++i)
            for (int k = 0; k < 3; ++k) {
              // With i = 0 the order is 0, 1, 2, then 1, 2, 0, then 2, 0, 1, so no storage always
              // runs first or right after the same pause. Times are filed under s, not k, to stay
              // with their storage.
              const int s = (i + k) % 3;  // the order rotates from tree to tree
              auto start = std::chrono::steady_clock::now();
              if (with_predictions)
                (void)build_tree_with_predictions(config, *dataset, y, w, context, storages[s]);
              else
                (void)build_tree(config, *dataset, y, w, context, storages[s]);
              times[s].push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
            }
        });
        double base_min = 0.0, base_median = 0.0;
        for (int s = 0; s < 3; ++s) {
          std::sort(times[s].begin(), times[s].end());
          const double lo = times[s].front(), median = times[s][times[s].size() / 2];
          // Storage 0, the node lists, has to be handled first because it sets the base for the
          // ratios. Its own ratios are 1, and a ratio of 0.8 means a storage took 80% of the node
          // lists' time.
          if (s == 0) base_min = lo, base_median = median;
          std::printf("threads=%zu %-22s %-12s min=%.2fms median=%.2fms ratio_min=%.3f ratio_median=%.3f\n", threads,
                      with_predictions ? "build_tree_with_preds" : "build_tree", names[s], lo * 1e3, median * 1e3,
                      lo / base_min, median / base_median);
        }
      }
    }
    return 0;
  }
  for (std::size_t threads : counts) {
    parallel::Pool pool(threads);
    for (bool with_predictions : {false, true}) {
      // best starts far above any real time, so the first tree replaces it.
      double best = 1e300, total = 0.0;
      pool.run([&] {
        for (int i = 0; i < trees; ++i) {
          auto s = std::chrono::steady_clock::now();
          if (with_predictions) {
            // The result is destroyed at the end of this block, before the clock is read again, so
            // freeing it counts towards the tree's time.
            auto result = build_tree_with_predictions(config, *dataset, y, w, context);
            (void)result;
          } else {
            Tree t = build_tree(config, *dataset, y, w, context);
            (void)t;
          }
          double e = std::chrono::duration<double>(std::chrono::steady_clock::now() - s).count();
          best = std::min(best, e);
          total += e;
        }
      });
      if (profiling_enabled()) {
        // The total is split into whole seconds and the remaining nanoseconds: 2.25 s becomes 2
        // and 250,000,000.
        profile_fit_report(with_predictions ? "with_predictions" : "build_tree", static_cast<std::uint64_t>(total),
                           static_cast<std::uint32_t>((total - std::floor(total)) * 1e9));
        // Cleared here so that the next combination of threads and build function reports its own
        // figures.
        profile_reset();
      }
      double mean = total / trees;
      // The rate comes from the best time, not the mean: 1,000,000 rows by 50 features in 0.1 s
      // prints 5e+08.
      std::printf("threads=%zu %-24s mean=%.1fms best=%.1fms rows*features/s=%.3g (per tree)\n", threads,
                  with_predictions ? "build_tree_with_preds" : "build_tree", mean * 1e3, best * 1e3,
                  static_cast<double>(n) * static_cast<double>(d) / best);
    }
  }
  return 0;
}
