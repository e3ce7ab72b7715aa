#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "available_list.hpp"
#include "fake_device.hpp"
#include "prob_test_util.hpp"
#include "prob/diffusion/scenarios.hpp"
#include "result_text.hpp"

using namespace venlora::prob;
using venlora::testing::FakeDevice;

namespace {

using venlora::testing::error_or_ok;

ProbResult<DiffusionScenarioReport> generate(const Matrix& pf, const std::vector<DiffusionEdge>& edges, std::uint64_t m,
                                             std::uint64_t steps, double scale,
                                             std::optional<std::string> backend = std::nullopt) {
  auto config = VL_TRY(DiffusionScenarioConfig::make(m, steps, scale, backend));
  return generate_diffusion_scenarios(config, pf, edges);
}

}  // namespace

TEST(ProbDiffusion, WorkedExample) {
  auto text = prob_diffusion_scenario_generate({{10.0, 20.0}}, {{0, 1, 1.0}}, 2, 1, 1.0, std::nullopt);
  ASSERT_TRUE(text) << text.error().message();
  EXPECT_EQ(*text,
            R"({"scenarios":[[[10.1332,19.4086]],[[9.7418,20.1547]]],"scenario_mean":[[9.9375,19.78165]],)"
            R"("scenario_variance":[[0.03829849000000017,0.13916630249999942]],"spatial_correlation":-0.5,)"
            R"("point_forecast_comparison":{"mean_absolute_delta":0.14042500000000047,"mean_variance":0.08873239624999979},)"
            R"("metadata":{"architecture":"geo_temporal_diffusion_scenario","auto_geo_enabled":"false",)"
            R"("backend_requested":"cpu","backend_selected":"cpu","capability_tier":"experimental",)"
            R"("diffusion_steps":"1","primary_benchmark_evidence":"false","scenario_count":"2",)"
            R"("scenario_mean_backend":"cpu","scenario_variance_backend":"cpu","shock_scale":"1",)"
            R"("spatial_correlation_backend":"cpu"}})");
  auto again = prob_diffusion_scenario_generate({{10.0, 20.0}}, {{0, 1, 1.0}}, 2, 1, 1.0, std::nullopt);
  EXPECT_EQ(*again, *text);
}

TEST(ProbDiffusion, GraphEdgeCases) {
  // A negative weight turns the sign of the correlation.
  EXPECT_EQ(generate({{10.0, 20.0}}, {{0, 1, -1.0}}, 2, 1, 1.0)->spatial_correlation, 0.5);
  // Without edges the scenarios are the point forecast plus the raw shocks
  // (r = 3709 and 6419 for s = 1, from a separate implementation of the key).
  auto bare = generate({{0.0, 0.0}}, {}, 2, 1, 1.0);
  EXPECT_EQ(bare->scenarios[1][0], (std::vector<double>{-0.2582, 0.28380000000000005}));
  EXPECT_EQ(bare->spatial_correlation, 0.0);
  // One node: every centred mean row is zero.
  EXPECT_EQ(generate({{1.0}, {2.0}}, {{0, 0, 1.0}}, 3, 2, 1.0)->spatial_correlation, 0.0);
  // One scenario: its mean is itself and the variance is zero.
  auto single = generate({{1.0, 2.0, 3.0}}, {{0, 1, 0.5}}, 1, 3, 0.25);
  EXPECT_EQ(single->scenario_mean, single->scenarios[0]);
  EXPECT_EQ(single->scenario_variance, (Matrix{{0.0, 0.0, 0.0}}));
  EXPECT_EQ(single->point_forecast_comparison.at("mean_variance"), 0.0);
  EXPECT_EQ(single->metadata.at("shock_scale"), "0.25");
  // An incoming weight of 0.5 is divided by max(0.5, 1): the target gains a
  // quarter of the source's old value per step (shocks 0.1332 and -0.658 at
  // step offset 1).
  auto half = generate({{0.0, 0.0}}, {{0, 1, 0.5}}, 1, 1, 1.0);
  EXPECT_DOUBLE_EQ(half->scenarios[0][0][1], -0.658 + 0.25 * 0.1332);
  // Two incoming edges of weight 1 are divided by 2.
  auto two = generate({{0.0, 0.0, 0.0}}, {{0, 2, 1.0}, {1, 2, 1.0}}, 1, 1, 1.0);
  auto base = generate({{0.0, 0.0, 0.0}}, {}, 1, 1, 1.0);
  EXPECT_DOUBLE_EQ(two->scenarios[0][0][2],
                   base->scenarios[0][0][2] + 0.25 * (base->scenarios[0][0][0] + base->scenarios[0][0][1]));
  // The number of steps offsets the node index in the key.
  EXPECT_NE(generate({{0.0}}, {}, 1, 1, 1.0)->scenarios, generate({{0.0}}, {}, 1, 2, 1.0)->scenarios);
  auto tiny = generate({{0.0}}, {}, 1, 1, 1e-7);
  EXPECT_EQ(tiny->metadata.at("shock_scale"), "0.0000001");
  EXPECT_TRUE(generate({{0.0}}, {}, 1, 1, std::numeric_limits<double>::denorm_min()));
  auto upper = generate({{0.0}}, {}, 1, 1, 1.0, std::string("CPU"));
  EXPECT_EQ(upper->metadata.at("backend_requested"), "cpu");
}

