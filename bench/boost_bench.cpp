// End-to-end boosted fits on synthetic data: a regressor (L2, Auto splitter,
// which resolves to 512 histogram bins) and a binary classifier (512-bin
// histogram splitter), 100 rounds of depth 4, timed on one thread and on all
// threads. Usage: bench_boost_bench [rows] [columns] [rounds] [threads]
// [reg] (with a thread count, only that pool is timed; with reg, only the regressor)
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/booster/classifier.hpp"
#include "core/booster/fit.hpp"
#include "support/parallel.hpp"
#include "support/random.hpp"

using namespace venlora;
using namespace venlora::core;

namespace {

// Makes one synthetic dataset with a regression target and a 0/1 label, then fits both models on
// it once per thread pool. The data and both resolved configurations are built once and shared by
// the pools, so the runs differ in thread count alone. The lambdas passed to seconds write the
// last training metric to outer variables, which are printed beside the times to show that the
// fits agree.
struct Data {
  Dataset x;
  std::vector<double> y_reg;
  std::vector<double> y_cls;
};

// Only the first five columns shape the signal, so cols must be at least 5; later columns are
// noise for the splitter to search. Chunks write separate rows of the shared vectors and therefore
// need no lock.
Data make_data(std::size_t rows, std::size_t cols) {
  std::vector<double> values(rows * cols);
  std::vector<double> y(rows), labels(rows);
  parallel::parallel_chunks(0, rows, 65536, [&](std::size_t lo, std::size_t hi) {
    // Seeding from the chunk's first row ties the values to where a chunk starts, not to the
    // thread that runs it.
    SplitMix64 rng(0x5EED0000 + lo);
    for (std::size_t r = lo; r < hi; ++r) {
      double* row = &values[r * cols];
      for (std::size_t c = 0; c < cols; ++c) row[c] = rng.next_f64() * 2.0 - 1.0;
      double signal = std::sin(3.0 * row[0]) + row[1] * row[2] - 0.5 * row[3] + 0.25 * row[4] * row[4];
      y[r] = signal + 0.1 * (rng.next_f64() - 0.5);
      // The label noise lies within 0.15 of zero, so only rows near the boundary can flip: signal
      // 0.1 with a draw of 0.1 gives 0.1 - 0.12 = -0.02 and label 0.
      labels[r] = signal + 0.3 * (rng.next_f64() - 0.5) > 0.0 ? 1.0 : 0.0;
    }
  });
  return {*Dataset::from_row_major(rows, cols, std::move(values)), std::move(y), std::move(labels)};
}

template <class Fn>
double seconds(Fn&& fn) {
  auto start = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t rows = argc > 1 ? std::stoull(argv[1]) : 1000000;
  const std::size_t cols = argc > 2 ? std::stoull(argv[2]) : 50;
  const std::uint64_t rounds = argc > 3 ? std::stoull(argv[3]) : 100;
  const std::size_t all = parallel::default_thread_count();
  const std::size_t only = argc > 4 ? std::stoull(argv[4]) : 0;
  const bool regressor_only = argc > 5 && std::string(argv[5]) == "reg";

  std::printf("boost_bench: %zu rows x %zu columns, %llu rounds, depth 4, 512 bins\n", rows, cols,
              static_cast<unsigned long long>(rounds));
  Data data = make_data(rows, cols);

  BoosterConfig reg;
  reg.n_estimators = rounds;
  reg.learning_rate = 0.1;
  reg.tree.max_depth = 4;
  auto resolved = *reg.resolve_backend("cpu");

  ClassifierSettings cls;
  cls.n_estimators = rounds;
  cls.learning_rate = 0.1;
  cls.tree.max_depth = 4;
  cls.tree.splitters = {SplitterKind{AxisHistogramSplitter{512}}};
  auto cls_config = *resolve_classifier_backend(cls, "cpu");

  std::vector<std::size_t> pools{1, all};
  // A thread count of 0, or none given, keeps the default pair of pools.
  if (only > 0) pools = {only};
  for (std::size_t threads : pools) {
    parallel::Pool pool(threads);
    double last_rmse = 0.0, last_logloss = 0.0;
    double t_reg = seconds([&] {
      // The pool is built before the clock starts, but the model is local to this lambda, so
      // freeing it is part of the measured time.
      auto model = pool.run([&] { return booster_fit(resolved, data.x, data.y_reg, std::nullopt); });
      if (!model) {
        std::fprintf(stderr, "regression fit failed: %s\n", model.error().message().c_str());
        std::exit(1);
      }
      // back() needs a non-empty history, so the fit must have run at least one round.
      last_rmse = model->training_history.back().value;
    });
    // With reg the classifier is skipped, and its time and logloss both print as 0.
    double t_cls = regressor_only ? 0.0 : seconds([&] {
      auto model = pool.run([&] { return classifier_fit(cls_config, data.x, data.y_cls, std::nullopt); });
      if (!model) {
        std::fprintf(stderr, "classifier fit failed: %s\n", model.error().message().c_str());
        std::exit(1);
      }
      last_logloss = model->training_history.back().value;
    });
    std::printf("threads=%zu regression_s=%.2f (train/rmse %.4f) binary_classifier_s=%.2f (train/logloss %.4f)\n",
                threads, t_reg, last_rmse, t_cls, last_logloss);
    std::fflush(stdout);
  }
  return 0;
}
