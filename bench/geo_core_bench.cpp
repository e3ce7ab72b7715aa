// The core side of the spatial validation benchmark: buffered spatial
// cross-validation (n = 20,000, 5 folds, buffer 1% of the extent) against the
// brute-force filter over every pair, and spatial weights from 1,000,000
// weighted edges over 200,000 nodes. Min and median of repeated runs.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "geo_core/splits/block_cv.hpp"
#include "geo_core/splits/buffered_cv.hpp"
#include "geo_core/weights/spatial_weights.hpp"
#include "support/parallel.hpp"
#include "support/random.hpp"

namespace vg = venlora::geo_core;

namespace {

// Times buffered cross-validation at two thread counts, checks how many training rows it keeps
// against a direct pairwise filter, then times building spatial weights. The points, the buffer
// and the count in kept are shared between the first two steps, so the brute-force pass must
// follow the buffered one. One generator supplies the points and then the edges, so changing the
// number of points also changes the edges.
template <class F>
void timed(const char* label, int repeats, F&& f) {
  std::vector<double> ms;
  for (int i = 0; i < repeats; ++i) {
    auto start = std::chrono::steady_clock::now();
    f();
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  std::printf("%-40s min %9.2f ms  median %9.2f ms\n", label, ms.front(), ms[ms.size() / 2]);
}

vg::SplitMetadata metadata(std::uint64_t rows) {
  return *vg::build_split_metadata("sha256:bench", "planar", "bench", {}, std::nullopt, rows);
}

}  // namespace

int main() {
  venlora::SplitMix64 rng(42);
  const std::size_t n = 20'000;
  std::vector<double> x(n), y(n);
  for (std::size_t i = 0; i < n; ++i) {
    x[i] = rng.next_f64() * 1000.0;
    y[i] = rng.next_f64() * 1000.0;
  }
  auto coords = *vg::CoordinateMatrix::make(x, y, std::nullopt, std::nullopt);
  const double buffer = 10.0;
  std::size_t kept = 0;
  for (std::size_t threads : {std::size_t{1}, venlora::parallel::default_thread_count()}) {
    std::string label = "buffered_spatial_cv, " + std::to_string(threads) + " thread(s)";
    venlora::parallel::cached_pool(threads).run([&] {
      timed(label.c_str(), 7, [&] {
        auto m = *vg::buffered_spatial_cv(coords, 5, buffer, metadata(n), "b", "cpu");
        // Reset in every repeat, so kept ends as the total of one run rather than the sum of
        // seven.
        kept = 0;
        for (const auto& f : m.folds) kept += f.train_indices.size();
      });
    });
  }
  std::printf("  training rows kept over the folds: %zu\n", kept);
  timed("brute-force filter (every pair)", 1, [&] {
    // Starts from the plain block folds, with the same fold count and seed text, and applies the
    // buffer by hand.
    auto base = *vg::spatial_block_cv(coords, 5, metadata(n), "b");
    std::size_t count = 0;
    for (const auto& f : base.folds)
      for (auto a : f.train_indices) {
        bool far = true;
        for (auto t : f.test_indices) {
          double dy = y[a] - y[t], dx = x[a] - x[t];
          // A row is kept only if it is strictly farther than the buffer from every test point.
          // With dx = 6 and dy = 8 the distance is exactly 10, so the row is dropped. The first
          // near test point settles it and ends the scan.
          if (!(std::sqrt(dy * dy + dx * dx) > buffer)) {
            far = false;
            break;
          }
        }
        count += far;
      }
    // Compares totals over all folds, not the row indices themselves.
    if (count != kept) std::printf("  MISMATCH: brute force keeps %zu\n", count);
  });

  const std::size_t nodes = 200'000, edges = 1'000'000;
  std::vector<vg::WeightedEdge> list(edges);
  // Both ends are drawn independently, so self-loops and repeated edges can occur.
  for (auto& e : list) e = {rng.next_u64() % nodes, rng.next_u64() % nodes, rng.next_f64()};
  timed("SpatialWeights::from_edges", 5, [&] { (void)*vg::SpatialWeights::from_edges(nodes, list, false); });
  // The same edge list as above, so the two times differ by the symmetric flag alone.
  timed("SpatialWeights::from_edges symmetric", 5, [&] { (void)*vg::SpatialWeights::from_edges(nodes, list, true); });
}
