/*
 * Exercises batched scoring, schema digests and the small tanh-network trainers, running them on
 * the CPU and on a FakeDevice whose shared state counts calls. The counters show which side did
 * the work, so tests that loop over sizes zero them before each prediction. Inputs mostly come
 * from a fixed sine grid, which keeps results repeatable without a random generator. The training
 * tests pass column means and a starting level to the trainer, then compare the returned weights
 * or the curve they describe.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <span>
#include <vector>

#include "fake_device.hpp"
#include "neural/deep/batched.hpp"
#include "neural/deep/event_outcome.hpp"
#include "neural/deep/schema_hash.hpp"
#include "neural/deep/tanh_network.hpp"

namespace venlora::neural::deep {
namespace {

using venlora::testing::FakeDevice;

// Entry (i, j) is sin(0.7 * i + j), so values stay within [-1, 1] and a given cell does not depend
// on the requested size: row 1, column 2 is sin(2.7) in any grid that has it. Tests that compare
// grids of different widths rely on this.
FeatureRows rows_of(std::size_t n, std::size_t width) {
  FeatureRows rows(n, std::vector<double>(width));
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < width; ++j) rows[i][j] = std::sin(0.7 * static_cast<double>(i) + static_cast<double>(j));
  return rows;
}

// The expected strings fix the layout as well as the digest: name, count, then a 64-bit value in
// decimal, joined by colons. A change to either one breaks these literals.
TEST(DeepDigest, SchemaHashesOfTheModels) {
  EXPECT_EQ(pair_text_digest(""), 0x14650fb0739d0383ULL);
  EXPECT_EQ(build_schema_hash("event", 12), "event:12:11052181705626751701");
  EXPECT_EQ(build_schema_hash("service_residual", 3), "service_residual:3:15904962734898866119");
}

// A workload of rows x inputs x hidden units: 16,384 stays on the selected
// device, 16,383 runs on the CPU.
TEST(DeepBatched, SmallNetworkWorkloadsRunOnTheCpu) {
  FakeDevice device;
  const std::vector<double> means(1, 0.0);
  // Eight hidden units with one input weight each; the width must match the single mean above.
  const std::vector<std::vector<double>> hw(8, std::vector<double>{0.1});
  const std::vector<double> hb(8, 0.0), ow(8, 0.5);
  for (const std::size_t rows : {2047u, 2048u}) {
    // The state outlives one pass of the loop, so without this reset the second count would
    // include calls from the first.
    device.state->dense_calls = 0;
    // 2047 x 1 x 8 = 16,376 and 2048 x 1 x 8 = 16,384.
    const auto x = rows_of(rows, 1);
    const std::vector<double> base(rows, 1.0);
    auto out = predict_batched_tanh_network(device.selection(), x, means, hw, hb, ow, base);
    ASSERT_TRUE(out.has_value()) << out.error().message();
    // The cutoff is inclusive: a workload of exactly 16,384 makes one dense call, and the smaller
    // one makes none.
    EXPECT_EQ(device.state->dense_calls.load(), rows == 2048 ? 1 : 0);
  }
  // The exact boundary: 16,383 = 16,383 x 1 x 1 and 16,384 x 1 x 1.
  const std::vector<std::vector<double>> one_unit{{0.2}};
  // With eight units the workload moves in steps of 8 (16,376, then 16,384), so it cannot land on
  // 16,383. One input and one unit make the workload equal to the row count.
  for (const std::size_t rows : {16383u, 16384u}) {
    device.state->dense_calls = 0;
    const auto x = rows_of(rows, 1);
    const std::vector<double> base(rows, 0.0);
    auto out = predict_batched_tanh_network(device.selection(), x, means, one_unit, std::vector<double>{0.0},
                                            std::vector<double>{1.0}, base);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(device.state->dense_calls.load(), rows == 16384 ? 1 : 0);
  }
}

// Affine workloads are rows x inputs: 8,191 x 2 = 16,382 stays on the CPU and 8,192 x 2 = 16,384
// goes to the device.
TEST(DeepBatched, SmallAffineWorkloadsRunOnTheCpu) {
  FakeDevice device;
  const std::vector<double> means{0.0, 0.0}, weights{1.0, -1.0};
  for (const std::size_t rows : {8191u, 8192u}) {
    device.state->affine_calls = 0;
    const auto x = rows_of(rows, 2);
    const std::vector<double> base(rows, 0.5);
    auto out = predict_batched_affine_scores(device.selection(), x, means, weights, base);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(device.state->affine_calls.load(), rows == 8192 ? 1 : 0);
    // A score is the row's base plus its centred features times the weights. Row 3 gives 0.5 +
    // sin(2.1) - sin(3.1), about 1.32, whichever side computed it.
    EXPECT_DOUBLE_EQ((*out)[3], 0.5 + x[3][0] - x[3][1]);
  }
}

TEST(DeepBatched, ShapeAndWidthMessages) {
  const auto cpu = accelerator::cpu_backend_selection();
  const auto x = rows_of(3, 2);
  const std::vector<double> means{0.0, 0.0}, base(3, 0.0);
  const std::vector<std::vector<double>> hw{{0.1, 0.2}, {0.3, 0.4}};
  // Two hidden rows but only one bias: the shape check must reject this before any arithmetic.
  auto shape = predict_batched_tanh_network(cpu, x, means, hw, std::vector<double>{0.0}, std::vector<double>{1.0, 1.0},
                                            base);
  ASSERT_FALSE(shape.has_value());
  EXPECT_EQ(shape.error().message(), "invalid argument: invalid batched tanh-network shape");
  // Narrower rows than the means fail in the dense layer.
  auto narrow = predict_batched_tanh_network(cpu, rows_of(3, 1), means, hw, std::vector<double>{0.0, 0.0},
                                             std::vector<double>{1.0, 1.0}, base);
  ASSERT_FALSE(narrow.has_value());
  EXPECT_EQ(narrow.error().message(),
            "invalid argument: dense layer weights length must equal input width times output width");
  // Wider rows lose their trailing columns.
  auto wide = predict_batched_tanh_network(cpu, rows_of(3, 4), means, hw, std::vector<double>{0.0, 0.0},
                                           std::vector<double>{1.0, 1.0}, base);
  auto exact = predict_batched_tanh_network(cpu, x, means, hw, std::vector<double>{0.0, 0.0},
                                            std::vector<double>{1.0, 1.0}, base);
  ASSERT_TRUE(wide.has_value() && exact.has_value());
  // Exact equality holds because the first two columns of the four-column grid are the same
  // numbers as x, and the extra columns must not enter any sum.
  EXPECT_EQ(*wide, *exact);
}

// The unit count follows the input width, held between 2 and 8: width 1 is raised to 2, 5 stays 5,
// and 9 is cut to 8.
TEST(DeepNetwork, HiddenUnitsAndInitialIntercepts) {
  EXPECT_EQ(hidden_units_for(1), 2u);
  EXPECT_EQ(hidden_units_for(2), 2u);
  EXPECT_EQ(hidden_units_for(5), 5u);
  EXPECT_EQ(hidden_units_for(9), 8u);
  const auto cpu = accelerator::cpu_backend_selection();
  // All-zero and all-one labels barely move the intercept from the log-odds
  // of the clamped base rate.
  auto x = rows_of(4, 2);
  std::vector<double> means = column_means(x, 2);
  auto zeros = train_logit_tanh_network(x, std::vector<double>(4, 0.0), means, 0.0, cpu);
  auto ones = train_logit_tanh_network(x, std::vector<double>(4, 1.0), means, 1.0, cpu);
  ASSERT_TRUE(zeros.has_value() && ones.has_value());
  // A rate of 0 would need log(0), so it is clamped to 0.000001, whose log-odds are about
  // -13.8155. The sigmoid there is already about 0.000001, which leaves almost no error against
  // labels of 0 to push the intercept away.
  EXPECT_NEAR(zeros->intercept, std::log(0.000001 / 0.999999), 1e-3);
  EXPECT_NEAR(ones->intercept, std::log(0.999999 / 0.000001), 1e-3);
}

TEST(DeepNetwork, TrainerChecksInOrder) {
  const auto cpu = accelerator::cpu_backend_selection();
  // Features, labels and means are all empty here, and the message must be the one about the
  // features.
  auto empty = train_tanh_network(FeatureRows{}, std::vector<double>{}, std::vector<double>{}, 0.0, cpu);
  EXPECT_EQ(empty.error().message(), "invalid argument: feature matrix must be non-empty");
  FeatureRows ragged{{1.0, 2.0}, {1.0}};
  // This input breaks two rules, uneven row widths and one label for two rows. Getting the width
  // message shows that the rows are checked before the label count.
  auto r = train_tanh_network(ragged, std::vector<double>{1.0}, std::vector<double>{0.0, 0.0}, 0.0, cpu);
  EXPECT_EQ(r.error().message(), "invalid argument: feature matrix rows must be finite and have the same width");
  auto count = train_tanh_network(rows_of(3, 2), std::vector<double>{1.0}, std::vector<double>{0.0, 0.0}, 0.0, cpu);
  EXPECT_EQ(count.error().message(), "invalid argument: labels must match feature row count");
}

// Off the CPU the trainer makes one call of the back end's training, and the
// event model then fits smoothed logits, so its network differs from the
// CPU's logistic fit.
TEST(DeepNetwork, AcceleratedTrainingRunsOnTheDevice) {
  FakeDevice device;
  auto x = rows_of(20, 3);
  std::vector<double> labels(20);
  // Row 0 has sin(0) = 0 and gets label 0 because the comparison is strict; row 1 has sin(0.7) and
  // gets 1, so both classes are present.
  for (std::size_t i = 0; i < labels.size(); ++i) labels[i] = x[i][0] > 0.0 ? 1.0 : 0.0;
  auto means = column_means(x, 3);
  auto on_device = train_logit_tanh_network(x, labels, means, 0.5, device.selection());
  ASSERT_TRUE(on_device.has_value()) << on_device.error().message();
  EXPECT_EQ(device.state->tanh_mlp_calls.load(), 1);
  auto on_cpu = train_logit_tanh_network(x, labels, means, 0.5, accelerator::cpu_backend_selection());
  ASSERT_TRUE(on_cpu.has_value());
  EXPECT_NE(on_device->intercept, on_cpu->intercept);
  // Three inputs give three hidden units, by the same width rule as hidden_units_for.
  ASSERT_EQ(on_device->hidden_weights.size(), 3u);
  // Every value read back is a widened single-precision value.
  for (const auto& row : on_device->hidden_weights)
    for (double v : row) EXPECT_EQ(v, static_cast<double>(static_cast<float>(v)));
}

// Forward pass written out in double: intercept plus each output weight times tanh(bias + weights
// * (x - means)). It keeps the comparison below independent of the library's own prediction code.
// The means and each weight row must be at least as long as x, and there must be a bias and an
// output weight for each hidden row.
double network_output(const TanhNetwork& net, const std::vector<double>& x, std::span<const double> means) {
  double z = net.intercept;
  for (std::size_t k = 0; k < net.hidden_weights.size(); ++k) {
    double s = net.hidden_biases[k];
    for (std::size_t j = 0; j < x.size(); ++j) s += net.hidden_weights[k][j] * (x[j] - means[j]);
    z += net.output_weights[k] * std::tanh(s);
  }
  return z;
}

// Targets far from zero keep in 32 bits only steps of their level's size: the
// accelerated trainer runs about the initial intercept there, so a level
// moves the fitted curve by the level and nothing else.
TEST(DeepNetwork, AcceleratedTrainingAtALevelFitsTheSameCurve) {
  auto x = rows_of(200, 2);
  auto means = column_means(x, 2);
  // Fits the same curve shifted by level, on a fresh device so that the call count belongs to this
  // fit alone. The mean of the shifted targets is passed as the initial intercept, which is how
  // the trainer learns the level.
  auto fit_at = [&](double level) {
    std::vector<double> y(x.size());
    double sum = 0.0;
    for (std::size_t i = 0; i < y.size(); ++i) {
      y[i] = std::sin(2.0 * x[i][0]) + 0.5 * x[i][1] + level;
      sum += y[i];
    }
    FakeDevice device;
    auto net = train_tanh_network(x, y, means, sum / static_cast<double>(y.size()), device.selection());
    // The ASSERT_ macros return void, so a lambda that returns the fit can only use the EXPECT_
    // form.
    EXPECT_EQ(device.state->tanh_mlp_calls.load(), 1);
    return net;
  };
  const auto unit = fit_at(0.0);
  ASSERT_TRUE(unit.has_value()) << unit.error().message();
  // Near 1e8 neighbouring floats are 8 apart, so a curve only a few units high would vanish if the
  // raw targets were narrowed. Doubles near 1e9 are about 1.2e-7 apart, so subtracting the level
  // again leaves enough digits for the 1e-3 tolerance.
  for (const double level : {1e6, 1e8, -1e9}) {
    const auto far = fit_at(level);
    ASSERT_TRUE(far.has_value()) << far.error().message();
    for (const auto& row : x)
      EXPECT_NEAR(network_output(*far, row, means) - level, network_output(*unit, row, means), 1e-3)
          << "level " << level;
  }
}

TEST(DeepNetwork, EffectiveWeightsSkipUnitsWithoutOutputWeights) {
  const std::vector<std::vector<double>> hw{{1.0, 2.0}, {3.0}, {5.0, 7.0}};
  const auto w = effective_feature_weights(hw, std::vector<double>{2.0, 10.0}, 2);
  // Feature 0 collects 2 * 1 + 10 * 3 = 32. Feature 1 collects only 2 * 2 = 4, because the second
  // row is too short to reach it, and the third row has no output weight to pair with.
  EXPECT_EQ(w, (std::vector<double>{2.0 + 30.0, 4.0}));
}

}  // namespace
}  // namespace venlora::neural::deep
