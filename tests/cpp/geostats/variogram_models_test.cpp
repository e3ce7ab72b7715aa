/*
 * Pins down the variogram models from three sides: the spellings that look them up, the order and
 * text in which they are listed, and the numbers their shape functions return. Lookups go through
 * variogram_model_from_name, which gives an empty result for an unknown name, so the later tests
 * dereference it directly for spellings the first test covers. The last test ties two of the
 * models to covariance kernels.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "geostats/kernels/kernel.hpp"
#include "geostats/kernels/variogram_model.hpp"

namespace gs = venlora::geostats;

TEST(VariogramModels, SpellingsMatchTheirModelAndNothingElse) {
  struct Case {
    const char* name;
    const char* model;  // nullptr: no model
  };
  const Case cases[] = {{"exp", "exponential"},     {"exponential", "exponential"}, {"gauss", "gaussian"},
                        {"gaussian", "gaussian"},   {"sphere", "spherical"},       {"spherical", "spherical"},
                        {"linear", "linear"},       {"Linear", nullptr},           {"rbf", nullptr},
                        {"squared_exponential", nullptr}, {"", nullptr},           {"lin", nullptr}};
  for (const auto& c : cases) {
    const auto m = gs::variogram_model_from_name(c.name);
    if (c.model == nullptr) {
      EXPECT_FALSE(m.has_value()) << c.name;
    } else {
      // ASSERT rather than EXPECT, because the next line dereferences m and must not run on an
      // empty result.
      ASSERT_TRUE(m.has_value()) << c.name;
      EXPECT_EQ(m->name(), c.model) << c.name;
    }
  }
}

TEST(VariogramModels, ListOrderNamesAndMessageText) {
  const auto models = gs::all_variogram_models();
  std::string lower, display;
  for (const auto& m : models) {
    lower += std::string(m.name()) + " ";
    display += std::string(m.display_name()) + " ";
  }
  EXPECT_EQ(lower, "exponential gaussian spherical linear ");
  EXPECT_EQ(display, "Exponential Gaussian Spherical Linear ");
  EXPECT_EQ(gs::variogram_model_names(), "exponential, gaussian, spherical, or linear");
  EXPECT_TRUE(models[1] == *gs::variogram_model_from_name("gauss"));
  EXPECT_FALSE(models[1] == models[2]);
}

TEST(VariogramModels, ShapesMatchHandValues) {
  const auto exp = *gs::variogram_model_from_name("exp");
  const auto gauss = *gs::variogram_model_from_name("gauss");
  const auto sphere = *gs::variogram_model_from_name("sphere");
  const auto linear = *gs::variogram_model_from_name("linear");
  for (const auto& m : gs::all_variogram_models()) EXPECT_EQ(m.shape(0.0), 0.0) << m.name();
  // 1 - exp(-1). Doubles between 0.5 and 1 lie about 1.1e-16 apart, so a tolerance of 1e-16
  // accepts no neighbouring value.
  EXPECT_NEAR(exp.shape(1.0), 0.6321205588285577, 1e-16);
  EXPECT_NEAR(gauss.shape(2.0), 0.9816843611112658, 1e-16);
  // 1.5 h - h^3 / 2 below the range, the sill from it on.
  EXPECT_EQ(sphere.shape(0.5), 0.6875);
  // 1.35 - 0.729 / 2 = 0.9855; unlike 0.5, 0.9 has no exact binary form, hence the tolerance.
  EXPECT_NEAR(sphere.shape(0.9), 0.9855, 1e-15);
  EXPECT_EQ(sphere.shape(1.0), 1.0);
  EXPECT_EQ(sphere.shape(7.0), 1.0);
  EXPECT_EQ(linear.shape(3.25), 3.25);
  EXPECT_EQ(exp.shape(std::numeric_limits<double>::infinity()), 1.0);
}

TEST(VariogramModels, KernelModelsAreOneMinusTheirCorrelationBitForBit) {
  const auto exp_kernel = *gs::parse_covariance_kernel("exp");
  const auto se_kernel = *gs::parse_covariance_kernel("rbf");
  const auto exp = *gs::variogram_model_from_name("exp");
  const auto gauss = *gs::variogram_model_from_name("gauss");
  // At 1e-300 exp(-h) rounds to 1, so both sides are 0; an expm1 form would return 1e-300 and
  // fail. At 30 the Gaussian's exp(-900) underflows to 0 and the shape is exactly 1.
  for (double h : {1e-300, 1e-9, 0.1, 0.75, 1.0, 2.5, 30.0}) {
    EXPECT_EQ(exp.shape(h), 1.0 - exp_kernel.correlation(h)) << h;
    EXPECT_EQ(gauss.shape(h), 1.0 - se_kernel.correlation(h)) << h;
    EXPECT_EQ(exp.shape(h), 1.0 - std::exp(-h)) << h;
    EXPECT_EQ(gauss.shape(h), 1.0 - std::exp(-(h * h))) << h;
  }
}
