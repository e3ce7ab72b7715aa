/*
 * Pins the numbers of the multilayer perceptron: its fixed initial weights, the forward pass in
 * double and in single precision, and training with Adam. Expected values are mostly rebuilt by
 * hand and compared exactly, so the order of the arithmetic is part of what is tested. Training
 * starts from the same weights that initialise_mlp_layers gives for the same shape and seed, which
 * lets the tests measure updates against them.
 */
#include "neural/nn/mlp.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace venlora::neural::nn {
namespace {

TEST(Mlp, InitialWeightIsTheFixedSineFormula) {
  const auto layers = initialise_mlp_layers(1, 1, {}, 0);
  ASSERT_EQ(layers.size(), 1u);
  // The grouping matters because the next check is bit for bit; the rounded value after it pins
  // the number independently of this expression.
  const double expected = ((std::sin((1.0 * (4294967296.0 + 1.0)) * 0.071) * 0.01) * std::sqrt(2.0)) * 100.0;
  EXPECT_EQ(layers[0].weights[0][0], expected);
  EXPECT_NEAR(expected, -0.65961, 1e-5);
  EXPECT_EQ(layers[0].biases, std::vector<double>{0.0});
}

TEST(Mlp, EmptySamplesReturnTheInitialNetwork) {
  const auto net = train_mlp(3, 2, {4}, {}, MlpTraining{}, 7, accelerator::cpu_backend_selection()).value();
  EXPECT_EQ(net.layers, initialise_mlp_layers(3, 2, {4}, 7));
  EXPECT_EQ(net.hidden_layers, std::vector<std::uint64_t>{4});
}

TEST(Mlp, CpuForwardShapesInputAndRectifiesHiddenLayers) {
  MlpState net{2, 1, {2}, {}};
  net.layers.push_back(DenseLayer{{{1.0, 0.0}, {std::numeric_limits<double>::quiet_NaN(), 0.0}}, {0.0, 0.0}});
  net.layers.push_back(DenseLayer{{{2.0, 3.0}}, {1.0}});
  // Input [-1, 5, 9] is cut to [-1, 5]: hidden [max(-1,0)=0, NaN->0].
  EXPECT_EQ(mlp_forward_cpu(net, {-1.0, 5.0, 9.0}), std::vector<double>{1.0});
  // A short input is padded: [4, 0] gives hidden [4, 0] and 2*4 + 1.
  EXPECT_EQ(mlp_forward_cpu(net, {4.0}), std::vector<double>{9.0});
  // With no layers the pass returns the shaped input itself, here padded with a zero to width 2.
  MlpState none{2, 2, {}, {}};
  EXPECT_EQ(mlp_forward_cpu(none, {1.0}), (std::vector<double>{1.0, 0.0}));
}

TEST(Mlp, BackendPassOnCpuRoundsThroughSinglePrecision) {
  MlpState net{1, 1, {}, {DenseLayer{{{0.1}}, {0.2}}}};
  const auto cpu = accelerator::cpu_backend_selection();
  const auto out = mlp_forward_backend(net, {3.0}, cpu).value();
  EXPECT_EQ(out[0], static_cast<double>(0.1f * 3.0f + 0.2f));
  const auto batch = mlp_forward_batch(net, {{3.0}, {1.0}}, cpu).value();
  ASSERT_EQ(batch.size(), 2u);
  EXPECT_EQ(batch[0], out);
}

// One linear unit, MSE, one sample: Adam's first step moves the weight and
// the bias by the learning rate against the gradient's sign.
TEST(Mlp, FirstAdamStepOfALinearUnit) {
  const auto cpu = accelerator::cpu_backend_selection();
  const auto init = initialise_mlp_layers(1, 1, {}, 0)[0];
  MlpTraining t{1, 0.01, 0.0, MlpLoss::Mse};
  const auto net = train_mlp(1, 1, {}, {NeuralTrainingSample{{1.0}, {5.0}, 1.0}}, t, 0, cpu).value();
  const double w0 = init.weights[0][0];
  // g = 2 (w0 - 5) < 0; m/bc1 = g, sqrt(v/bc2) = |g|: the step is lr * g / (|g| + 1e-8).
  const double g = 2.0 * (w0 - 5.0);
  const double m = g * (1.0 - 0.9) + 0.0 * 0.9;
  const double v = (g * (1.0 - 0.999)) * g + 0.0 * 0.999;
  const double step = ((m / (1.0 - std::pow(0.9, 1.0))) * 0.01) / (std::sqrt(v / (1.0 - std::pow(0.999, 1.0))) + 1e-8);
  // The step carries the sign of g, which is negative here, so subtracting it raises the weight by
  // about 0.01 towards the target 5. The input is 1, so the bias has the same gradient and takes
  // the same step.
  EXPECT_EQ(net.layers[0].weights[0][0], w0 - step);
  EXPECT_EQ(net.layers[0].biases[0], 0.0 - step);
}

TEST(Mlp, OutputsBeyondTheTargetsKeepTheirInitialValues) {
  const auto cpu = accelerator::cpu_backend_selection();
  const auto init = initialise_mlp_layers(2, 3, {}, 4);
  MlpTraining t{3, 0.01, 0.1, MlpLoss::SmoothL1};
  // Each sample gives one target for three outputs. Outputs 1 and 2 therefore get no gradient, and
  // neither their weights nor their biases may drift.
  std::vector<NeuralTrainingSample> samples{{{1.0, 2.0}, {0.5}, 1.0}, {{-1.0, 0.5}, {0.1}, 0.5}};
  const auto net = train_mlp(2, 3, {}, samples, t, 4, cpu).value();
  EXPECT_NE(net.layers[0].weights[0], init[0].weights[0]);
  EXPECT_EQ(net.layers[0].weights[1], init[0].weights[1]);
  EXPECT_EQ(net.layers[0].weights[2], init[0].weights[2]);
  EXPECT_EQ(net.layers[0].biases[1], 0.0);
  // Repeats exactly.
  EXPECT_EQ(train_mlp(2, 3, {}, samples, t, 4, cpu).value(), net);
}

TEST(Mlp, WorkloadIsTheLargestLayer) {
  MlpState net{128, 1, {128}, {}};
  net.layers.push_back(DenseLayer{std::vector<std::vector<double>>(128, std::vector<double>(128, 0.0)),
                                  std::vector<double>(128, 0.0)});
  net.layers.push_back(DenseLayer{{std::vector<double>(128, 0.0)}, {0.0}});
  // 128 x 128 = 16384 from the first layer; the 128 weights of the second are not added, as the
  // result is a maximum and not a sum.
  EXPECT_EQ(mlp_workload(net), 16384u);
}

}  // namespace
}  // namespace venlora::neural::nn
