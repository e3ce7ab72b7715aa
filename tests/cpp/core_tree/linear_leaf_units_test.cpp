#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "core/tree/linear_leaf.hpp"

namespace venlora::core {
namespace {

using LeafRows = std::vector<std::vector<double>>;

struct PlantedPlane {
  LeafRows x;
  std::vector<double> y, w;
};

// y = 1 + 2 u - 3 v exactly, for u, v in [-1, 1] written as x = unit * u + level.
PlantedPlane planted_plane(double unit, double level, std::size_t n = 24) {
  std::mt19937_64 rng(3);
  std::uniform_real_distribution<double> draw(-1.0, 1.0);
  PlantedPlane p;
  for (std::size_t i = 0; i < n; ++i) {
    const double x0 = unit * draw(rng) + level, x1 = unit * draw(rng) + level;
    // The planted relation on the stored values (x - level is exact near the level).
    p.x.push_back({x0, x1});
    p.y.push_back(1.0 + 2.0 * ((x0 - level) / unit) - 3.0 * ((x1 - level) / unit));
    p.w.push_back(0.5 + 0.1 * static_cast<double>(i % 7));
  }
  return p;
}

// A noise-free planted plane is recovered whatever the unit and level of the
// columns: slopes 2 / unit and -3 / unit, intercept 1 + level / unit.
TEST(TreeLinearLeafUnits, PlantedPlaneInAnyUnitAndLevel) {
  struct Case {
    double unit, level;
  };
  for (const Case c : {Case{1.0, 0.0}, Case{1e-6, 0.0}, Case{1e-7, 0.0}, Case{1e-12, 0.0}, Case{1e6, 0.0},
                       Case{1e20, 0.0}, Case{1.0, 1e7}, Case{1.0, 5e6}, Case{1e-6, 1e3}}) {
    const PlantedPlane p = planted_plane(c.unit, c.level);
    auto m = fit_linear_leaf(p.x, p.y, p.w, {0, 1}, 0.0);
    ASSERT_TRUE(m) << c.unit << " " << c.level;
    // The intercept and the products cancel by the level over the unit.
    const double magnitude = 6.0 + 5.0 * c.level / c.unit;
    EXPECT_NEAR(m->coefficients[0] * c.unit, 2.0, 1e-11) << c.unit << " " << c.level;
    EXPECT_NEAR(m->coefficients[1] * c.unit, -3.0, 1e-11) << c.unit << " " << c.level;
    EXPECT_NEAR(m->intercept, 1.0 + c.level / c.unit, 1e-13 * magnitude) << c.unit << " " << c.level;
    for (std::size_t i = 0; i < p.x.size(); ++i)
      EXPECT_NEAR(m->intercept + m->coefficients[0] * p.x[i][0] + m->coefficients[1] * p.x[i][1], p.y[i],
                  1e-13 * magnitude)
          << c.unit << " " << c.level << " row " << i;
  }
}

// Columns scaled by a power of two scale every sum exactly, so the slopes
// scale to the bit and the intercept is the same, with or without the ridge
// scaled alike.
TEST(TreeLinearLeafUnits, PowerOfTwoUnitsGiveTheSameBits) {
  std::mt19937_64 rng(8);
  std::uniform_real_distribution<double> draw(-1.0, 1.0);
  LeafRows x, scaled;
  std::vector<double> y, w;
  const double unit = std::ldexp(1.0, -30);
  for (int i = 0; i < 40; ++i) {
    const double a = draw(rng), b = draw(rng);
    x.push_back({a, b});
    scaled.push_back({a * unit, b * unit});
    y.push_back(a - 2.0 * b + 0.1 * draw(rng));
    w.push_back(1.0 + 0.5 * draw(rng));
  }
  for (double lambda : {0.0, 0.5}) {
    auto one = fit_linear_leaf(x, y, w, {0, 1}, lambda);
    auto small = fit_linear_leaf(scaled, y, w, {0, 1}, lambda * unit * unit);
    ASSERT_TRUE(one && small);
    EXPECT_EQ(small->intercept, one->intercept);
    EXPECT_EQ(small->coefficients[0] * unit, one->coefficients[0]);
    EXPECT_EQ(small->coefficients[1] * unit, one->coefficients[1]);
  }
}

// A column that holds one value on the weighted rows (a zero-weight row may
// differ), or that varies only by rounding, says nothing the intercept does
// not: its coefficient is 0 and the other columns fit as without it, also in
// front of them and without the ridge.
TEST(TreeLinearLeafUnits, ConstantColumnsGetTheCoefficientZero) {
  for (double value : {1.0, 0.3, 5e6}) {
    LeafRows x;
    std::vector<double> y, w;
    for (int i = 0; i < 12; ++i) {
      const double u = -1.0 + 2.0 * i / 11.0;
      x.push_back({value, u});
      y.push_back(4.0 - 0.5 * u);
      w.push_back(1.0);
    }
    x.push_back({value + 7.0, 0.25});
    y.push_back(100.0);
    w.push_back(0.0);
    auto m = fit_linear_leaf(x, y, w, {0, 1}, 0.0);
    ASSERT_TRUE(m) << value;
    EXPECT_EQ(m->coefficients[0], 0.0) << value;
    EXPECT_NEAR(m->coefficients[1], -0.5, 1e-14) << value;
    EXPECT_NEAR(m->intercept, 4.0, 1e-14) << value;
  }
  // 0.1 * 3 and 0.3 differ in the last place only.
  LeafRows x;
  std::vector<double> y, w;
  for (int i = 0; i < 12; ++i) {
    const double u = -1.0 + 2.0 * i / 11.0;
    x.push_back({i % 2 ? 0.1 * 3.0 : 0.3, u});
    y.push_back(4.0 - 0.5 * u + (i % 3) * 0.01);
    w.push_back(1.0);
  }
  ASSERT_NE(x[0][0], x[1][0]);
  auto m = fit_linear_leaf(x, y, w, {0, 1}, 0.0);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->coefficients[0], 0.0);
}

// The floors still refuse what is singular in every unit: all weights zero.
// A column repeated before the last is dependent on the one before it: it
// gets the coefficient 0 and the others keep the fit made without it.
TEST(TreeLinearLeafUnits, SingularSystemsStayRefusedAndRepeatsGetZero) {
  auto msg = [](const CoreResult<LinearLeafModel>& r) { return r ? std::string("ok") : r.error().message(); };
  for (double unit : {1.0, 1e-7, 1e7}) {
    LeafRows x;
    std::vector<double> y, w, zero;
    for (int i = 0; i < 10; ++i) {
      const double u = unit * (i - 4.5), v = unit * ((i * 7) % 10);
      x.push_back({u, u, v});
      y.push_back(i);
      w.push_back(1.0);
      zero.push_back(0.0);
    }
    EXPECT_EQ(msg(fit_linear_leaf(x, y, zero, {0, 2}, 0.0)), "invalid input: linear system is singular") << unit;
    auto repeated = fit_linear_leaf(x, y, w, {0, 1, 2}, 0.0);
    auto alone = fit_linear_leaf(x, y, w, {0, 2}, 0.0);
    ASSERT_TRUE(repeated.has_value() && alone.has_value()) << unit;
    EXPECT_EQ(repeated->coefficients[1], 0.0) << unit;
    EXPECT_DOUBLE_EQ(repeated->coefficients[0], alone->coefficients[0]) << unit;
    EXPECT_DOUBLE_EQ(repeated->coefficients[2], alone->coefficients[1]) << unit;
    EXPECT_DOUBLE_EQ(repeated->intercept, alone->intercept) << unit;
  }
}


// A column that the ones before it repeat to rounding (a + 1e-9 u, 2a + 1e6)
// gets the coefficient 0 and leaves the others exactly the fit made without
// it; one that differs by 1e-5 relative keeps a slope of its own. With a
// ridge nothing is taken out: the near-copy shares the slope.
TEST(TreeLinearLeafUnits, NearCopiesGetZeroWithoutARidgeOnly) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  std::normal_distribution<double> normal(0.0, 1.0);
  LeafRows base;
  std::vector<double> y, w;
  std::vector<double> u;
  for (int i = 0; i < 400; ++i) {
    const double a = uniform(rng), z = normal(rng);
    u.push_back(normal(rng));
    base.push_back({a, z});
    y.push_back(3.0 * a + 0.5 * z + 0.01 * normal(rng));
    w.push_back(0.5 + 0.25 * static_cast<double>(i % 5));
  }
  struct Case {
    const char* name;
    double scale, level, spread;
  };
  for (const Case c : {Case{"a + 1e-9 u", 1.0, 0.0, 1e-9}, Case{"2a + 1e6", 2.0, 1e6, 0.0},
                       Case{"a + 1e-10 u - 1e9", 1.0, -1e9, 1e-10}}) {
    LeafRows x;
    for (std::size_t i = 0; i < base.size(); ++i)
      x.push_back({base[i][0], c.scale * base[i][0] + c.level + c.spread * u[i], base[i][1]});
    auto alone = fit_linear_leaf(x, y, w, {0, 2}, 0.0);
    auto later = fit_linear_leaf(x, y, w, {0, 1, 2}, 0.0);
    ASSERT_TRUE(alone && later) << c.name;
    EXPECT_EQ(later->coefficients[1], 0.0) << c.name;
    EXPECT_EQ(later->coefficients[0], alone->coefficients[0]) << c.name;
    EXPECT_EQ(later->coefficients[2], alone->coefficients[1]) << c.name;
    EXPECT_EQ(later->intercept, alone->intercept) << c.name;
    // The copy first: it takes the slope and the original, now second, gets 0.
    auto first = fit_linear_leaf(x, y, w, {1, 0, 2}, 0.0);
    ASSERT_TRUE(first) << c.name;
    EXPECT_EQ(first->coefficients[1], 0.0) << c.name;
    EXPECT_NEAR(first->coefficients[0] * c.scale, alone->coefficients[0], 1e-6) << c.name;
    auto ridge = fit_linear_leaf(x, y, w, {0, 1, 2}, 1.0);
    ASSERT_TRUE(ridge) << c.name;
    EXPECT_NE(ridge->coefficients[1], 0.0) << c.name;
  }
  // A relative difference of 1e-5 carrying an effect of its own is kept.
  LeafRows x;
  std::vector<double> planted;
  for (std::size_t i = 0; i < base.size(); ++i) {
    x.push_back({base[i][0], base[i][0] + 1e-5 * u[i], base[i][1]});
    planted.push_back(y[i] + 0.3 * u[i]);
  }
  auto kept = fit_linear_leaf(x, planted, w, {0, 1, 2}, 0.0);
  ASSERT_TRUE(kept);
  EXPECT_NEAR(kept->coefficients[1], 0.3 / 1e-5, 0.3 / 1e-5 * 1e-2);
  EXPECT_NEAR(kept->coefficients[0] + kept->coefficients[1], 3.0, 0.01);
}

