/*
 * Checks the representation report, which removes regional shifts from the features, fits a ridge
 * regression on the training regions and scores it on the held-out one. A separate one-feature
 * calculation supplies the expected numbers for a small input, and generated inputs of chosen
 * sizes drive the work onto or away from a fake device. The remaining tests cover the order of
 * refusals, the JSON text, equal output for different thread counts, and the ridge solver on
 * features far from zero.
 */
#include <cmath>
#include <cstdlib>

#include <gtest/gtest.h>

#include "geo_causal/representation/report.hpp"
#include "geo_causal_test_util.hpp"
#include "numbers.hpp"
#include "support/json/reader.hpp"
#include "support/linalg/gauss_jordan.hpp"
#include "support/random.hpp"

namespace venlora::geo_causal {
namespace {

using venlora::testing::kNaN;

// The arguments of one report. Entry i of features, outcomes and regions describes the same row.
struct Inputs {
  FeatureRows features;
  std::vector<double> outcomes;
  std::vector<std::string> regions;
  std::string heldout;
};

TEST(RepresentationReport, RefusesInputsInOrder) {
  struct Case {
    const char* name;
    Inputs in;
    std::optional<std::string_view> backend;
    const char* message;
  };
  // Most cases break a later rule as well, so the message shows the order: shape, row counts,
  // widths and finite features, outcomes, regions, and the backend name last. In "row count before
  // ragged" two feature rows meet a single outcome, and that is reported before the uneven widths.
  const std::vector<Case> cases = {
      {"no rows", {{}, {1.0}, {}, "h"}, std::nullopt, "features must be a non-empty matrix"},
      {"empty first row", {{{}}, {1.0}, {"h"}, "h"}, std::nullopt, "features must be a non-empty matrix"},
      {"row count before ragged", {{{1, 2}, {1}}, {1.0}, {"a", "h"}, "h"}, std::nullopt,
       "features, outcomes, and regions must have matching row counts"},
      {"ragged", {{{1, 2}, {1}}, {1, 2}, {"a", "h"}, "h"}, std::nullopt, "feature rows must be finite with fixed width"},
      {"nan feature before nan outcome", {{{1}, {kNaN}}, {kNaN, 1}, {"a", "h"}, "h"}, std::nullopt,
       "feature rows must be finite with fixed width"},
      {"nan outcome", {{{1}, {2}}, {1, kNaN}, {"a", "h"}, "h"}, std::nullopt, "outcomes must be finite"},
      {"held-out region absent", {{{1}, {2}}, {1, 2}, {"a", "b"}, "h"}, std::nullopt,
       "heldout_region must have both held-out and training rows"},
      {"regions compare by bytes", {{{1}, {2}}, {1, 2}, {"a", "H"}, "h"}, std::nullopt,
       "heldout_region must have both held-out and training rows"},
      {"every row held out", {{{1}, {2}}, {1, 2}, {"h", "h"}, "h"}, std::nullopt,
       "heldout_region must have both held-out and training rows"},
      {"backend after the input checks", {{{1}, {2}}, {1, 2}, {"a", "h"}, "h"}, "tpu",
       "unknown compute backend tpu; expected auto, cpu, cuda, directml, rocm (or hip), metal, or webgpu"},
  };
  for (const auto& c : cases) {
    auto r = build_representation_report(c.in.features, c.in.outcomes, c.in.regions, c.in.heldout, c.backend);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().message(), c.message) << c.name;
  }
}

// One feature: the ridge fit solved by Cramer's rule, the representation
// and the losses by their definitions.
struct Reference {
  FeatureRows transformed;
  double raw_rmse, invariant_rmse, supervised, domain, smoothness;
};

// Reads the first feature of each row and nothing else. It needs at least one training and one
// held-out row, since each error is divided by its number of rows.
Reference reference(const Inputs& in) {
  const std::size_t n = in.features.size();
  double column = 0.0;
  for (const auto& r : in.features) column += r[0];
  column /= n;
  std::map<std::string, std::pair<double, int>> region;
  for (std::size_t i = 0; i < n; ++i) {
    region[in.regions[i]].first += in.features[i][0];
    region[in.regions[i]].second += 1;
  }
  Reference ref;
  for (std::size_t i = 0; i < n; ++i) {
    // Each value is moved so that its region's mean lands on the overall mean. In kSmall the
    // overall mean is 4 and that of h is 5.5, so the 5 becomes 3.5.
    const auto& [sum, count] = region[in.regions[i]];
    ref.transformed.push_back({in.features[i][0] - sum / count + column});
  }
  // Fits intercept and slope from sums over the training rows, so held-out outcomes cannot reach
  // the coefficients. The pair returned is (intercept, slope).
  auto fit = [&](const FeatureRows& x) {
    double t = 0, sx = 0, sxx = 0, sy = 0, sxy = 0;
    for (std::size_t i = 0; i < n; ++i)
      if (in.regions[i] != in.heldout) {
        t += 1, sx += x[i][0], sxx += x[i][0] * x[i][0], sy += in.outcomes[i], sxy += x[i][0] * in.outcomes[i];
      }
    // The ridge term goes on the slope's diagonal entry alone. The intercept's entry, the row
    // count t, stays unpenalized.
    sxx += 1e-6;
    const double det = t * sxx - sx * sx;
    return std::pair{(sy * sxx - sx * sxy) / det, (t * sxy - sx * sy) / det};
  };
  // Mean squared error over the held-out rows or the training rows, as the flag selects.
  auto mse = [&](const FeatureRows& x, std::pair<double, double> c, bool heldout) {
    double s = 0;
    int k = 0;
    for (std::size_t i = 0; i < n; ++i)
      if ((in.regions[i] == in.heldout) == heldout) {
        const double e = c.first + c.second * x[i][0] - in.outcomes[i];
        s += e * e, ++k;
      }
    return s / k;
  };
  // Both root errors are taken on held-out rows, each with a fit on its own version of the
  // features. The supervised loss uses the training rows and is not rooted.
  ref.raw_rmse = std::sqrt(mse(in.features, fit(in.features), true));
  ref.invariant_rmse = std::sqrt(mse(ref.transformed, fit(ref.transformed), true));
  ref.supervised = mse(ref.transformed, fit(ref.transformed), false);
  double tcol = 0;
  for (const auto& r : ref.transformed) tcol += r[0] / n;
  std::map<std::string, std::pair<double, int>> tregion;
  for (std::size_t i = 0; i < n; ++i) {
    tregion[in.regions[i]].first += ref.transformed[i][0];
    tregion[in.regions[i]].second += 1;
  }
  // Averages, over the regions, the distance between a region's mean and the overall mean. The
  // shift above has already made these equal, so the result is zero up to rounding.
  ref.domain = 0;
  for (const auto& [name, s] : tregion) ref.domain += std::fabs(s.first / s.second - tcol) / tregion.size();
  ref.smoothness = 0;
  // The mean absolute step between neighbouring rows in input order. For kSmall the steps are 1,
  // 5/6, 1, 1, 1 and 19/6, which add up to 8, and 8 / 6 is about 1.33.
  for (std::size_t i = 0; i + 1 < n; ++i) ref.smoothness += std::fabs(ref.transformed[i][0] - ref.transformed[i + 1][0]) / (n - 1);
  return ref;
}

// Region r1 comes back in the last row, so regions have to be grouped by name and not by runs of
// adjacent rows. Five rows train and two are held out.
const Inputs kSmall = {{{1}, {2}, {3}, {4}, {5}, {6}, {7}},
                       {2.1, 3.9, 6.2, 8.1, 9.8, 12.5, 13.0},
                       {"r1", "r1", "r2", "r2", "h", "h", "r1"},
                       "h"};

TEST(RepresentationReport, MatchesAnIndependentOneFeatureComputation) {
  auto report = build_representation_report(kSmall.features, kSmall.outcomes, kSmall.regions, kSmall.heldout, std::nullopt);
  ASSERT_TRUE(report.has_value()) << report.error().message();
  const Reference ref = reference(kSmall);
  ASSERT_EQ(report->transformed_features.size(), 7u);
  for (std::size_t i = 0; i < 7; ++i) EXPECT_NEAR(report->transformed_features[i][0], ref.transformed[i][0], 1e-12) << i;
  EXPECT_NEAR(report->raw_rmse, ref.raw_rmse, 1e-9);
  EXPECT_NEAR(report->invariant_rmse, ref.invariant_rmse, 1e-9);
  // These are compared exactly because they derive from numbers already in the report. The
  // improvement is negative when the shifted features predict worse, and the penalty takes its
  // absolute value.
  EXPECT_EQ(report->improvement, report->raw_rmse - report->invariant_rmse);
  EXPECT_EQ(report->losses.at("invariant_risk_penalty"), std::fabs(report->improvement));
  EXPECT_NEAR(report->losses.at("supervised_outcome_loss"), ref.supervised, 1e-9);
  EXPECT_NEAR(report->losses.at("domain_adversarial_loss"), ref.domain, 1e-12);
  // Both losses carry the same number.
  EXPECT_EQ(report->losses.at("treatment_balance_penalty"), report->losses.at("domain_adversarial_loss"));
  EXPECT_NEAR(report->losses.at("representation_smoothness_penalty"), ref.smoothness, 1e-12);
  // A request without a backend is recorded as "auto".
  EXPECT_EQ(report->metadata.at("backend_requested"), "auto");
  EXPECT_EQ(report->metadata.at("backend_selected"), "cpu");
  EXPECT_EQ(report->metadata.size(), 8u);
  EXPECT_EQ(report->warnings.size(), 1u);
}

TEST(RepresentationReport, CompactJsonWithSortedLossesAndMetadata) {
  auto text = representation_report_json(kSmall.features, kSmall.outcomes, kSmall.regions, kSmall.heldout, "cpu");
  ASSERT_TRUE(text.has_value());
  // When the warning sentence is present, the first blank or newline must be a space, so no
  // newline comes before it. Without the sentence the text may contain neither.
  EXPECT_EQ(text->find_first_of(" \n"), text->find(" does not prove") == std::string::npos ? std::string::npos : text->find(' '));
  EXPECT_EQ(text->rfind("{\"transformed_features\":[[", 0), 0u);
  EXPECT_NE(text->find("],\"heldout_region\":\"h\",\"raw_rmse\":"), std::string::npos);
  EXPECT_NE(text->find(",\"losses\":{\"domain_adversarial_loss\":"), std::string::npos);
  // Parsing the text shows that it is readable JSON as a whole, which matching fragments cannot.
  auto value = json::parse_value_text(*text);
  ASSERT_TRUE(value.has_value());
  std::vector<std::string> keys;
  for (const auto& [k, v] : value->find("losses")->as_object()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"domain_adversarial_loss", "invariant_risk_penalty",
                                            "representation_smoothness_penalty", "supervised_outcome_loss",
                                            "treatment_balance_penalty"}));
  // The fragment ends with two closing braces, so metadata is the last member of the report.
  EXPECT_NE(text->find("\"metadata\":{\"accelerated_operations\":\"dense_ridge_products,affine_scoring,pairwise_domain_"
                       "distance\",\"backend_requested\":\"cpu\",\"backend_selected\":\"cpu\",\"counterfactual_net\":"
                       "\"CounterfactualRepresentationNet\",\"domain_encoder\":\"DomainAdversarialGeoEncoder\","
                       "\"model_class\":\"InvariantRiskEncoder\",\"supplements\":\"SyntheticDIDEstimator,"
                       "GeoExperimentDesigner\",\"treatment_head\":\"TreatmentEffectRepresentationHead\"}}"),
            std::string::npos);
  EXPECT_NE(text->find("\"warnings\":[\"Representation learning does not prove causal identification; use it only as "
                       "a supplement to an identified design.\"]"),
            std::string::npos);
}

