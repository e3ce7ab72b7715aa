/*
 * Tests booster_fit from configuration to stored model: the order of validation errors, the choice
 * of splitters, initial predictions, boosting rounds, leaf smoothing, profiling output and thread
 * count. Fits go through cpu(), which fixes the backend, and use either tiny data whose results
 * can be worked out by hand or data from make_regression. Where no closed result exists, a second
 * route supplies the expectation: raw_prediction adds up the stored trees again, or two fits that
 * take different paths are compared. Several tests change one config step by step, so the order of
 * their statements matters.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "booster_test_data.hpp"
#include "numbers.hpp"
#include "core/booster/fit.hpp"
#include "support/parallel.hpp"

using namespace venlora::core;
using venlora::testing::make_regression;
using venlora::testing::same_node;

namespace {

using venlora::testing::kNaN;

// Names the backend explicitly, so the fits do not depend on which devices the machine offers.
ResolvedBoosterConfig cpu(BoosterConfig c) { return *c.resolve_backend(std::string_view("cpu")); }

// Returns "ok" or the message of an InvalidInput error; std::get throws on another kind of error,
// which fails the test. The vectors are taken by value so that calls can pass brace lists.
std::string fit_error(const BoosterConfig& c, const Dataset& x, std::vector<double> y,
                      std::optional<std::vector<double>> w = std::nullopt) {
  std::optional<std::span<const double>> ws;
  // The span views w, which lives until the function returns. Absent weights stay nullopt and are
  // not turned into an empty span.
  if (w) ws = std::span<const double>(*w);
  auto r = booster_fit(cpu(c), x, y, ws);
  return r ? std::string("ok") : std::get<InvalidInput>(r.error().value).message;
}

Dataset small_x() { return *Dataset::from_row_vectors({{0.0, 1.0}, {1.0, 0.0}, {2.0, 1.0}, {3.0, 0.0}}); }

// Raw prediction of row i recomputed from the stored trees.
double raw_prediction(const Model& m, const Dataset& x, std::uint64_t i, std::size_t trees) {
  // With trees = 0 the result is the initial prediction alone. No prediction transform is applied,
  // so a log_l2 model yields values on the log scale here.
  double acc = m.init_prediction;
  for (std::size_t k = 0; k < trees; ++k) acc += m.learning_rate * m.trees[k].root.predict_dataset_row(x, i);
  return acc;
}

// Sets the profiling variable for one scope. The destructor also runs when an ASSERT leaves the
// test early, so the setting does not leak into later tests; it removes the variable and does not
// restore an earlier value.
class ProfileEnv {
 public:
  ProfileEnv() { setenv("VENLORA_PROFILE_FIT", "1", 1); }
  ~ProfileEnv() { unsetenv("VENLORA_PROFILE_FIT"); }
};

}  // namespace

// Several inputs break two rules at once, and the message returned shows which check comes first.
// Swapping checks in the fit therefore fails here even though each bad input would still be
// refused.
TEST(BoosterFit, ValidationRunsInOrder) {
  auto x = small_x();
  auto c = BoosterConfig::defaults();
  c.n_estimators = 1;
  auto bad_lr = c;
  bad_lr.learning_rate = kNaN;
  // Two targets for four rows are wrong as well, but the learning rate is reported.
  EXPECT_EQ(fit_error(bad_lr, x, {1, 2}), "learning_rate must be finite");
  EXPECT_EQ(fit_error(c, x, {1, 2, 3}), "X row count must match y length");
  // The weight list is too short too; the NaN target wins.
  EXPECT_EQ(fit_error(c, x, {1, kNaN, 3, 4}, std::vector<double>{1}), "targets must be finite");
  EXPECT_EQ(fit_error(c, x, {1, 2, 3, 4}, std::vector<double>{1, 1}), "sample_weight length must match y");
  EXPECT_EQ(fit_error(c, x, {1, 2, 3, 4}, std::vector<double>{1, -1, 1, 1}),
            "sample weights must be finite and non-negative");
  auto log2 = c;
  log2.loss = {LogL2LossConfig{2.0}};
  // With offset 2 the targets must exceed -2. The value -3 fails that test, while -1.5 in the next
  // case passes it and so reaches the check on the offset itself.
  EXPECT_EQ(fit_error(log2, x, {1, -3, 3, 4}), "log_l2 targets must be greater than -offset");
  EXPECT_EQ(fit_error(log2, x, {1, -1.5, 3, 4}), "log_l2 currently supports offset=1.0");
  // Configuration checks follow the weight checks.
  auto mono = c;
  mono.monotonic_constraints = {1};
  EXPECT_EQ(fit_error(mono, x, {1, 2, 3, 4}, std::vector<double>{1, 1}), "sample_weight length must match y");
  EXPECT_EQ(fit_error(mono, x, {1, 2, 3, 4}), "monotonic_constraints has length 1, but X has 2 features");
  auto groups = c;
  // The data has features 0 and 1, so index 2 is the first one out of range. The linear leaf case
  // below uses the same index.
  groups.interaction_constraints = {{0, 2}};
  EXPECT_EQ(fit_error(groups, x, {1, 2, 3, 4}), "interaction constraint feature index out of range");
  auto linear = c;
  linear.tree.leaf_predictor = LeafPredictorKind::Linear;
  linear.tree.linear_leaf_features = {0, 2};
  EXPECT_EQ(fit_error(linear, x, {1, 2, 3, 4}), "linear_leaf_features contains an out-of-range feature index");
}

// An AutoSplitter becomes a 512-bin histogram splitter from 2,048 rows on, for the L2 and log_l2
// losses. The other losses, monotonic constraints, fuzzy trees and linear leaves keep the exact
// axis splitter whatever the row count.
TEST(BoosterFit, AutoSplitterResolution) {
  auto c = BoosterConfig::defaults();
  auto is_hist = [](const std::vector<SplitterKind>& s, std::size_t i) {
    // The type test must come first: std::get would throw if the entry held another splitter.
    return std::holds_alternative<AxisHistogramSplitter>(s[i].value) &&
           std::get<AxisHistogramSplitter>(s[i].value).bins == 512;
  };
  auto is_axis = [](const std::vector<SplitterKind>& s, std::size_t i) {
    return std::holds_alternative<AxisSplitter>(s[i].value);
  };
  EXPECT_TRUE(is_axis(resolve_auto_splitters(c, 2047), 0));
  EXPECT_TRUE(is_hist(resolve_auto_splitters(c, 2048), 0));
  auto log = c;
  log.loss = {LogL2LossConfig{1.0}};
  EXPECT_TRUE(is_hist(resolve_auto_splitters(log, 2048), 0));
  for (auto loss : {LossConfig{L1Loss{}}, LossConfig{HuberLossConfig{1.0}}, LossConfig{QuantileLossConfig{0.5}}}) {
    // 100,000 rows lie far above the boundary, so an axis splitter here can only come from the
    // loss. The constraint, fuzzy and linear cases below use the same row count for that reason.
    auto other = c;
    other.loss = loss;
    EXPECT_TRUE(is_axis(resolve_auto_splitters(other, 100000), 0));
  }
  auto mono = c;
  mono.monotonic_constraints = {1};
  EXPECT_TRUE(is_axis(resolve_auto_splitters(mono, 100000), 0));
  auto fuzzy = c;
  fuzzy.tree.fuzzy = true;
  EXPECT_TRUE(is_axis(resolve_auto_splitters(fuzzy, 100000), 0));
  auto linear = c;
  linear.tree.leaf_predictor = LeafPredictorKind::Linear;
  EXPECT_TRUE(is_axis(resolve_auto_splitters(linear, 100000), 0));
  auto mixed = c;
  // Auto entries are replaced in place: the list keeps its length and order, and the periodic
  // splitter between them keeps its period.
  mixed.tree.splitters = {SplitterKind{AutoSplitter{}}, SplitterKind{PeriodicSplitter{24.0}}, SplitterKind{AutoSplitter{}}};
  auto resolved = resolve_auto_splitters(mixed, 5000);
  ASSERT_EQ(resolved.size(), 3u);
  EXPECT_TRUE(is_hist(resolved, 0) && is_hist(resolved, 2));
  EXPECT_EQ(std::get<PeriodicSplitter>(resolved[1].value).period, 24.0);
  auto empty = c;
  // An empty list still resolves to one splitter, so a tree has something to search with.
  empty.tree.splitters.clear();
  ASSERT_EQ(resolve_auto_splitters(empty, 10).size(), 1u);

  // The stored configuration holds the resolved list, at the 2,047/2,048 boundary.
  c.n_estimators = 1;
  for (std::size_t rows : {2047u, 2048u}) {
    auto data = make_regression(rows, 3, 7);
    auto model = booster_fit(cpu(c), data.x, data.y, std::nullopt);
    ASSERT_TRUE(model);
    const auto& stored = model->training_config->config.tree.splitters;
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(std::holds_alternative<AxisHistogramSplitter>(stored[0].value), rows == 2048) << rows;
    EXPECT_EQ(model->training_config->backend->selected, "cpu");
  }
}

TEST(BoosterFit, EveryLossFitsAndHistoryMatchesTheTrees) {
  auto data = make_regression(300, 3, 11);
  // log_l2 with offset 1 needs targets above -1; absolute values meet that for whatever
  // make_regression returns.
  std::vector<double> y_pos = data.y;
  for (double& v : y_pos) v = std::fabs(v);
  struct Case {
    const char* name;
    LossConfig loss;
  };
  const Case cases[] = {{"l2", {L2Loss{}}},
                        {"l1", {L1Loss{}}},
                        {"huber", {HuberLossConfig{0.5}}},
                        {"log_l2", {LogL2LossConfig{1.0}}},
                        {"quantile", {QuantileLossConfig{0.8}}}};
  for (const auto& tc : cases) {
    auto c = BoosterConfig::defaults();
    c.n_estimators = 5;
    c.learning_rate = 0.3;
    c.loss = tc.loss;
    const bool log = std::holds_alternative<LogL2LossConfig>(tc.loss.value);
    const auto& y = log ? y_pos : data.y;
    auto model = booster_fit(cpu(c), data.x, y, std::nullopt);
    ASSERT_TRUE(model) << tc.name;
    ASSERT_EQ(model->trees.size(), 5u) << tc.name;
    ASSERT_EQ(model->training_history.size(), 5u);
    EXPECT_EQ(model->prediction_transform, log ? PredictionTransform::Expm1 : PredictionTransform::Identity);
    EXPECT_EQ(model->feature_count, 3u);
    EXPECT_FALSE(model->target_name);
    EXPECT_EQ(model->metadata->library_name, "venlora-core");
    EXPECT_EQ(model->metadata->library_version, "0.3.11");
    EXPECT_EQ(model->feature_schema->names, (std::vector<std::string>{"feature_0", "feature_1", "feature_2"}));
    // History entry k describes the model after k + 1 trees, so iteration counts from 1 and the
    // rebuilt prediction uses k + 1 trees.
    for (std::size_t k = 0; k < 5; ++k) {
      // train/rmse on the (transformed) targets from predictions rebuilt tree by tree.
      double s = 0.0;
      for (std::size_t i = 0; i < y.size(); ++i) {
        // The metric of a log_l2 fit lives on the log scale: a target of 0 enters as log(1) = 0.
        // Comparing raw targets with raw predictions would mix two scales.
        double t = log ? std::log(y[i] + 1.0) : y[i];
        double d = t - raw_prediction(*model, data.x, i, k + 1);
        s += d * d;
      }
      EXPECT_EQ(model->training_history[k].iteration, k + 1);
      EXPECT_EQ(model->training_history[k].name, "train/rmse");
      EXPECT_NEAR(model->training_history[k].value, std::sqrt(s / y.size()), 1e-9) << tc.name << " round " << k;
    }
    // Compares just the first and last rounds; a single round in between may raise the RMSE, since
    // L1, Huber and quantile fits do not minimise it directly.
    EXPECT_LT(model->training_history.back().value, model->training_history.front().value) << tc.name;
  }
}

TEST(BoosterFit, LogL2ModelsPredictThroughExpm1) {
  auto data = make_regression(400, 3, 13);
  for (double& v : data.y) v = std::fabs(v);
  auto c = BoosterConfig::defaults();
  c.n_estimators = 3;
  c.loss = {LogL2LossConfig{1.0}};
  auto model = booster_fit(cpu(c), data.x, data.y, std::nullopt);
  ASSERT_TRUE(model);
  auto predicted = predict_dataset(model->ensemble_view(), data.x);
  ASSERT_TRUE(predicted);
  // Samples rows 0, 7, 14 and so on up to 399, which makes 58 comparisons.
  for (std::size_t i = 0; i < data.y.size(); i += 7)
    EXPECT_NEAR((*predicted)[i], std::expm1(raw_prediction(*model, data.x, i, 3)), 1e-12);
}

TEST(BoosterFit, InitialPredictions) {
  auto x = small_x();
  auto c = BoosterConfig::defaults();
  // With no rounds the model consists of its starting value, so that value can be read without any
  // tree on top.
  c.n_estimators = 0;
  std::vector<double> y = {1, 2, 3, 4};
  c.loss = {L1Loss{}};
  EXPECT_EQ(booster_fit(cpu(c), x, y, std::nullopt)->init_prediction, 2.0);  // lower median
  // The result is a data value, not an interpolated one: 0.9 of four equal weights is 3.6, and the
  // running count 1, 2, 3, 4 first reaches that at the value 4.
  c.loss = {QuantileLossConfig{0.9}};
  EXPECT_EQ(booster_fit(cpu(c), x, y, std::nullopt)->init_prediction, 4.0);
  c.loss = {L2Loss{}};
  auto m = booster_fit(cpu(c), x, y, std::nullopt);
  EXPECT_EQ(m->init_prediction, 2.5);
  EXPECT_TRUE(m->trees.empty() && m->training_history.empty());
  c.loss = {LogL2LossConfig{1.0}};
  // The start is the mean of log(y + 1), not the log of the mean, because the fit works on
  // transformed targets throughout.
  EXPECT_NEAR(booster_fit(cpu(c), x, y, std::nullopt)->init_prediction,
              (std::log(2.0) + std::log(3.0) + std::log(4.0) + std::log(5.0)) / 4, 1e-15);
  // All-zero weights would give a model of zeros: refused, like a sum that overflows.
  c.loss = {L2Loss{}};
  c.n_estimators = 2;
  // Each weight passes the per-value check, being finite and non-negative; it is the sum that
  // fails. Four zeros add up to 0, and 4 * 1e308 exceeds the largest double, about 1.8e308, and
  // becomes infinity.
  for (double w : {0.0, 1e308}) {
    std::vector<double> weights(4, w);
    auto refused = booster_fit(cpu(c), x, y, std::span<const double>(weights));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "invalid input: sample weights must have a positive finite sum");
  }
}

TEST(BoosterFit, DepthZeroWithConstantLeavesRunsNoRound) {
  auto data = make_regression(50, 2, 3);
  auto c = BoosterConfig::defaults();
  // A tree of depth zero is a single leaf. Seven rounds are requested, yet neither a tree nor a
  // history entry is stored.
  c.tree.max_depth = 0;
  c.n_estimators = 7;
  auto m = booster_fit(cpu(c), data.x, data.y, std::nullopt);
  ASSERT_TRUE(m);
  EXPECT_TRUE(m->trees.empty());
  EXPECT_TRUE(m->training_history.empty());
  // A round count too large to reserve for does not end the process.
  c.n_estimators = std::numeric_limits<std::uint64_t>::max();
  auto huge = booster_fit(cpu(c), data.x, data.y, std::nullopt);
  ASSERT_TRUE(huge);
  EXPECT_TRUE(huge->trees.empty());
}

TEST(BoosterFit, DirectAndGeneralUpdatesAgree) {
  // Smoothing with lambda 0 takes the general update and changes no leaf.
  for (std::size_t rows : {500u, 3000u}) {
    auto data = make_regression(rows, 4, 5);
    auto c = BoosterConfig::defaults();
    c.n_estimators = 6;
    c.learning_rate = 0.2;
    c.tree.min_samples_leaf = 5;
    auto direct = booster_fit(cpu(c), data.x, data.y, std::nullopt);
    // The graph needs one node per training row even without edges, hence rows + 1 zero offsets
    // and empty index and weight lists.
    c.graph_leaf_smoothing = GraphLeafSmoothing{CsrGraph{rows, std::vector<std::uint64_t>(rows + 1, 0), {}, {}}, 0.0, 3};
    auto general = booster_fit(cpu(c), data.x, data.y, std::nullopt);
    ASSERT_TRUE(direct && general);
    ASSERT_EQ(direct->trees.size(), general->trees.size());
    for (std::size_t k = 0; k < direct->trees.size(); ++k) {
      EXPECT_TRUE(same_node(direct->trees[k].root, general->trees[k].root)) << rows << " tree " << k;
      // Compared without a tolerance: the two update paths must produce the same metric values,
      // not merely close ones.
      EXPECT_EQ(direct->training_history[k].value, general->training_history[k].value);
    }
  }
}

TEST(BoosterFit, GraphLeafSmoothingRewritesEachTree) {
  // Two rows joined both ways: residuals -0.5 and 0.5 grow leaves (-0.5, 0.5);
  // [[2, -1], [-1, 2]] x = (-0.5, 0.5) gives (-1/6, 1/6), reached by the first pass
  // and kept by the second.
  auto x = *Dataset::from_row_vectors({{0.0}, {1.0}});
  auto c = BoosterConfig::defaults();
  c.n_estimators = 1;
  // At rate 1 the leaf values add to the prediction unscaled, which keeps the numbers below easy
  // to follow.
  c.learning_rate = 1.0;
  // Both limits matter: the only useful split leaves one row on each side, and a single level
  // gives exactly the two leaves read below.
  c.tree.min_samples_leaf = 1;
  c.tree.max_depth = 1;
  c.graph_leaf_smoothing = GraphLeafSmoothing{CsrGraph{2, {0, 1, 2}, {1, 0}, {1.0, 1.0}}, 1.0, 2};
  std::vector<double> y = {0.0, 1.0};
  auto m = booster_fit(cpu(c), x, y, std::nullopt);
  ASSERT_TRUE(m);
  ASSERT_EQ(m->trees.size(), 1u);
  const auto& root = std::get<Branch>(m->trees[0].root.value);
  EXPECT_DOUBLE_EQ(std::get<Leaf>(root.left->value).value, -1.0 / 6.0);
  EXPECT_DOUBLE_EQ(std::get<Leaf>(root.right->value).value, 1.0 / 6.0);
  // The metric follows the smoothed tree: predictions 1/3 and 2/3.
  EXPECT_DOUBLE_EQ(m->training_history[0].value, 1.0 / 3.0);
}

TEST(BoosterFit, ProfileReport) {
  auto data = make_regression(100, 2, 9);
  auto c = BoosterConfig::defaults();
  c.n_estimators = 2;
  // Clears a value inherited from the shell, which would otherwise make the silent case print.
  unsetenv("VENLORA_PROFILE_FIT");
  // The first fit of a process probes the devices once, and a device driver
  // may print on stderr then (Mesa without XDG_RUNTIME_DIR): not ours to test.
  ASSERT_TRUE(booster_fit(cpu(c), data.x, data.y, std::nullopt));
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(booster_fit(cpu(c), data.x, data.y, std::nullopt));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  {
    ProfileEnv env;
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(booster_fit(cpu(c), data.x, data.y, std::nullopt));
    // A failed fit prints nothing.
    std::vector<double> short_y = {1.0};
    // One target for 100 rows fails the length check. It runs inside the same capture, so a report
    // from it would show up as a second line below.
    EXPECT_FALSE(booster_fit(cpu(c), data.x, short_y, std::nullopt));
    auto text = ::testing::internal::GetCapturedStderr();
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(text.rfind("venlora_fit_profile label=booster_fit total_ms=", 0), 0u) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
    // The leading space ties each name to the start of a key, so a longer key that merely ends in
    // the same letters does not match.
    for (const char* phase : {" context_ms=", " residual_ms=", " tree_fit_ms=", " pred_update_ms=", " sparse_set_ms="})
      EXPECT_NE(text.find(phase), std::string::npos) << phase;
  }
}

TEST(BoosterFit, SparseSetColumnsAreNotCountedAsFeatures) {
  auto x = *Dataset::from_row_vectors({{0.0}, {1.0}, {2.0}});
  x = *Dataset::with_sparse_sets(std::move(x), {SparseSetColumn{{1}, {2}, {}}});
  auto c = BoosterConfig::defaults();
  c.n_estimators = 1;
  std::vector<double> y = {1, 2, 3};
  auto m = booster_fit(cpu(c), x, y, std::nullopt);
  ASSERT_TRUE(m);
  // The two records differ on purpose: feature_count covers the dense column alone, while the
  // schema also names the sparse set column after it.
  EXPECT_EQ(m->feature_count, 1u);
  EXPECT_EQ(m->feature_schema->names, (std::vector<std::string>{"feature_0", "sparse_set_0"}));
}

TEST(BoosterFit, OneAndEightThreadsGiveIdenticalModels) {
  struct Case {
    LossConfig loss;
    std::size_t rows;
  };
  // The L2 case takes the histogram path with parallel row loops; node
  // histograms of 32,768 rows or more are merged from chunks sized by the
  // thread count, so the fixture stays below that. The exact L1 and Huber
  // searches cost more per row.
  const Case cases[] = {{{L2Loss{}}, 30000}, {{HuberLossConfig{1.0}}, 1500}, {{L1Loss{}}, 300}};
  // 30,000 rows lie between the histogram boundary of 2,048 and the chunked merge at 32,768. Huber
  // and L1 keep the exact search at any size, so their row counts are free to be small.
  for (const auto& tc : cases) {
    auto data = make_regression(tc.rows, 5, 21);
    auto c = BoosterConfig::defaults();
    c.n_estimators = 4;
    c.loss = tc.loss;
    auto fit = [&](std::size_t threads) {
      // The whole fit runs inside the pool, and the model is returned by value, so it outlives the
      // temporary pool.
      return venlora::parallel::Pool(threads).run([&] { return *booster_fit(cpu(c), data.x, data.y, std::nullopt); });
    };
    auto one = fit(1);
    auto eight = fit(8);
    ASSERT_EQ(one.trees.size(), eight.trees.size());
    EXPECT_EQ(one.init_prediction, eight.init_prediction);
    for (std::size_t k = 0; k < one.trees.size(); ++k) {
      EXPECT_TRUE(same_node(one.trees[k].root, eight.trees[k].root)) << tc.rows << " tree " << k;
      // Comparing bit patterns is stricter than ==, which treats 0.0 and -0.0 as equal. A changed
      // order of summation between thread counts would usually show in the last bits.
      EXPECT_EQ(std::bit_cast<std::uint64_t>(one.training_history[k].value),
                std::bit_cast<std::uint64_t>(eight.training_history[k].value));
    }
  }
}
