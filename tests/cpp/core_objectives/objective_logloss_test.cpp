/*
 * Checks the log-loss objectives through the shared Objective interface: constants, validation,
 * output transforms, base scores, gradients and the evaluated metric. Calls return either a value
 * or an error whose text is compared literally, and inputs with two faults pin the order of the
 * checks. The last test compares the binary metric bit for bit with a plain sum in row order,
 * which limits how threaded code may add its terms.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "numbers.hpp"
#include "core/objectives/objective.hpp"
#include "support/parallel.hpp"
#include "support/random.hpp"

using namespace venlora::core;

namespace {

const Objective kBinary{BinaryLogLossObjective{}};
Objective multiclass(std::uint64_t k) { return Objective{MulticlassLogLossObjective{k}}; }
std::vector<double> v(std::initializer_list<double> x) { return x; }
using venlora::testing::kNaN;
using venlora::testing::kInf;

}  // namespace

TEST(ObjectiveInterface, ConstantAnswers) {
  EXPECT_EQ(kBinary.name(), "binary_logloss");
  EXPECT_FALSE(kBinary.is_ranking());
  EXPECT_EQ(kBinary.output_dim(), 1u);
  EXPECT_EQ(kBinary.output_transform(), OutputTransform::Sigmoid);
  auto m = multiclass(4);
  EXPECT_EQ(m.name(), "multiclass_logloss");
  EXPECT_FALSE(m.is_ranking());
  EXPECT_EQ(m.output_dim(), 4u);
  EXPECT_EQ(m.output_transform(), OutputTransform::Softmax);
  // The leaf value is -G / (H + lambda). Here H + lambda = -1 + 1 = 0, and the answer is 0 instead
  // of a division by zero; the next line gives -2 / (3 + 1) = -0.5.
  EXPECT_EQ(kBinary.newton_leaf_value(2, -1, 1), 0.0);
  EXPECT_EQ(kBinary.newton_leaf_value(2, 3, 1), -0.5);
}

TEST(ObjectiveInterface, TargetChecksScanFinitenessFirst) {
  auto raw = v({0, 0, 0, 0});
  // Targets within a tiny distance of 0 or 1 are accepted, so 1e-13 passes while 0.5 below does
  // not.
  EXPECT_TRUE(kBinary.gradients(v({0, 1, 1e-13, 0.9999999999999}), raw, std::nullopt, std::nullopt));
  EXPECT_EQ(kBinary.gradients(v({0.5, 0}), v({0, 0}), std::nullopt, std::nullopt).error(),
            "binary_logloss targets must be 0 or 1");
  // The bad label 0.5 comes before the NaN, yet the NaN is reported: the whole array is scanned
  // for finiteness before any label is judged.
  EXPECT_EQ(kBinary.gradients(v({0.5, kNaN}), v({0, 0}), std::nullopt, std::nullopt).error(),
            "objective targets must be finite");
  auto m3 = multiclass(3);
  EXPECT_TRUE(m3.initial_raw_predictions(v({2.0}), std::nullopt));
  // 3.0 is the first id past the range, and 1e300 is a whole number too large for any integer
  // type, so the range has to be tested before a conversion.
  for (double bad : {3.0, -1.0, 1.5, 1e300})
    EXPECT_EQ(m3.initial_raw_predictions(v({bad}), std::nullopt).error(),
              "multiclass_logloss targets must be integer class ids in [0, 3)")
        << bad;
}

TEST(ObjectiveInterface, RawOutputAndWeightChecks) {
  auto m3 = multiclass(3);
  // Both the length and the first value are wrong; the length message must win.
  auto five = v({kNaN, 0, 0, 0, 0});
  EXPECT_EQ(m3.gradients(v({0, 1}), five, std::nullopt, std::nullopt).error(),
            "raw prediction length 5 does not match 2 targets with output dimension 3");
  EXPECT_EQ(m3.gradients(v({0, 1}), v({0, 0, 0, 0, 0, kInf}), std::nullopt, std::nullopt).error(),
            "objective raw predictions must be finite");
  auto w3 = v({kNaN, 1, 1});
  EXPECT_EQ(kBinary.gradients(v({0, 1}), v({0, 0}), std::span<const double>(w3), std::nullopt).error(),
            "objective weight length 3 does not match 2 targets");
  // Negative zero compares equal to zero, so a check written as w < 0 accepts it; a test of the
  // sign bit would not.
  auto neg_zero = v({-0.0, 1});
  EXPECT_TRUE(kBinary.gradients(v({0, 1}), v({0, 0}), std::span<const double>(neg_zero), std::nullopt));
  for (double bad : {-1e-300, kInf, kNaN}) {
    auto w = v({1, bad});
    EXPECT_EQ(kBinary.negative_gradients(v({0, 1}), v({0, 0}), std::span<const double>(w), std::nullopt).error(),
              "objective weights must be finite and non-negative");
  }
}

TEST(ObjectiveInterface, OutputTransforms) {
  auto empty = apply_output_transform(OutputTransform::Softmax, {}, 3);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  const std::string softmax_msg = "softmax predictions must be a row-major matrix with at least two outputs";
  EXPECT_EQ(apply_output_transform(OutputTransform::Softmax, v({1, 2}), 1).error(), softmax_msg);
  // Seven values do not fill rows of three outputs.
  EXPECT_EQ(apply_output_transform(OutputTransform::Softmax, v({1, 2, 3, 4, 5, 6, 7}), 3).error(), softmax_msg);
  // exp(1000) overflows to infinity, so this holds only if the scores are shifted, for example by
  // their maximum, before they are exponentiated.
  EXPECT_EQ(*apply_output_transform(OutputTransform::Softmax, v({1000, 1000}), 2), v({0.5, 0.5}));
  EXPECT_EQ(*apply_output_transform(OutputTransform::Sigmoid, v({-800, 0, 800}), 1), v({0, 0.5, 1}));
  EXPECT_EQ(*apply_output_transform(OutputTransform::Identity, v({-3, kNaN}), 1)->begin(), -3);
}

TEST(LogLoss, BinaryBaseScoresGradientsAndMetric) {
  EXPECT_NEAR(kBinary.initial_raw_predictions(v({1, 0, 0, 0}), std::nullopt)->at(0), std::log(0.25 / 0.75), 1e-12);
  // With no positive rows the mean is held at 1e-12, and log(1e-12 / (1 - 1e-12)) is -27.631021.
  EXPECT_NEAR(kBinary.initial_raw_predictions(v({0, 0}), std::nullopt)->at(0), -27.631021, 1e-6);
  auto zeros = v({0, 0});
  // Weights that sum to zero give no mean; the result is the one for a mean of 0, although both
  // labels are 1.
  EXPECT_NEAR(kBinary.initial_raw_predictions(v({1, 1}), std::span<const double>(zeros))->at(0), -27.631021, 1e-6);
  // Not the exact mirror of -27.631021: 1 - 1e-12 rounds to a double whose distance from 1 is
  // about 0.999978e-12, which adds 0.000022 to the logarithm.
  EXPECT_NEAR(kBinary.initial_raw_predictions(v({1, 1}), std::nullopt)->at(0), 27.631043, 1e-6);

  auto w2 = v({2});
  auto g = kBinary.gradients(v({1}), v({0}), std::span<const double>(w2), std::nullopt);
  // At margin 0 the probability is 0.5, so the gradient is 2 * (0.5 - 1) = -1 and the hessian 2 *
  // 0.5 * 0.5 = 0.5.
  EXPECT_EQ(g->at(0), (GradientPair{-1.0, 0.5}));

  EXPECT_NEAR(kBinary.evaluate(v({1}), v({0}), std::nullopt)->value, std::log(2.0), 1e-12);
  auto m = kBinary.evaluate(v({0}), v({50}), std::nullopt);
  EXPECT_EQ(m->name, "logloss");
  // The probability is clipped to 1 - 1e-15, which keeps the loss of a confident wrong answer
  // finite. The expected value repeats the subtraction so that it carries the same rounding.
  EXPECT_NEAR(m->value, -std::log(1.0 - 0.999999999999999), 1e-9);
  EXPECT_EQ(kBinary.evaluate({}, {}, std::nullopt)->value, 0.0);
}

TEST(LogLoss, MulticlassBaseScoresGradientsAndMetric) {
  auto m3 = multiclass(3);
  auto base = *m3.initial_raw_predictions(v({0, 0, 1}), std::nullopt);
  EXPECT_NEAR(base[0], std::log(2.0 / 3.0), 1e-12);
  EXPECT_NEAR(base[1], std::log(1.0 / 3.0), 1e-12);
  // Class 2 has no rows and is floored at 1e-12 of the total of 3, which keeps the logarithm
  // finite.
  EXPECT_NEAR(base[2], std::log(1e-12 / 3.0), 1e-12);
  auto zw = v({0, 0, 0});
  EXPECT_EQ(*m3.initial_raw_predictions(v({0, 0, 1}), std::span<const double>(zw)), v({0, 0, 0}));

  auto m2 = multiclass(2);
  auto g = *m2.gradients(v({1}), v({0, 0}), std::nullopt, std::nullopt);
  // Both softmax probabilities are 0.5. The gradient is p minus 1 for the true class and p
  // otherwise, the hessian p * (1 - p) = 0.25.
  EXPECT_EQ(g, (std::vector<GradientPair>{{0.5, 0.25}, {-0.5, 0.25}}));
  EXPECT_EQ(*m2.negative_gradients(v({1}), v({0, 0}), std::nullopt, std::nullopt), v({-0.5, 0.5}));

  EXPECT_NEAR(m3.evaluate(v({2}), v({0, 0, 0}), std::nullopt)->value, std::log(3.0), 1e-12);
  EXPECT_NEAR(m2.evaluate(v({1}), v({1000, 0}), std::nullopt)->value, -std::log(1e-15), 1e-9);
  auto p = *m2.transform_predictions(v({1000, 0}));
  EXPECT_EQ(p, v({1, 0}));
  EXPECT_EQ(m3.evaluate({}, {}, std::nullopt)->value, 0.0);
}

// The mean log-loss over many rows, labels at and near 0 and 1 and margins of
// both signs, equals the textbook formula summed row by row in row order,
// to the last bit, whatever the number of threads.
TEST(LogLoss, BinaryMetricEqualsTheRowOrderSum) {
  venlora::SplitMix64 rng(4);
  const std::size_t n = 70000;
  std::vector<double> y(n), raw(n);
  const double labels[] = {0.0, 1.0, 1e-13, 1.0 - 1e-13, -0.0};
  for (std::size_t i = 0; i < n; ++i) {
    y[i] = labels[i % 5];
    // Every seventh margin reaches up to 40 in size, far enough to hit the clip at 1e-15, which
    // starts near 34.5; the others stay within 3.
    raw[i] = (rng.next_f64() - 0.5) * (i % 7 == 0 ? 80.0 : 6.0);
  }
  auto term = [&](std::size_t i) {
    // The branch on the sign keeps the argument of exp at or below zero. The two forms can differ
    // in the last bit, so the choice matters to an exact comparison.
    const double p = raw[i] >= 0.0 ? 1.0 / (1.0 + std::exp(-raw[i])) : std::exp(raw[i]) / (1.0 + std::exp(raw[i]));
    const double c = std::min(std::max(p, 1e-15), 1.0 - 1e-15);
    return -(y[i] * std::log(c) + (1.0 - y[i]) * std::log(1.0 - c));
  };
  double sum = 0.0;
  for (std::size_t i = 0; i < n; ++i) sum += term(i);
  // Row by row, where a last-bit difference cannot hide in a large sum.
  for (std::size_t i = 0; i < 200; ++i)
    ASSERT_EQ(kBinary.evaluate(std::span(y).subspan(i, 1), std::span(raw).subspan(i, 1), std::nullopt)->value,
              term(i))
        << "label " << y[i] << " margin " << raw[i];
  // Floating-point addition is not associative: adding one partial sum per thread could change the
  // last bits, so six threads must still reproduce the sum in row order.
  for (std::size_t threads : {1u, 6u}) {
    auto m = venlora::parallel::Pool(threads).run([&] { return kBinary.evaluate(y, raw, std::nullopt); });
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->value, sum / static_cast<double>(n)) << threads;
  }
}