// Generates repeatable inputs from a fixed seed. Row i belongs to region i % regions, and
// remainder 0 is the held-out one, so wide(50, 20, 5) holds out 10 rows and trains on 40. Each
// region's features are shifted by 0.1 times its number, which gives the report a regional
// difference to remove. Outcomes are a linear mix of the features plus a little noise.
Inputs wide(std::size_t n, std::size_t m, std::size_t regions) {
  SplitMix64 rng(11);
  Inputs in;
  for (std::size_t i = 0; i < n; ++i) {
    std::vector<double> row(m);
    double y = 0;
    for (std::size_t j = 0; j < m; ++j) {
      row[j] = rng.next_f64() * 2 - 1 + 0.1 * (i % regions);
      y += row[j] * (j % 3 == 0 ? 1.0 : -0.5);
    }
    in.features.push_back(row);
    in.outcomes.push_back(y + 0.05 * rng.next_f64());
    in.regions.push_back(i % regions == 0 ? "h" : "r" + std::to_string(i % regions));
  }
  in.heldout = "h";
  return in;
}

TEST(RepresentationReport, AcceleratedStepsRunFromTheirThresholdsAndPassFailuresOn) {
  venlora::testing::FakeDevice fake;
  // 40 training rows x 21^2 = 17,640 products: the normal equations run on
  // the device (two dense layers per fit, two fits); scoring 10 x 20 rows and
  // 4 regions x 20 stay on the CPU.
  Inputs in = wide(50, 20, 5);
  auto cpu = build_representation_report(in.features, in.outcomes, in.regions, in.heldout, "cpu");
  auto gpu = build_representation_report(in.features, in.outcomes, in.regions, in.heldout, "webgpu");
  ASSERT_TRUE(cpu.has_value() && gpu.has_value());
  // The counter covers both runs above, so 4 also shows that the "cpu" request made no dense call.
  EXPECT_EQ(fake.state->dense_calls, 4);
  EXPECT_EQ(fake.state->affine_calls, 0);
  // The tolerance is loose because the device works in single precision. The transformed features
  // below must match exactly.
  EXPECT_NEAR(gpu->raw_rmse, cpu->raw_rmse, 1e-3 * (1 + cpu->raw_rmse));
  EXPECT_EQ(gpu->metadata.at("backend_selected"), "webgpu");
  EXPECT_EQ(gpu->transformed_features, cpu->transformed_features);
  // Below every threshold nothing reaches the device and the numbers equal the CPU's.
  Inputs small = wide(20, 5, 3);
  auto a = build_representation_report(small.features, small.outcomes, small.regions, small.heldout, "webgpu");
  auto b = build_representation_report(small.features, small.outcomes, small.regions, small.heldout, "cpu");
  // With 13 training rows and 6 columns there are 13 x 36 = 468 products, so the count stays at 4
  // and the results can be compared exactly.
  EXPECT_EQ(fake.state->dense_calls, 4);
  EXPECT_EQ(a->raw_rmse, b->raw_rmse);
  EXPECT_EQ(a->losses, b->losses);
  // Scoring from 16,384 scored values on: 1,000 held-out rows x 20 features.
  Inputs scored = wide(5000, 20, 5);
  ASSERT_TRUE(build_representation_report(scored.features, scored.outcomes, scored.regions, scored.heldout, "webgpu"));
  EXPECT_EQ(fake.state->affine_calls, 3);  // held-out raw, held-out invariant, training
  // Features beyond the single-precision range go to the device scaled by a
  // power of two, or where the Gram they make is one single precision cannot
  // hold, are solved from sums in double: the CPU's report either way.
  Inputs huge = in;
  // The value is above the single-precision maximum of about 3.4e38. Row 3 is in region 3 and
  // therefore a training row, so it enters the normal equations.
  huge.features[3][2] = 1e39;
  auto overflow = build_representation_report(huge.features, huge.outcomes, huge.regions, huge.heldout, "webgpu");
  auto overflow_cpu = build_representation_report(huge.features, huge.outcomes, huge.regions, huge.heldout, "cpu");
  ASSERT_TRUE(overflow.has_value() && overflow_cpu.has_value());
  EXPECT_NEAR(overflow->raw_rmse, overflow_cpu->raw_rmse, 1e-3 * (1 + overflow_cpu->raw_rmse));
  fake.state->fail = true;
  // The runs above may have added calls, so the count is taken afresh here. The failing call
  // counts as one, and a rise of exactly one shows that the report stops at the first failure
  // without trying another layer.
  const int before = fake.state->dense_calls;
  auto failed = build_representation_report(in.features, in.outcomes, in.regions, in.heldout, "webgpu");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "fake device lost");
  EXPECT_EQ(fake.state->dense_calls, before + 1);
}

