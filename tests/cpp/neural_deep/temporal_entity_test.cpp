#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "fake_device.hpp"
#include "neural/deep/temporal_entity/model.hpp"

namespace venlora::neural::deep {
namespace {

using venlora::testing::FakeDevice;

Matrix64 panel_of(std::size_t rows, std::size_t entities) {
  Matrix64 y(rows, std::vector<double>(entities));
  for (std::size_t t = 0; t < rows; ++t)
    for (std::size_t e = 0; e < entities; ++e)
      y[t][e] = std::sin(0.3 * static_cast<double>(t) + static_cast<double>(e)) + 0.1 * static_cast<double>(e);
  return y;
}

// Lookback 1 with `queries` heads: J = 2 * queries + 3 features; decoder
// rows weigh the last value only.
DeepTemporalEntityArtifact hand_artifact(std::size_t queries, std::size_t entities, double weight,
                                         accelerator::BackendSelection backend) {
  DeepTemporalEntityArtifact a;
  a.model_class = "TemporalEntityTransformer";
  a.model_version = "1";
  a.lookback = 1;
  a.horizon = 1;
  a.entity_count = entities;
  a.attention_heads = queries;
  a.attention_queries.assign(queries, std::vector<double>{0.5});
  a.attention_keys.assign(queries, std::vector<double>{0.1});
  std::vector<double> row(2 * queries + 3, 0.0);
  row[0] = weight;
  a.decoder_weights.assign(1, Matrix64(entities, row));
  a.last_window.assign(1, std::vector<double>(entities));
  for (std::size_t e = 0; e < entities; ++e) a.last_window[0][e] = 1.0 + 0.125 * static_cast<double>(e);
  a.backend = std::move(backend);
  return a;
}

// J x E x E of 16,383 runs on the CPU, 16,385 (J is odd) on the device.
TEST(DeepTemporalEntity, SmallForecastWorkloadsRunOnTheCpu) {
  FakeDevice device;
  for (const std::size_t queries : {8190u, 8191u}) {
    device.state->dense_calls = 0;
    const auto a = hand_artifact(queries, 1, 0.5, device.selection());
    auto out = predict_temporal_entity(a, 2);
    ASSERT_TRUE(out.has_value()) << out.error().message();
    EXPECT_EQ(device.state->dense_calls.load(), queries == 8191 ? 2 : 0);
    EXPECT_EQ((*out)[0][0], 0.5);
    EXPECT_EQ((*out)[1][0], 0.25);
  }
  // 7 x 48 x 48 = 16,128 on the CPU, 7 x 49 x 49 = 16,807 on the device:
  // the block-diagonal product gives each entity its own forecast.
  for (const std::size_t entities : {48u, 49u}) {
    device.state->dense_calls = 0;
    const auto a = hand_artifact(2, entities, 0.5, device.selection());
    auto out = predict_temporal_entity(a, 3);
    ASSERT_TRUE(out.has_value()) << out.error().message();
    EXPECT_EQ(device.state->dense_calls.load(), entities == 49 ? 3 : 0);
    for (std::size_t e = 0; e < entities; ++e) {
      const double v = 1.0 + 0.125 * static_cast<double>(e);
      EXPECT_EQ((*out)[2][e], 0.125 * v);
    }
  }
}

TEST(DeepTemporalEntity, HugeBlockDiagonalProductsAreRefusedBeforeAnyStep) {
  FakeDevice device;
  // 7 x 3,097^2 is just above 2^26 values.
  const auto a = hand_artifact(2, 3097, 0.5, device.selection());
  auto out = predict_temporal_entity(a, 1);
  ASSERT_FALSE(out.has_value());
  EXPECT_NE(out.error().message().find("block-diagonal"), std::string::npos) << out.error().message();
  EXPECT_EQ(device.state->dense_calls.load(), 0);
  // The same artifact on the CPU forecasts.
  auto cpu = hand_artifact(2, 3097, 0.5, accelerator::cpu_backend_selection());
  EXPECT_TRUE(predict_temporal_entity(cpu, 1).has_value());
}

TEST(DeepTemporalEntity, DeviceFitFormsGramsThatSinglePrecisionCannotSolveAndSumsThemInDouble) {
  FakeDevice device;
  const auto y = panel_of(30, 3);
  auto cpu = fit_temporal_entity_transformer(y, 4, 2, "cpu");
  ASSERT_TRUE(cpu.has_value()) << cpu.error().message();
  auto gpu = fit_temporal_entity_transformer(y, 4, 2, "webgpu");
  ASSERT_TRUE(gpu.has_value()) << gpu.error().message();
  // Two dense products (Gram and cross products) per entity.
  EXPECT_EQ(device.state->dense_calls.load(), 6);
  EXPECT_EQ(gpu->backend.selected, "webgpu");
  EXPECT_EQ(gpu->intercepts, cpu->intercepts);
  // The value features (the last value, the mean and their pooled values) move
  // together: single precision's rounding of their Gram no longer holds the
  // ridge solution, so each entity's products are summed again in double.
  EXPECT_EQ(gpu->decoder_weights, cpu->decoder_weights);
  // Compared through the in-sample forecasts, which the ridge keeps stable.
  auto pc = predict_temporal_entity(*cpu, 2);
  ASSERT_TRUE(pc.has_value());
  auto pg = predict_temporal_entity(*gpu, 2);
  ASSERT_TRUE(pg.has_value());
  for (std::size_t s = 0; s < 2; ++s)
    for (std::size_t e = 0; e < 3; ++e) EXPECT_NEAR((*pg)[s][e], (*pc)[s][e], 1e-2);
}

TEST(DeepTemporalEntity, FeatureCountsAndPooling) {
  EXPECT_EQ(temporal_attention_heads(1), 2u);
  EXPECT_EQ(temporal_attention_heads(2), 2u);
  EXPECT_EQ(temporal_attention_heads(4), 4u);
  EXPECT_EQ(temporal_attention_heads(30), 6u);
  // One step: the softmax weight is 1, the pooled value the step itself.
  const std::vector<double> z{2.5}, q{0.3}, k{-0.1};
  EXPECT_EQ(attention_pooled_value(z, q, k), 2.5);
  EXPECT_EQ(attention_pooled_value({}, q, k), 0.0);
  // Two steps by hand.
  const std::vector<double> z2{1.0, 3.0}, q2{0.5, -0.5}, k2{0.0, 0.25};
  const double s0 = std::tanh(0.5), s1 = std::tanh(-1.5 + 0.25);
  const double e0 = std::exp(s0 - s0), e1 = std::exp(s1 - s0);
  EXPECT_DOUBLE_EQ(attention_pooled_value(z2, q2, k2), (e0 / (e0 + e1)) * 1.0 + (e1 / (e0 + e1)) * 3.0);
}

}  // namespace
}  // namespace venlora::neural::deep
