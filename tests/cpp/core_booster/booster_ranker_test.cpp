/*
 * Exercises training, gradient computation and prediction of the ranking model. Seeded grouped
 * data and settings bound to the CPU go into ranker_fit, whose errors, history and scores are then
 * checked. The offload tests swap in a fake device and compare its single-precision results with
 * CPU ones within 1e-5. The device state is shared by the calls of a test, so counters and the
 * failure flag are reset where a later step depends on them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "fake_device.hpp"
#include "booster_test_data.hpp"
#include "core/booster/model_json.hpp"
#include "core/booster/ranker.hpp"
#include "support/parallel.hpp"
#include "support/random.hpp"

using namespace venlora;
using namespace venlora::core;

namespace {

using V = std::vector<double>;
using G = std::vector<std::uint64_t>;

std::string message_of(const CoreError& e) { return e.message(); }

// The group sizes must sum to the row count of x, which is also the length of y.
struct Ranking {
  Dataset x;
  V y;
  G groups;
};

// Groups of `size` rows, grades 0..4 from a noisy latent score of the features.
Ranking make_ranking(std::size_t groups, std::size_t size, std::size_t cols, std::uint64_t seed) {
  // Needs at least two columns, because the score reads the first two. A row's features are drawn
  // before its noise, and changing that order changes the data for a given seed.
  SplitMix64 rng(seed);
  const std::size_t rows = groups * size;
  V values(rows * cols), y(rows);
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::size_t c = 0; c < cols; ++c) values[r * cols + c] = rng.next_f64() * 2.0 - 1.0;
    const double latent = values[r * cols] + 0.5 * values[r * cols + 1] + 0.3 * (rng.next_f64() - 0.5);
    // A score of 0 gives 2.5 and grade 2; a score of 1.0 gives 4.17, is clamped and gets grade 4.
    // Without the clamp the extremes, near -1.65 and 1.65, would get grades -1 and 5.
    y[r] = std::floor(std::clamp((latent + 1.5) * 5.0 / 3.0, 0.0, 4.0));
  }
  // In parentheses, G(2, 3) means two groups of three rows; braces would make the list {2, 3}.
  return {*Dataset::from_row_major(rows, cols, std::move(values)), std::move(y), G(groups, size)};
}

// The result is dereferenced unchecked, so resolving cpu has to succeed even for the invalid
// settings below, whose errors are expected from ranker_fit.
RankerConfig cpu_config(RankerSettings s) { return *resolve_ranker_backend(s, "cpu"); }

RankerSettings small_settings() {
  RankerSettings s;
  s.n_estimators = 3;
  s.learning_rate = 0.1;
  s.tree.max_depth = 3;
  s.tree.min_samples_leaf = 2;
  return s;
}

}  // namespace

TEST(RankerFit, ChecksInOrder) {
  const auto d = make_ranking(2, 3, 2, 1);
  struct Case {
    const char* message;
    void (*edit)(RankerSettings&);
    std::size_t targets = 6;
  };
  // The first case breaks two settings, and its message fixes n_estimators as the earlier check.
  // Feature index 2 is out of range because the data has columns 0 and 1.
  const Case cases[] = {
      {"n_estimators must be positive", [](RankerSettings& s) { s.n_estimators = 0; s.learning_rate = -1; }},
      {"learning_rate must be positive and finite", [](RankerSettings& s) { s.learning_rate = -0.0; }},
      {"min_samples_leaf must be positive", [](RankerSettings& s) { s.tree.min_samples_leaf = 0; }},
      {"min_gain must be finite and non-negative", [](RankerSettings& s) { s.tree.min_gain = -1e-9; }},
      {"constant_lambda_l2 must be finite and non-negative", [](RankerSettings& s) { s.tree.constant_lambda_l2 = -1; }},
      {"linear_lambda_l2 must be finite and non-negative", [](RankerSettings& s) { s.tree.linear_lambda_l2 = -1; }},
      {"fuzzy_bandwidth must be finite and non-negative", [](RankerSettings& s) { s.tree.fuzzy_bandwidth = -1; }},
      {"linear_leaf_features contains an out-of-range feature index",
       [](RankerSettings& s) { s.tree.linear_leaf_features = {2}; }},
      {"X row count must match y length", [](RankerSettings&) {}, 5},
  };
  for (const auto& c : cases) {
    RankerSettings s = small_settings();
    c.edit(s);
    V y(d.y.begin(), d.y.begin() + c.targets);
    auto m = ranker_fit(cpu_config(s), d.x, y, d.groups, std::nullopt);
    ASSERT_FALSE(m) << c.message;
    EXPECT_EQ(message_of(m.error()), std::string("invalid input: ") + c.message);
  }
  // min_gain of -0.0 passes.
  RankerSettings s = small_settings();
  // -0.0 equals 0, which is allowed here but not for the learning rate, which must be above zero.
  s.tree.min_gain = -0.0;
  EXPECT_TRUE(ranker_fit(cpu_config(s), d.x, d.y, d.groups, std::nullopt));
  // Targets, groups, then weights.
  struct DataCase {
    V y;
    G groups;
    V w;
    const char* message;
  };
  const DataCase data[] = {
      {{0, 1, 2, 0, 1, std::numeric_limits<double>::infinity()}, {3, 3}, {}, "ranking targets must be finite"},
      {{0, 1, 2, 0, 1, 2}, {}, {}, "ranking groups must not be empty"},
      {{0, 1, 2, 0, 1, 2}, {3, 2}, {}, "ranking group sizes sum to 5, but there are 6 rows"},
      {{0, 1, 2, 0, 1, 2}, {3, 3}, {1, 1}, "sample_weight length must match y"},
      {{0, 1, 2, 0, 1, 2}, {3, 3}, {1, 1, 1, 1, 1, -1}, "sample weights must be finite and non-negative"},
  };
  for (const auto& c : data) {
    // An empty list in the table stands for no weights at all.
    std::optional<std::span<const double>> w;
    if (!c.w.empty()) w = std::span<const double>(c.w);
    auto m = ranker_fit(cpu_config(small_settings()), d.x, c.y, c.groups, w);
    ASSERT_FALSE(m) << c.message;
    EXPECT_EQ(message_of(m.error()), std::string("invalid input: ") + c.message);
  }
}

TEST(RankerFit, HistoryAndModelFields) {
  const auto d = make_ranking(6, 10, 3, 2);
  auto m = *ranker_fit(cpu_config(small_settings()), d.x, d.y, d.groups, std::nullopt);
  EXPECT_EQ(m.init_score, 0.0);
  EXPECT_EQ(m.trees.size(), 3u);
  // Three metrics after each of three trees give nine entries; index 5, for example, is iteration
  // 2 and train/mrr.
  ASSERT_EQ(m.training_history.size(), 9u);
  const char* names[] = {"train/ndcg", "train/map", "train/mrr"};
  auto scores = *m.predict(d.x);
  for (std::size_t k = 0; k < 9; ++k) {
    EXPECT_EQ(m.training_history[k].iteration, k / 3 + 1);
    EXPECT_EQ(m.training_history[k].name, names[k % 3]);
  }
  // The last entries are the metrics of the final scores.
  auto final_metrics = *metrics::compute_ranking_metrics(d.y, scores, d.groups);
  // Equality with the finished model's metrics requires training to evaluate after a tree is
  // added, not before.
  EXPECT_EQ(m.training_history[6].value, final_metrics.ndcg);
  EXPECT_EQ(m.training_history[7].value, final_metrics.map);
  EXPECT_EQ(m.training_history[8].value, final_metrics.mrr);
  ASSERT_TRUE(m.training_config && m.training_config->backend);
  EXPECT_EQ(m.training_config->backend->selected, "cpu");
}

TEST(RankerFit, LoneRowsAndEqualLabelsScoreZero) {
  const auto base = make_ranking(1, 8, 2, 3);
  struct Case {
    V y;
    G groups;
  };
  // Neither layout has two different grades inside a group, so there is nothing to order; the
  // three trees are still added and contribute zero.
  const Case cases[] = {{{0, 1, 2, 3, 4, 0, 1, 2}, {1, 1, 1, 1, 1, 1, 1, 1}}, {{2, 2, 2, 2, 0, 0, 0, 0}, {4, 4}}};
  for (const auto& c : cases) {
    for (auto objective : {RankerObjective::of<LambdaRankObjective>(), RankerObjective::of<PairwiseLogitObjective>()}) {
      RankerSettings s = small_settings();
      s.objective = objective;
      // Leaves may hold a single row, so the zero scores do not come from the size limit blocking
      // splits.
      s.tree.min_samples_leaf = 1;
      auto m = *ranker_fit(cpu_config(s), base.x, c.y, c.groups, std::nullopt);
      EXPECT_EQ(m.trees.size(), 3u);
      const auto scores = m.predict(base.x);
      ASSERT_TRUE(scores);
      for (double score : *scores) EXPECT_EQ(score, 0.0);
    }
  }
}

TEST(RankerFit, NewtonFloor) {
  std::vector<GradientPair> pairs{{0.5, 0.0}, {-2.0, 4.0}, {1.0, std::numeric_limits<double>::quiet_NaN()}};
  V t(3), w(3);
  newton_targets_and_weights(pairs, t, w);
  // A second derivative of zero or NaN is replaced by 1e-12, which keeps the divisor positive. The
  // target is minus the gradient over that weight: 2.0 / 4.0 = 0.5 for the second pair.
  EXPECT_EQ(w[0], 1e-12);
  EXPECT_EQ(t[0], -0.5 / 1e-12);
  EXPECT_EQ(t[1], 0.5);
  EXPECT_EQ(w[1], 4.0);
  EXPECT_EQ(w[2], 1e-12);
}

TEST(RankerFit, ThreadCountsGiveIdenticalModels) {
  const auto d = make_ranking(40, 25, 4, 5);
  RankerSettings s = small_settings();
  s.n_estimators = 5;
  std::string texts[2];
  std::size_t threads[] = {1, 8};
  for (int k = 0; k < 2; ++k)
    texts[k] = parallel::cached_pool(threads[k]).run([&] {
      auto m = *ranker_fit(cpu_config(s), d.x, d.y, d.groups, std::nullopt);
      // The backend record is dropped, so the comparison covers the rest of the model.
      m.training_config->backend.reset();
      return ranker_model_pretty_json(m);
    });
  EXPECT_EQ(texts[0], texts[1]);
}

TEST(RankerOffload, PairThresholdChunksAndFailure) {
  venlora::testing::FakeDevice fake;
  const auto selection = fake.selection();
  // One group of distinct grades: n (n - 1) / 2 ordered pairs.
  for (std::size_t n : {std::size_t{182}, std::size_t{181}}) {
    // 182 rows give 16471 pairs and offload, 181 rows give 16290 and do not, so the limit lies
    // between the two.
    V y(n), s(n), w(n, 1.0);
    for (std::size_t i = 0; i < n; ++i) {
      // 37 shares no factor with 182 or 181, so the remainders are all different and no two rows
      // tie.
      y[i] = static_cast<double>((i * 37) % n) / 60.0;
      s[i] = std::sin(static_cast<double>(i));
    }
    G groups{n};
    EXPECT_EQ(count_ranking_pairs(y, groups), n * (n - 1) / 2);
    fake.state->pair_calls = 0;
    // The * unwraps the error result and leaves an optional; an empty one means that no offload
    // took place, which is not an error.
    auto whole = *accelerated_pair_gradients(RankerObjective::of<LambdaRankObjective>(), y, s, w, groups, selection);
    if (n == 181) {
      EXPECT_FALSE(whole);
      EXPECT_EQ(fake.state->pair_calls, 0);
      continue;
    }
    ASSERT_TRUE(whole);
    EXPECT_EQ(fake.state->pair_calls, 1);
    // Chunks of 1000 pairs consume the same probabilities in the same order.
    fake.state->largest_pair_batch = 0;
    auto chunked = *accelerated_pair_gradients(RankerObjective::of<LambdaRankObjective>(), y, s, w, groups, selection, 1000);
    // 16471 pairs make 16 batches of 1000 and one of 471. The maximum was cleared first, so the
    // earlier undivided call cannot show up here.
    EXPECT_EQ(fake.state->largest_pair_batch, 1000u);
    EXPECT_EQ(*chunked, *whole);
    // Against the CPU objective: the single-precision probabilities differ only slightly.
    auto cpu = *make_ranker_objective(RankerObjective::of<LambdaRankObjective>()).gradients(y, s, w, std::nullopt);
    for (std::size_t i = 0; i < n; ++i) EXPECT_NEAR((*whole)[i].gradient, cpu[i].gradient, 1e-5);
    // CPU selections never build pair inputs.
    fake.state->pair_calls = 0;
    const auto cpu_selection = resolve_ranker_backend({}, "cpu")->backend;
    EXPECT_FALSE(*accelerated_pair_gradients(RankerObjective::of<LambdaRankObjective>(), y, s, w, groups, cpu_selection));
    EXPECT_EQ(fake.state->pair_calls, 0);
    fake.state->fail = true;
    auto failed = accelerated_pair_gradients(RankerObjective::of<LambdaRankObjective>(), y, s, w, groups, selection);
    // Cleared at once, because the next size uses the same device state.
    fake.state->fail = false;
    ASSERT_FALSE(failed);
    EXPECT_EQ(message_of(failed.error()), "invalid input: fake device lost");
  }
}

TEST(RankerOffload, PredictionThroughTheDenseLayer) {
  venlora::testing::FakeDevice fake;
  const auto d = make_ranking(60, 50, 3, 8);  // 3000 rows
  RankerSettings s = small_settings();
  auto m = *ranker_fit(cpu_config(s), d.x, d.y, d.groups, std::nullopt);
  const auto cpu = *m.predict(d.x);
  m.training_config->backend = fake.selection();
  fake.state->dense_calls = 0;
  auto offloaded = *m.predict(d.x);  // 4 x 3000 >= 16384? no: stays on the CPU
  EXPECT_EQ(fake.state->dense_calls, 0);
  EXPECT_EQ(offloaded, cpu);
  // Two copies make five trees, and the extra column makes six. push_back may take an element of
  // its own vector, even when it reallocates.
  for (int k = 0; k < 2; ++k) m.trees.push_back(m.trees[k]);  // 6 x 3000 >= 16384
  // The copied trees change the scores, so the reference is computed again, with the CPU passed
  // explicitly to bypass the recorded device.
  const auto cpu6 = *m.predict_with_backend(d.x, resolve_ranker_backend({}, "cpu")->backend);
  auto dense = *m.predict(d.x);
  EXPECT_EQ(fake.state->dense_calls, 1);
  for (std::size_t i = 0; i < dense.size(); ++i) EXPECT_NEAR(dense[i], cpu6[i], 1e-5);
  fake.state->fail = true;
  auto failed = m.predict(d.x);
  ASSERT_FALSE(failed);
  EXPECT_EQ(message_of(failed.error()), "invalid input: fake device lost");
}
