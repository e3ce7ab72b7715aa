/*
 * Checks when model prediction hands its sums to an accelerator and which numbers come back on
 * either route. The helpers build one-split trees and sine-filled rows, and two reference
 * functions recompute a row's score in double or single precision, so exact equality tells which
 * route ran. A fake device records its calls in shared state; the count accumulates within a test,
 * so an expected value also depends on the calls before it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "fake_device.hpp"
#include "tree_builders.hpp"
#include "core/booster/prediction.hpp"
#include "support/parallel.hpp"

using namespace venlora::core;
using venlora::testing::FakeDevice;
namespace va = venlora::accelerator;

namespace {

using venlora::testing::branch;
using venlora::testing::leaf;

// Leaf values of stump t: left when x[t % 2] <= threshold(t), else right.
double threshold_of(std::size_t t) { return -0.9 + 0.013 * static_cast<double>(t % 140); }
// At t = 12 the threshold is -0.744, the left leaf 0.37 and the right leaf 0.62. The periods 11
// and 13 make a pair of leaves repeat after 143 trees.
double left_of(std::size_t t) { return 0.3 + 0.07 * static_cast<double>(t % 11); }
double right_of(std::size_t t) { return -0.7 + 0.11 * static_cast<double>(t % 13); }

// A two-feature model of `trees` stumps whose values do not round to floats.
Model stump_model(std::size_t trees, PredictionTransform transform = PredictionTransform::Identity) {
  Model m;
  m.init_prediction = 0.37;
  m.learning_rate = 0.1;
  m.feature_count = 2;
  m.prediction_transform = transform;
  // leaf_for uses the same t % 2 and the same three functions, so a change to the split or leaves
  // here must be made there too.
  for (std::size_t t = 0; t < trees; ++t)
    m.trees.push_back(Tree{branch(Split{AxisSplit{t % 2, threshold_of(t), true}}, leaf(left_of(t)), leaf(right_of(t)))});
  return m;
}

Dataset rows_of(std::size_t rows, std::size_t cols = 2) {
  std::vector<double> v(rows * cols);
  // One running index fills the buffer, so the data is the same for each call and stays in [-1,
  // 1], the span that the thresholds from -0.9 to 0.907 cut through.
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = std::sin(0.37 * static_cast<double>(i));
  return *Dataset::from_row_major(rows, cols, std::move(v));
}

double x_of(const Dataset& d, std::size_t r, std::size_t t) { return d.value(r, t % 2); }
double leaf_for(const Dataset& d, std::size_t r, std::size_t t) {
  return x_of(d, r, t) <= threshold_of(t) ? left_of(t) : right_of(t);
}

// The per-row f64 walk, in tree order from -0.
double f64_reference(const Model& m, const Dataset& d, std::size_t r) {
  // Adding to -0.0 keeps a term of -0.0 intact, which a start from 0.0 would not. The order of
  // additions matters, because tests compare the result with ==.
  double s = -0.0;
  for (std::size_t t = 0; t < m.trees.size(); ++t) s += leaf_for(d, r, t) * m.learning_rate;
  double raw = m.init_prediction + s;
  return m.prediction_transform == PredictionTransform::Expm1 ? std::expm1(raw) : raw;
}

// The single-precision sum of the contribution row without the initial
// prediction (its column holds 0): bias 0, then each tree's contribution
// rounded to f32 and added in order; the initial prediction is added in f64.
double f32_reference(const Model& m, const Dataset& d, std::size_t r) {
  float acc = 0.0f;
  acc = acc + 0.0f * 1.0f;
  // The product is formed in double and rounded once before the float addition; rounding the
  // factors first, or the total last, could change bits that the tests compare exactly.
  for (std::size_t t = 0; t < m.trees.size(); ++t) acc = acc + static_cast<float>(m.learning_rate * leaf_for(d, r, t)) * 1.0f;
  double raw = m.init_prediction + static_cast<double>(acc);
  return m.prediction_transform == PredictionTransform::Expm1 ? std::expm1(raw) : raw;
}

va::BackendSelection cpu_selection() { return {"cpu", "cpu", {"cpu", "webgpu"}}; }

}  // namespace

// The limit is inclusive, and the column beyond the trees counts: 63 x 256 alone is 16128, yet
// that case offloads.
TEST(ModelPrediction, OffloadStartsAtSixteenThousandThreeHundredEightyFourCells) {
  struct Case {
    std::size_t trees, rows;
    bool offloads;
  };
  // (trees + 1) x rows: 16383, 16384, 16300, 16400.
  const Case cases[] = {{126, 129, false}, {63, 256, true}, {99, 163, false}, {99, 164, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.trees << " trees, " << c.rows << " rows");
    FakeDevice fake;
    Model m = stump_model(c.trees);
    Dataset d = rows_of(c.rows);
    auto p = predict_model_with_backend(m, d, fake.selection());
    ASSERT_TRUE(p) << p.error().message();
    ASSERT_EQ(p->size(), c.rows);
    EXPECT_EQ(fake.state->dense_calls.load(), c.offloads ? 1 : 0);
    bool any_rounded = false;
    for (std::size_t r = 0; r < c.rows; ++r) {
      const double exact = f64_reference(m, d, r);
      if (c.offloads) {
        EXPECT_EQ((*p)[r], f32_reference(m, d, r)) << "row " << r;
        // The tolerance is 1e-5 for scores up to 1 in size and relative above that, so a score of
        // 4 may differ by 4e-5.
        EXPECT_NEAR((*p)[r], exact, 1e-5 * std::max(1.0, std::abs(exact))) << "row " << r;
        any_rounded = any_rounded || (*p)[r] != exact;
      } else {
        EXPECT_EQ((*p)[r], exact) << "row " << r;
      }
    }
    // The offloaded sums really are single precision.
    if (c.offloads) {
      // One differing row is enough, since a rounded sum may happen to equal the double one.
      EXPECT_TRUE(any_rounded);
    }
  }
}

TEST(ModelPrediction, AcceleratorFailureIsAnErrorWithoutFallback) {
  FakeDevice fake;
  fake.state->fail = true;
  // 64 x 256 cells just reach the limit, so the device is really asked before its error comes
  // back.
  auto p = predict_model_with_backend(stump_model(63), rows_of(256), fake.selection());
  ASSERT_FALSE(p);
  EXPECT_TRUE(p.error().is_invalid_input());
  EXPECT_EQ(p.error().message(), "invalid input: fake device lost");
  EXPECT_EQ(fake.state->dense_calls.load(), 1);
}

TEST(ModelPrediction, CpuSelectionAndTreelessModelsNeverOffload) {
  FakeDevice fake;
  Model m = stump_model(99);
  Dataset d = rows_of(2000);
  // 100 x 2000 cells are far above the limit, so the selection alone keeps this on the CPU.
  auto p = predict_model_with_backend(m, d, cpu_selection());
  ASSERT_TRUE(p);
  for (std::size_t r = 0; r < d.n_rows(); ++r) ASSERT_EQ((*p)[r], f64_reference(m, d, r)) << "row " << r;

  // No trees: init after the transform, whatever the row count.
  Model empty = stump_model(0, PredictionTransform::Expm1);
  // The extra column alone makes 40000 cells, above the limit, so the zero count below rests on
  // the missing trees.
  Dataset many = rows_of(40000);
  auto q = predict_model_with_backend(empty, many, fake.selection());
  ASSERT_TRUE(q);
  ASSERT_EQ(q->size(), 40000u);
  // Within ulps: the compiler may fold this expm1 more exactly than libm.
  for (double v : *q) ASSERT_DOUBLE_EQ(v, std::expm1(0.37));
  EXPECT_EQ(fake.state->dense_calls.load(), 0);
}

// The shape stays at 64 x 256 = 16384 cells, so the recorded backend alone decides the route.
TEST(ModelPrediction, PredictFollowsTheRecordedBackend) {
  FakeDevice fake;
  Dataset d = rows_of(256);
  Model m = stump_model(63);

  // No training configuration (a model loaded without one): the CPU.
  auto cpu = predict_model(m, d);
  ASSERT_TRUE(cpu);
  EXPECT_EQ(fake.state->dense_calls.load(), 0);
  for (std::size_t r = 0; r < d.n_rows(); ++r) ASSERT_EQ((*cpu)[r], f64_reference(m, d, r));

  // A configuration that names no backend: still the CPU.
  m.training_config = TrainingConfigMetadata{std::nullopt, BoosterConfig{}};
  auto unnamed = predict_model(m, d);
  ASSERT_TRUE(unnamed);
  EXPECT_EQ(*unnamed, *cpu);
  EXPECT_EQ(fake.state->dense_calls.load(), 0);

  m.training_config->backend = cpu_selection();
  auto named_cpu = predict_model(m, d);
  ASSERT_TRUE(named_cpu);
  EXPECT_EQ(*named_cpu, *cpu);
  EXPECT_EQ(fake.state->dense_calls.load(), 0);

  m.training_config->backend = fake.selection();
  auto offloaded = predict_model(m, d);
  ASSERT_TRUE(offloaded);
  EXPECT_EQ(fake.state->dense_calls.load(), 1);
  for (std::size_t r = 0; r < d.n_rows(); ++r) ASSERT_EQ((*offloaded)[r], f32_reference(m, d, r));
}

TEST(ModelPrediction, Expm1IsAppliedToTheOffloadedSum) {
  FakeDevice fake;
  Model m = stump_model(99, PredictionTransform::Expm1);
  Dataset d = rows_of(164);
  auto p = predict_model_with_backend(m, d, fake.selection());
  ASSERT_TRUE(p);
  EXPECT_EQ(fake.state->dense_calls.load(), 1);
  for (std::size_t r = 0; r < d.n_rows(); ++r) {
    // expm1 runs in double, after the initial prediction is added to the float sum; another order
    // would miss this exact match.
    ASSERT_EQ((*p)[r], f32_reference(m, d, r)) << "row " << r;
    const double exact = f64_reference(m, d, r);
    ASSERT_NEAR((*p)[r], exact, 1e-5 * std::max(1.0, std::abs(exact))) << "row " << r;
  }
}

TEST(ModelPrediction, InputChecksPrecedeTheOffload) {
  FakeDevice fake;
  // Too few columns for the model.
  auto narrow = predict_model_with_backend(stump_model(63), rows_of(256, 1), fake.selection());
  ASSERT_FALSE(narrow);
  EXPECT_EQ(narrow.error().message(), "invalid input: X has 1 features, but model expects 2");

  // A list-valued sparse split and a dataset without sparse sets.
  Model sparse = stump_model(63);
  sparse.trees[5] = Tree{branch(Split{SparseListContainsAnySplit{0, {3, 7}, false}}, leaf(1.0), leaf(2.0))};
  auto missing = predict_model_with_backend(sparse, rows_of(256), fake.selection());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(),
            "invalid input: prediction requires sparse_sets for a model with list-valued sparse splits");
  EXPECT_EQ(fake.state->dense_calls.load(), 0);
}

TEST(ModelPrediction, OnBackendResolvesTheNameForTheDenseOperation) {
  FakeDevice fake;
  Model m = stump_model(63);
  Dataset d = rows_of(256);
  // Nothing from fake is passed in: the name webgpu alone reaches the device, as the count of 1
  // shows.
  auto p = predict_model_on_backend(m, d, "webgpu");
  ASSERT_TRUE(p) << p.error().message();
  EXPECT_EQ(fake.state->dense_calls.load(), 1);
  for (std::size_t r = 0; r < d.n_rows(); ++r) ASSERT_EQ((*p)[r], f32_reference(m, d, r));

  auto cpu = predict_model_on_backend(m, d, "cpu");
  ASSERT_TRUE(cpu);
  EXPECT_EQ(fake.state->dense_calls.load(), 1);
  for (std::size_t r = 0; r < d.n_rows(); ++r) ASSERT_EQ((*cpu)[r], f64_reference(m, d, r));

  auto metal = predict_model_on_backend(m, d, "metal");
  ASSERT_FALSE(metal);
  EXPECT_TRUE(metal.error().is_invalid_input());
  EXPECT_EQ(metal.error().message(),
            "invalid input: requested compute backend metal is not available in this build; available backends: "
            "cpu, webgpu");
  EXPECT_EQ(fake.state->dense_calls.load(), 1);
}

TEST(ModelPrediction, OffloadIsIndependentOfTheThreadCount) {
  FakeDevice fake;
  Model m = stump_model(40);
  Dataset d = rows_of(3000);
  // 41 x 3000 = 123000 cells, so both runs offload.
  auto run = [&] { return *predict_model_with_backend(m, d, fake.selection()); };
  auto one = venlora::parallel::Pool(1).run(run);
  auto eight = venlora::parallel::Pool(8).run(run);
  EXPECT_EQ(fake.state->dense_calls.load(), 2);
  ASSERT_EQ(one.size(), eight.size());
  // Bit patterns are compared because == would treat 0.0 and -0.0 as equal.
  for (std::size_t r = 0; r < one.size(); ++r)
    ASSERT_EQ(std::bit_cast<std::uint64_t>(one[r]), std::bit_cast<std::uint64_t>(eight[r]));
}
