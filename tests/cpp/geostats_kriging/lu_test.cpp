#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <algorithm>
#include <optional>
#include <random>
#include <vector>

#include "geostats/kriging/lu.hpp"

namespace venlora::geostats::kriging {
namespace {

using Matrix = std::vector<std::vector<double>>;

TEST(KrigingLu, EdgeCases) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    Matrix a;
    bool factorizes;
  };
  const std::vector<Case> cases = {
      {{}, false},
      {{{0.0}}, false},                       // zero row scale
      {{{1.0, 2.0}, {3.0}}, false},           // ragged
      {{{1.0, nan}, {0.0, 1.0}}, false},      // not finite
      {{{1e-15, 1.0}, {0.0, 1.0}}, true},     // pivot at its row's tolerance, small only by its column's unit
      {{{1e-13, 1.0}, {0.0, 1.0}}, true},     // just above it
      {{{1.0, 1.0}, {1.0, 1.0 + 0x1p-50}}, false},  // pivot 2^-50 left by cancellation
      {{{1.0, 1.0}, {1.0, 1.0 + 0x1p-40}}, true},   // 2^-40 is above the tolerance
      {{{1.0, 2.0}, {2.0, 4.0}}, false},      // singular
      {{{1e300, -1e308}, {1e300, 1e308}}, false},  // elimination overflows
  };
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(lu_factorize(cases[i].a).has_value(), cases[i].factorizes) << "case " << i;

  auto one = lu_factorize({{2.0}});
  ASSERT_TRUE(one);
  EXPECT_EQ(*lu_solve(*one, std::vector<double>{4.0}), (std::vector<double>{2.0}));
  // The border of one observation: rows swapped, [g, 1] solves to [1, g].
  auto border = lu_factorize({{0.0, 1.0}, {1.0, 0.0}});
  ASSERT_TRUE(border);
  EXPECT_EQ(border->permutation, (std::vector<std::uint64_t>{1, 0}));
  EXPECT_EQ(*lu_solve(*border, std::vector<double>{0.75, 1.0}), (std::vector<double>{1.0, 0.75}));
  // Right-hand sides of the wrong length or with NaN give none.
  EXPECT_FALSE(lu_solve(*border, std::vector<double>{1.0}));
  EXPECT_FALSE(lu_solve(*border, std::vector<double>{1.0, nan}));
}

TEST(KrigingLu, EqualScaledRatiosPickTheLastRow) {
  // Column 0 ratios |a| / scale: 1/2, 1/2, 1/4: rows 0 and 1 tie, row 1 wins.
  auto lu = lu_factorize({{1.0, 2.0, 0.0}, {2.0, 0.0, 4.0}, {1.0, 4.0, 1.0}});
  ASSERT_TRUE(lu);
  EXPECT_EQ(lu->permutation[0], 1u);
  // Ties among three identical ratios go to the last of them.
  auto three = lu_factorize({{1.0, 1.0, 0.0}, {1.0, 0.0, 1.0}, {1.0, 0.5, 0.25}});
  ASSERT_TRUE(three);
  EXPECT_EQ(three->permutation[0], 2u);
  auto x = lu_solve(*lu, std::vector<double>{3.0, 6.0, 6.0});
  ASSERT_TRUE(x);
  // A x = b checked against the input matrix.
  const Matrix a = {{1.0, 2.0, 0.0}, {2.0, 0.0, 4.0}, {1.0, 4.0, 1.0}};
  const std::vector<double> b = {3.0, 6.0, 6.0};
  for (std::size_t i = 0; i < 3; ++i) {
    double s = 0.0;
    for (std::size_t j = 0; j < 3; ++j) s += a[i][j] * (*x)[j];
    EXPECT_NEAR(s, b[i], 1e-12);
  }
}

// The ordinary kriging system of an exponential variogram (sill `sill`,
// nugget 0) over points on a jittered grid: semivariances bordered by 1s.
Matrix bordered_system(double sill, std::size_t n, bool repeat_a_site) {
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> jitter(-0.3, 0.3);
  std::vector<double> xs, ys;
  for (std::size_t i = 0; i < n; ++i) {
    xs.push_back(static_cast<double>(i % 6) + jitter(rng));
    ys.push_back(static_cast<double>(i / 6) + jitter(rng));
  }
  if (repeat_a_site) {
    xs.back() = xs.front();
    ys.back() = ys.front();
  }
  Matrix a(n + 1, std::vector<double>(n + 1, 1.0));
  a[n][n] = 0.0;
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < n; ++j)
      a[i][j] = sill * (1.0 - std::exp(-std::hypot(xs[i] - xs[j], ys[i] - ys[j]) / 8.0));
  return a;
}

