// Times the geostatistics kernels at the sizes of bench/geostats.py: the
// semivariogram of 5,000 points in 12 bins, the nearest-neighbour GP fitted
// on 20,000 points predicting 20,000, and 16 nearest neighbours of 20,000
// targets among 20,000 points; min and median of repeats at 1 and all threads.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "geostats/gp/nngp.hpp"
#include "geostats/neighbors/deterministic.hpp"
#include "geostats/variogram/semivariogram.hpp"
#include "support/parallel.hpp"
#include "support/random.hpp"

using namespace venlora;
using namespace venlora::geostats;

namespace {

// Draws points uniformly in a 100 by 100 square and times three kernels on them, first with one
// thread and then with the default count. Inputs are made once before the loop, so both thread
// counts see the same data. The kernels run inside pool.run, and report times each one and prints
// its line. A failed kernel aborts the program instead of leaving a time behind.
std::vector<Point> points(std::size_t n, std::uint64_t seed) {
  SplitMix64 rng(seed);
  std::vector<Point> out(n);
  for (auto& p : out) p = {100.0 * rng.next_f64(), 100.0 * rng.next_f64()};
  return out;
}

void report(const char* name, std::size_t threads, int repeats, const std::function<void()>& fn) {
  std::vector<double> t;
  for (int r = 0; r < repeats; ++r) {
    auto t0 = std::chrono::steady_clock::now();
    fn();
    t.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  // Sorting puts the minimum first and the median at size / 2, index 2 of 5 samples. At least one
  // repeat is needed for either to exist.
  std::sort(t.begin(), t.end());
  std::printf("%-28s threads=%-3zu min=%.4fs median=%.4fs\n", name, threads, t.front(), t[t.size() / 2]);
}

}  // namespace

int main(int argc, char** argv) {
  const int repeats = argc > 1 ? std::atoi(argv[1]) : 5;
  const auto vp = points(5000, 1);
  std::vector<double> vz(vp.size());
  // A smooth wave in x and y, so nearby points have similar values and there is spatial structure
  // to measure.
  for (std::size_t i = 0; i < vp.size(); ++i) vz[i] = std::sin(vp[i].x / 10.0) + std::cos(vp[i].y / 7.0);
  // Different seeds keep the queries apart from the training points; equal seeds would put every
  // query exactly on a training point.
  const auto train = points(20000, 2), query = points(20000, 3);
  std::vector<double> ty(train.size());
  for (std::size_t i = 0; i < train.size(); ++i) ty[i] = std::sin(train[i].x / 10.0) + std::cos(train[i].y / 7.0);

  NearestNeighborGpConfig config;
  config.range = 10.0;
  config.nugget = 1e-4;
  for (std::size_t threads : {std::size_t{1}, parallel::default_thread_count()}) {
    parallel::Pool pool(threads);
    pool.run([&] {
      report("semivariogram 5000x12", threads, repeats, [&] {
        auto r = empirical_semivariogram(vp, vz, 12, 70.0, 0.0, 1.0, std::nullopt);
        if (!r) std::abort();
      });
      report("nngp fit+predict 20000", threads, repeats, [&] {
        // The model is created inside the timed lambda, so each repeat covers a full fit and
        // prediction from a new model.
        auto m = *NearestNeighborGp::create(config, "cpu");
        // The fit has to succeed before predict runs, since || stops at the first failure.
        if (!m.fit(train, ty) || !m.predict(query)) std::abort();
      });
      report("neighbors 20000x20000 k=16", threads, repeats, [&] {
        if (!deterministic_neighbors(train, query, 16, std::nullopt)) std::abort();
      });
    });
  }
  return 0;
}
