/*
 * Checks a network with one tanh hidden layer and one linear output, from its initial weights
 * through prediction and training to the buffers handed to a device. The CPU results are compared
 * exactly with the same rules written out by hand, while device results get a small tolerance.
 * Batch prediction picks the device by workload, but training hands the whole job to the selected
 * device in one call. A failed call must return the device's message and leave the network as it
 * was.
 */
#include "neural/nn/tanh_mlp.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "accelerator/routing/backend.hpp"
#include "fake_device.hpp"
#include "neural/nn/packing.hpp"

namespace venlora::neural::nn {
namespace {

accelerator::BackendSelection cpu() { return accelerator::cpu_backend_selection(); }

TanhMlp network(std::uint64_t in, std::uint64_t hidden, double c, accelerator::BackendSelection b = cpu()) {
  return init_tanh_mlp(in, hidden, c, std::move(b)).value();
}

// Builds one row of inputs and one target per sample from sines and cosines, so the data repeats
// exactly without a random source.
PreparedSamples samples_of(std::size_t count, std::size_t width) {
  PreparedSamples s;
  s.inputs = Matrix<double>::create(count, width, "test").value();
  for (std::size_t i = 0; i < count; ++i) {
    for (std::size_t k = 0; k < width; ++k) s.inputs(i, k) = std::sin(0.3 * static_cast<double>(i + 2 * k));
    s.targets.push_back(std::cos(0.2 * static_cast<double>(i)));
  }
  return s;
}

TEST(TanhMlp, InitialWeightsAreSinesAndCosinesOfTheirPosition) {
  const auto net = network(3, 2, 0.017);
  ASSERT_EQ(net.hidden_weights.values.size(), 6u);
  for (std::size_t e = 0; e < 6; ++e)
    EXPECT_EQ(net.hidden_weights.values[e], std::sin(static_cast<double>(e + 1) * 0.017) / 3.0);
  // The cosine position starts at 3 for the first unit and the divisor is the number of hidden
  // units, whereas the sines above divide by the input width.
  EXPECT_EQ(net.output_weights[0], std::cos(3 * 0.017) / 2.0);
  EXPECT_EQ(net.output_weights[1], std::cos(4 * 0.017) / 2.0);
  EXPECT_EQ(net.hidden_biases, (std::vector<double>{0.0, 0.0}));
  EXPECT_EQ(net.output_bias, 0.0);
  // With a single hidden unit the position is still 3, which shows that the offset is fixed and
  // does not follow the layer size.
  EXPECT_EQ(network(1, 1, 0.017).output_weights[0], std::cos(3 * 0.017));
}

TEST(TanhMlp, SizesBeyondMemoryAreRefusedBeforeAllocating) {
  // 2^40 inputs times 2^20 units would be 2^60 weights, so the refusal has to come from the sizes.
  auto huge = init_tanh_mlp(std::uint64_t{1} << 40, 1u << 20, 0.017, cpu());
  ASSERT_FALSE(huge.has_value());
  EXPECT_EQ(huge.error().message().rfind("invalid argument: network parameters of ", 0), 0u);
  // (2^64 - 1)^2 wraps to 1 in 64 bits, so a plain product would make this network look tiny; the
  // size arithmetic must not wrap.
  EXPECT_FALSE(init_tanh_mlp(~std::uint64_t{0}, ~std::uint64_t{0}, 0.017, cpu()).has_value());
}

TEST(TanhMlp, RowsAreCutToTheInputWidthAndShortRowsRefused) {
  auto net = network(2, 3, 0.031);
  const std::vector<double> row{0.5, -1.0};
  const std::vector<double> longer{0.5, -1.0, 99.0};
  EXPECT_EQ(hidden_activations(net, row), hidden_activations(net, longer));
  const auto h = hidden_activations(net, row);
  // Sums start at -0.0 because adding it leaves any value unchanged, including a negative zero;
  // starting at 0.0 would turn -0.0 into 0.0.
  double o = -0.0;
  for (std::size_t k = 0; k < 3; ++k) {
    const double d = -0.0 + 0.5 * net.hidden_weights(k, 0) + -1.0 * net.hidden_weights(k, 1);
    EXPECT_EQ(h[k], std::tanh(0.0 + d));
    o += net.output_weights[k] * h[k];
  }
  EXPECT_EQ(predict_tanh_mlp_row(net, row).value(), 0.0 + o);
  // 6, 6, 5 values with width 6: the third row fails and nothing is returned.
  auto six = network(6, 2, 0.031);
  auto r = collect_row_predictions(six, {std::vector<double>(6, 1.0), std::vector<double>(6, 2.0),
                                         std::vector<double>(5, 3.0)});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "invalid argument: NBEATS input is shorter than input_size");
}

TEST(TanhMlp, ZeroNetworkGivesZeroActivations) {
  auto net = network(4, 3, 0.0);  // sin(0) and cos(0) aside, zero every weight
  // The biases already start at zero, so with zero weights each unit is tanh(0) whatever the
  // input. The output weights stay nonzero but play no part in the hidden activations.
  for (double& w : net.hidden_weights.values) w = 0.0;
  for (double v : hidden_activations(net, std::vector<double>{5, -3, 2, 8})) EXPECT_EQ(v, 0.0);
}

TEST(TanhMlp, CpuTrainingFollowsThePerSampleRule) {
  auto net = network(3, 4, 0.017);
  const auto samples = samples_of(5, 3);
  // The rule written out on plain arrays.
  std::vector<double> W = net.hidden_weights.values, b = net.hidden_biases, v = net.output_weights;
  double c = net.output_bias;
  const double lr = 0.05;
  // Weights change after each sample, not once per epoch, so the next sample already sees them.
  // Sample order is therefore part of the result.
  for (int epoch = 0; epoch < 3; ++epoch)
    for (std::size_t s = 0; s < 5; ++s) {
      std::vector<double> h(4);
      for (std::size_t j = 0; j < 4; ++j) {
        double d = -0.0;
        for (std::size_t k = 0; k < 3; ++k) d += samples.inputs(s, k) * W[j * 3 + k];
        h[j] = std::tanh(b[j] + d);
      }
      double o = -0.0;
      for (std::size_t j = 0; j < 4; ++j) o += v[j] * h[j];
      // Slope of the squared error with respect to the prediction, from the weights before this
      // sample's update.
      const double g = 2.0 * ((c + o) - samples.targets[s]);
      // The hidden layer's gradient needs the output weights that made this prediction, so they
      // are saved before the next loop changes them.
      const auto old = v;
      for (std::size_t j = 0; j < 4; ++j) v[j] -= h[j] * (lr * g);
      c -= lr * g;
      for (std::size_t j = 0; j < 4; ++j) {
        // 1 - h * h is the slope of tanh. The learning rate is multiplied in last here but first
        // in the output update; regrouping either could change the last bits and fail the exact
        // comparisons below.
        const double d = ((g * old[j]) * (1.0 - h[j] * h[j])) * lr;
        b[j] -= d;
        for (std::size_t k = 0; k < 3; ++k) W[j * 3 + k] -= samples.inputs(s, k) * d;
      }
    }
  ASSERT_TRUE(train_basis_blocks(net, samples, 3, lr).has_value());
  EXPECT_EQ(net.hidden_weights.values, W);
  EXPECT_EQ(net.hidden_biases, b);
  EXPECT_EQ(net.output_weights, v);
  EXPECT_EQ(net.output_bias, c);
}

TEST(TanhMlpPacking, LayoutsOfTheBackEndBuffers) {
  auto net = network(2, 3, 0.017);
  // [a0, a1, b0, b1, c0, c1] -> [a0, b0, c0, a1, b1, c1]
  net.hidden_weights.values = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(transpose_input_major_f32(net.hidden_weights.view()), (std::vector<float>{1, 3, 5, 2, 4, 6}));
  // 6 x 16 = 96 hidden weights come first, then 16 hidden biases from 96, 16 output weights from
  // 112 and the output bias at 128, which makes 129. The weights lie unit by unit, so unit 1,
  // input 1 is at 1 * 6 + 1 = 7, unlike the transposed layout above.
  auto big = network(6, 16, 0.031);
  big.output_bias = 0.25;
  const auto p = pack_parameters_f32(big);
  ASSERT_EQ(p.size(), 129u);
  EXPECT_EQ(p.back(), 0.25f);
  EXPECT_EQ(p[96], static_cast<float>(big.hidden_biases[0]));
  EXPECT_EQ(p[112], static_cast<float>(big.output_weights[0]));
  EXPECT_EQ(p[7], static_cast<float>(big.hidden_weights(1, 1)));
  TanhMlp back = big;
  unpack_parameters_f32(p, back);
  for (std::size_t e = 0; e < 96; ++e)
    EXPECT_EQ(back.hidden_weights.values[e], static_cast<double>(static_cast<float>(big.hidden_weights.values[e])));
  EXPECT_EQ(back.output_bias, 0.25);
  EXPECT_EQ(truncate_row_f32(std::vector<double>{1.5, 2.5, 3.5}, 2), (std::vector<float>{1.5f, 2.5f}));
  EXPECT_TRUE(truncate_row_f32(std::vector<double>{1.5}, 0).empty());
}

TEST(TanhMlpDevice, BatchesTakeTheDeviceFromTheAcceleratedMinimum) {
  testing::FakeDevice fake;
  // One input and one unit: the workload is the row count.
  auto net = network(1, 1, 0.017, fake.selection());
  // Biases start at zero, so they are set here; otherwise a device path that dropped them would
  // still give the right answers.
  net.hidden_biases[0] = 0.125;
  net.output_bias = -0.5;
  auto rows_of = [](std::size_t n) {
    std::vector<std::vector<double>> rows;
    for (std::size_t i = 0; i < n; ++i) rows.push_back({0.001 * static_cast<double>(i % 97) - 0.05});
    return rows;
  };
  const auto below = rows_of(16383);
  auto small = predict_tanh_mlp_batch(net, below);
  ASSERT_TRUE(small.has_value());
  EXPECT_EQ(fake.state->dense_calls.load(), 0);
  for (std::size_t i = 0; i < 100; ++i) EXPECT_EQ((*small)[i], predict_tanh_mlp_row(net, below[i]).value());
  const auto rows = rows_of(16384);
  auto big = predict_tanh_mlp_batch(net, rows);
  ASSERT_TRUE(big.has_value());
  // One accelerated batch makes two dense calls. The counter is never reset, so the next one
  // brings it to 4.
  EXPECT_EQ(fake.state->dense_calls.load(), 2);
  for (std::size_t i = 0; i < rows.size(); ++i)
    EXPECT_NEAR((*big)[i], predict_tanh_mlp_row(net, rows[i]).value(), 1e-6);
  // Wider networks: the three sizes multiply.
  auto wide = network(4, 4, 0.031, fake.selection());
  // 1024 rows x 4 inputs x 4 units = 16384 just qualifies; with one row fewer it is 16368 and the
  // count must stay at 4.
  std::vector<std::vector<double>> four(1024, std::vector<double>{0.1, -0.2, 0.3, 0.05});
  ASSERT_TRUE(predict_tanh_mlp_batch(wide, four).has_value());
  EXPECT_EQ(fake.state->dense_calls.load(), 4);
  four.pop_back();
  ASSERT_TRUE(predict_tanh_mlp_batch(wide, four).has_value());
  EXPECT_EQ(fake.state->dense_calls.load(), 4);
  // The length check comes before the device; a device failure keeps its text.
  auto shorter = rows;
  shorter.back().pop_back();
  EXPECT_EQ(predict_tanh_mlp_batch(net, shorter).error().message(),
            "invalid argument: NBEATS input is shorter than input_size");
  EXPECT_EQ(fake.state->dense_calls.load(), 4);
  fake.state->fail = true;
  EXPECT_EQ(predict_tanh_mlp_batch(net, rows).error().message(), "invalid argument: fake device lost");
}

TEST(TanhMlpDevice, TrainingIsOneBackEndCallAndAFailureKeepsTheNetwork) {
  testing::FakeDevice fake;
  auto net = network(3, 4, 0.017, fake.selection());
  // 6 samples x 3 inputs x 4 units x 4 epochs is just 288, yet the device is still used: training
  // has no minimum like that of batch prediction. All four epochs go into the one call.
  const auto samples = samples_of(6, 3);
  auto reference = network(3, 4, 0.017);
  ASSERT_TRUE(train_basis_blocks(reference, samples, 4, 0.05).has_value());
  ASSERT_TRUE(train_basis_blocks(net, samples, 4, 0.05).has_value());
  EXPECT_EQ(fake.state->tanh_mlp_calls.load(), 1);
  for (std::size_t e = 0; e < 12; ++e)
    EXPECT_NEAR(net.hidden_weights.values[e], reference.hidden_weights.values[e], 1e-5);
  EXPECT_NEAR(net.output_bias, reference.output_bias, 1e-5);
  const TanhMlp before = net;
  fake.state->fail = true;
  auto failed = train_basis_blocks(net, samples, 4, 0.05);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "invalid argument: fake device lost");
  EXPECT_EQ(net, before);
}

}  // namespace
}  // namespace venlora::neural::nn
