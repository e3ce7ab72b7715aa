/*
 * Checks the covariance layer from the text of a kernel name up to model values. Parsed names give
 * a kernel with a code, a name and a correlation function. The model tests then feed one
 * configuration through coordinate transform, distance, covariance and semivariance. Validation is
 * driven by a table that damages a default configuration and compares the complete error text. The
 * tests share no state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "geostats/kernels/kernel.hpp"
#include "geostats/model/config.hpp"
#include "geostats_test_util.hpp"

namespace gs = venlora::geostats;
using gs::testing::error_text;

TEST(CovarianceKernels, NamesParseAfterNormalisation) {
  struct Case {
    const char* name;
    std::size_t code;
  };
  // Different spellings must meet in one code: case is folded and hyphens and underscores are
  // dropped wherever they stand, so "m-a_t-ern52" becomes "matern52" and gives 3.
  const Case cases[] = {{"RBF", 1},         {"Gaussian", 1},   {"squared_exponential", 1}, {"Squared-Exponential", 1},
                        {"EXP", 0},         {"exponential", 0}, {"Matern-3/2", 2},          {"matern_1.5", 2},
                        {"matern32", 2},    {"matern_3_2", 2}, {"MATERN_5_2", 3},          {"Matern5/2", 3},
                        {"matern2.5", 3},   {"m-a_t-ern52", 3}};
  for (const auto& c : cases) {
    auto k = gs::parse_covariance_kernel(c.name);
    ASSERT_TRUE(k.has_value()) << c.name;
    EXPECT_EQ(k->code(), c.code) << c.name;
  }
  const char* canonical[] = {"exponential", "squared_exponential", "matern_3_2", "matern_5_2"};
  // The position in the array is the code, and name() must give back the canonical spelling.
  // Reordering the kernels breaks this round trip.
  for (std::size_t code = 0; code < 4; ++code) {
    auto k = gs::parse_covariance_kernel(canonical[code]);
    ASSERT_TRUE(k.has_value());
    EXPECT_EQ(k->code(), code);
    EXPECT_EQ(k->name(), canonical[code]);
  }
}

TEST(CovarianceKernels, UnknownNamesReportTheNormalisedText) {
  struct Case {
    const char* name;
    const char* message;
  };
  // The message shows the text after normalisation, so "Cubic-Spline" comes back as "cubicspline".
  // A space is kept, which is why "matern 3/2" is unknown although "Matern-3/2" parses. The two
  // bytes of the non-ASCII letter pass through unchanged while the ASCII letters around them are
  // folded.
  const Case cases[] = {{"matern 3/2", "invalid input: unknown covariance kernel matern 3/2"},
                        {"", "invalid input: unknown covariance kernel "},
                        {"Cubic-Spline", "invalid input: unknown covariance kernel cubicspline"},
                        {"Ma\xC3\x9F_TERN", "invalid input: unknown covariance kernel ma\xC3\x9Ftern"}};
  for (const auto& c : cases) EXPECT_EQ(error_text(gs::parse_covariance_kernel(c.name)), c.message) << c.name;
}

TEST(CovarianceKernels, CorrelationsMatchTheirFormulas) {
  const double s3 = std::sqrt(3.0), s5 = std::sqrt(5.0);
  for (double h : {0.0, 0.25, 1.0, 3.5}) {
    // The formulas stand in code order, because the loop below uses the code as the index both
    // here and in the list of short names.
    const double expected[] = {std::exp(-h), std::exp(-h * h), (1 + s3 * h) * std::exp(-s3 * h),
                               (1 + s5 * h + 5 * h * h / 3) * std::exp(-s5 * h)};
    for (std::size_t code = 0; code < 4; ++code) {
      const auto k = *gs::parse_covariance_kernel(std::array{"exp", "rbf", "matern32", "matern52"}[code]);
      EXPECT_NEAR(k.correlation(h), expected[code], 1e-15) << code << " h=" << h;
    }
  }
  // At distance zero the result must be exactly 1, not merely close, so that a point's covariance
  // with itself loses nothing to rounding.
  for (const char* name : {"exp", "rbf", "matern32", "matern52"})
    EXPECT_EQ(gs::parse_covariance_kernel(name)->correlation(0.0), 1.0) << name;
  EXPECT_EQ(gs::parse_covariance_kernel("exp")->correlation(1.0), std::exp(-1.0));
  EXPECT_EQ(gs::parse_covariance_kernel("rbf")->correlation(1.0), std::exp(-1.0));
}

TEST(CovarianceModel, AnisotropyRotatesAndScales) {
  gs::NearestNeighborGpConfig c;
  c.anisotropy_angle_degrees = 90.0;
  c.anisotropy_scaling = 2.0;
  auto dist = [&](gs::Point a, gs::Point b) {
    return gs::transformed_distance(gs::anisotropic_coordinates(c, a), gs::anisotropic_coordinates(c, b));
  };
  // After a turn of 90 degrees, a separation along y falls on the unscaled axis and keeps its
  // length 2, while one along x is divided by the scaling: 2 / 2 = 1. A tolerance is needed
  // because the cosine of 90 degrees in radians does not come out as an exact zero.
  EXPECT_NEAR(dist({0, 0}, {0, 2}), 2.0, 1e-15);
  EXPECT_NEAR(dist({0, 0}, {2, 0}), 1.0, 1e-15);
  gs::NearestNeighborGpConfig identity;
  const gs::Point p{3.25, -7.5};
  // With the default angle and scaling the coordinates must come back bit for bit, hence the exact
  // comparison.
  EXPECT_EQ(gs::anisotropic_coordinates(identity, p).x, p.x);
  EXPECT_EQ(gs::anisotropic_coordinates(identity, p).y, p.y);
  // Covariance through the transform: distance 1 along the scaled axis.
  c.range = 2.0;
  c.sill = 3.0;
  // The distance 1 over the range 2 gives h = 0.5, and the sill multiplies exp(-0.5), about 1.82
  // in all. This also fixes the exponential kernel as the default, since the squared form would
  // give exp(-0.25).
  EXPECT_NEAR(gs::covariance_between_points(c, {0, 0}, {2, 0}), 3.0 * std::exp(-0.5), 1e-15);
}

TEST(CovarianceModel, SemivarianceRunsFromNuggetToSillPlusNugget) {
  gs::NearestNeighborGpConfig c;
  c.sill = 2.0;
  c.nugget = 0.3;
  c.range = 1.5;
  // Distance zero yields the nugget, not zero. Far out the exponential vanishes and leaves 0.3 +
  // 2.0 = 2.3, and at the range itself h is 1, giving about 1.56.
  EXPECT_NEAR(gs::semivariance_at_distance(c, 0.0), 0.3, 1e-15);
  EXPECT_NEAR(gs::semivariance_at_distance(c, 1e6), 2.3, 1e-15);
  EXPECT_NEAR(gs::semivariance_at_distance(c, 1.5), 0.3 + 2.0 * (1 - std::exp(-1.0)), 1e-15);
}

TEST(CovarianceModel, ChecksRunInOrderAndStopAtTheFirst) {
  using Config = gs::NearestNeighborGpConfig;
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    // The edits are plain function pointers, which lambdas with captures cannot convert to, so
    // infinity and NaN are handed in as arguments.
    void (*edit)(Config&, double, double);
    const char* message;
  };
  // The first row spoils range and sill together and expects the range message, which fixes the
  // order of the checks. The last row, marked by a null message, must pass: negative zero counts
  // as nonnegative, and a threshold of 0 is allowed.
  const Case cases[] = {
      {[](Config& c, double, double) { c.range = 0.0; c.sill = -1.0; }, "range must be finite and positive"},
      {[](Config& c, double, double n) { c.range = n; }, "range must be finite and positive"},
      {[](Config& c, double i, double) { c.sill = i; }, "sill must be finite and positive"},
      {[](Config& c, double, double) { c.nugget = -1e-300; }, "nugget must be finite and nonnegative"},
      {[](Config& c, double i, double) { c.anisotropy_angle_degrees = -i; }, "anisotropy angle must be finite"},
      {[](Config& c, double i, double) { c.anisotropy_scaling = i; }, "anisotropy scaling must be finite and positive"},
      {[](Config& c, double, double) { c.anisotropy_scaling = 0.0; }, "anisotropy scaling must be finite and positive"},
      {[](Config& c, double, double) { c.n_neighbors = 0; }, "n_neighbors must be positive"},
      {[](Config& c, double, double n) { c.duplicate_tolerance = n; }, "duplicate_tolerance must be finite and nonnegative"},
      {[](Config& c, double, double) { c.nugget = -0.0; c.duplicate_tolerance = -0.0; c.brute_force_threshold = 0; }, nullptr},
  };
  for (const auto& c : cases) {
    // A fresh default for each row keeps one edit from leaking into the next, and relies on the
    // defaults being valid themselves.
    Config config;
    c.edit(config, inf, nan);
    auto r = gs::validate_gp_config(config);
    if (c.message)
      EXPECT_EQ(error_text(r), std::string("invalid input: ") + c.message);
    else
      EXPECT_TRUE(r.has_value()) << error_text(r);
  }
}

TEST(GeostatsErrors, DisplayTexts) {
  // Callers see these prefixes, and the tables of expected errors repeat them in full, so a change
  // of wording here reaches many tests.
  EXPECT_EQ(gs::GeostatsError::invalid_input("x").message(), "invalid input: x");
  EXPECT_EQ(gs::GeostatsError::not_fitted().message(), "model is not fitted");
  EXPECT_EQ(gs::GeostatsError::linear_solve("y").message(), "linear solve failed: y");
}