TEST(RepresentationReport, ColumnMeansDoNotDependOnTheThreadCount) {
  // 3,001 rows do not divide evenly by 8, so an equal split among eight threads is impossible.
  Inputs in = wide(3001, 64, 7);
  const char* before = std::getenv("VENLORA_NUM_THREADS");
  // The value is copied because the pointer from getenv may no longer be valid after setenv
  // changes the variable.
  std::string saved = before ? before : "";
  ::setenv("VENLORA_NUM_THREADS", "1", 1);
  auto one = representation_report_json(in.features, in.outcomes, in.regions, in.heldout, "cpu");
  ::setenv("VENLORA_NUM_THREADS", "8", 1);
  auto eight = representation_report_json(in.features, in.outcomes, in.regions, in.heldout, "cpu");
  // The variable is restored before the assertions, since a failed ASSERT leaves the test at once
  // and would pass the setting on to later tests. An unset variable is unset again, not left
  // empty.
  if (before)
    ::setenv("VENLORA_NUM_THREADS", saved.c_str(), 1);
  else
    ::unsetenv("VENLORA_NUM_THREADS");
  ASSERT_TRUE(one.has_value() && eight.has_value());
  EXPECT_EQ(*one, *eight);
}

TEST(RepresentationReport, SoundRawSumsKeepTheirSolveAndFarFeaturesAreSolvedAboutTheirMeans) {
  const accelerator::BackendSelection cpu{"cpu", "cpu", {"cpu"}};
  FeatureRows rows, far;
  std::vector<double> y;
  std::vector<std::size_t> training;
  // Every fourth row is kept out of training, which leaves 36 of the 48. The first column of far
  // is twice its second plus 1e6, so it adds no information beyond the intercept and a.
  for (std::size_t s = 0; s < 48; ++s) {
    const double a = std::sin(0.7 * s + 0.3), z = std::cos(1.3 * s) + 0.25;
    rows.push_back({a, z});
    far.push_back({2.0 * a + 1e6, a, z});
    y.push_back(3.0 * a - 0.5 * z + 0.01 * std::sin(5.1 * s));
    if (s % 4 != 0) training.push_back(s);
  }
  // The raw normal equations over the training rows and their solve, formed
  // here, are the coefficients to the bit while the sums are sound.
  std::vector<std::vector<double>> gram(3, std::vector<double>(3, 0.0));
  std::vector<double> rhs(3, 0.0);
  for (std::size_t r : training) {
    const double u[3] = {1.0, rows[r][0], rows[r][1]};
    // The sums run in training order and add each product to the running total. Another order
    // could round differently and break the exact comparison below.
    for (int i = 0; i < 3; ++i) {
      rhs[i] = u[i] * y[r] + rhs[i];
      for (int j = 0; j < 3; ++j) gram[i][j] = u[i] * u[j] + gram[i][j];
    }
  }
  // Starts at 1 so that the intercept is not penalized.
  for (int i = 1; i < 3; ++i) gram[i][i] += 1e-6;
  auto sound = fit_ridge_coefficients(rows, y, training, cpu);
  ASSERT_TRUE(sound);
  EXPECT_EQ(*sound, linalg::solve_gauss_jordan(gram, rhs));
  // A copy of a at 2a + 1e6 in front: its spread is in the raw sums' last
  // digits only; the coefficients still give the fit on [a, z].
  auto centred = fit_ridge_coefficients(far, y, training, cpu);
  ASSERT_TRUE(centred);
  // The coefficients themselves cannot be compared, because the weight on a can be divided between
  // two columns. The predictions can, and they are checked on all 48 rows, including those outside
  // training.
  for (std::size_t s = 0; s < rows.size(); ++s) {
    const double near = (*sound)[0] + (*sound)[1] * rows[s][0] + (*sound)[2] * rows[s][1];
    const double got = (*centred)[0] + (*centred)[1] * far[s][0] + (*centred)[2] * far[s][1] +
                       (*centred)[3] * far[s][2];
    EXPECT_NEAR(got, near, 1e-6) << s;
  }
}

}  // namespace
}  // namespace venlora::geo_causal
