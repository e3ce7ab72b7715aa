/*
 * Fits boosted classifiers on small synthetic data and checks them against results recomputed from
 * the fitted trees. Data from make_classification and parameters from settings go through a
 * resolved backend into classifier_fit; the model's margins, probabilities, labels and loss
 * history are then compared with reference_margins and reference_probabilities. Refused input is
 * compared by exact message, which also pins the order of the checks. The offload tests create a
 * FakeDevice before resolving the backend, then read its call counters to see on which side of a
 * size threshold the work ran.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>

#include "fake_device.hpp"
#include "booster_test_data.hpp"
#include "numbers.hpp"
#include "core/booster/classifier.hpp"
#include "support/parallel.hpp"

using namespace venlora::core;
using venlora::testing::FakeDevice;
using venlora::testing::make_regression;
using venlora::testing::same_node;

namespace {

using venlora::testing::kNaN;

struct Classification {
  Dataset x;
  std::vector<double> y;
};

// Labels from thresholds on a smooth target: binary (k = 2) or k buckets.
Classification make_classification(std::size_t rows, std::size_t k, std::uint64_t seed) {
  auto reg = make_regression(rows, 3, seed);
  std::vector<double> sorted = reg.y;
  std::sort(sorted.begin(), sorted.end());
  std::vector<double> y(rows);
  for (std::size_t i = 0; i < rows; ++i) {
    std::size_t c = 0;
    // Boundaries rise with b, so the last one exceeded sets the label. With 600 rows and k = 3
    // they are sorted[200] and sorted[400]; a target equal to a boundary stays in the lower
    // bucket, so distinct targets give 201, 200 and 199 rows.
    for (std::size_t b = 1; b < k; ++b)
      if (reg.y[i] > sorted[rows * b / k]) c = b;
    y[i] = static_cast<double>(c);
  }
  return {std::move(reg.x), std::move(y)};
}

// Tests that read history entry 3 depend on the four rounds set here. The class count acts as a
// lower bound, since a larger label raises it.
ClassifierSettings settings(ClassifierObjective objective, std::uint64_t classes) {
  ClassifierSettings s;
  s.n_estimators = 4;
  s.learning_rate = 0.3;
  s.tree.min_samples_leaf = 5;
  s.objective = objective;
  s.class_count = classes;
  return s;
}

// Naming the CPU keeps a fit off the device even while a FakeDevice exists, which the offload
// tests need for their baseline. Resolving is not where parameters are judged: the validation
// cases pass n_estimators = 0 through here and expect the error from the fit.
ClassifierConfig on_cpu(const ClassifierSettings& s) { return *resolve_classifier_backend(s, "cpu"); }

// The weights are taken by value and viewed through a span, so they stay alive until the fit
// returns. An error of a kind other than InvalidInput makes std::get throw, which fails the test.
std::string classifier_fit_error(const ClassifierSettings& s, const Dataset& x, std::vector<double> y,
                                 std::optional<std::vector<double>> w = std::nullopt) {
  std::optional<std::span<const double>> ws;
  if (w) ws = std::span<const double>(*w);
  auto r = classifier_fit(on_cpu(s), x, y, ws);
  return r ? std::string("ok") : std::get<InvalidInput>(r.error().value).message;
}

// Margins rebuilt from the fitted trees, independently of the model's code.
std::vector<double> reference_margins(const ClassifierModel& m, const Dataset& x, std::uint64_t row) {
  // Rounds are added in training order, each output scaled by the learning rate as it is added.
  // The binary test compares these sums with decision_function for exact equality, so reordering
  // the floating-point additions could break it by a last bit.
  std::vector<double> out = m.init_margins;
  for (const auto& round : m.trees)
    for (std::size_t k = 0; k < round.size(); ++k) out[k] += m.learning_rate * round[k].root.predict_dataset_row(x, row);
  return out;
}

std::vector<double> reference_probabilities(ClassifierObjective objective, const std::vector<double>& margins) {
  if (objective.is<BinaryLogLossObjective>()) {
    double p = 1.0 / (1.0 + std::exp(-margins[0]));
    return {1.0 - p, p};
  }
  // Subtracting the largest margin makes the largest exponential exp(0) = 1, so big margins cannot
  // overflow. The shift cancels in the division: margins {1000, 1000} give {0.5, 0.5}, where
  // exp(1000) alone would be infinite.
  double top = *std::max_element(margins.begin(), margins.end());
  double sum = 0.0;
  std::vector<double> out;
  for (double m : margins) {
    out.push_back(std::exp(m - top));
    sum += out.back();
  }
  for (double& p : out) p /= sum;
  return out;
}

}  // namespace

// Cases with two bad inputs pin the order of the checks: n_estimators = 0 is reported ahead of the
// NaN learning rate, and the labels {0, 1, 2, NaN} fail on the class count before the NaN is
// reported.
TEST(ClassifierFit, ValidationRunsInOrder) {
  auto x = *Dataset::from_row_vectors({{0.0}, {1.0}, {2.0}, {3.0}});
  auto bin = settings(ClassifierObjective::of<BinaryLogLossObjective>(), 2);
  auto multi = settings(ClassifierObjective::of<MulticlassLogLossObjective>(), 2);
  struct Case {
    const char* what;
    std::function<void(ClassifierSettings&)> edit;
    std::vector<double> y;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"n_estimators", [](auto& s) { s.n_estimators = 0; s.learning_rate = kNaN; }, {0, 1, 0, 1}, "n_estimators must be positive"},
      {"learning_rate", [](auto& s) { s.learning_rate = 0.0; }, {0, 1, 0, 1}, "learning_rate must be positive and finite"},
      {"min_samples_leaf", [](auto& s) { s.tree.min_samples_leaf = 0; }, {0, 1, 0, 1}, "min_samples_leaf must be positive"},
      {"min_gain", [](auto& s) { s.tree.min_gain = -1.0; }, {0, 1, 0, 1}, "min_gain must be finite and non-negative"},
      {"constant_lambda_l2", [](auto& s) { s.tree.constant_lambda_l2 = kNaN; }, {0, 1, 0, 1},
       "constant_lambda_l2 must be finite and non-negative"},
      {"linear_lambda_l2", [](auto& s) { s.tree.linear_lambda_l2 = -1.0; }, {0, 1, 0, 1},
       "linear_lambda_l2 must be finite and non-negative"},
      {"fuzzy_bandwidth", [](auto& s) { s.tree.fuzzy_bandwidth = kNaN; }, {0, 1, 0, 1},
       "fuzzy_bandwidth must be finite and non-negative"},
      {"linear_leaf_features", [](auto& s) { s.tree.linear_leaf_features = {1}; }, {0, 1, 0, 1},
       "linear_leaf_features contains an out-of-range feature index"},
      {"class_weights values", [](auto& s) { s.class_weights = {1.0, -1.0}; }, {0, 1, 0, 1},
       "class_weights must be finite and non-negative"},
      {"smoothing graph", [](auto& s) { s.graph_leaf_smoothing = GraphLeafSmoothing{CsrGraph{3, {0, 0, 0, 0}, {}, {}}, 1.0, 1}; },
       {0, 1, 0, 1}, "graph leaf smoothing node_count 3 must match training row count 4"},
      {"smoothing leaf check first", [](auto& s) {
         // Four nodes match the four rows, so the node count check passes. Linear leaves and fuzzy
         // routing are then both unacceptable, and the message shows that the leaf check comes
         // first.
         s.graph_leaf_smoothing = GraphLeafSmoothing{CsrGraph{4, {0, 0, 0, 0, 0}, {}, {}}, 1.0, 1};
         s.tree.leaf_predictor = LeafPredictorKind::Linear;
         s.tree.fuzzy = true;
       },
       {0, 1, 0, 1}, "graph_leaf_smoothing requires constant leaves"},
      {"smoothing routing", [](auto& s) {
         s.graph_leaf_smoothing = GraphLeafSmoothing{CsrGraph{4, {0, 0, 0, 0, 0}, {}, {}}, 1.0, 1};
         s.tree.fuzzy = true;
       },
       {0, 1, 0, 1}, "graph_leaf_smoothing requires hard routing"},
      {"row count", [](auto&) {}, {0, 1, 0}, "X row count must match y length"},
      {"binary with a label 2", [](auto&) {}, {0, 1, 2, kNaN}, "binary_logloss requires exactly two classes"},
      {"class_weights length", [](auto& s) { s.class_weights = {1.0}; }, {0, 1, 0, 1},
       "class_weights has length 1, but classifier has 2 classes"},
      {"fractional label", [](auto&) {}, {0, 1, 1.5, 0}, "classifier targets must be finite non-negative integer class ids"},
      {"negative label", [](auto&) {}, {0, 1, -1, 0}, "classifier targets must be finite non-negative integer class ids"},
      {"NaN label", [](auto&) {}, {0, 1, kNaN, 0}, "classifier targets must be finite non-negative integer class ids"},
      {"huge integral label wraps the count", [](auto&) {}, {0, 1, 1e300, 0}, "classifier target class id is out of range"},
      {"one class", [](auto&) {}, {1, 1, 1, 1}, "classifier targets must contain at least two classes"},
      {"negative zero is class 0", [](auto&) {}, {-0.0, 1, 0, 1}, "ok"},
  };
  for (const auto& tc : cases) {
    auto s = bin;
    tc.edit(s);
    EXPECT_EQ(classifier_fit_error(s, x, tc.y), tc.expected) << tc.what;
  }
  EXPECT_EQ(classifier_fit_error(bin, x, {0, 1, 0, 1}, std::vector<double>{1, 1}), "sample_weight length must match y");
  EXPECT_EQ(classifier_fit_error(bin, x, {0, 1, 0, 1}, std::vector<double>{1, 1, kNaN, 1}),
            "sample weights must be finite and non-negative");
  auto one_class = multi;
  // With class_count = 0 the labels alone decide: the largest id is 0, so there is one class. The
  // 2 set in multi would raise the count to two and hide this check.
  one_class.class_count = 0;
  EXPECT_EQ(classifier_fit_error(one_class, x, {0, 0, 0, 0}), "multiclass_logloss requires at least two classes");
  auto empty = *Dataset::from_row_vectors({{0.0}});
  EXPECT_EQ(classifier_fit_error(bin, empty, {}), "X row count must match y length");
}

TEST(ClassifierFit, ClassCountsThatCannotBeAllocatedAreRefused) {
  auto x = *Dataset::from_row_vectors({{0.0}, {1.0}, {2.0}, {3.0}});
  auto multi = settings(ClassifierObjective::of<MulticlassLogLossObjective>(), 2);
  // The largest label plus one gives the class count, so 1e9 asks for 1,000,000,001 classes; the
  // configured 2 does not cap it.
  EXPECT_EQ(classifier_fit_error(multi, x, {0, 1, 1e9, 0}),
            "classifier class count 1000000001 exceeds the supported maximum of 65536 classes");
  auto big = multi;
  big.class_count = 1u << 20;
  EXPECT_EQ(classifier_fit_error(big, x, {0, 1, 0, 1}),
            "classifier class count 1048576 exceeds the supported maximum of 65536 classes");
  // 4,097 rows by 65,536 classes is just past the cell bound.
  std::vector<std::vector<double>> rows(4097, std::vector<double>{0.0});
  auto tall = *Dataset::from_row_vectors(std::move(rows));
  std::vector<double> y(4097, 0.0);
  // One label of 65,535 brings the count to exactly 65,536, which the class limit still admits, so
  // the fit gets as far as the cell check: 4,097 * 65,536 = 268,500,992 cells, against a bound of
  // 4,096 * 65,536 = 268,435,456.
  y[1] = 65535.0;
  EXPECT_EQ(classifier_fit_error(multi, tall, y),
            "classifier margin matrix of 4097 rows by 65536 outputs exceeds the supported maximum of 268435456 cells");
}

TEST(ClassifierFit, BinaryWithClassWeightsAgreesWithReference) {
  auto data = make_classification(800, 2, 3);
  auto s = settings(ClassifierObjective::of<BinaryLogLossObjective>(), 2);
  s.class_weights = {1.0, 3.0};
  std::vector<double> sw(data.y.size());
  // Row weights alternate between 0.5 and 1.5 and multiply with the class weights, so an odd row
  // of class 1 counts 1.5 * 3 = 4.5 in the prior below.
  for (std::size_t i = 0; i < sw.size(); ++i) sw[i] = 0.5 + static_cast<double>(i % 2);
  auto model = classifier_fit(on_cpu(s), data.x, data.y, std::span<const double>(sw));
  ASSERT_TRUE(model);
  ASSERT_EQ(model->trees.size(), 4u);
  for (const auto& round : model->trees) EXPECT_EQ(round.size(), 1u);
  ASSERT_EQ(model->init_margins.size(), 1u);
  EXPECT_EQ(model->class_values, (std::vector<double>{0.0, 1.0}));
  // Initial margin: log-odds of the weighted prior with the class weights applied.
  double a = 0.0, w = 0.0;
  for (std::size_t i = 0; i < sw.size(); ++i) {
    double wi = sw[i] * s.class_weights[static_cast<std::size_t>(data.y[i])];
    a += wi * data.y[i];
    w += wi;
  }
  EXPECT_NEAR(model->init_margins[0], std::log((a / w) / (1.0 - a / w)), 1e-12);

  auto margins = *model->decision_function(data.x);
  auto proba = *model->predict_proba(data.x);
  auto labels = *model->predict(data.x);
  double logloss = 0.0;
  std::size_t agree = 0;
  for (std::size_t i = 0; i < data.y.size(); ++i) {
    auto ref = reference_margins(*model, data.x, i);
    EXPECT_EQ(margins[i], ref);
    auto p = reference_probabilities(ClassifierObjective::of<BinaryLogLossObjective>(), ref);
    EXPECT_NEAR(proba[i][0], p[0], 1e-15);
    EXPECT_NEAR(proba[i][1], p[1], 1e-15);
    EXPECT_EQ(labels[i], p[1] >= p[0] ? 1.0 : 0.0);
    // The reported loss is a plain mean over the rows: neither sample weights nor class weights
    // enter it, although both enter the initial margin.
    logloss += -(data.y[i] * std::log(p[1]) + (1 - data.y[i]) * std::log(p[0]));
    agree += labels[i] == data.y[i];
  }
  ASSERT_EQ(model->training_history.size(), 4u);
  EXPECT_EQ(model->training_history[3].name, "train/logloss");
  // Iterations count from 1, so index 3 carries 4. Its value is the loss after that round's tree
  // was added, since the reference margins include the trees of all four rounds.
  EXPECT_EQ(model->training_history[3].iteration, 4u);
  EXPECT_NEAR(model->training_history[3].value, logloss / data.y.size(), 1e-12);
  EXPECT_GT(agree, data.y.size() * 8 / 10);
  EXPECT_EQ(model->training_config->settings.class_weights, s.class_weights);
  EXPECT_EQ(model->training_config->backend->selected, "cpu");
}

TEST(ClassifierFit, FirstTreeIsTheNewtonStepUnderClassWeights) {
  // A depth-0 tree is one leaf: -sum(g) / sum(h) over the weighted rows.
  auto x = *Dataset::from_row_vectors({{0.0}, {1.0}, {2.0}, {3.0}, {4.0}});
  std::vector<double> y = {0, 0, 1, 1, 1};
  auto s = settings(ClassifierObjective::of<BinaryLogLossObjective>(), 2);
  s.tree.max_depth = 0;
  s.n_estimators = 1;
  s.class_weights = {2.0, 0.5};
  auto model = classifier_fit(on_cpu(s), x, y, std::nullopt);
  ASSERT_TRUE(model);
  // Weighted prior: (3 * 0.5) / (2 * 2 + 3 * 0.5) = 1.5 / 5.5.
  const double prior = 1.5 / 5.5;
  EXPECT_NEAR(model->init_margins[0], std::log(prior / (1 - prior)), 1e-15);
  // At the weighted prior the two classes cancel, 4 * 1.5 / 5.5 - 1.5 * 4 / 5.5 = 0, so the
  // expected leaf is about 0. Gradients without the class weights would sum to 2 * 0.273 - 3 *
  // 0.727 = -1.64 and give a leaf near 1.65, so the check tells the two apart.
  const double g = 2 * 2.0 * (prior - 0) + 3 * 0.5 * (prior - 1);
  const double h = (2 * 2.0 + 3 * 0.5) * prior * (1 - prior);
  EXPECT_NEAR(std::get<Leaf>(model->trees[0][0].root.value).value, -g / h, 1e-12);
  // A class weight of 0 silences that class without an error.
  s.class_weights = {0.0, 1.0};
  EXPECT_TRUE(classifier_fit(on_cpu(s), x, y, std::nullopt));
}

TEST(ClassifierFit, MulticlassGrowsOneTreePerClassPerRound) {
  auto data = make_classification(600, 3, 5);
  // Labels stop at 2 while five classes are configured, so classes 3 and 4 have no rows and still
  // need a margin, a probability column and a tree in each round.
  auto s = settings(ClassifierObjective::of<MulticlassLogLossObjective>(), 5);
  auto model = classifier_fit(on_cpu(s), data.x, data.y, std::nullopt);
  ASSERT_TRUE(model);
  EXPECT_EQ(model->class_values, (std::vector<double>{0, 1, 2, 3, 4}));
  EXPECT_EQ(model->training_config->settings.class_count, 5u);
  ASSERT_EQ(model->init_margins.size(), 5u);
  // A class without rows has a prior of 0, whose logarithm is minus infinity. The expected value
  // puts 1e-12 in place of the zero count, which gives a finite margin of about -34.0.
  EXPECT_NEAR(model->init_margins[4], std::log(1e-12 / 600.0), 1e-12);
  const double zeros = static_cast<double>(std::count(data.y.begin(), data.y.end(), 0.0));
  EXPECT_NEAR(model->init_margins[0], std::log(zeros / 600.0), 1e-12);
  for (const auto& round : model->trees) EXPECT_EQ(round.size(), 5u);

  auto proba = *model->predict_proba(data.x);
  auto labels = *model->predict(data.x);
  double logloss = 0.0;
  for (std::size_t i = 0; i < data.y.size(); ++i) {
    auto p = reference_probabilities(s.objective, reference_margins(*model, data.x, i));
    for (std::size_t k = 0; k < 5; ++k) EXPECT_NEAR(proba[i][k], p[k], 1e-15);
    // Using >= hands a tie to the later class, the rule predict follows too; with > the reference
    // could pick another label when two probabilities are equal.
    std::size_t best = 0;
    for (std::size_t k = 1; k < 5; ++k)
      if (p[k] >= p[best]) best = k;
    EXPECT_EQ(labels[i], static_cast<double>(best));
    logloss -= std::log(p[static_cast<std::size_t>(data.y[i])]);
  }
  EXPECT_NEAR(model->training_history.back().value, logloss / data.y.size(), 1e-12);
  EXPECT_LT(model->training_history.back().value, model->training_history.front().value);

  // The same data as multiclass with two classes grows two trees per round.
  auto two = make_classification(300, 2, 5);
  auto binary = classifier_fit(on_cpu(settings(ClassifierObjective::of<BinaryLogLossObjective>(), 2)), two.x, two.y, std::nullopt);
  auto as_multi = classifier_fit(on_cpu(settings(ClassifierObjective::of<MulticlassLogLossObjective>(), 2)), two.x, two.y, std::nullopt);
  EXPECT_EQ(binary->trees[0].size(), 1u);
  EXPECT_EQ(binary->init_margins.size(), 1u);
  EXPECT_EQ(as_multi->trees[0].size(), 2u);
  EXPECT_EQ(as_multi->init_margins.size(), 2u);
}

TEST(ClassifierFit, GraphLeafSmoothingIsApplied) {
  auto x = *Dataset::from_row_vectors({{0.0}, {1.0}, {2.0}, {3.0}});
  std::vector<double> y = {0, 0, 1, 1};
  auto s = settings(ClassifierObjective::of<BinaryLogLossObjective>(), 2);
  // The helper's minimum of 5 rows per leaf would forbid splitting four rows and leave the root a
  // leaf. One row per leaf and depth 1 allow a branch with two leaves, which the std::get calls
  // below rely on.
  s.tree.min_samples_leaf = 1;
  s.tree.max_depth = 1;
  s.n_estimators = 1;
  auto plain = classifier_fit(on_cpu(s), x, y, std::nullopt);
  // Rows 1 and 2 sit in different leaves and are joined both ways.
  s.graph_leaf_smoothing = GraphLeafSmoothing{*CsrGraph::from_edges(4, std::vector<std::tuple<std::uint64_t, std::uint64_t, double>>{{1, 2, 1.0}, {2, 1, 1.0}}), 1.0, 1};
  auto smoothed = classifier_fit(on_cpu(s), x, y, std::nullopt);
  ASSERT_TRUE(plain && smoothed);
  const auto& pb = std::get<Branch>(plain->trees[0][0].root.value);
  const auto& sb = std::get<Branch>(smoothed->trees[0][0].root.value);
  // The expected values start from the unsmoothed leaves, so they come from the plain model.
  // Leaves of -2 and 2, for example, would become -2/3 and 2/3: the sum stays the same and the gap
  // shrinks to a third.
  const double a = std::get<Leaf>(pb.left->value).value, b = std::get<Leaf>(pb.right->value).value;
  // One pass solves [[2, -1], [-1, 2]] x = (a, b): each leaf moves a third of the way.
  EXPECT_NEAR(std::get<Leaf>(sb.left->value).value, (2 * a + b) / 3, 1e-12);
  EXPECT_NEAR(std::get<Leaf>(sb.right->value).value, (a + 2 * b) / 3, 1e-12);
}

TEST(ClassifierFit, OneAndEightThreadsGiveIdenticalModels) {
  auto data = make_classification(3000, 3, 8);
  auto s = settings(ClassifierObjective::of<MulticlassLogLossObjective>(), 3);
  auto fit = [&](std::size_t threads) {
    return venlora::parallel::Pool(threads).run([&] { return *classifier_fit(on_cpu(s), data.x, data.y, std::nullopt); });
  };
  auto one = fit(1);
  auto eight = fit(8);
  EXPECT_EQ(one.init_margins, eight.init_margins);
  for (std::size_t r = 0; r < one.trees.size(); ++r) {
    for (std::size_t k = 0; k < 3; ++k) EXPECT_TRUE(same_node(one.trees[r][k].root, eight.trees[r][k].root));
    // Bits are compared because == would accept 0.0 for -0.0. A match this strict means that
    // floating-point sums over rows may not depend on how the work is split among threads.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(one.training_history[r].value),
              std::bit_cast<std::uint64_t>(eight.training_history[r].value));
  }
}

TEST(ClassifierPrediction, HandBuiltModels) {
  ClassifierModel m;
  m.objective = ClassifierObjective::of<BinaryLogLossObjective>();
  m.init_margins = {0.0};
  m.learning_rate = 0.1;
  m.feature_count = 1;
  m.class_values = {0.0, 1.0};
  auto x = *Dataset::from_row_vectors({{0.0}});
  EXPECT_EQ(*m.predict(x), std::vector<double>{1.0});  // a tie goes to the later class
  // Without trees the margin is the initial margin itself. In the plain sigmoid, exp(800)
  // overflows to infinity and 1 / (1 + infinity) is exactly 0, so the probabilities are compared
  // exactly and a NaN would fail.
  m.init_margins = {-800.0};
  EXPECT_EQ((*m.predict_proba(x))[0], (std::vector<double>{1.0, 0.0}));
  m.init_margins = {800.0};
  EXPECT_EQ((*m.predict_proba(x))[0], (std::vector<double>{0.0, 1.0}));
  auto wide = *Dataset::from_row_vectors({{0.0, 1.0}});
  EXPECT_EQ(m.predict(wide).error().message(), "invalid input: X has 2 features, but model expects 1");
  // Binary prediction has two columns, and with one class value left there is nothing to map the
  // second one to, so predict has to return an error.
  m.class_values = {0.0};
  EXPECT_FALSE(m.predict(x));
  ClassifierModel multi = m;
  multi.objective = ClassifierObjective::of<MulticlassLogLossObjective>();
  multi.init_margins = {0.0};
  EXPECT_EQ(multi.predict_proba(x).error().message(), "invalid input: multiclass_logloss requires at least two classes");
}

TEST(ClassifierOffloadPaths, MulticlassFitUsesTheDeviceFromTheThreshold) {
  FakeDevice fake;
  auto s = settings(ClassifierObjective::of<MulticlassLogLossObjective>(), 2);
  s.n_estimators = 2;
  auto config = *resolve_classifier_backend(s, std::nullopt);
  ASSERT_EQ(config.backend.selected, "webgpu");
  // Softmax offload depends on cells, rows times classes: 8,191 * 2 = 16,382 stays on the CPU,
  // while 8,192 * 2 = 16,384 reaches the threshold. The counter accumulates, so the small fit has
  // to run before the large one for its zero to be visible.
  auto small = make_classification(8191, 2, 4);
  ASSERT_TRUE(classifier_fit(config, small.x, small.y, std::nullopt));
  EXPECT_EQ(fake.state->softmax_calls.load(), 0);
  auto large = make_classification(8192, 2, 4);
  auto accelerated = classifier_fit(config, large.x, large.y, std::nullopt);
  ASSERT_TRUE(accelerated);
  EXPECT_EQ(fake.state->softmax_calls.load(), 4);  // gradients and metric, per round
  auto cpu = classifier_fit(on_cpu(s), large.x, large.y, std::nullopt);
  EXPECT_NEAR(accelerated->training_history.back().value, cpu->training_history.back().value, 1e-5);
  // A device failure fails the fit; nothing falls back to the CPU.
  fake.state->fail = true;
  auto failed = classifier_fit(config, large.x, large.y, std::nullopt);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "invalid input: fake device lost");
}

TEST(ClassifierOffloadPaths, PredictionDenseLayerThresholds) {
  FakeDevice fake;
  auto s = settings(ClassifierObjective::of<BinaryLogLossObjective>(), 2);
  s.n_estimators = 3;
  auto data = make_classification(4096, 2, 6);
  auto model = classifier_fit(*resolve_classifier_backend(s, std::nullopt), data.x, data.y, std::nullopt);
  ASSERT_TRUE(model);
  EXPECT_EQ(fake.state->dense_calls.load(), 0);
  // 4,096 rows x 4 blocks x 1 x 1 is exactly 16,384 multiply-adds.
  auto margins = model->decision_function(data.x);
  ASSERT_TRUE(margins);
  EXPECT_EQ(fake.state->dense_calls.load(), 1);
  for (std::size_t i = 0; i < data.y.size(); i += 97)
    EXPECT_NEAR((*margins)[i][0], reference_margins(*model, data.x, i)[0], 1e-5);
  std::vector<std::vector<double>> rows;
  for (std::size_t i = 0; i < 4095; ++i) rows.push_back({data.x.value(i, 0), data.x.value(i, 1), data.x.value(i, 2)});
  auto fewer = *Dataset::from_row_vectors(std::move(rows));
  ASSERT_TRUE(model->decision_function(fewer));
  EXPECT_EQ(fake.state->dense_calls.load(), 1);
  fake.state->fail = true;
  EXPECT_EQ(model->predict(data.x).error().message(), "invalid input: fake device lost");

  // Multiclass, K = 3 and 10 rounds: the dense layer starts at 166 rows, and
  // the probabilities' softmax at 16,384 cells.
  fake.state->fail = false;
  auto ms = settings(ClassifierObjective::of<MulticlassLogLossObjective>(), 3);
  ms.n_estimators = 10;
  auto mdata = make_classification(300, 3, 2);
  auto mmodel = classifier_fit(*resolve_classifier_backend(ms, std::nullopt), mdata.x, mdata.y, std::nullopt);
  ASSERT_TRUE(mmodel);
  auto first_rows = [&](std::size_t count) {
    std::vector<std::vector<double>> r;
    for (std::size_t i = 0; i < count; ++i) r.push_back({mdata.x.value(i, 0), mdata.x.value(i, 1), mdata.x.value(i, 2)});
    return *Dataset::from_row_vectors(std::move(r));
  };
  // The counter already holds calls from the binary part, so later checks are relative to it.
  // Eleven blocks of 3 * 3 cost 99 multiply-adds a row: 165 rows need 16,335, below 16,384, and
  // 166 rows need 16,434.
  const int before = fake.state->dense_calls.load();
  ASSERT_TRUE(mmodel->decision_function(first_rows(165)));
  EXPECT_EQ(fake.state->dense_calls.load(), before);
  auto p166 = mmodel->predict_proba(first_rows(166));
  ASSERT_TRUE(p166);
  EXPECT_EQ(fake.state->dense_calls.load(), before + 1);
  // The softmax has its own threshold in cells: 166 * 3 = 498 stays on the CPU, so one prediction
  // can use the device for margins and the CPU for probabilities.
  EXPECT_EQ(fake.state->softmax_calls.load(), 0);
  for (std::size_t i = 0; i < 166; ++i) {
    auto ref = reference_probabilities(ms.objective, reference_margins(*mmodel, mdata.x, i));
    for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR((*p166)[i][k], ref[k], 1e-5);
  }
  // A model without rounds predicts its initial margins on the CPU whatever the backend.
  ClassifierModel bare = *mmodel;
  bare.trees.clear();
  auto bare_margins = *bare.decision_function(mdata.x);
  EXPECT_EQ(bare_margins[0], bare.init_margins);
  EXPECT_EQ(fake.state->dense_calls.load(), before + 1);
}

// Binary fits over histogram splits: every round's log loss is the mean loss
// of the margins the model's trees give up to that round, computed here from
// the trees alone; the run is large enough for the per-row passes to be
// chunked, and weighted so that the Newton weights differ from row to row.
TEST(ClassifierFit, BinaryHistogramRoundsReportTheLossOfTheirMargins) {
  auto data = make_classification(40000, 2, 21);
  auto s = settings(ClassifierObjective::of<BinaryLogLossObjective>(), 2);
  s.tree.splitters = {SplitterKind{AxisHistogramSplitter{64}}};
  s.tree.max_depth = 3;
  std::vector<double> w(data.y.size());
  for (std::size_t i = 0; i < w.size(); ++i) w[i] = 0.5 + static_cast<double>(i % 7) * 0.25;
  auto m = *classifier_fit(on_cpu(s), data.x, data.y, std::span<const double>(w));
  ASSERT_EQ(m.training_history.size(), s.n_estimators);
  // Margins are carried from round to round, so after round r they hold the initial margin plus
  // trees 0 to r, the state that history entry r describes.
  std::vector<double> margins(data.y.size(), m.init_margins[0]);
  for (std::size_t r = 0; r < m.trees.size(); ++r) {
    double sum = 0.0;
    for (std::size_t i = 0; i < margins.size(); ++i) {
      margins[i] += m.learning_rate * m.trees[r][0].root.predict_dataset_row(data.x, i);
      // Keeping p at least 1e-15 away from 0 and 1 caps a row's loss at about 34.5 instead of
      // infinity. The weights in w are left out of the sum because the reported loss is
      // unweighted.
      const double p = std::clamp(1.0 / (1.0 + std::exp(-margins[i])), 1e-15, 1.0 - 1e-15);
      sum += data.y[i] == 1.0 ? -std::log(p) : -std::log(1.0 - p);
    }
    EXPECT_EQ(m.training_history[r].name, "train/logloss");
    EXPECT_NEAR(m.training_history[r].value, sum / static_cast<double>(margins.size()), 1e-12) << r;
  }
  // Margins that overflow are refused with the objective's message.
  s.learning_rate = 1e308;
  EXPECT_EQ(classifier_fit_error(s, data.x, data.y), "objective raw predictions must be finite");
}
