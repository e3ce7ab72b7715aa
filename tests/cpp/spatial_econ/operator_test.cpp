/*
 * Checks the spatial weights, the products built on them, and the model assembly, fitting and
 * saving that use those products. The routing tests create a FakeDevice, ask for the "webgpu"
 * selection, and then read call counters and recorded inputs to tell whether work went to the
 * device or stayed on the CPU. The counters add up over a test, so an expectation depends on the
 * calls before it or on a count saved beforehand. Many sizes sit just below or exactly at 16384
 * units of work, where routing changes. Refusals are checked by their exact message.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "fake_device.hpp"
#include "spatial_econ/dense/dense.hpp"
#include "spatial_econ/estimation/estimation.hpp"
#include "spatial_econ/estimation/likelihood.hpp"
#include "spatial_econ/model/model_json.hpp"

namespace venlora::spatial_econ {
namespace {

using venlora::testing::FakeDevice;

// Call it once the test's FakeDevice exists. It uses EXPECT because gtest's ASSERT macros return
// without a value and cannot be used in a function that returns one.
BackendSelection webgpu() {
  auto sel = accelerator::resolve_backend("webgpu");
  EXPECT_TRUE(sel.has_value());
  return *sel;
}

// A ring over n nodes: i -> i + 1 (and i - 1 when `both`), weight `value`.
SpatialWeights ring(std::uint64_t n, bool both, double value = 1.0) {
  std::vector<std::uint64_t> rows, cols;
  std::vector<double> values;
  for (std::uint64_t i = 0; i < n; ++i) {
    rows.push_back(i);
    cols.push_back((i + 1) % n);
    values.push_back(value);
    if (both) {
      rows.push_back(i);
      // Adds n before subtracting, because i is unsigned and 0 - 1 would wrap. For n = 5, node 0
      // gets (0 + 5 - 1) % 5 = 4.
      cols.push_back((i + n - 1) % n);
      values.push_back(value);
    }
  }
  return *spatial_weights_from_triplets(n, n, rows, cols, values, false);
}

// Links each node to all the others, leaving out the diagonal that validation refuses.
// Standardised, each of the n (n - 1) weights is 1 / (n - 1): for n = 26, 650 weights of 0.04.
SpatialWeights complete(std::uint64_t n) {
  std::vector<std::uint64_t> rows, cols;
  for (std::uint64_t i = 0; i < n; ++i)
    for (std::uint64_t j = 0; j < n; ++j)
      if (i != j) {
        rows.push_back(i);
        cols.push_back(j);
      }
  return *spatial_weights_from_triplets(n, n, rows, cols, std::vector<double>(rows.size(), 1.0), true);
}

// Features without random numbers, so runs repeat exactly. Each column has its own frequency (j +
// 1), phase j and offset 0.1 j, which keeps the columns from being copies of each other in the
// least squares tests. Example: x[0][1] = sin(1) + 0.1, about 0.94.
Rows rows_of(std::size_t n, std::size_t k) {
  Rows x(n, std::vector<double>(k));
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < k; ++j) x[i][j] = std::sin(0.37 * static_cast<double>(i * (j + 1)) + static_cast<double>(j)) + 0.1 * static_cast<double>(j);
  return x;
}

TEST(Weights, TripletsSumRepeatsAndStandardise) {
  auto raw = *spatial_weights_from_triplets(2, 2, {0, 0, 1}, {1, 1, 0}, {0.25, 0.25, 2.0}, false);
  EXPECT_EQ(raw.data, (std::vector<double>{0.5, 2.0}));
  EXPECT_FALSE(raw.row_normalized);
  // Repeats are summed before the row is divided by its sum: 0.25 + 0.25 = 0.5, then 0.5 / 0.5 =
  // 1. Row 1 gives 2 / 2 = 1.
  auto std = *spatial_weights_from_triplets(2, 2, {0, 0, 1}, {1, 1, 0}, {0.25, 0.25, 2.0}, true);
  EXPECT_EQ(std.data, (std::vector<double>{1.0, 1.0}));
  EXPECT_TRUE(std.row_normalized);
}

TEST(Weights, BoundAndAdmissibility) {
  // Row sums are 4, 2 and 0, and the bound is one over the largest: 1 / 4. Each column sums to 2,
  // so a bound taken from columns would give 0.5 and fail here. The empty row does not matter.
  auto w = *spatial_weights_from_triplets(3, 3, {0, 0, 1}, {1, 2, 0}, {2.0, 2.0, 2.0}, false);
  EXPECT_EQ(*spatial_parameter_bound(w), 0.25);
  // The interval is open: the bound itself is refused, while -0.2499 just inside it passes.
  EXPECT_EQ(check_admissible_parameter(0.25, 0.25, "rho").error().message(),
            "rho=0.25 is outside the admissible interval (-0.25, 0.25)");
  EXPECT_TRUE(check_admissible_parameter(-0.2499, 0.25, "rho").has_value());
  // NaN compares false with everything, so a check that only looks for values beyond the bound
  // would let it through.
  EXPECT_EQ(spatial_operator_matrix(std::numeric_limits<double>::quiet_NaN(), ring(4, true).row_normalize())
                .error()
                .message(),
            "spatial parameter=NaN is outside the admissible interval (-1, 1)");
  EXPECT_EQ(spatial_operator_matrix(1.0, ring(4, true).row_normalize()).error().message(),
            "spatial parameter=1 is outside the admissible interval (-1, 1)");
  // A stored entry of weight zero is not a positive weight. The largest row sum is 0 here, which
  // has no reciprocal to serve as a bound.
  auto zero = *spatial_weights_from_triplets(2, 2, {0}, {1}, {0.0}, false);
  EXPECT_EQ(spatial_parameter_bound(zero).error().message(),
            "a spatial dependence model requires at least one positive spatial weight");
  // theta = 0 leaves the unit matrix: every pivot is 1.
  auto a = *spatial_operator_matrix(0.0, ring(5, true));
  EXPECT_EQ(*log_abs_determinant(a, false), 0.0);
}

TEST(Weights, ValidationMessages) {
  SpatialWeights w = ring(3, false);
  // Each case breaks one rule of a fresh ring. Here the last row pointer claims 5 entries while 3
  // are stored.
  w.indptr.back() = 5;
  EXPECT_EQ(validate_spatial_weights(w).error().message(), "spatial weights must be a valid square CSR matrix");
  w = ring(3, false);
  // Column 7 does not exist in a matrix of 3 columns.
  w.indices[1] = 7;
  EXPECT_EQ(validate_spatial_weights(w).error().message(),
            "spatial weights must have valid columns and non-negative finite values");
  w = ring(3, false);
  // Row 1 holds a single entry, at position 1, so this turns its link to node 2 into a link to
  // itself.
  w.indices[1] = 1;
  EXPECT_EQ(validate_spatial_weights(w).error().message(), "spatial econometric weights must have a zero diagonal");
  EXPECT_EQ(spatial_lag_vector(ring(3, false), {1.0, 2.0, 3.0, 4.0}, accelerator::cpu_backend_selection())
                .error()
                .message(),
            "vector length must match spatial weights columns");
}

TEST(Routing, ProductThresholds) {
  FakeDevice device;
  const auto sel = webgpu();
  // W v: 16383 stored entries stay on the CPU, 16384 go.
  ASSERT_TRUE(spatial_lag_vector(ring(16383, false), std::vector<double>(16383, 1.0), sel).has_value());
  EXPECT_EQ(device.state->diffusion_calls, 0);
  ASSERT_TRUE(spatial_lag_vector(ring(16384, false), std::vector<double>(16384, 1.0), sel).has_value());
  EXPECT_EQ(device.state->diffusion_calls, 1);
  // W X: 4096 entries times 4 columns go, times 3 stay.
  ASSERT_TRUE(spatial_lag_matrix(ring(4096, false), rows_of(4096, 3), sel).has_value());
  // Still 1 from the vector above: 4096 x 3 = 12288 is below 16384, while the next call's 4096 x 4
  // meets it exactly.
  EXPECT_EQ(device.state->diffusion_calls, 1);
  ASSERT_TRUE(spatial_lag_matrix(ring(4096, false), rows_of(4096, 4), sel).has_value());
  EXPECT_EQ(device.state->diffusion_calls, 2);
  // X b: 100 x 100 on a CPU selection, 128 x 128 on the device.
  ASSERT_TRUE(linear_product(rows_of(100, 100), std::vector<double>(100, 1.0), sel).has_value());
  // 100 x 100 = 10000 elements stay below the limit; 128 x 128 = 16384 reach it.
  EXPECT_EQ(device.state->affine_calls, 0);
  ASSERT_TRUE(affine_product(1.0, std::vector<double>(128, 1.0), rows_of(128, 128), sel).has_value());
  EXPECT_EQ(device.state->affine_calls, 1);
  // Least squares: 1023 x 4 (16368) in double precision, 1024 x 4 through two dense layers.
  std::vector<double> y(1024);
  for (std::size_t i = 0; i < y.size(); ++i) y[i] = std::cos(static_cast<double>(i));
  Rows x1023 = rows_of(1023, 4);
  // Drops the last target to match 1023 rows.
  ASSERT_TRUE(least_squares(x1023, std::vector<double>(y.begin(), y.end() - 1), sel).has_value());
  EXPECT_EQ(device.state->dense_calls, 0);
  auto accelerated = least_squares(rows_of(1024, 4), y, sel);
  ASSERT_TRUE(accelerated.has_value());
  EXPECT_EQ(device.state->dense_calls, 2);
  auto exact = solve_normal_equations(rows_of(1024, 4), y);
  // The tolerance is wide because the device's dense layers work in single precision, while
  // solve_normal_equations gives the double precision reference.
  for (std::size_t j = 0; j < 4; ++j) EXPECT_NEAR((*accelerated)[j], (*exact)[j], 1e-3);
  // Everything stays on the CPU for a "cpu" selection, however large.
  ASSERT_TRUE(spatial_lag_vector(ring(16384, false), std::vector<double>(16384, 1.0),
                                 accelerator::cpu_backend_selection())
                  .has_value());
  EXPECT_EQ(device.state->diffusion_calls, 2);
}

TEST(Routing, SinglePrecisionNarrowing) {
  FakeDevice device;
  // One entry per row makes each output a single product, so the expected value below involves no
  // summation and can be compared exactly.
  auto w = *spatial_weights_from_triplets(16384, 16384, [] {
    std::vector<std::uint64_t> r(16384);
    for (std::uint64_t i = 0; i < r.size(); ++i) r[i] = i;
    return r;
  }(), [] {
    std::vector<std::uint64_t> c(16384);
    for (std::uint64_t i = 0; i < c.size(); ++i) c[i] = (i + 1) % 16384;
    return c;
  }(), std::vector<double>(16384, 0.1), false);
  std::vector<double> v(16384, 1.0 / 3.0);
  auto out = *spatial_lag_vector(w, v, webgpu());
  EXPECT_EQ(device.state->last_diffusion_weights[0], 0.1f);
  EXPECT_EQ(device.state->last_diffusion_input[0], static_cast<float>(1.0 / 3.0));
  // The product is formed in single precision and only then widened. The next line makes sure this
  // differs from the double precision product, so the test cannot pass on the CPU path.
  EXPECT_EQ(out[0], static_cast<double>(0.1f * static_cast<float>(1.0 / 3.0)));
  EXPECT_NE(out[0], 0.1 * (1.0 / 3.0));
}

// Twenty neighbours of weight 1/20, which single precision rounds: 16384 stored
// entries and more put the lags on the device.
SpatialWeights twenty_neighbours(std::uint64_t n) {
  // Needs n > 20: at n = 20 the step d = 20 would lead back to i and put a weight on the diagonal.
  // With n = 820 there are 16400 entries, just enough for the device; 819 would give 16380.
  std::vector<std::uint64_t> rows, cols;
  for (std::uint64_t i = 0; i < n; ++i)
    for (std::uint64_t d = 1; d <= 20; ++d) {
      rows.push_back(i);
      cols.push_back((i + d) % n);
    }
  return *spatial_weights_from_triplets(n, n, rows, cols, std::vector<double>(rows.size(), 1.0), true);
}

TEST(Routing, FitsLagAConstantAsTheConstantTimesTheRowSums) {
  FakeDevice device;
  const SpatialWeights w = twenty_neighbours(820);
  // Taken from the matrix rather than assumed to be 1, since twenty rounded values of 1/20 need
  // not add up to exactly 1.
  const std::vector<double> sums = csr_row_sums(w);
  const std::vector<double> level(820, 1e6);
  const auto exact = *spatial_lag_vector_about_level(w, level, webgpu(), ConstantLag::exact);
  // A constant vector leaves nothing to diffuse once its level is handled through the row sums, so
  // the device is not called at all.
  EXPECT_EQ(device.state->diffusion_calls, 0);
  for (std::size_t i = 0; i < exact.size(); ++i) ASSERT_EQ(exact[i], 1e6 * sums[i]);
  // Rounded as saved models predict: through the device, the weights narrowed.
  (void)*spatial_lag_vector_about_level(w, level, webgpu(), ConstantLag::rounded);
  EXPECT_EQ(device.state->diffusion_calls, 1);
  EXPECT_EQ(device.state->last_diffusion_weights[0], 0.05f);
  // The design's intercept column of the error model, beside a feature.
  Rows d(820, std::vector<double>{1.0, 0.0});
  for (std::size_t i = 0; i < d.size(); ++i) d[i][1] = std::sin(0.1 * static_cast<double>(i));
  const Rows wd = *spatial_lag_matrix_about_level(w, d, webgpu(), ConstantLag::exact);
  for (std::size_t i = 0; i < wd.size(); ++i) ASSERT_EQ(wd[i][0], sums[i]);
  // The first value sent is 0, where an intercept column passed on unchanged would have put its 1.
  EXPECT_EQ(device.state->last_diffusion_input[0], 0.0f);
}

TEST(Routing, LagsBeyondSinglePrecisionRangeGoScaled) {
  FakeDevice device;
  const SpatialWeights w = twenty_neighbours(820);
  std::vector<double> v(820);
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = std::sin(0.1 * static_cast<double>(i));
  const auto unit = *spatial_lag_vector(w, v, webgpu());
  // Single precision ends just below 2^128 and its normal numbers start at 2^-126. So 2^130 would
  // overflow, 2^-140 would lose digits as a subnormal, and 2^900 and 2^-900 are far outside on
  // either side.
  for (double scale : {0x1p130, 0x1p-140, 0x1p900, 0x1p-900}) {
    std::vector<double> scaled(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) scaled[i] = v[i] * scale;
    const auto out = *spatial_lag_vector(w, scaled, webgpu());
    // Catches overflow to infinity. Underflow to zero would pass here but fail the exact
    // comparison that follows.
    for (float f : device.state->last_diffusion_input) ASSERT_TRUE(std::isfinite(f));
    // A power of two commutes with single precision's rounding: the unit's lag, scaled.
    for (std::size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], unit[i] * scale) << scale;
  }
}

TEST(Routing, DeviceFailuresAreNotRetried) {
  FakeDevice device;
  device.state->fail = true;
  auto r = spatial_lag_vector(ring(16384, false), std::vector<double>(16384, 1.0), webgpu());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "accelerator backend error: fake device lost");
  // One call and then the error: the failure reaches the caller, with neither a second attempt nor
  // a CPU result in its place.
  EXPECT_EQ(device.state->diffusion_calls, 1);
  // 1024 x 4 = 16384 is large enough for the dense layer route, so the same failure must surface
  // from least squares.
  auto ls = least_squares(rows_of(1024, 4), std::vector<double>(1024, 1.0), webgpu());
  EXPECT_EQ(ls.error().message(), "accelerator backend error: fake device lost");
}

TEST(Routing, FixedPointSolve) {
  FakeDevice device;
  // Two entries per row, row sums 2: bound 0.5.
  const SpatialWeights w = ring(8192, true);
  std::vector<double> b(8192);
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = std::sin(static_cast<double>(i));
  // The two messages name the parameter differently. The 8192-node ring has 16384 entries and is
  // refused as "rho"; the 6-node ring has 12 and gets the wording that spatial_operator_matrix
  // uses in the bound test.
  EXPECT_EQ(solve_spatial_lag_mean(b, 0.9, w, webgpu()).error().message(),
            "rho=0.9 is outside the admissible interval (-0.5, 0.5)");
  EXPECT_EQ(solve_spatial_lag_mean(std::vector<double>(6, 1.0), 0.9, ring(6, true), webgpu()).error().message(),
            "spatial parameter=0.9 is outside the admissible interval (-0.5, 0.5)");
  // rho = 0: b after one iteration.
  EXPECT_EQ(*solve_spatial_lag_mean(b, 0.0, w, webgpu()), b);
  // The single call belongs to the rho = 0 solve, so the refused solves above never reached the
  // device.
  EXPECT_EQ(device.state->diffusion_calls, 1);
  // A contraction converges to the dense solution within the tolerance.
  auto y = *solve_spatial_lag_mean(b, 0.3, w, webgpu());
  for (std::size_t i = 0; i < 8192; i += 1000) {
    // Rebuilds W y by hand from the two neighbours of weight 1, adding 8191 instead of subtracting
    // 1 to stay unsigned. The check is on the equation y - rho W y = b, sampled at every
    // thousandth node.
    double wy = y[(i + 1) % 8192] + y[(i + 8191) % 8192];
    EXPECT_NEAR(y[i] - 0.3 * wy, b[i], 1e-5);
  }
  // A device whose answers swing between +1000 and -1000 never settles.
  auto calls = std::make_shared<int>(0);
  device.state->diffusion_override = [calls](std::span<const float> v) {
    return std::vector<float>(v.size(), (++*calls % 2) ? 1000.0f : -1000.0f);
  };
  const int before = device.state->diffusion_calls;
  // rho = 0.45 is admissible, with 0.45 x 2 = 0.9 below 1, so the failure comes from the answers
  // and not from the parameter. Successive iterates stay about 0.45 x 2000 = 900 apart.
  EXPECT_EQ(solve_spatial_lag_mean(b, 0.45, w, webgpu()).error().message(),
            "accelerator backend error: webgpu spatial-lag fixed-point solve did not converge");
  // The solve gives up after 512 iterations with one diffusion each. Changing the iteration cap
  // means changing this number.
  EXPECT_EQ(device.state->diffusion_calls - before, 512);
}

TEST(Memory, MatricesBeyondTheMachineAreRefused) {
  // Two million nodes: a dense operator would need 32 TB.
  const SpatialWeights w = ring(2000000, false);
  std::vector<double> b(2000000, 1.0);
  EXPECT_EQ(solve_spatial_lag_mean(b, 0.1, w, accelerator::cpu_backend_selection()).error().message(),
            "not enough memory for the spatial operator matrix of n=2000000 nodes");
  // Only the row count is given and no elements are filled in, so the refusal rests on the size
  // alone.
  EXPECT_EQ(invert_dense_matrix(Matrix(2000000)).error().message(),
            "not enough memory for the inverse of n=2000000 nodes");
}

TEST(Effects, DenseProductFromTwentySixNodes) {
  FakeDevice device;
  // Multiplying two n x n matrices takes n^3 multiplications: 15625 for 25 nodes and 17576 for 26,
  // on either side of 16384.
  for (std::uint64_t n : {25u, 26u}) {
    const SpatialWeights w = complete(n);
    SpatialEstimates e;
    e.kind = SpatialModelKind::SpatialDurbin;
    e.coefficients = {2.0};
    e.durbin_coefficients = {1.0};
    e.rho = 0.5;
    std::vector<double> y(n);
    for (std::uint64_t i = 0; i < n; ++i) {
      // Targets and fitted values must differ, because assembly refuses residuals without
      // variance.
      y[i] = std::sin(static_cast<double>(i));
      e.fitted_values.push_back(0.5 * std::cos(static_cast<double>(i)));
    }
    e.log_likelihood = -10.0;
    // The device outlives the loop's iterations, so the calls of this size are counted as a
    // difference.
    const int before = device.state->dense_calls;
    auto m = assemble_spatial_model(e, y, w, webgpu());
    ASSERT_TRUE(m.has_value()) << m.error().message();
    EXPECT_EQ(device.state->dense_calls - before, n == 26 ? 1 : 0);
    // Row-standardised without empty rows: total = (beta + theta) / (1 - rho), up to single precision.
    EXPECT_NEAR((*m->diagnostics.total_effects)[0], 3.0 / 0.5, n == 26 ? 1e-4 : 1e-12);
  }
}

TEST(Assemble, OlsCriteriaAndMoranChecks) {
  const std::uint64_t n = 50;
  const SpatialWeights w = ring(n, true).row_normalize();
  SpatialEstimates e;
  e.kind = SpatialModelKind::Ols;
  e.coefficients = {1.0, 2.0};
  e.log_likelihood = -10.0;
  std::vector<double> y(n);
  for (std::uint64_t i = 0; i < n; ++i) {
    y[i] = static_cast<double>(i % 7);
    e.fitted_values.push_back(static_cast<double>(i % 3));
  }
  auto m = *assemble_spatial_model(e, y, w, accelerator::cpu_backend_selection());
  // 2k - 2 log L with log L = -10 gives 28 for k = 4: the intercept, two slopes and the variance.
  // The BIC below uses the same k, as 4 log(50) + 20.
  EXPECT_EQ(*m.diagnostics.aic, 28.0);
  EXPECT_DOUBLE_EQ(*m.diagnostics.bic, 4.0 * std::log(50.0) + 20.0);
  EXPECT_FALSE(m.diagnostics.direct_effects.has_value());
  auto flat = e;
  flat.fitted_values = y;
  EXPECT_EQ(assemble_spatial_model(flat, y, w, accelerator::cpu_backend_selection()).error().message(),
            "residual Moran's I is undefined because residual variance is zero");
  // Starts from e, not flat, so the residuals still vary and only the mismatch of three
  // coefficients against two Durbin ones is wrong.
  auto durbin = e;
  durbin.kind = SpatialModelKind::SpatialDurbin;
  durbin.rho = 0.2;
  durbin.coefficients = {1.0, 2.0, 3.0};
  durbin.durbin_coefficients = {1.0, 2.0};
  EXPECT_EQ(assemble_spatial_model(durbin, y, w, accelerator::cpu_backend_selection()).error().message(),
            "Durbin coefficients must match the feature coefficient count");
}

TEST(Fit, OlsNeedsMoreRowsThanParametersAndVariance) {
  const SpatialWeights w = ring(3, true);
  // Two features and the intercept make three parameters for three rows, leaving no degree of
  // freedom for the variance.
  auto r = fit_spatial_regression(SpatialModelKind::Ols, rows_of(3, 2), {1.0, 2.0, 4.0}, w, std::nullopt);
  EXPECT_EQ(r.error().message(), "OLS requires more observations than mean parameters (3 rows for 3 parameters)");
  Rows x{{1.0}, {2.0}, {3.0}, {4.0}};
  // The targets are exactly 1 + 2x, so the fit leaves no residual and the likelihood has no
  // positive variance to work with.
  auto exact = fit_spatial_regression(SpatialModelKind::Ols, x, {3.0, 5.0, 7.0, 9.0}, ring(4, true), "cpu");
  EXPECT_EQ(exact.error().message(), "Gaussian likelihood requires positive finite innovation variance");
}

// OLS shares the two-stage fit's retry: features far from zero or in small
// units give the slopes of unit 1, and a repeated feature is still refused.
TEST(Fit, OlsAtAnyLevelOrUnitOfTheFeatures) {
  const SpatialWeights w = ring(40, true).row_normalize();
  Rows x(40);
  std::vector<double> y(40);
  for (std::size_t i = 0; i < 40; ++i) {
    const double u = std::sin(static_cast<double>(i)), v = std::cos(3.0 * static_cast<double>(i));
    x[i] = {u, v};
    // Known slopes 1.5 and -2 plus a small wave that the features do not explain, so the variance
    // stays positive without random noise.
    y[i] = 3.0 + 1.5 * u - 2.0 * v + 0.1 * std::sin(7.0 * static_cast<double>(i) + 1.0);
  }
  const auto base = *fit_spatial_regression(SpatialModelKind::Ols, x, y, w, std::nullopt);
  for (auto [scale, level] : {std::pair{1.0, 1e7}, std::pair{1e-8, 0.0}, std::pair{1.0, -1e6}}) {
    Rows moved = x;
    for (auto& row : moved)
      for (double& value : row) value = value * scale + level;
    const auto fit = fit_spatial_regression(SpatialModelKind::Ols, moved, y, w, std::nullopt);
    ASSERT_TRUE(fit.has_value()) << scale << " " << level;
    // A feature multiplied by scale has its slope divided by it: at 1e-8 a slope of 1.5 becomes
    // 1.5e8, and multiplying by scale brings it back. A shift moves only the intercept, which is
    // why that is not compared.
    for (std::size_t j = 0; j < 2; ++j)
      EXPECT_NEAR(fit->coefficients[j] * scale, base.coefficients[j], 1e-7) << scale << " " << level;
    EXPECT_NEAR(fit->diagnostics.sigma2, base.diagnostics.sigma2, 1e-9) << scale << " " << level;
    Rows repeated = moved;
    // An exact copy of a column leaves the slopes undetermined at any scale or level, so rescaling
    // must not turn this into an answer.
    for (auto& row : repeated) row.push_back(row[0]);
    EXPECT_EQ(fit_spatial_regression(SpatialModelKind::Ols, repeated, y, w, std::nullopt).error().message(),
              "linear system is singular or ill-conditioned");
  }
}

TEST(Artifacts, SaveRefusesWhatWouldNotLoad) {
  const SpatialWeights w = ring(10, true).row_normalize();
  Rows x = rows_of(10, 1);
  std::vector<double> y(10);
  // The cosine keeps the targets off a straight line, since OLS refuses an exact fit.
  for (std::size_t i = 0; i < 10; ++i) y[i] = x[i][0] * 2.0 + std::cos(static_cast<double>(i * i));
  auto m = *fit_spatial_regression(SpatialModelKind::Ols, x, y, w, std::nullopt);
  const std::string path = ::testing::TempDir() + "/spatial_econ_refused.json";
  // Clears a leftover of an earlier run; otherwise the check that no file exists after the refused
  // save could fail for the wrong reason.
  std::remove(path.c_str());
  m.intercept = std::numeric_limits<double>::infinity();
  EXPECT_EQ(serialize_spatial_regression_model(m, path).error().message(),
            "serialized spatial regression model contains invalid numeric state");
  EXPECT_EQ(std::fopen(path.c_str(), "rb"), nullptr);
  m.intercept = 1.0;
  ASSERT_TRUE(serialize_spatial_regression_model(m, path).has_value());
  // Exact equality, so the numbers must come through the JSON text without losing a digit.
  EXPECT_EQ(*load_spatial_regression_model(path), m);
  std::remove(path.c_str());
}

}  // namespace
}  // namespace venlora::spatial_econ
