#include <gtest/gtest.h>

#include <cmath>

#include "neural/nn/mlp.hpp"

namespace venlora::neural::nn {
namespace {

// The rows of one call give each row its single-row numbers, bit for bit,
// over enough rows and outputs to use the kernel's blocked paths and edges.
TEST(Mlp, ForwardRowsAreSingleRowPasses) {
  const auto cpu = accelerator::cpu_backend_selection();
  MlpState net{7, 6, {16, 5}, initialise_mlp_layers(7, 6, {16, 5}, 3)};
  std::vector<std::vector<double>> rows;
  for (int r = 0; r < 37; ++r) {
    std::vector<double> row;
    for (int k = 0; k < 7 - (r % 3); ++k) row.push_back(std::sin(0.7 * r + 1.3 * k) * (1 + r % 5));
    rows.push_back(row);
  }
  const auto all = mlp_forward_rows(net, rows, cpu).value();
  ASSERT_EQ(all.size(), rows.size());
  for (std::size_t r = 0; r < rows.size(); ++r) EXPECT_EQ(all[r], mlp_forward_backend(net, rows[r], cpu).value()) << r;
  EXPECT_TRUE(mlp_forward_rows(net, {}, cpu).value().empty());
  rows[5][0] = std::nan("");
  EXPECT_FALSE(mlp_forward_rows(net, rows, cpu).has_value());
}

}  // namespace
}  // namespace venlora::neural::nn
