/*
 * Checks the CPU kernels against results worked out in the test itself. Dense layers must equal a
 * plain sequential sum bit for bit, on shapes of uneven size. One training step of a scalar graph
 * is compared within small tolerances with a loss and gradient derived by hand.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "accelerator/cpu/operations.hpp"
#include "accelerator/training/scalar_graph.hpp"
#include "support/random.hpp"

namespace va = venlora::accelerator;

namespace {

std::vector<float> draws(std::size_t n, std::uint64_t seed) {
  venlora::SplitMix64 rng(seed);
  std::vector<float> out(n);
  for (auto& v : out) v = static_cast<float>(rng.next_f64() * 2.0 - 1.0);
  return out;
}

}  // namespace

TEST(CpuKernels, DenseMatchesSequentialSumsBitForBitAcrossBlockEdges) {
  const auto cpu = va::cpu_backend_selection();
  const std::size_t shapes[][3] = {{13, 9, 19}, {6, 1, 8}, {7, 33, 17}, {1, 4, 3}};
  for (const auto& [rows, in, out] : shapes) {
    auto flat = draws(rows * in, rows + out);
    std::vector<std::vector<float>> x(rows);
    for (std::size_t r = 0; r < rows; ++r) x[r].assign(flat.begin() + r * in, flat.begin() + (r + 1) * in);
    const auto w = draws(in * out, 2), b = draws(out, 3);
    auto got = va::run_dense_layer(cpu, x, w, b);
    ASSERT_TRUE(got.has_value());
    for (std::size_t r = 0; r < rows; ++r)
      for (std::size_t j = 0; j < out; ++j) {
        // The sum starts at the bias and takes inputs in rising k. Float addition depends on
        // order, and fusing product and sum would skip a rounding, so a kernel doing either could
        // miss the exact match.
        float acc = b[j];
        for (std::size_t k = 0; k < in; ++k) {
          const float p = x[r][k] * w[k * out + j];
          acc = acc + p;
        }
        EXPECT_EQ((*got)[r][j], acc) << rows << "x" << in << "x" << out << " at " << r << "," << j;
      }
  }
}

TEST(CpuKernels, ScalarGraphTrainingVisitsEveryOpcode) {
  // Every opcode once; the loss is the sum of all of them, so each gradient
  // rule contributes to the one parameter's gradient.
  const std::vector<float> init{0.4f, 0.7f, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  const std::vector<std::uint8_t> ops{1, 0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2};
  // Nodes 12 to 20 form a running sum: 12 adds nodes 2 and 3, 13 adds node 4, and so on to node
  // 11. Node 21, the loss, adds node 0.
  const std::vector<std::uint32_t> left{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 12, 13, 14, 15, 16, 17, 18, 19, 20};
  const std::vector<std::uint32_t> right{0, 0, 1, 1, 1, 0, 0, 0, 0, 0, 1, 0, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0};
  const std::vector<std::uint32_t> ids(init.size(), 0);
  std::vector<float> p{0.4f}, m{0.0f}, v{0.0f};
  auto loss = va::run_scalar_graph_train_step(va::cpu_backend_selection(), init, ops, left, right, ids, 21, p, m, v, 1,
                                              0.01f, 0.0f);
  ASSERT_TRUE(loss.has_value());
  const double x = 0.4, y = 0.7, s = 1.0 / (1.0 + std::exp(-x));
  // Nodes 2..11 summed, then node 21 adds x once more.
  const double value = (x + y) + x * y + x / y + std::tanh(x) + std::exp(x) + std::sqrt(x) + std::sin(x) + s +
                       std::max(x, y) + x + x;
  // The maximum contributes 0 because y = 0.7 exceeds x = 0.4.
  const double grad = 1 + y + 1 / y + (1 - std::tanh(x) * std::tanh(x)) + std::exp(x) + 0.5 / std::sqrt(x) +
                      std::cos(x) + s * (1 - s) + 0 + 1 + 1;
  EXPECT_NEAR(*loss, value, 1e-5);
  // From zero moments, m is a tenth of the gradient. The first step divides the corrected mean by
  // its own magnitude, so p moves by the rate 0.01 whatever the gradient's size.
  EXPECT_NEAR(m[0], 0.1 * grad, 1e-5);
  EXPECT_NEAR(p[0], x - 0.01, 1e-6);
}
