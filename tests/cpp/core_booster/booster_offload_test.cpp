/*
 * Tests the classifier steps that can run on a device: row softmax, gradient pairs and log-loss.
 * The calls have three outcomes: an error, a success holding an empty optional when the path does
 * not apply, and a success holding values. The tests therefore check the outer result and the
 * optional separately, and read the call counter of the fake to see whether the device was used.
 * Batches are sized around 16,384 margins, the smallest size that is offloaded.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "fake_device.hpp"
#include "core/booster/classifier_offload.hpp"

using namespace venlora::core;
using venlora::testing::FakeDevice;

namespace {

// n rows of K margins with labels cycling through the classes.
struct Batch {
  // Labels are class numbers stored as doubles, and margins lie row by row, so class j of row i
  // sits at i * k + j.
  std::vector<double> y, margins, weights;
};
Batch batch(std::size_t n, std::size_t k) {
  Batch b;
  for (std::size_t i = 0; i < n; ++i) {
    b.y.push_back(static_cast<double>(i % k));
    b.weights.push_back(1.0 + static_cast<double>(i % 3));
    // Gives varied but repeatable margins: row 1 of three classes gets 0.1, 0.3 and 0.5.
    for (std::size_t j = 0; j < k; ++j) b.margins.push_back(0.1 * static_cast<double>((i + 2 * j) % 7));
  }
  return b;
}

}  // namespace

TEST(ClassifierOffload, CpuSelectionAndSmallBatchesAnswerNothing) {
  FakeDevice fake;
  auto cpu = *venlora::accelerator::resolve_backend(std::string_view("cpu"));
  // 20,000 margins are enough for offloading, so only the cpu selection can explain the empty
  // answer.
  auto big = batch(10000, 2);
  EXPECT_FALSE(accelerated_row_softmax(cpu, big.margins, 10000, 2)->has_value());
  // One margin below the limit. The limit applies to rows times classes, as the 8,192 rows of two
  // classes below show by reaching it exactly.
  auto small = batch(16383, 1);
  EXPECT_FALSE(accelerated_row_softmax(fake.selection(), small.margins, 16383, 1)->has_value());
  EXPECT_EQ(fake.state->softmax_calls.load(), 0);
  auto edge = batch(8192, 2);
  auto p = accelerated_row_softmax(fake.selection(), edge.margins, 8192, 2);
  ASSERT_TRUE(p && p->has_value());
  EXPECT_EQ(fake.state->softmax_calls.load(), 1);
  EXPECT_EQ((*p)->size(), 16384u);
  // Binary log-loss never takes the path.
  EXPECT_FALSE(accelerated_multiclass_gradients(ClassifierObjective::of<BinaryLogLossObjective>(), edge.y, edge.margins,
                                                edge.weights, 2, fake.selection())
                   ->has_value());
  EXPECT_EQ(fake.state->softmax_calls.load(), 1);
}

TEST(ClassifierOffload, GradientsAndLossFromDeviceProbabilities) {
  FakeDevice fake;
  // 18,000 margins, enough for both calls to go to the device.
  const std::size_t n = 6000, k = 3;
  auto b = batch(n, k);
  auto g = accelerated_multiclass_gradients(ClassifierObjective::of<MulticlassLogLossObjective>(), b.y, b.margins, b.weights, k,
                                            fake.selection());
  ASSERT_TRUE(g && g->has_value());
  auto loss = accelerated_multiclass_logloss(ClassifierObjective::of<MulticlassLogLossObjective>(), b.y, b.margins, n, k,
                                             fake.selection());
  ASSERT_TRUE(loss && loss->has_value());
  EXPECT_EQ((*loss)->name, "logloss");
  // Reference in f64: single-precision probabilities agree to ~1e-6.
  double ref_loss = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    // Subtracting the row maximum makes the largest exponent 0, so exp cannot overflow, and the
    // common factor cancels in the division.
    double m = -1e300, s = 0.0;
    for (std::size_t j = 0; j < k; ++j) m = std::max(m, b.margins[i * k + j]);
    for (std::size_t j = 0; j < k; ++j) s += std::exp(b.margins[i * k + j] - m);
    for (std::size_t j = 0; j < k; ++j) {
      double p = std::exp(b.margins[i * k + j] - m) / s;
      double t = j == static_cast<std::size_t>(b.y[i]) ? 1.0 : 0.0;
      const auto& pair = (**g)[i * k + j];
      // The gradient is the weighted difference between probability and one-hot target. With
      // weight 2, p = 0.3 and the true class it is 2 * (0.3 - 1) = -1.4.
      EXPECT_NEAR(pair.gradient, b.weights[i] * (p - t), 1e-5);
      EXPECT_NEAR(pair.hessian, b.weights[i] * p * (1 - p), 1e-5);
      // The loss adds up the true class alone and ignores the weights, which the loss call does
      // not receive either.
      if (t == 1.0) ref_loss += -std::log(p);
    }
  }
  EXPECT_NEAR((*loss)->value, ref_loss / n, 1e-6);
}

TEST(ClassifierOffload, HandExamplePairs) {
  FakeDevice fake;
  // 8192 identical rows labelled 1 with probabilities (0.25, 0.75).
  const std::size_t n = 8192;
  std::vector<double> y(n, 1.0), w(n, 1.0), margins;
  for (std::size_t i = 0; i < n; ++i) {
    margins.push_back(0.0);
    // Margins 0 and log 3 have exponentials 1 and 3, hence 1/4 and 3/4. The true class then gets
    // 0.75 - 1 = -0.25, the other 0.25, and both hessians are 0.25 * 0.75 = 0.1875.
    margins.push_back(std::log(3.0));
  }
  auto g = accelerated_multiclass_gradients(ClassifierObjective::of<MulticlassLogLossObjective>(), y, margins, w, 2, fake.selection());
  ASSERT_TRUE(g && g->has_value());
  EXPECT_NEAR((**g)[0].gradient, 0.25, 1e-7);
  EXPECT_NEAR((**g)[0].hessian, 0.1875, 1e-7);
  EXPECT_NEAR((**g)[1].gradient, -0.25, 1e-7);
  EXPECT_NEAR((**g)[1].hessian, 0.1875, 1e-7);
}

TEST(ClassifierOffload, DeviceFailureIsAnErrorWithoutFallBack) {
  FakeDevice fake;
  fake.state->fail = true;
  // Exactly the offload limit, so the failing device is really called. The failure must surface as
  // an error: an empty optional would look like a batch that was too small.
  auto b = batch(8192, 2);
  auto g = accelerated_multiclass_gradients(ClassifierObjective::of<MulticlassLogLossObjective>(), b.y, b.margins, b.weights, 2,
                                            fake.selection());
  ASSERT_FALSE(g);
  EXPECT_EQ(g.error().message(), "invalid input: fake device lost");
  auto l = accelerated_multiclass_logloss(ClassifierObjective::of<MulticlassLogLossObjective>(), b.y, b.margins, 8192, 2,
                                          fake.selection());
  ASSERT_FALSE(l);
  EXPECT_EQ(l.error().message(), "invalid input: fake device lost");
}

TEST(ClassifierOffload, OffsetsBeyondThirtyTwoBitsAreRefused) {
  FakeDevice fake;
  // 2^31 rows of two classes make 2^32 margins, one more than the largest u32. The margins are
  // empty, so the size must be refused before any of them is read.
  auto r = accelerated_row_softmax(fake.selection(), {}, std::uint64_t{1} << 31, 2);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "invalid input: classifier softmax tensor exceeds u32 indexing");
  // The product 2^70 wraps to 0 in 64 bits. A check on the wrapped product would take this for a
  // tiny batch and answer with an empty optional.
  auto overflow = accelerated_row_softmax(fake.selection(), {}, std::uint64_t{1} << 40, std::uint64_t{1} << 30);
  ASSERT_FALSE(overflow);
  EXPECT_EQ(fake.state->softmax_calls.load(), 0);
}
