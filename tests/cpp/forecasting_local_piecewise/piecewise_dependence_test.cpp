// The dependence test of the piecewise solve: a column without ridge that
// repeats the ones before it to rounding is dependent in every column order,
// at any level, and a column that differs by 1e-6 of its spread is not, in
// any unit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "forecasting/local/piecewise/design.hpp"
#include "forecasting/local/piecewise/solver.hpp"
#include "support/random.hpp"

namespace venlora::forecasting::local {
namespace {

// The normal matrix of [1, columns...] over the rows.
std::vector<double> normal_matrix(const std::vector<std::vector<double>>& columns) {
  const std::size_t k = columns.size() + 1, n = columns.front().size();
  std::vector<double> a(k * k, 0.0);
  for (std::size_t r = 0; r < n; ++r) {
    std::vector<double> x(k, 1.0);
    for (std::size_t j = 1; j < k; ++j) x[j] = columns[j - 1][r];
    for (std::size_t i = 0; i < k; ++i)
      for (std::size_t j = 0; j < k; ++j) a[i * k + j] += x[i] * x[j];
  }
  return a;
}

std::vector<double> uniform_column(std::uint64_t seed, std::size_t n) {
  SplitMix64 g(seed);
  std::vector<double> v(n);
  for (auto& x : v) x = static_cast<double>(g.next_u64() >> 11) * 0x1.0p-53 - 0.5;
  return v;
}

TEST(PiecewiseDependence, NearCopiesAreJudgedOnTheirOwnScaleInEveryOrder) {
  const std::size_t n = 200;
  const auto a = uniform_column(1, n), u = uniform_column(2, n), z = uniform_column(3, n);
  struct Case {
    double spread, level, unit;
    bool dependent;
  };
  // Raw sums of a column far from zero against its spread (+ 1e6 here) round
  // away more than a copy's remainder, so they cannot tell one there: such a
  // system is left to the plain solve, as it was (the fit standardises its
  // regressors by default, and judges those); at + 2 they still can.
  const Case cases[] = {{1e-12, 0.0, 1.0, true},  {1e-9, 0.0, 1.0, true},   {1e-9, 1e6, 1.0, false},
                        {0.0, 1e6, 1.0, false},   {1e-9, 0.0, 1e-9, true},  {1e-6, 0.0, 1.0, false},
                        {1e-6, 0.0, 1e9, false},  {1e-6, 0.0, 1e-9, false}, {1e-3, 0.0, 1.0, false},
                        {1e-9, 2.0, 1.0, true},   {0.0, 2.0, 1.0, true},   {1e-6, 2.0, 1.0, false}};
  for (const auto& c : cases) {
    std::vector<double> d(n);
    for (std::size_t r = 0; r < n; ++r) d[r] = (a[r] + c.spread * u[r] + c.level) * c.unit;
    const std::vector<std::vector<std::vector<double>>> orders = {{a, d, z}, {d, a, z}, {z, d, a}, {a, z, d}};
    for (const auto& order : orders) {
      const auto m = normal_matrix(order);
      EXPECT_EQ(piecewise_columns_dependent(m, 4, std::vector<double>(4, 0.0)), c.dependent)
          << c.spread << " " << c.level << " " << c.unit;
      // A ridge on every column but the intercept leaves the solve as it was.
      std::vector<double> ridged(4, 0.01);
      ridged[0] = 0.0;
      EXPECT_FALSE(piecewise_columns_dependent(m, 4, ridged));
      // Without ridge terms the test does not run.
      EXPECT_FALSE(piecewise_columns_dependent(m, 4, {}));
    }
  }
}

TEST(PiecewiseDependence, ConstantAndZeroColumnsRepeatTheIntercept) {
  const std::size_t n = 50;
  const auto a = uniform_column(4, n);
  const std::vector<double> five(n, 5.0), zero(n, 0.0);
  // The raw sums cannot tell a constant from a column far from zero that still
  // spreads, so a constant is left to the plain solve, whose pivot after the
  // intercept is 0; a column of zeros is dependent on its own.
  EXPECT_FALSE(piecewise_columns_dependent(normal_matrix({a, five}), 3, std::vector<double>(3, 0.0)));
  EXPECT_TRUE(piecewise_columns_dependent(normal_matrix({zero, a}), 3, std::vector<double>(3, 0.0)));
  // A constant column that carries a ridge is the ridge's to hold.
  EXPECT_FALSE(piecewise_columns_dependent(normal_matrix({a, five}), 3, std::vector<double>{0.0, 0.0, 0.5}));
}

TEST(PiecewiseDependence, SmallUnitsSolveThroughTheCentredSystem) {
  // A column in units of 1e-14 meets the absolute pivot floor in the raw
  // system; independent on its own scale, it is solved to least squares.
  const std::size_t n = 100;
  const auto a = uniform_column(5, n), z = uniform_column(6, n);
  std::vector<double> small(n), y(n);
  for (std::size_t r = 0; r < n; ++r) {
    small[r] = a[r] * 1e-14;
    y[r] = 2.0 + 3.0 * a[r] - 1.5 * z[r];
  }
  const auto m = normal_matrix({small, z});
  std::vector<double> b(3, 0.0);
  for (std::size_t r = 0; r < n; ++r) {
    b[0] += y[r];
    b[1] += small[r] * y[r];
    b[2] += z[r] * y[r];
  }
  PiecewiseLinearSeasonalConfig c;
  c.extra_regressors.clear();
  const auto layout = PiecewiseLayout::make(c, 0);
  EXPECT_FALSE(solve_piecewise_normal_equations(m, b, 3, layout, c));
  const auto x = solve_piecewise_normal_equations(m, b, 3, layout, c, 1.0, std::vector<double>(3, 0.0));
  ASSERT_TRUE(x.has_value());
  EXPECT_NEAR((*x)[0], 2.0, 1e-9);
  EXPECT_NEAR((*x)[1] * 1e-14, 3.0, 1e-9);
  EXPECT_NEAR((*x)[2], -1.5, 1e-9);
}

}  // namespace
}  // namespace venlora::forecasting::local
