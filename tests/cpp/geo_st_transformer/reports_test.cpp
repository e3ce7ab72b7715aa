// The conformal bands and the reports on a hand-built fitted model.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "geo_st/transformer/reports/diagnostics.hpp"
#include "geo_st/transformer/reports/reports_json.hpp"
#include "transformer_test_util.hpp"

namespace venlora::geo_st {
namespace {

using transformer_test::error_of;
using transformer_test::kPrefix;

// One step, one node per origin: residual |a - m| = the given values.
std::vector<Rows> blocks(const std::vector<double>& values) {
  std::vector<Rows> out;
  for (double v : values) out.push_back(Rows{{v}});
  return out;
}

// The radius is the residual of rank ceil((n + 1)(1 - alpha)) in ascending order, with the rank
// held to n at most. Ten residuals at alpha 0.2 give 11 * 0.8 = 8.8, so rank 9 and radius 9. A
// single one at 0.1 gives 1.8, so rank 2, which is cut to 1. Coverage is the share of residuals
// not above the radius, so ties count as covered: three equal residuals give 1.0 even at rank 2.
TEST(Conformal, RadiusIsTheRankedResidual) {
  struct Case {
    std::vector<double> residuals;
    double alpha;
    double radius;
    double coverage;
  };
  const std::vector<Case> cases{
      {{4.0}, 0.1, 4.0, 1.0},
      {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 0.2, 9.0, 0.9},
      {{3, 1, 2}, 0.99, 1.0, 1.0 / 3.0},
      {{1, 2, 3, 4, 5, 6, 7, 8, 9}, 0.1, 9.0, 1.0},
      {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19}, 0.1, 18.0, 18.0 / 19.0},
      {{2, 2, 2}, 0.5, 2.0, 1.0},
  };
  for (const Case& c : cases) {
    // The residuals go in as actual values against medians of 0, so they are the absolute errors
    // themselves. The forecast of 10 then shows the radius as the distance to either bound.
    const auto bands = conformal_calibrate_forecasts(blocks(c.residuals), blocks(std::vector<double>(c.residuals.size(), 0.0)),
                                                     Rows{{10.0}}, c.alpha);
    ASSERT_TRUE(bands.has_value()) << bands.error().message();
    EXPECT_EQ(bands->radius_by_horizon, (std::vector<double>{c.radius}));
    EXPECT_EQ(bands->calibration_coverage_by_horizon, (std::vector<double>{c.coverage}));
    EXPECT_EQ(bands->calibration_count_by_horizon, (std::vector<std::uint64_t>{c.residuals.size()}));
    EXPECT_EQ(bands->lower, (Rows{{10.0 - c.radius}}));
    EXPECT_EQ(bands->upper, (Rows{{10.0 + c.radius}}));
    EXPECT_EQ(bands->median, (Rows{{10.0}}));
  }
  // Identical arrays: radius 0, lower = median = upper, pooled over nodes.
  const std::vector<Rows> same{Rows{{1.0, 2.0}, {3.0, 4.0}}, Rows{{5.0, 6.0}, {7.0, 8.0}}};
  // Two origins of two nodes each give 4 residuals per step, which is the count expected below for
  // both steps.
  const auto zero = conformal_calibrate_forecasts(same, same, Rows{{1.0, 2.0}, {3.0, 4.0}}, 0.1);
  ASSERT_TRUE(zero.has_value());
  EXPECT_EQ(zero->radius_by_horizon, (std::vector<double>{0.0, 0.0}));
  EXPECT_EQ(zero->calibration_count_by_horizon, (std::vector<std::uint64_t>{4, 4}));
  EXPECT_EQ(zero->lower, zero->upper);
  EXPECT_EQ(write_conformal_forecast(*zero),
            "{\"lower\":[[1.0,2.0],[3.0,4.0]],\"median\":[[1.0,2.0],[3.0,4.0]],\"upper\":[[1.0,2.0],[3.0,4.0]],"
            "\"radius_by_horizon\":[0.0,0.0],\"calibration_coverage_by_horizon\":[1.0,1.0],"
            "\"calibration_count_by_horizon\":[4,4]}");
}

TEST(Conformal, ChecksInTheirOrder) {
  const std::string args = std::string(kPrefix) +
                           "conformal calibration requires matching non-empty held-out actual and median arrays with "
                           "alpha in (0, 1)";
  const std::string forecast_text = std::string(kPrefix) + "forecast median must be a finite non-empty horizon by node matrix";
  const std::string shape = std::string(kPrefix) + "calibration arrays must have shape [origins, forecast_horizon, nodes]";
  const std::string finite = std::string(kPrefix) + "calibration actual and median values must be finite";
  const double nan = std::nan("");
  const std::vector<Rows> ok{Rows{{1.0, 2.0}, {1.0, 2.0}}};
  const Rows f{{0.0, 0.0}, {0.0, 0.0}};
  struct Case {
    std::vector<Rows> actual, median;
    Rows forecast;
    double alpha;
    std::string text;
  };
  // The arguments are tested before the forecast, and the forecast before the calibration blocks.
  // A forecast without rows counts as a bad argument, while one whose rows are empty gets the
  // forecast's own message. Every comparison with NaN is false, so the alpha test must be one that
  // only a number inside (0, 1) can pass.
  const std::vector<Case> cases{
      {ok, ok, Rows{}, 0.1, args},
      {ok, ok, f, 0.0, args},
      {ok, ok, f, 1.0, args},
      {ok, ok, f, nan, args},
      {{}, {}, f, 0.1, args},
      {ok, {ok[0], ok[0]}, f, 0.1, args},
      {ok, ok, Rows{{}, {}}, 0.1, forecast_text},
      {ok, ok, Rows{{0.0, 0.0}, {0.0}}, 0.1, forecast_text},
      {ok, ok, Rows{{0.0, nan}, {0.0, 0.0}}, 0.1, forecast_text},
      {{Rows{{1.0, 2.0}}}, ok, f, 0.1, shape},
      {{Rows{{1.0}, {1.0}}}, {Rows{{1.0}, {1.0}}}, f, 0.1, shape},
      {{Rows{{1.0, nan}, {1.0, 2.0}}}, ok, f, 0.1, finite},
      // Origin 0's value at step 0 is tested before origin 1's shape.
      {{Rows{{1.0, nan}, {1.0, 2.0}}, Rows{{1.0}}}, {ok[0], ok[0]}, f, 0.1, finite},
      // Every origin's shape is tested at step 0, before values of step 1.
      {{Rows{{1.0, 2.0}, {1.0, nan}}, Rows{{1.0, 2.0}}}, {ok[0], ok[0]}, f, 0.1, shape},
  };
  for (const Case& c : cases)
    EXPECT_EQ(error_of(conformal_calibrate_forecasts(c.actual, c.median, c.forecast, c.alpha)), c.text) << c.text;
}

PaperGraphTransformerForecaster fitted_report_model() {
  PaperGraphTransformerForecaster m;
  auto s = TrainableGraphTransformerState::initialize(3, 4, 2, 24, 4, 8, 2, 2, 2);
  s.first_moment.assign(s.parameters.size(), 0.0);
  s.second_moment.assign(s.parameters.size(), 0.0);
  m.trainable_state = s;
  // Row 0 has edges to columns 1 and 2 with weights 0.5 and -1.5, row 1 has one to column 2 with
  // weight 2, and row 2 is empty. The negative weight shows whether sums are taken over absolute
  // values.
  m.adjacency = CsrAdjacency{{0, 2, 3, 3}, {1, 2, 2}, {0.5, -1.5, 2.0}};
  m.owner_mask = {true, true, false};
  m.history = Rows(5, std::vector<double>(3, 0.0));
  m.horizon = 2;
  m.fit_activation_tape_bytes = 100;
  m.fit_frozen_patch_cache_bytes = 12;
  return m;
}

TEST(Reports, InventoryTelemetryAndEdgesOfAHandBuiltModel) {
  PaperGraphTransformerForecaster unfitted;
  EXPECT_EQ(error_of(parameter_inventory(unfitted)), "model must be fit before prediction");
  EXPECT_EQ(error_of(memory_telemetry(unfitted)), "model must be fit before prediction");
  EXPECT_EQ(error_of(edge_diagnostics(unfitted)), "model must be fit before prediction");

  PaperGraphTransformerForecaster m = fitted_report_model();
  const auto entries = parameter_inventory(m);
  ASSERT_TRUE(entries.has_value());
  // Nine entries are the five shared segments followed by the four local ranges, so decoder at 4
  // is the last shared one and local_0 at 5 the first local one.
  ASSERT_EQ(entries->size(), 9u);
  std::uint64_t bytes = 0;
  for (const auto& e : *entries) {
    bytes += e.byte_size;
    EXPECT_EQ(e.hash.size(), 16u);
    EXPECT_EQ(e.byte_size, 8 * e.shape.at(0));
  }
  EXPECT_EQ(bytes, 8 * m.trainable_state->parameters.size());
  EXPECT_EQ((*entries)[4].name, "decoder");
  EXPECT_EQ((*entries)[5].name, "local_0");
  EXPECT_TRUE((*entries)[8].node_count_dependent);
  EXPECT_EQ((*entries)[8].ownership, "local");

  const auto t = memory_telemetry(m);
  ASSERT_TRUE(t.has_value());
  // In order: 5 rows of 3 history values, 4 row pointers, 3 column indices and 3 weights, at 8
  // bytes each, which makes 200 bytes.
  EXPECT_EQ(t->frame_storage_bytes, 8u * (15 + 4 + 3 + 3));
  EXPECT_EQ(t->graph_diffusion_workspace_bytes, 24u);
  EXPECT_EQ(t->prediction_buffer_bytes, 8u * 2 * 3);
  EXPECT_EQ(t->total_accounted_bytes, t->frame_storage_bytes + t->parameter_bytes + t->optimizer_moment_bytes + 100 +
                                          12 + 24 + 48);
  // The two kinds of arithmetic differ. The buffer's product stops at 2^64 - 1, but the total is a
  // plain unsigned sum: replacing 48 by 2^64 - 1 lowers it by 49.
  m.horizon = std::numeric_limits<std::uint64_t>::max();
  const auto saturated = memory_telemetry(m);
  EXPECT_EQ(saturated->prediction_buffer_bytes, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(saturated->total_accounted_bytes, t->total_accounted_bytes - 48 - 1);  // wraps modulo 2^64
  m.horizon = 2;
  // Without a graph the telemetry still answers, with no diffusion workspace, whereas the edge
  // report has nothing to list and refuses as for an unfitted model.
  m.adjacency.reset();
  EXPECT_EQ(memory_telemetry(m)->graph_diffusion_workspace_bytes, 0u);
  EXPECT_EQ(error_of(edge_diagnostics(m)), "model must be fit before prediction");

  m = fitted_report_model();
  const auto rows = edge_diagnostics(m);
  ASSERT_TRUE(rows.has_value());
  ASSERT_EQ(rows->size(), 3u);  // row 2 is not owned (and empty)
  EXPECT_EQ((*rows)[0].target, 0u);
  EXPECT_EQ((*rows)[0].source, 1u);
  // Forward diffusion divides a weight by the sum of absolute weights in its row, here 0.5 + 1.5 =
  // 2, and keeps the sign. Backward diffusion does the same over the column: column 2 holds -1.5
  // and 2.0, hence 3.5.
  EXPECT_EQ((*rows)[0].forward_diffusion, 0.5 / 2.0);
  EXPECT_EQ((*rows)[1].forward_diffusion, -1.5 / 2.0);
  EXPECT_EQ((*rows)[0].backward_diffusion, 1.0);  // column 1 occurs once
  EXPECT_EQ((*rows)[1].backward_diffusion, -1.5 / 3.5);
  EXPECT_EQ((*rows)[2].normalized_attention, 1.0);  // a row of one edge
  EXPECT_EQ((*rows)[2].forward_diffusion, 1.0);
  EXPECT_NEAR((*rows)[0].normalized_attention + (*rows)[1].normalized_attention, 1.0, 1e-15);
  EXPECT_EQ((*rows)[0].horizon_sensitivity.size(), 2u);
  m.owner_mask.assign(3, false);
  EXPECT_EQ(write_edge_diagnostics(*edge_diagnostics(m)), "[]");
  // One flag for three nodes is refused with the text for a missing mask, while a full mask
  // without any owned node, as above, gives an empty list.
  m.owner_mask = {true};
  EXPECT_EQ(error_of(edge_diagnostics(m)),
            std::string(kPrefix) + "artifact is missing the required owner mask; refit this model");
}

}  // namespace
}  // namespace venlora::geo_st