TEST(ProbDiffusion, ChecksFireInTheirDocumentedOrder) {
  const double nan = std::nan("");
  struct Case {
    const char* what;
    std::function<std::string()> run;
    std::string expected;
  };
  const Case cases[] = {
      {"backend before counts", [&] { return error_or_ok(generate({}, {}, 0, 0, 0.0, "tpu")); },
       "unknown compute backend tpu; expected auto, cpu, cuda, directml, rocm (or hip), metal, or webgpu"},
      {"unavailable", [&] { return error_or_ok(generate({}, {}, 0, 0, 0.0, "cuda")); },
       venlora::testing::unavailable_message("cuda")},
      {"scenarios", [&] { return error_or_ok(generate({}, {}, 0, 0, 0.0)); }, "scenario_count must be positive"},
      {"steps", [&] { return error_or_ok(generate({}, {}, 1, 0, 0.0)); }, "diffusion_steps must be positive"},
      {"scale zero", [&] { return error_or_ok(generate({}, {}, 1, 1, -0.0)); }, "shock_scale must be finite and positive"},
      {"scale inf", [&] { return error_or_ok(generate({}, {}, 1, 1, INFINITY)); }, "shock_scale must be finite and positive"},
      {"no rows", [&] { return error_or_ok(generate({}, {}, 1, 1, 1.0)); },
       "point_forecast must contain at least one horizon row"},
      {"no columns", [&] { return error_or_ok(generate({{}}, {}, 1, 1, 1.0)); },
       "point_forecast must contain at least one node column"},
      {"nan in row 0 before ragged row 1", [&] { return error_or_ok(generate({{nan, 1}, {1}}, {}, 1, 1, 1.0)); },
       "point_forecast must contain only finite values"},
      {"ragged", [&] { return error_or_ok(generate({{1, 1}, {1}}, {}, 1, 1, 1.0)); },
       "point_forecast must have a fixed node width"},
      {"index before weight", [&] { return error_or_ok(generate({{1, 1}}, {{0, 2, nan}}, 1, 1, 1.0)); },
       "edge source and target must reference point_forecast columns"},
      {"weight", [&] { return error_or_ok(generate({{1, 1}}, {{0, 1, nan}}, 1, 1, 1.0)); }, "edge weights must be finite"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.run(), c.expected) << c.what;
}

TEST(ProbDiffusion, AcceleratedStepsAndStatisticsFollowTheirOwnWorkloads) {
  FakeDevice fake;
  const Matrix pf{{1.0, 2.0}};
  // (M * R) * E = 16383 keeps the steps on the CPU, 16384 moves them; the
  // mean and variance (R * M * N >= 16384) and the correlation (E * R = 1)
  // decide for themselves.
  for (auto [m, steps_on_device] : {std::pair{16383u, false}, std::pair{16384u, true}}) {
    fake.state->diffusion_calls = 0;
    fake.state->dense_calls = 0;
    auto gpu = generate(pf, {{0, 1, 1.0}}, m, 2, 1.0, "webgpu");
    auto cpu = generate(pf, {{0, 1, 1.0}}, m, 2, 1.0);
    ASSERT_TRUE(gpu && cpu) << error_or_ok(gpu);
    EXPECT_EQ(fake.state->diffusion_calls, steps_on_device ? 2 : 0);
    EXPECT_EQ(fake.state->dense_calls, 2);
    EXPECT_EQ(gpu->metadata.at("backend_selected"), "webgpu");
    EXPECT_EQ(gpu->metadata.at("scenario_mean_backend"), "webgpu");
    EXPECT_EQ(gpu->metadata.at("scenario_variance_backend"), "webgpu");
    EXPECT_EQ(gpu->metadata.at("spatial_correlation_backend"), "cpu");
    for (std::size_t j = 0; j < 2; ++j) {
      EXPECT_NEAR(gpu->scenario_mean[0][j], cpu->scenario_mean[0][j], 1e-5);
      EXPECT_NEAR(gpu->scenario_variance[0][j], cpu->scenario_variance[0][j], 1e-5);
    }
    EXPECT_NEAR(gpu->scenarios.back()[0][1], cpu->scenarios.back()[0][1], 1e-6);
  }

  // Mixed edges (several per target, a self-loop, a node without incoming
  // edges) agree with the CPU path up to single precision.
  Matrix rows(64, std::vector<double>(300));
  for (std::size_t h = 0; h < rows.size(); ++h)
    for (std::size_t j = 0; j < 300; ++j) rows[h][j] = std::sin(0.1 * static_cast<double>(h * 300 + j)) * 5.0;
  std::vector<DiffusionEdge> edges;
  for (std::uint64_t j = 0; j + 1 < 300; ++j) {
    edges.push_back({j + 1, j, 0.8});
    edges.push_back({j, j, -0.3});
    edges.push_back({(j * 7) % 300, j, 1.5});
  }
  fake.state->diffusion_calls = 0;
  auto gpu = generate(rows, edges, 3, 2, 0.5, "webgpu");
  auto cpu = generate(rows, edges, 3, 2, 0.5);
  ASSERT_TRUE(gpu && cpu);
  EXPECT_EQ(fake.state->diffusion_calls, 3);  // two steps and the correlation
  EXPECT_EQ(gpu->metadata.at("spatial_correlation_backend"), "webgpu");
  EXPECT_NEAR(gpu->spatial_correlation, cpu->spatial_correlation, 1e-5);
  EXPECT_NEAR(gpu->scenarios[2][63][299], cpu->scenarios[2][63][299], 1e-5);
  EXPECT_EQ(gpu->scenarios[2][63][299] - rows[63][299], cpu->scenarios[2][63][299] - rows[63][299]);  // no incoming

  // A state beyond the single-precision range goes to the device scaled by a
  // power of two and comes back as the CPU's, to single precision; so does
  // one below its normal range. A device failure is not retried.
  for (double shock : {1e39, 1e-39}) {
    fake.state->diffusion_calls = 0;
    auto gpu = generate(pf, {{0, 1, 1.0}}, 16384, 3, shock, "webgpu");
    auto cpu = generate(pf, {{0, 1, 1.0}}, 16384, 3, shock);
    ASSERT_TRUE(gpu && cpu) << error_or_ok(gpu);
    EXPECT_EQ(fake.state->diffusion_calls, 3);
    for (std::size_t j = 0; j < 2; ++j) {
      EXPECT_NEAR(gpu->scenario_mean[0][j] / shock, cpu->scenario_mean[0][j] / shock, 1e-5);
      EXPECT_NEAR(gpu->scenario_variance[0][j] / shock / shock, cpu->scenario_variance[0][j] / shock / shock, 1e-5);
    }
    EXPECT_NEAR(gpu->scenarios.back()[0][1] / shock, cpu->scenarios.back()[0][1] / shock, 1e-6);
  }
  fake.state->fail = true;
  fake.state->dense_calls = 0;
  EXPECT_EQ(error_or_ok(generate(pf, {}, 8192, 1, 1.0, "webgpu")), "fake device lost");
  EXPECT_EQ(fake.state->dense_calls, 1);
  fake.state->fail = false;
}

TEST(ProbDiffusion, TextIsIdenticalForOneAndEightThreads) {
  Matrix rows(20, std::vector<double>(40));
  for (std::size_t h = 0; h < rows.size(); ++h)
    for (std::size_t j = 0; j < rows[h].size(); ++j) rows[h][j] = static_cast<double>(h) + 0.01 * static_cast<double>(j);
  std::vector<DiffusionEdge> edges;
  for (std::uint64_t j = 0; j < 40; ++j) edges.push_back({j, (j + 1) % 40, 0.9});
  auto run = [&] { return *prob_diffusion_scenario_generate(rows, edges, 30, 3, 0.7, std::nullopt); };
  EXPECT_EQ(venlora::testing::with_threads(1, run), venlora::testing::with_threads(8, run));
}