// The 1s of the border are each row's largest entry when the semivariances
// are small, yet the system is the same in any unit of the values: the
// weights do not change and the multiplier scales with the sill. A site
// given twice stays refused in every unit.
TEST(KrigingLu, BorderedSystemsSolveInAnyUnitOfTheValues) {
  const std::size_t n = 30;
  auto rhs = [&](double sill) {
    std::vector<double> r(n + 1, 1.0);
    for (std::size_t j = 0; j < n; ++j) r[j] = sill * (1.0 - std::exp(-(0.4 + 0.1 * j) / 8.0));
    return r;
  };
  auto unit = lu_factorize(bordered_system(1.0, n, false));
  ASSERT_TRUE(unit);
  const auto base = *lu_solve(*unit, rhs(1.0));
  for (double sill : {1e-14, 0x1p-50, 1e-30, 1e12, 1e30}) {
    const Matrix a = bordered_system(sill, n, false);
    auto lu = lu_factorize(a);
    ASSERT_TRUE(lu) << sill;
    const auto r = rhs(sill);
    auto x = lu_solve(*lu, r);
    ASSERT_TRUE(x) << sill;
    for (std::size_t j = 0; j < n; ++j) EXPECT_NEAR((*x)[j], base[j], 1e-11) << sill << " weight " << j;
    EXPECT_NEAR((*x)[n] / sill, base[n], 1e-11 * std::fabs(base[n])) << sill;
    for (std::size_t i = 0; i < n + 1; ++i) {
      double s = 0.0, size = 0.0;
      for (std::size_t j = 0; j < n + 1; ++j) {
        s += a[i][j] * (*x)[j];
        size += std::fabs(a[i][j] * (*x)[j]);
      }
      EXPECT_NEAR(s, r[i], 1e-13 * size) << sill << " row " << i;
    }
    EXPECT_FALSE(lu_factorize(bordered_system(sill, n, true))) << sill;
  }
  EXPECT_FALSE(lu_factorize(bordered_system(1.0, n, true)));
}

// The plain column-by-column elimination with scaled partial pivoting.
std::optional<LuFactorization> reference_factorize(Matrix a) {
  const std::size_t n = a.size();
  std::vector<double> scale(n, 0.0);
  std::vector<std::uint64_t> perm(n);
  for (std::size_t i = 0; i < n; ++i) {
    perm[i] = i;
    for (double v : a[i]) scale[i] = std::max(scale[i], std::fabs(v));
  }
  for (std::size_t j = 0; j < n; ++j) {
    std::size_t best = j;
    for (std::size_t k = j + 1; k < n; ++k)
      if (!(std::fabs(a[best][j]) / scale[best] > std::fabs(a[k][j]) / scale[k])) best = k;
    if (std::fabs(a[best][j]) <= scale[best] * 2.842170943040401e-14) return std::nullopt;
    std::swap(a[j], a[best]);
    std::swap(perm[j], perm[best]);
    std::swap(scale[j], scale[best]);
    for (std::size_t k = j + 1; k < n; ++k) {
      const double f = a[k][j] / a[j][j];
      a[k][j] = f;
      for (std::size_t l = j + 1; l < n; ++l) a[k][l] = a[k][l] - a[j][l] * f;
    }
  }
  return LuFactorization{std::move(a), std::move(perm)};
}

// Blocking changes which entries are updated when, never an entry's own
// sequence of updates: the factors equal the plain elimination's to the bit.
TEST(KrigingLu, BlockedFactorsEqualThePlainElimination) {
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (std::size_t n : {3u, 33u, 100u, 257u}) {
    Matrix a(n, std::vector<double>(n));
    for (auto& row : a)
      for (double& v : row) v = u(rng);
    auto got = lu_factorize(a);
    auto want = reference_factorize(a);
    ASSERT_TRUE(got && want);
    EXPECT_EQ(got->permutation, want->permutation) << n;
    EXPECT_EQ(got->rows, want->rows) << n;
  }
}

// A random matrix with a dominant diagonal, so that it factorizes.
Matrix dominant_matrix(std::size_t n, std::mt19937_64& rng) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Matrix a(n, std::vector<double>(n));
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < n; ++j) a[i][j] = u(rng) + (i == j ? 4.0 : 0.0);
  return a;
}

// Panels of sides agree with single solves to rounding, a side's result
// does not depend on the other sides of its panel, and every vector width of
// the panel kernels gives the baseline's bits (a width the processor lacks
// falls back to a narrower one).
TEST(KrigingLu, PanelSolvesAgreeWithSingleSolves) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (std::size_t n : {1u, 5u, 70u, 300u}) {
    auto lu = lu_factorize(dominant_matrix(n, rng));
    ASSERT_TRUE(lu);
    std::vector<double> first(n);
    for (double& x : first) x = u(rng);
    std::vector<double> reference;
    for (std::size_t width : {1u, 3u, 8u, 32u}) {
      std::vector<std::vector<double>> sides(width, std::vector<double>(n));
      sides[0] = first;
      std::vector<double> block(n * width);
      for (std::size_t b = 0; b < width; ++b)
        for (std::size_t i = 0; i < n; ++i) {
          if (b > 0) sides[b][i] = u(rng);
          block[i * width + b] = sides[b][i];
        }
      const std::vector<double> given = block;
      lu_solve_interleaved(*lu, block, width, SolveKernels::Baseline);
      for (SolveKernels k : {SolveKernels::Avx2, SolveKernels::Avx512, SolveKernels::Widest}) {
        std::vector<double> wide = given;
        lu_solve_interleaved(*lu, wide, width, k);
        EXPECT_EQ(wide, block) << n << " " << width << " " << static_cast<int>(k);
      }
      for (std::size_t b = 0; b < width; ++b) {
        auto single = lu_solve(*lu, sides[b]);
        ASSERT_TRUE(single);
        for (std::size_t i = 0; i < n; ++i) ASSERT_NEAR(block[i * width + b], (*single)[i], 1e-12) << n << " " << width;
      }
      if (width % 8 == 0) {
        std::vector<double> side0(n);
        for (std::size_t i = 0; i < n; ++i) side0[i] = block[i * width];
        if (reference.empty()) reference = side0;
        EXPECT_EQ(side0, reference) << n << " " << width;
      }
    }
  }
}

}  // namespace
}  // namespace venlora::geostats::kriging