// A copy 3e-7 or 5e-7 relative from a is kept but lies below the normal
// equations' floor: an exact plane through a, z and the copy's own part u is
// still met in every order of the columns, with and without weights, where
// the floor would drop u's effect of 0.3.
TEST(TreeLinearLeafUnits, KeptNearCopiesBelowTheFloorMeetAnExactPlaneInEveryOrder) {
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  std::normal_distribution<double> normal(0.0, 1.0);
  std::vector<double> a, z, u, w;
  for (int i = 0; i < 300; ++i) {
    a.push_back(uniform(rng));
    z.push_back(normal(rng));
    u.push_back(normal(rng));
    w.push_back(i % 4 == 0 ? 0.0 : 0.5 + 0.25 * static_cast<double>(i % 5));
  }
  const std::vector<double> ones(a.size(), 1.0);
  for (const double s : {3e-7, 5e-7})
    for (const std::vector<double>* weights : {&ones, static_cast<const std::vector<double>*>(&w)}) {
      LeafRows x;
      std::vector<double> y;
      for (std::size_t i = 0; i < a.size(); ++i) {
        const double d = a[i] + s * u[i];
        x.push_back({a[i], z[i], d});
        // The plane through the stored copy: (d - a) / s is u up to d's rounding.
        y.push_back(1.0 + 3.0 * a[i] + 0.5 * z[i] + 0.3 * ((d - a[i]) / s));
      }
      for (const std::vector<std::uint64_t>& order : std::vector<std::vector<std::uint64_t>>{
               {0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}}) {
        auto m = fit_linear_leaf(x, y, *weights, order, 0.0);
        ASSERT_TRUE(m) << s;
        double worst = 0.0;
        for (std::size_t i = 0; i < x.size(); ++i) {
          double p = m->intercept;
          for (std::size_t k = 0; k < order.size(); ++k) p += m->coefficients[k] * x[i][order[k]];
          worst = std::max(worst, std::fabs(p - y[i]));
        }
        EXPECT_LT(worst, 1e-8) << s << " order " << order[0] << order[1] << order[2];
      }
    }
}

}  // namespace
}  // namespace venlora::core
