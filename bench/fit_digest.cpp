// Digests of fitted models over a few configurations, for checking that a
// change to tree growth leaves every model bit for bit the same.
// Usage: bench_fit_digest [rows] [columns] [rounds]
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/booster/classifier.hpp"
#include "core/booster/fit.hpp"
#include "support/parallel.hpp"
#include "support/random.hpp"

using namespace venlora;
using namespace venlora::core;

namespace {

// Fits a fixed list of regressors and classifiers at three thread counts and reduces each model to
// one 64-bit hash. The hash takes in the starting prediction, the trees node by node, and then the
// training history. Lines with the same case name can be compared across thread counts within a
// run, or across builds when rows, columns and rounds are the same. Data comes from a fixed seed,
// and the order of hashing is part of the result, so changing either changes the digests.
struct Digest {
  std::uint64_t h = 1469598103934665603ull;
  void bytes(const void* p, std::size_t n) {
    const auto* b = static_cast<const unsigned char*>(p);
    // Xor then multiply, one byte at a time, so the order of bytes matters. The product wraps
    // modulo 2^64, which unsigned arithmetic defines.
    for (std::size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
  }
  // Hashes the bit pattern, not the numeric value: 0.0 and -0.0 compare equal but give different
  // digests.
  void f64(double v) { bytes(&v, sizeof v); }
  void u64(std::uint64_t v) { bytes(&v, sizeof v); }
};

// Walks the tree in preorder, a node before its left and then its right subtree. The variant index
// goes in first, so a leaf and a branch holding the same numbers still hash differently.
void digest_node(Digest& d, const Node& n) {
  d.u64(n.value.index());
  if (const auto* l = std::get_if<Leaf>(&n.value)) {
    d.f64(l->value);
    d.f64(l->sample_weight_sum);
    d.f64(l->training_loss);
  } else if (const auto* b = std::get_if<Branch>(&n.value)) {
    const auto* a = std::get_if<AxisSplit>(&b->split.value);
    d.u64(b->split.value.index());
    // Feature and threshold exist only on axis splits; another kind of split adds its index, gain
    // and weight sum.
    if (a) {
      d.u64(a->feature);
      d.f64(a->threshold);
    }
    d.f64(b->gain);
    d.f64(b->sample_weight_sum);
    digest_node(d, *b->left);
    digest_node(d, *b->right);
  }
}

// Fills y, labels and w through the references and returns the features. A single generator serves
// everything in row order, so adding, removing or moving a draw changes all values after it. cols
// must be at least 5 for the signal.
Dataset make_x(std::size_t rows, std::size_t cols, std::uint64_t seed, std::vector<double>& y,
               std::vector<double>& labels, std::vector<double>& w) {
  std::vector<double> values(rows * cols);
  y.assign(rows, 0.0);
  labels.assign(rows, 0.0);
  w.assign(rows, 0.0);
  SplitMix64 rng(seed);
  for (std::size_t r = 0; r < rows; ++r) {
    double* row = &values[r * cols];
    for (std::size_t c = 0; c < cols; ++c) {
      double v = rng.next_f64() * 2.0 - 1.0;
      // A few integral and few-valued columns give other binning rules.
      if (c % 7 == 5) v = std::floor(v * 40.0);
      // Columns 3, 14 and so on keep seven values from -1.5 to 1.5: 0.4 becomes round(1.2) * 0.5 =
      // 0.5. Column 47 is the first to pass through both rules, in this order.
      if (c % 11 == 3) v = std::round(v * 3.0) * 0.5;
      row[c] = v;
    }
    double signal = std::sin(3.0 * row[0]) + row[1] * row[2] - 0.5 * row[3] + 0.25 * row[4] * row[4];
    y[r] = signal + 0.1 * (rng.next_f64() - 0.5);
    labels[r] = signal + 0.3 * (rng.next_f64() - 0.5) > 0.0 ? 1.0 : 0.0;
    // Weights stay in [0.5, 2.0), so no row drops out through a zero weight.
    w[r] = 0.5 + 1.5 * rng.next_f64();
  }
  return *Dataset::from_row_major(rows, cols, std::move(values));
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t rows = argc > 1 ? std::stoull(argv[1]) : 200000;
  const std::size_t cols = argc > 2 ? std::stoull(argv[2]) : 20;
  const std::uint64_t rounds = argc > 3 ? std::stoull(argv[3]) : 10;
  std::vector<double> y, labels, w;
  Dataset x = make_x(rows, cols, 0xD16E57, y, labels, w);

  struct RegCase {
    const char* name;
    std::uint64_t depth, msl, bins;
    bool weighted;
    double lambda;
  };
  // The cases vary depth, leaf size, bins, weights and L2 strength. A bins value of 0 leaves the
  // default splitter in place.
  const RegCase reg_cases[] = {
      {"reg_auto_d4", 4, 20, 0, false, 0.0},  {"reg_w_d4", 4, 20, 512, true, 0.0},
      {"reg_d6_b255", 6, 1, 255, false, 0.5}, {"reg_w_d5_b1024", 5, 5, 1024, true, 0.0},
      {"reg_d2", 2, 20, 64, false, 0.0},
  };
  for (std::size_t threads : {std::size_t{1}, std::size_t{3}, std::size_t{8}}) {
    parallel::Pool pool(threads);
    for (const auto& rc : reg_cases) {
      BoosterConfig c;
      c.n_estimators = rounds;
      c.learning_rate = 0.1;
      c.tree.max_depth = rc.depth;
      c.tree.min_samples_leaf = rc.msl;
      c.tree.constant_lambda_l2 = rc.lambda;
      if (rc.bins) c.tree.splitters = {SplitterKind{AxisHistogramSplitter{rc.bins}}};
      auto resolved = *c.resolve_backend("cpu");
      auto model = pool.run([&] {
        // The optional holds a view of w, not a copy, so w must outlive the fit.
        return booster_fit(resolved, x, y, rc.weighted ? std::optional<std::span<const double>>(w) : std::nullopt);
      });
      if (!model) {
        std::fprintf(stderr, "%s failed: %s\n", rc.name, model.error().message().c_str());
        return 1;
      }
      Digest d;
      d.f64(model->init_prediction);
      for (const auto& t : model->trees) digest_node(d, t.root);
      for (const auto& m : model->training_history) d.f64(m.value);
      std::printf("threads=%zu %s %016llx\n", threads, rc.name, static_cast<unsigned long long>(d.h));
    }
    for (bool weighted : {false, true}) {
      ClassifierSettings s;
      s.n_estimators = rounds;
      s.learning_rate = 0.1;
      s.tree.max_depth = 4;
      s.tree.splitters = {SplitterKind{AxisHistogramSplitter{512}}};
      auto cfg = *resolve_classifier_backend(s, "cpu");
      auto model = pool.run([&] {
        return classifier_fit(cfg, x, labels, weighted ? std::optional<std::span<const double>>(w) : std::nullopt);
      });
      if (!model) {
        std::fprintf(stderr, "classifier failed: %s\n", model.error().message().c_str());
        return 1;
      }
      Digest d;
      for (double v : model->init_margins) d.f64(v);
      // Classifier trees are nested by round, and are hashed in round order, then in order within
      // the round.
      for (const auto& round : model->trees)
        for (const auto& t : round) digest_node(d, t.root);
      for (const auto& m : model->training_history) d.f64(m.value);
      std::printf("threads=%zu cls_%s %016llx\n", threads, weighted ? "w" : "u", static_cast<unsigned long long>(d.h));
    }
    std::fflush(stdout);
  }
  return 0;
}
