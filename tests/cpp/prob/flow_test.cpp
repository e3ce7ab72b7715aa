/*
 * Checks the conditional flow head from fitting through the JSON artifact to prediction, largely
 * against exact texts and hand-worked numbers. Fitting turns hidden rows and residuals into
 * location weights, scale weights and a residual scale; prediction applies them to new rows and
 * derives draws, quantiles and, when observed values are given, calibration metrics. The tables of
 * failing checks often combine several faults in one input, so the message shows which check comes
 * first. The device tests count calls on a fake device and reset its counters before measuring.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "accelerator/routing/backend.hpp"
#include "available_list.hpp"
#include "fake_device.hpp"
#include "prob_test_util.hpp"
#include "prob/flow/head.hpp"
#include "prob/flow/prediction.hpp"
#include "support/linalg/gauss_jordan.hpp"
#include "result_text.hpp"

using namespace venlora::prob;
using venlora::testing::FakeDevice;

namespace {

using venlora::testing::error_or_ok;

// A head with location w0 + w1 x, raw scale 0 and the given levels.
ConditionalFlowDistributionHead simple_head(std::vector<double> quantiles, std::uint64_t samples) {
  // The intercept comes first in both weight lists, so with one feature of 5.0 the location is 1 +
  // 0 * 5 = 1 and the scale is exp(0) * 1 = 1. The draws and quantiles expected further down rest
  // on these two values.
  ConditionalFlowDistributionHead h;
  h.quantiles = std::move(quantiles);
  h.sample_count = samples;
  h.location_weights = {1.0, 0.0};
  h.scale_weights = {0.0, 0.0};
  h.residual_scale = 1.0;
  h.backend = {"cpu", "cpu", {"cpu"}};
  return h;
}

// The stored selection lists the backends of the machine that fitted.
std::string fit_text() {
  // Serves both as the exact output expected of the fit and as input for the reader's round trip,
  // so field order and number format matter here.
  return R"({"quantiles":[0.5],"sample_count":2,"location_weights":[2.0,0.0],"scale_weights":[0.0,0.0],)"
         R"("residual_scale":2.0,"metadata":{"architecture":"conditional_residual_sampler","backend_requested":"auto",)"
         R"("backend_selected":"cpu","invertible_flow":"false","quantiles":"[0.5]","sample_count":"2"},)"
         R"("backend":{"requested":"auto","selected":"cpu","available":)" +
         venlora::testing::available_json() + "}}";
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

TEST(ProbFlow, FitOfOneRowPinsTheFeatureWeight) {
  // With one row the normal equations are singular but for the ridge on the feature: they read w0
  // + 0.5 w1 = 2 and 0.5 w0 + (0.25 + 1e-6) w1 = 1. Eliminating w0 leaves 1e-6 * w1 = 0, hence
  // weights of exactly 2 and 0.
  auto text = fit_conditional_flow_artifact_json({{0.5}}, std::vector<double>{2.0}, std::vector<double>{0.5}, 2,
                                                 std::nullopt);
  ASSERT_TRUE(text) << text.error().message();
  EXPECT_EQ(*text, fit_text());
  auto zero = fit_conditional_flow_head({{1.0, -1.0}, {0.5, 2.0}}, std::vector<double>{0.0, 0.0},
                                        std::vector<double>{0.25, 0.75}, 200, std::string("CPU"));
  ASSERT_TRUE(zero);
  EXPECT_EQ(zero->location_weights, (std::vector<double>{0.0, 0.0, 0.0}));
  EXPECT_EQ(zero->scale_weights, (std::vector<double>{0.0, 0.0, 0.0}));
  // Residuals that are all zero leave no spread, yet the stored scale is 1e-9 and not 0, because
  // prediction rejects a residual_scale that is not positive.
  EXPECT_EQ(zero->residual_scale, 1e-9);
  EXPECT_EQ(zero->metadata.at("quantiles"), "[0.25,0.75]");
  EXPECT_EQ(zero->metadata.at("sample_count"), "200");
  EXPECT_EQ(zero->metadata.at("backend_requested"), "cpu");
  // y = 1 + 2 x exactly: the ridge barely moves the weights.
  auto line = fit_conditional_flow_head({{0.0}, {1.0}, {2.0}, {3.0}}, std::vector<double>{1, 3, 5, 7},
                                        std::vector<double>{0.5}, 1, std::nullopt);
  EXPECT_NEAR(line->location_weights[0], 1.0, 1e-5);
  EXPECT_NEAR(line->location_weights[1], 2.0, 1e-5);
  // The scale is that of the deviations from the fitted location (the
  // ridge's small misfit here), not of the residuals with their level.
  double squares = 0.0;
  for (int x = 0; x < 4; ++x) {
    const double d = (1.0 + 2.0 * x) - (line->location_weights[0] + line->location_weights[1] * x);
    squares += d * d;
  }
  // The tolerance is relative because the misfit is itself tiny; a fixed tolerance of ordinary
  // size would accept almost any small scale.
  EXPECT_NEAR(line->residual_scale, std::sqrt(squares / 4), 1e-9 * std::sqrt(squares / 4));
  EXPECT_LT(line->residual_scale, 1e-5);
}

TEST(ProbFlow, ScaleFollowsTheResidualsUnitsWithUnitSpread) {
  Rows hidden(500);
  std::vector<double> residuals(hidden.size());
  for (std::size_t i = 0; i < hidden.size(); ++i) {
    // The true location is 0.3 x and the spread runs from 0.5 to 1.5 as x goes from -1 to 1. The
    // second feature takes no part in either, so the scale model has to find its slope in the
    // first.
    const double x = std::sin(i * 0.37), u = std::cos(i * 1.91);
    hidden[i] = {x, std::cos(i * 0.11)};
    residuals[i] = 0.3 * x + (1.0 + 0.5 * x) * u;  // spread grows with x
  }
  const std::vector<double> q{0.1, 0.5, 0.9};
  auto unit = fit_conditional_flow_head(hidden, residuals, q, 1, std::string("cpu"));
  ASSERT_TRUE(unit) << unit.error().message();
  // Deviations divided by their row's scale have a root mean square of 1.
  const auto cpu = venlora::accelerator::BackendSelection{"cpu", "cpu", {"cpu"}};
  // Applies the fitted weights through the same linear function as the library. A row's scale is
  // then exp(raw) times residual_scale, the raw value being a logarithm without units and
  // residual_scale carrying the units of the residuals.
  auto mu = *apply_linear_weights(hidden, unit->location_weights, cpu);
  auto raw = *apply_linear_weights(hidden, unit->scale_weights, cpu);
  double squares = 0.0;
  for (std::size_t i = 0; i < hidden.size(); ++i) {
    const double z = (residuals[i] - mu[i]) / (std::exp(raw[i]) * unit->residual_scale);
    squares += z * z;
  }
  EXPECT_NEAR(std::sqrt(squares / hidden.size()), 1.0, 1e-12);
  EXPECT_GT(unit->scale_weights[1], 0.1);  // the scale rises with x
  // The same residuals in other units give the same scale model.
  for (double factor : {1e-3, 40.0}) {
    std::vector<double> scaled(residuals);
    for (double& r : scaled) r *= factor;
    auto other = fit_conditional_flow_head(hidden, scaled, q, 1, std::string("cpu"));
    ASSERT_TRUE(other);
    // Multiplying the residuals by a factor must move only residual_scale: at 40 it becomes 40
    // times larger while the scale weights stay put. The allowed error grows with the factor as
    // well, since this value is in the residuals' units.
    EXPECT_NEAR(other->residual_scale, factor * unit->residual_scale, 1e-12 * factor);
    for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR(other->scale_weights[k], unit->scale_weights[k], 1e-9) << factor;
  }
}

TEST(ProbFlow, FitChecksFireInTheirDocumentedOrder) {
  const std::vector<double> r1{1}, q{0.5};
  struct Case {
    const char* what;
    std::function<std::string()> run;
    std::string expected;
  };
  // Takes the lists by value so that the cases can pass braced literals, and reduces the result to
  // its error text for comparison.
  auto fit = [](const Rows& h, std::vector<double> r, std::vector<double> qs, std::uint64_t s,
                std::optional<std::string> b = std::nullopt) {
    return error_or_ok(fit_conditional_flow_head(h, r, qs, s, b));
  };
  const double nan = std::nan("");
  // The order pinned here is backend, row presence, row count, width, finite values, levels, and
  // sample count last. The first case is also empty and has zero samples, yet must name the
  // backend. The width case holds a NaN in its first row, and the "samples last" case pairs a
  // level of 1.0 with zero samples; in both, the earlier check must win.
  const Case cases[] = {
      {"backend first", [&] { return fit({}, {}, {}, 0, "tpu"); },
       "unknown compute backend tpu; expected auto, cpu, cuda, directml, rocm (or hip), metal, or webgpu"},
      {"no rows", [&] { return fit({}, {1}, q, 1); }, "hidden and residuals must contain at least one row"},
      {"row count", [&] { return fit({{1}, {2}}, {1}, q, 1); }, "hidden and residuals must have the same row count"},
      {"width before values", [&] { return fit({{nan}, {1, 2}}, {1, 1}, q, 1); }, "hidden must have a fixed positive width"},
      {"zero width", [&] { return fit({{}}, {1}, q, 1); }, "hidden must have a fixed positive width"},
      {"hidden nan", [&] { return fit({{nan}}, {1}, q, 1); }, "hidden must contain only finite values"},
      {"residual nan", [&] { return fit({{1}}, {nan}, q, 1); }, "residuals must contain only finite values"},
      {"no levels", [&] { return fit({{1}}, {1}, {}, 1); }, "quantiles must contain at least one value"},
      {"equal levels", [&] { return fit({{1}}, {1}, {0.5, 0.5}, 1); }, "quantiles must be strictly increasing"},
      {"descending levels", [&] { return fit({{1}}, {1}, {0.9, 0.1}, 1); }, "quantiles must be strictly increasing"},
      {"zero level", [&] { return fit({{1}}, {1}, {0.0, 0.5}, 1); }, "alpha must be finite and in (0, 1)"},
      {"nan level", [&] { return fit({{1}}, {1}, {nan}, 1); }, "alpha must be finite and in (0, 1)"},
      {"samples last", [&] { return fit({{1}}, {1}, {1.0}, 0); }, "alpha must be finite and in (0, 1)"},
      {"samples", [&] { return fit({{1}}, {1}, q, 0); }, "sample_count must be positive"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.run(), c.expected) << c.what;
}

TEST(ProbFlow, ArtifactReaderIsStrict) {
  // Reading and writing again must give back the same text byte for byte, which covers field
  // order, number format and the stored backend list together.
  auto head = read_conditional_flow_head_json(fit_text());
  ASSERT_TRUE(head) << head.error().message();
  EXPECT_EQ(write_conditional_flow_head_json(*head), fit_text());

  // Left without its outer braces so that a case can append further fields before closing the
  // object. It also shows that whole numbers such as 1 and exponents such as 1e0 are accepted
  // where a floating-point value is read.
  const std::string body =
      R"("quantiles":[0.5],"sample_count":2,"location_weights":[1,0],"scale_weights":[0.0,0.0],"residual_scale":1e0,)"
      R"("metadata":{"k":"a","k":"b"})";
  auto bare = read_conditional_flow_head_json("{" + body + "}\n \t");
  ASSERT_TRUE(bare) << bare.error().message();
  // An artifact without a backend field gets the cpu selection together with the list of backends
  // on the machine that reads it.
  EXPECT_EQ(bare->backend,
            (venlora::accelerator::BackendSelection{"cpu", "cpu", venlora::accelerator::available_backends()}));
  EXPECT_EQ(bare->metadata.at("k"), "b");  // a repeated metadata key: the later wins
  EXPECT_EQ(bare->location_weights, (std::vector<double>{1.0, 0.0}));

  struct Case {
    std::string text;
    std::string fragment;  // empty: accepted
  };
  // The head may also be written as an array in field order. This holds the first six elements
  // without the closing bracket; the seventh, the backend, may be left out, but five elements are
  // too few.
  const std::string six = R"([[0.5],2,[1.0,0.0],[0.0,0.0],1.0,{})";
  // Unknown fields are skipped at any depth and names are case-sensitive, so "Quantiles" does not
  // stand in for "quantiles". A count written as 10.0, 1e1 or -0 fails by type, while -1 fails by
  // value. The reader checks form and not meaning: empty lists and a sample_count of 0 are
  // accepted here, although the fit refuses them.
  const Case cases[] = {
      {"{" + body + R"(,"extra":[{"deep":[[[null]]]}],"Quantiles":1})", ""},
      {"{" + body + R"(,"backend":null})", "struct BackendSelection"},
      {"{" + body + R"(,"backend":["webgpu","webgpu",["cpu","webgpu"]]})", ""},
      {"{" + body + R"(,"backend":["cpu"]})", "struct BackendSelection with 3 elements"},
      {"{" + body + R"(,"backend":{"selected":"cpu","available":[]}})", "`requested`"},
      {"{" + body + R"(,"sample_count":2})", "duplicate field `sample_count`"},
      {R"({"Quantiles":[0.5],"sample_count":2,"location_weights":[],"scale_weights":[],"residual_scale":1.0,"metadata":{}})",
       "missing field `quantiles`"},
      {R"({"sample_count":2,"location_weights":[],"scale_weights":[],"residual_scale":1.0})", "missing field `quantiles`"},
      {R"({"quantiles":[],"sample_count":10.0,"location_weights":[],"scale_weights":[],"residual_scale":1.0,"metadata":{}})",
       "invalid type: floating point `10.0`"},
      {R"({"quantiles":[],"sample_count":1e1,"location_weights":[],"scale_weights":[],"residual_scale":1.0,"metadata":{}})",
       "invalid type"},
      {R"({"quantiles":[],"sample_count":-1,"location_weights":[],"scale_weights":[],"residual_scale":1.0,"metadata":{}})",
       "invalid value"},
      {R"({"quantiles":[],"sample_count":-0,"location_weights":[],"scale_weights":[],"residual_scale":1.0,"metadata":{}})",
       "invalid type"},
      {R"({"quantiles":[],"sample_count":0,"location_weights":[],"scale_weights":[],"residual_scale":1.0,"metadata":{}})", ""},
      {R"({"quantiles":[null],"sample_count":0,"location_weights":[],"scale_weights":[],"residual_scale":1.0,"metadata":{}})",
       "null"},
      {R"({"quantiles":[],"sample_count":0,"location_weights":[],"scale_weights":[],"residual_scale":1.0,"metadata":{"a":1}})",
       "a string"},
      {six + "]", ""},
      {six + R"(,{"requested":"cpu","selected":"cpu","available":["cpu"]}])", ""},
      {R"([[0.5],2,[1.0,0.0],[0.0,0.0],1.0])", "invalid length 5, expected struct ConditionalFlowDistributionHead with 7 elements"},
      {six + R"(,["cpu","cpu",["cpu"]],1])", "trailing"},
      {"{" + body + "} {}", "trailing"},
      {"null", "struct ConditionalFlowDistributionHead"},
      {"\"head\"", "struct ConditionalFlowDistributionHead"},
      {"  ", "EOF"},
  };
  for (const auto& c : cases) {
    auto r = read_conditional_flow_head_json(c.text);
    // An empty fragment is found in any string, so without this branch a case meant to be accepted
    // would pass even when the reader failed.
    if (c.fragment.empty())
      EXPECT_TRUE(r) << c.text << ": " << error_or_ok(r);
    else
      EXPECT_TRUE(contains(error_or_ok(r), c.fragment)) << c.text << ": " << error_or_ok(r);
  }
  // Errors carry the reader's position.
  EXPECT_TRUE(contains(error_or_ok(read_conditional_flow_head_json("{\n\"quantiles\": 1}")), "line 2"));
}

TEST(ProbFlow, PredictionOfOneRowMatchesTheWorkedText) {
  auto artifact = write_conditional_flow_head_json(simple_head({0.5}, 2));
  // Without observed values the log likelihood stays 0 and the metrics are empty. The joint paths
  // are the samples transposed, one path per draw, and the low shortfall equals the smaller of the
  // two draws.
  auto text = prob_conditional_flow_predict(artifact, {{5.0}}, std::nullopt);
  ASSERT_TRUE(text) << text.error().message();
  EXPECT_EQ(*text,
            R"({"samples":[[1.212185354496211,1.14785651742691]],"log_likelihood":[0.0],)"
            R"("marginal_quantiles":[[1.0]],"joint_scenario_paths":[[1.212185354496211],[1.14785651742691]],)"
            R"("tail_risk_metrics":{"expected_shortfall_low":1.14785651742691,"p05_mean":1.0,"p95_mean":1.0},)"
            R"("metrics":{}})");

  // Draws are the quantile function at levels fixed by mixed keys of the
  // indices: row 0 uses the bins 5950, 5666 and 1710, row 1 starts at 3570.
  auto head = simple_head({0.05, 0.5, 0.95, 1e-6}, 3);
  // The scales are exp(0) = 1 and exp(ln 2) = 2, so row 1 shows both the shift by its location and
  // the stretch by its scale.
  std::vector<double> location{0.0, 10.0}, raw_scale{0.0, std::log(2.0)};
  auto p = predict_conditional_flow_from_parameters(head, location, raw_scale, std::nullopt);
  ASSERT_TRUE(p);
  // Quantile function at location 0 and scale 1. A bin is read at its midpoint out of 10000: bin
  // 5950 gives the level 0.59505, and ln(0.59505 / 0.40495) * 0.5513 is about 0.2122, which
  // matches the first draw of 1.2122 at location 1 in the text above.
  auto at = [](double level) { return std::log(level / (1.0 - level)) * 0.5513; };
  ASSERT_EQ(p->samples[0].size(), 3u);
  EXPECT_DOUBLE_EQ(p->samples[0][0], at(0.59505));
  EXPECT_DOUBLE_EQ(p->samples[0][1], at(0.56665));
  EXPECT_DOUBLE_EQ(p->samples[0][2], at(0.17105));
  EXPECT_DOUBLE_EQ(p->samples[1][0], 10.0 + at(0.35705) * 2.0);
  EXPECT_EQ(p->joint_scenario_paths[2], (std::vector<double>{p->samples[0][2], p->samples[1][2]}));
  // Levels 0.05 and 0.95 give -/+ ln(19) * 0.5513, about 1.623. At 1e-6 the formula would give
  // about -7.62, but the result stops at -4 scale units.
  EXPECT_EQ(p->marginal_quantiles[0], (std::vector<double>{-1.6232692092144585, 0.0, 1.623269209214458, -4.0}));
  // A raw scale far below zero hits the floor of 1e-6.
  auto floor = predict_conditional_flow_from_parameters(head, std::vector<double>{0.0}, std::vector<double>{-20.0},
                                                        std::nullopt);
  // exp(-20) is about 2e-9, so the floor of 1e-6 applies, and the cut at -4 scale units turns it
  // into -4e-6.
  EXPECT_EQ(floor->marginal_quantiles[0][3], -4e-6);
}

TEST(ProbFlow, CalibrationMetricsWithObservedValues) {
  auto head = simple_head({0.1, 0.5, 0.9}, 3);
  auto p = predict_conditional_flow(head, {{5.0}}, std::vector<double>{1.5});
  ASSERT_TRUE(p) << p.error().message();
  const auto& m = p->metrics;
  ASSERT_EQ(m.size(), 7u);
  // This is the normal log density at z = (1.5 - 1) / 1 = 0.5: -0.5 ln(2 pi) - 0.125, or -0.9189 -
  // 0.125.
  EXPECT_DOUBLE_EQ(m.at("log_likelihood_mean"), -1.0439385332046727);
  // Twice the mean pinball loss over the levels. The quantiles are -0.2113, 1 and 2.2113, so the
  // losses at 1.5 are 0.1711, 0.25 and 0.0711; their sum 0.4923 divided by 3 and doubled gives
  // 0.3282.
  EXPECT_DOUBLE_EQ(m.at("crps"), 0.3281773212647277);
  EXPECT_DOUBLE_EQ(m.at("pinball_median"), 0.25);
  EXPECT_EQ(m.at("interval_coverage"), 1.0);
  // The distance between the outer quantiles, 2 * ln(9) * 0.5513. The interval from -0.2113 to
  // 2.2113 contains 1.5, hence the coverage of 1.
  EXPECT_DOUBLE_EQ(m.at("interval_width"), 2.4226598189709154);
  EXPECT_EQ(m.at("joint_path_calibration"), 0.0);  // none of 1.212, 1.148 and 0.130 reaches 1.5
  EXPECT_EQ(m.at("tail_event_calibration"), 0.0);
  EXPECT_DOUBLE_EQ(p->log_likelihood[0], -1.0439385332046727);

  // Without a level at 0.5 the median index is floor(Q / 2): here the 0.9 level.
  auto two = predict_conditional_flow(simple_head({0.1, 0.9}, 1), {{5.0}}, std::vector<double>{1.0});
  // The 0.9 quantile lies 1.2113 above the observed 1.0, and a value below its quantile is charged
  // 1 - 0.9 = 0.1 per unit.
  EXPECT_DOUBLE_EQ(two->metrics.at("pinball_median"), 0.1 * 1.2113299094854577);
  // S = 0: empty draws, an infinite shortfall, no joint calibration.
  auto none = predict_conditional_flow(simple_head({0.5}, 0), {{5.0}}, std::vector<double>{1.0});
  ASSERT_TRUE(none);
  EXPECT_EQ(none->metrics.at("joint_path_calibration"), 0.0);
  EXPECT_EQ(none->tail_risk_metrics.at("expected_shortfall_low"), std::numeric_limits<double>::infinity());
  // The outer list runs over draws, so zero draws leave it empty even though there is one hidden
  // row.
  EXPECT_TRUE(contains(write_conditional_flow_prediction_json(*none), R"("joint_scenario_paths":[],)"));
}

TEST(ProbFlow, PredictionChecksFireInTheirDocumentedOrder) {
  struct Case {
    const char* what;
    ConditionalFlowDistributionHead head;
    Rows hidden;
    std::optional<std::vector<double>> actual;
    std::string expected;
  };
  // Starts from a head that predicts successfully and changes one part of it, so the fault under
  // test is known.
  auto with = [](std::function<void(ConditionalFlowDistributionHead&)> f) {
    auto h = simple_head({0.5}, 2);
    f(h);
    return h;
  };
  const double nan = std::nan("");
  // Checks run from residual_scale through rows, observed values, draw count and weights to the
  // computed parameters and the levels. The NaN case also has two values for one row, so
  // finiteness must be tested before length. In the overflow case finite weights give 1e308 + 10 *
  // 1e308, which is infinite, so the parameters need a check of their own.
  const Case cases[] = {
      {"scale zero", with([](auto& h) { h.residual_scale = 0.0; }), {}, std::nullopt,
       "residual_scale must be finite and positive"},
      {"scale negative", with([](auto& h) { h.residual_scale = -1.0; }), {{1}}, std::nullopt,
       "residual_scale must be finite and positive"},
      {"no rows", simple_head({0.5}, 2), {}, std::vector<double>{nan}, "hidden must contain at least one row"},
      {"actual nan", simple_head({0.5}, 2), {{1}}, std::vector<double>{nan, 1}, "actual must contain only finite values"},
      {"actual length", simple_head({0.5}, 2), {{1}}, std::vector<double>{}, "actual and hidden must have the same length"},
      {"draw bound", simple_head({0.5}, kMaxFlowDraws + 1), {{1}}, std::nullopt,
       "hidden rows times sample_count must be at most 33554432"},
      {"empty weights", with([](auto& h) { h.location_weights.clear(); }), {{1}}, std::nullopt,
       "linear weights must be non-empty"},
      {"width", simple_head({0.5}, 2), {{1, 2}}, std::nullopt, "feature width must match fitted flow artifact"},
      {"scale width only", with([](auto& h) { h.scale_weights = {0.0}; }), {{1}}, std::nullopt,
       "feature width must match fitted flow artifact"},
      {"overflow", with([](auto& h) { h.location_weights = {1e308, 1e308}; }), {{10}}, std::nullopt,
       "location and raw_scale must be finite"},
      {"no levels", simple_head({}, 2), {{1}}, std::nullopt, "quantile index is out of bounds"},
      {"descending levels", simple_head({0.9, 0.1}, 2), {{1}}, std::vector<double>{1},
       "lower bounds must be less than or equal to upper bounds"},
  };
  for (const auto& c : cases) {
    OptionalValues actual;
    // Tests presence and not size: the "actual length" case passes an empty vector, which must
    // count as given and fail on its length. The case owns the vector, so the values outlast the
    // call.
    if (c.actual) actual = *c.actual;
    EXPECT_EQ(error_or_ok(predict_conditional_flow(c.head, c.hidden, actual)), c.expected) << c.what;
  }
  // Descending levels fail only with observed values, when the outer levels become interval
  // bounds; the same head predicts without them.
  EXPECT_TRUE(predict_conditional_flow(simple_head({0.9, 0.1}, 2), {{1}}, std::nullopt));
  // The missing field is reported ahead of the trailing text. Comparing rfind at position 0 with 0
  // requires the message to start with these words.
  EXPECT_EQ(error_or_ok(prob_conditional_flow_predict("{} x", {{1}}, std::nullopt)).rfind("missing field", 0), 0u);
}

TEST(ProbFlow, AcceleratedNormalEquationsAndEvaluationStartAtTheirThresholds) {
  FakeDevice fake;
  auto rows_of = [](std::size_t n) {
    Rows r(n);
    for (std::size_t i = 0; i < n; ++i) r[i] = {static_cast<double>(i % 17) / 17.0};
    // The feature repeats 17 values from 0 to 16/17, so the normal equations stay well scaled for
    // the single-precision comparison below.
    return r;
  };
  // rows * g * g with g = 2: 4095 rows stay exact, 4096 use the dense layer for both fits.
  for (auto [n, dense] : {std::pair{4095u, 0}, std::pair{4096u, 2}}) {
    // With g = 2 the products are 4095 * 4 = 16380 and 4096 * 4 = 16384, on either side of the
    // threshold. The counter is reset before the cpu fit too, so that fit must add no device
    // calls.
    auto rows = rows_of(n);
    std::vector<double> y(n);
    for (std::size_t i = 0; i < n; ++i) y[i] = 0.5 + 2.0 * rows[i][0];
    fake.state->dense_calls = 0;
    auto exact = fit_conditional_flow_head(rows, y, std::vector<double>{0.5}, 1, std::string("cpu"));
    auto gpu = fit_conditional_flow_head(rows, y, std::vector<double>{0.5}, 1, std::nullopt);  // auto picks the fake
    ASSERT_TRUE(exact && gpu);
    EXPECT_EQ(fake.state->dense_calls, dense) << n;
    // The selection names the chosen device even at 4095 rows, where the work is too small to be
    // sent there; only the call count tells where it ran.
    EXPECT_EQ(gpu->backend.selected, "webgpu");
    EXPECT_NEAR(gpu->location_weights[1], exact->location_weights[1], 1e-3);
  }
  // rows * width: 16383 on the CPU kernel, 16384 on the selected device.
  const std::vector<double> w{1.0, 2.0};
  // The width counts features and not the intercept: w has two entries, but the product is rows *
  // 1.
  for (auto [n, calls] : {std::pair{16383u, 0}, std::pair{16384u, 1}}) {
    fake.state->affine_calls = 0;
    auto v = apply_linear_weights(rows_of(n), w, {"webgpu", "webgpu", {"cpu", "webgpu"}});
    ASSERT_TRUE(v);
    EXPECT_EQ(fake.state->affine_calls, calls);
  }
  fake.state->fail = true;
  fake.state->dense_calls = 0;
  EXPECT_EQ(error_or_ok(fit_conditional_flow_head(rows_of(4096), std::vector<double>(4096, 1.0),
                                                 std::vector<double>{0.5}, 1, std::string("webgpu"))),
            "fake device lost");
  // One call means that the failed location fit ended the whole fit: it was not tried again, and
  // the scale fit did not reach the device.
  EXPECT_EQ(fake.state->dense_calls, 1);
  fake.state->fail = false;
}

TEST(ProbFlow, PredictionIsIdenticalForOneAndEightThreads) {
  Rows hidden(3000);
  for (std::size_t i = 0; i < hidden.size(); ++i) hidden[i] = {std::sin(static_cast<double>(i)), std::cos(i * 0.3)};
  std::vector<double> residuals(hidden.size()), actual(hidden.size());
  for (std::size_t i = 0; i < hidden.size(); ++i) {
    residuals[i] = hidden[i][0] * 0.7 - hidden[i][1] * 0.2 + 0.1 * std::sin(i * 7.0);
    actual[i] = residuals[i] * 1.1;
  }
  auto artifact = fit_conditional_flow_artifact_json(hidden, residuals, std::vector<double>{0.05, 0.5, 0.95}, 50,
                                                     std::string("cpu"));
  ASSERT_TRUE(artifact);
  // Compares the written text, so a difference in the last printed digit or in the order of rows
  // is enough to fail. The artifact is fitted once beforehand, which leaves prediction as the only
  // part that varies with the number of threads.
  auto run = [&] { return *prob_conditional_flow_predict(*artifact, hidden, actual); };
  EXPECT_EQ(venlora::testing::with_threads(1, run), venlora::testing::with_threads(8, run));
}

TEST(ProbFlow, SoundRawSumsKeepTheirSolveAndFarFeaturesAreSolvedAboutTheirMeans) {
  const auto cpu = venlora::accelerator::cpu_backend_selection();
  // A fixed, irregular design near unit scale: the raw normal equations and
  // their Gauss-Jordan solve, formed here, are the fit to the bit.
  Rows rows;
  std::vector<double> y;
  for (int s = 0; s < 40; ++s) {
    const double a = std::sin(0.7 * s + 0.3), z = std::cos(1.3 * s) + 0.25;
    rows.push_back({a, z});
    y.push_back(3.0 * a - 0.5 * z + 0.01 * std::sin(5.1 * s));
  }
  std::vector<std::vector<double>> gram(3, std::vector<double>(3, 0.0));
  std::vector<double> rhs(3, 0.0);
  for (std::size_t s = 0; s < rows.size(); ++s) {
    const double u[3] = {1.0, rows[s][0], rows[s][1]};
    // Floating-point sums depend on their order, and the comparison below is exact, so the rows
    // are added one at a time from first to last.
    for (int i = 0; i < 3; ++i) {
      rhs[i] += u[i] * y[s];
      for (int j = 0; j < 3; ++j) gram[i][j] += u[i] * u[j];
    }
  }
  // The ridge starts at index 1 and leaves the intercept unpenalised. It is added after the sums
  // are complete, since adding it first could round differently.
  for (int i = 1; i < 3; ++i) gram[i][i] += 1e-6;
  auto sound = fit_ridge_affine_weights(rows, y, cpu);
  ASSERT_TRUE(sound);
  EXPECT_EQ(*sound, venlora::linalg::solve_gauss_jordan(gram, rhs));
  // The same rows with a copy of a at 2a + 1e6 in front: the raw sums hold a's
  // spread in their last digits only, the weights on [2a + 1e6, a, z] still
  // give the locations of the fit on [a, z].
  Rows far;
  for (const auto& r : rows) far.push_back({2.0 * r[0] + 1e6, r[0], r[1]});
  auto centred = fit_ridge_affine_weights(far, y, cpu);
  // Forty squares near 1e12 add up to about 4e13, where neighbouring doubles are about 0.008
  // apart, while the spread of 2a contributes only about 80.
  ASSERT_TRUE(centred);
  ASSERT_EQ(centred->size(), 4u);
  for (std::size_t s = 0; s < rows.size(); ++s) {
    const double near = (*sound)[0] + (*sound)[1] * rows[s][0] + (*sound)[2] * rows[s][1];
    // Compares locations and not weights: 2a + 1e6 and a carry the same information, so the slope
    // can be shared between them in many ways with almost the same result.
    const double got = (*centred)[0] + (*centred)[1] * far[s][0] + (*centred)[2] * far[s][1] +
                       (*centred)[3] * far[s][2];
    EXPECT_NEAR(got, near, 1e-6) << s;
  }
}
