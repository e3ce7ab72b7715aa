// The numerical pieces of the piecewise forecaster: normal quantile, event
// keys, the design row, the normal-equation solver and the interval bounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "numbers.hpp"
#include "forecasting/local/piecewise/design.hpp"
#include "forecasting/local/piecewise/estimate.hpp"
#include "forecasting/local/piecewise/intervals.hpp"
#include "forecasting/local/piecewise/normal_quantile.hpp"
#include "forecasting/local/piecewise/series_fit.hpp"
#include "forecasting/local/piecewise/solver.hpp"

namespace venlora::forecasting::local {
namespace {

using venlora::testing::kInf;
using venlora::testing::kNaN;

// Tests the numerical steps under the forecaster one at a time, from the normal quantile and the
// design row to the solver, the intervals and the random draws. They share the column order set by
// the layout: intercept, slope, changepoint ramps, seasonal pairs, event windows and regressors
// last; the solver tests rely on it when they address deltas from index 2. Solver results are
// judged by optimality conditions on the gradient and against a simple descent written here, not
// against stored coefficients. The expected values elsewhere are worked out from small inputs,
// with exact equality where the arithmetic allows it.
TEST(PiecewiseNormalQuantile, PublishedValues) {
  struct Case {
    double p, z;
  };
  // These pin the approximation itself: 1.959963986120195 differs from the true quantile
  // 1.959963984540054 in the ninth decimal, so even a more accurate formula would fail here. The
  // pairs around 0.5 must mirror each other exactly.
  const Case exact[] = {{0.5, 0.0},
                        {0.975, 1.959963986120195},
                        {0.025, -1.959963986120195},
                        {0.9, 1.2815515641401563},
                        {0.02425, -1.9729610490848712},
                        {0.97575, 1.9729610490848712}};
  for (const auto& c : exact) EXPECT_EQ(normal_quantile(c.p), c.z) << c.p;
  EXPECT_NEAR(normal_quantile(0.0242), -1.9738394654661113, 1e-15);
  // Probabilities at or beyond 0 and 1 give infinities, not an error, and NaN passes through;
  // callers have to check levels themselves.
  EXPECT_EQ(normal_quantile(0.0), -kInf);
  EXPECT_EQ(normal_quantile(-3.0), -kInf);
  EXPECT_EQ(normal_quantile(-kInf), -kInf);
  EXPECT_EQ(normal_quantile(1.0), kInf);
  EXPECT_EQ(normal_quantile(2.0), kInf);
  EXPECT_TRUE(std::isnan(normal_quantile(kNaN)));
  // 1 - p is itself rounded: at 1e-10 that can move the quantile by nearly 1e-7, hence the wide
  // tolerance.
  for (double p : {1e-10, 0.001, 0.01, 0.2, 0.4})
    EXPECT_NEAR(normal_quantile(1.0 - p), -normal_quantile(p), 1e-6) << p;
}

// The two windows of "sale", -1..1 and 0..2, overlap and merge into the four offsets -1..2, so an
// offset in both has one column. Order is by bytes: capital S comes before small s, and "sal"
// before the longer "sale".
TEST(PiecewiseEventKeys, SortedByNameBytesThenOffsetWithoutDuplicates) {
  auto ts = Timestamp{};
  std::vector<PiecewiseLinearEvent> events = {
      {"sale", ts, -1, 1}, {"sale", ts, 0, 2}, {"Sale", ts, 0, 0}, {"sal", ts, 3, 3}, {"sale2", ts, -2, -2}};
  std::vector<PiecewiseEventKey> want = {{"Sale", 0}, {"sal", 3},  {"sale", -1}, {"sale", 0},
                                         {"sale", 1}, {"sale", 2}, {"sale2", -2}};
  EXPECT_EQ(piecewise_event_keys(events), want);
  PiecewiseLinearSeasonalConfig c;
  c.events = events;
  c.weekly_fourier_order = 3;
  c.extra_regressors = {"x"};
  // 2 + 2 changepoints + 6 weekly + 7 keys + 1 regressor
  EXPECT_EQ(piecewise_feature_count(c, 2), 18u);
}

// The multiplicative default applies to the weekly pair, the events and x, which are multiplied by
// the level 2.0 given in the context; the custom season and y override it and stay unscaled.
TEST(PiecewiseFeatureRow, EventsModesConditionsAndStandardisation) {
  PiecewiseLinearSeasonalConfig c;
  c.weekly_fourier_order = 1;
  c.component_mode = ComponentMode::kMultiplicative;
  c.custom_seasonalities = {{"m", 10.0, 1, ComponentMode::kAdditive, "on", std::nullopt}};
  const Timestamp day10 = *datetime::DateTime::from_parts(2024, 1, 11);
  c.events = {{"e", day10, -1, 1}};
  c.extra_regressors = {"x", "y"};
  c.regressor_modes = {{"y", ComponentMode::kAdditive}};
  const std::vector<double> cps = {4.0};
  PiecewiseLayout layout = PiecewiseLayout::make(c, cps.size());
  // Intercept and slope, one ramp, the weekly pair, the custom pair, three event offsets and two
  // regressors: 12 columns.
  ASSERT_EQ(layout.feature_count, 2u + 1 + 2 + 2 + 3 + 2);
  // Column x is standardised with mean 2 and scale 4, so 10 becomes (10 - 2) / 4 = 2 and, times
  // the level, 4. There is no entry for y, which goes in as its raw 3.
  RegressorStatsMap stats = {{"x", {2.0, 4.0, true}}};
  std::map<std::string, double> cov = {{"on", 0.5}, {"x", 10.0}, {"y", 3.0}};
  // The time of day is dropped: 18:00 on the 10th counts as one day before the event on the 11th,
  // not as a quarter of a day, so the first of the three event columns is set.
  const Timestamp row_day = *datetime::DateTime::from_parts(2024, 1, 10, 18);  // offset -1 from the event
  PiecewiseFeatureRowContext ctx{c, layout, cps, 2.0, row_day.days, &stats, RegressorLookup::history(cov)};
  std::vector<double> row(layout.feature_count);
  const double t = 9.75;
  ASSERT_TRUE(fill_piecewise_feature_row(row, t, ctx).has_value());
  const double w = 6.283185307179586 * t / 7.0, m = 6.283185307179586 * t / 10.0;
  // The condition value 0.5 switches the custom season on without scaling it, so its sine and
  // cosine appear whole.
  std::vector<double> want = {1.0, t, t - 4.0, std::sin(w) * 2.0, std::cos(w) * 2.0, std::sin(m), std::cos(m),
                              2.0, 0.0, 0.0, 2.0 * 2.0, 3.0};
  ASSERT_EQ(row.size(), want.size());
  // within a few ulps: the reference sines may be folded at compile time
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_DOUBLE_EQ(row[i], want[i]) << i;
  // The context reads the covariates through the map, so the change is seen without building it
  // again. That also means the map has to outlive the context. A condition of 0 switches the pair
  // off.
  cov["on"] = 0.0;
  ASSERT_TRUE(fill_piecewise_feature_row(row, t, ctx).has_value());
  EXPECT_EQ(row[5], 0.0);
  EXPECT_EQ(row[6], 0.0);
  cov.erase("y");
  auto missing = fill_piecewise_feature_row(row, t, ctx);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "invalid input: piecewise seasonal extra regressor y missing from training covariates");
  // Flat growth keeps the slope and ramp columns but fills them with zeros, so column indices stay
  // the same as with a trend.
  c.growth = PiecewiseLinearGrowth::kFlat;
  c.component_mode = ComponentMode::kAdditive;
  c.events.clear();
  c.custom_seasonalities.clear();
  c.extra_regressors.clear();
  c.weekly_fourier_order = 0;
  // The layout depends on the configuration, so it is made again after the changes above; the old
  // one still counts 12 columns.
  PiecewiseLayout flat = PiecewiseLayout::make(c, 1);
  std::vector<double> small(flat.feature_count);
  PiecewiseFeatureRowContext fctx{c, flat, cps, 1.0, 0, nullptr, RegressorLookup{}};
  ASSERT_TRUE(fill_piecewise_feature_row(small, 7.0, fctx).has_value());
  EXPECT_EQ(small, (std::vector<double>{1.0, 0.0, 0.0}));
}

// Steps count from 1: step 2 of x reads its second value, step 3 runs past the end, and step 0 is
// refused. Column z is found although it is given for series "a" alone.
TEST(PiecewiseLookup, FutureValuesAndBounds) {
  PiecewiseLinearSeasonalConfig c;
  c.future_regressors = {{"x", {1.0, 2.0}}};
  c.future_regressors_by_series = {{"a", {{"z", {5.0}}}}};
  // The lookup takes a pointer to the id, so it is a named string that lives as long as the
  // lookups do.
  const std::string a = "a";
  struct Case {
    std::string name;
    std::uint64_t step;
    double value;
    std::string error;
  };
  const Case cases[] = {{"x", 2, 2.0, ""},
                        {"x", 3, 0, "invalid input: piecewise seasonal future extra regressor x has fewer than 3 values"},
                        {"z", 1, 5.0, ""},
                        {"q", 1, 0, "invalid input: piecewise seasonal future extra regressor q is missing"},
                        {"x", 0, 0, "invalid input: piecewise seasonal prediction requires a future regressor horizon step"}};
  for (const auto& k : cases) {
    auto v = future_regressor_value(k.name, "extra regressor", RegressorLookup::future(&a, k.step), c);
    if (k.error.empty()) {
      ASSERT_TRUE(v.has_value()) << k.name;
      EXPECT_EQ(*v, k.value);
    } else {
      ASSERT_FALSE(v.has_value()) << k.name;
      EXPECT_EQ(v.error().message(), k.error);
    }
  }
  // A comparison with NaN is false, so testing for a cap not above the floor would let it through;
  // finiteness has to be tested as well.
  c.cap = kNaN;
  auto nan_cap = resolve_logistic_floor_cap(RegressorLookup::future(&a, 1), c);
  ASSERT_FALSE(nan_cap.has_value());
  EXPECT_EQ(nan_cap.error().message(), "invalid input: piecewise seasonal cap must be finite and greater than floor");
  // A valid cap comes first, so that the missing floor column is the one thing left to fail.
  c.cap = 3.0;
  c.floor_regressor = "f";
  auto missing_floor = resolve_logistic_floor_cap(RegressorLookup::future(&a, 1), c);
  EXPECT_EQ(missing_floor.error().message(), "invalid input: piecewise seasonal future floor_regressor f is missing");
}

// Changepoints are elapsed times of actual rows, and the first and last rows are not used. When
// rows are short, fewer come back than asked for: three rows leave the middle one, two leave none,
// and ten rows with a fraction of 0.8 give rows 1 to 6.
TEST(PiecewiseChangepoints, EvenGrid) {
  std::vector<double> elapsed(100);
  for (std::size_t i = 0; i < elapsed.size(); ++i) elapsed[i] = static_cast<double>(i) * 1.5;
  auto cps = evenly_spaced_changepoints(elapsed, 25, 1.0);
  ASSERT_EQ(cps.size(), 25u);
  EXPECT_EQ(cps.front(), 3 * 1.5);
  EXPECT_EQ(cps.back(), 94 * 1.5);
  EXPECT_EQ(evenly_spaced_changepoints(std::span(elapsed).first(3), 25, 1.0), (std::vector<double>{1.5}));
  auto ten = evenly_spaced_changepoints(std::span(elapsed).first(10), 25, 0.8);
  EXPECT_EQ(ten, (std::vector<double>{1.5, 3.0, 4.5, 6.0, 7.5, 9.0}));
  EXPECT_TRUE(evenly_spaced_changepoints(std::span(elapsed).first(2), 25, 1.0).empty());
  EXPECT_TRUE(evenly_spaced_changepoints(elapsed, 0, 1.0).empty());
}

// A small positive definite system with two changepoint coordinates (2, 3)
// and one extra regressor column (4).
struct System {
  // Stored row by row, entry (i, j) at i * 5 + j.
  std::vector<double> a;
  std::vector<double> b;
};
// Each diagonal entry exceeds the sum of the others in its row, such as 6 against 1.8, which makes
// the symmetric matrix positive definite. The -4 at the end of b drives the regressor coefficient
// negative, as the sign tests need.
System small_system() {
  const double m[5][5] = {{6, 1, 0.5, 0.2, 0.1},
                          {1, 5, 1, 0.3, 0.2},
                          {0.5, 1, 4, 0.5, 0.3},
                          {0.2, 0.3, 0.5, 3, 0.4},
                          {0.1, 0.2, 0.3, 0.4, 2}};
  System s;
  for (auto& r : m) s.a.insert(s.a.end(), r, r + 5);
  s.b = {1.0, -2.0, 3.0, -1.5, -4.0};
  return s;
}

// The gradient of 0.5 x'Ax - b'x, that is Ax - b, without the penalty. It is zero at a free
// minimum and shows in which direction the objective rises at a bound.
std::vector<double> gradient(const System& s, const std::vector<double>& x) {
  std::vector<double> g(5);
  for (int i = 0; i < 5; ++i) {
    g[i] = -s.b[i];
    for (int j = 0; j < 5; ++j) g[i] += s.a[i * 5 + j] * x[j];
  }
  return g;
}

// One configuration is changed step by step, so each part begins by setting or clearing what the
// part before left in it.
TEST(PiecewiseSolver, ExactRefinedAndConstrainedSolutions) {
  PiecewiseLinearSeasonalConfig c;
  c.weekly_fourier_order = 0;
  c.extra_regressors = {"x"};
  PiecewiseLayout layout = PiecewiseLayout::make(c, 2);
  ASSERT_EQ(layout.feature_count, 5u);
  System s = small_system();

  auto exact = solve_piecewise_normal_equations(s.a, s.b, 5, layout, c);
  ASSERT_TRUE(exact.has_value());
  for (double g : gradient(s, *exact)) EXPECT_NEAR(g, 0.0, 1e-12);

  // The L1 optimum: zero gradient off the deltas, |g| <= lambda on zero
  // deltas, g = -lambda sign(delta) on the others.
  for (double lambda : {0.5, 2.0, 100.0}) {
    c.changepoint_l1_regularization = lambda;
    auto x = solve_piecewise_normal_equations(s.a, s.b, 5, layout, c);
    ASSERT_TRUE(x.has_value());
    auto g = gradient(s, *x);
    for (int i : {0, 1, 4}) EXPECT_NEAR(g[i], 0.0, 1e-8) << lambda;
    for (int i : {2, 3}) {
      if ((*x)[i] == 0.0)
        EXPECT_LE(std::fabs(g[i]), lambda + 1e-8);
      else
        EXPECT_NEAR(g[i], -lambda * std::copysign(1.0, (*x)[i]), 1e-8);
    }
    // At 100 the penalty outweighs the pull on both deltas. They must be exactly 0, since
    // thresholding assigns zero where a plain solve would leave a small remainder.
    if (lambda == 100.0) {
      EXPECT_EQ((*x)[2], 0.0);
      EXPECT_EQ((*x)[3], 0.0);
    }
  }

  // Sign constraints: the unconstrained regressor coefficient is negative.
  ASSERT_LT((*exact)[4], 0.0);
  // The penalty is switched off so that the sign rule is tested alone; 1 asks for a coefficient at
  // or above zero and -1 for one at or below.
  c.changepoint_l1_regularization = 0.0;
  c.extra_regressor_monotonic_constraints = {{"x", 1}};
  auto clipped = solve_piecewise_normal_equations(s.a, s.b, 5, layout, c);
  ASSERT_TRUE(clipped.has_value());
  EXPECT_EQ((*clipped)[4], 0.0);
  auto g = gradient(s, *clipped);
  // At the bound the gradient need not vanish: it may be positive, since the objective then rises
  // along the allowed direction. The free coordinates must still have zero gradient, so they have
  // to be solved again after the clipping.
  EXPECT_GE(g[4], -1e-8);
  for (int i : {0, 1, 2, 3}) EXPECT_NEAR(g[i], 0.0, 1e-8);
  c.extra_regressor_monotonic_constraints = {{"x", -1}};
  auto free_side = solve_piecewise_normal_equations(s.a, s.b, 5, layout, c);
  // The free solution already meets this rule, so it must come back, up to rounding.
  for (int i = 0; i < 5; ++i) EXPECT_NEAR((*free_side)[i], (*exact)[i], 1e-9);

  // A constraint column beyond the system never applies (the trend prefit).
  c.extra_regressor_monotonic_constraints = {{"x", 1}};
  std::vector<double> a3 = {4, 1, 0, 1, 3, 1, 0, 1, 2}, b3 = {1, 2, 3};
  // This layout has four columns and puts x at index 3, but the system has rows 0 to 2. Applying
  // the rule anyway would read past the end.
  PiecewiseLayout layout1 = PiecewiseLayout::make(c, 1);
  auto trend = solve_piecewise_normal_equations(a3, b3, 3, layout1, c);
  ASSERT_TRUE(trend.has_value());

  // A zero column has no solution, and neither has an uninvertible matrix.
  std::vector<double> singular = {1, 0, 0, 0};
  c.extra_regressors.clear();
  c.extra_regressor_monotonic_constraints.clear();
  EXPECT_FALSE(solve_piecewise_normal_equations(singular, std::vector<double>{1, 1}, 2, PiecewiseLayout::make(c, 0), c));
  EXPECT_FALSE(invert_piecewise_matrix(singular, 2));
  auto inv = invert_piecewise_matrix(s.a, 5);
  ASSERT_TRUE(inv.has_value());
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 5; ++j) {
      // Multiplying the matrix by its inverse must give the identity, which tests the inverse
      // without a stored one.
      double v = 0;
      for (int k = 0; k < 5; ++k) v += s.a[i * 5 + k] * (*inv)[k * 5 + j];
      EXPECT_NEAR(v, i == j ? 1.0 : 0.0, 1e-12);
    }
}

// The refinement's descent as plain cyclic sweeps: deltas (coordinates 2 ..
// n_cp + 1) soft-thresholded by lambda, coordinates with a sign rule clipped,
// stopping at a sweep that changes nothing by 1e-10 or after `limit` sweeps.
struct Swept {
  std::vector<double> x;
  double change = 0.0;
};
Swept plain_descent(const std::vector<double>& a, const std::vector<double>& b, std::vector<double> x,
                    std::size_t n_cp, double lambda, const std::vector<int>& rule, int limit) {
  const std::size_t k = b.size();
  Swept out;
  for (int sweep = 0; sweep < limit; ++sweep) {
    // Cleared for each sweep, so on return it holds the largest step of the last sweep. A value of
    // 1e-10 or more tells the caller that the limit ended the descent.
    out.change = 0.0;
    for (std::size_t i = 0; i < k; ++i) {
      // What is left of b for this coordinate once the others are subtracted. Because x is updated
      // in place, later coordinates in the same sweep already see the new values.
      double w = b[i];
      for (std::size_t j = 0; j < k; ++j)
        if (j != i) w -= a[i * k + j] * x[j];
      // The threshold comes before the division by the diagonal: with lambda 0.5 a remainder of 2
      // becomes 1.5, and one of -0.3 becomes exactly 0.
      if (i >= 2 && i < n_cp + 2) w = w > lambda ? w - lambda : (w < -lambda ? w + lambda : 0.0);
      w /= a[i * k + i];
      // Clipping the minimiser along one coordinate gives that coordinate's constrained minimum,
      // since the objective is a parabola there.
      if (rule[i] == 1) w = std::max(w, 0.0);
      if (rule[i] == -1) w = std::min(w, 0.0);
      out.change = std::max(out.change, std::fabs(w - x[i]));
      x[i] = w;
    }
    if (out.change < 1e-10) break;
  }
  out.x = std::move(x);
  return out;
}

double lasso_objective(const std::vector<double>& a, const std::vector<double>& b, const std::vector<double>& x,
                       std::size_t n_cp, double lambda) {
  // Half the quadratic form less b'x, plus lambda times the sizes of the deltas. Sign rules do not
  // enter, so the value is comparable only between points that keep them.
  const std::size_t k = b.size();
  double f = 0.0;
  for (std::size_t i = 0; i < k; ++i) {
    for (std::size_t j = 0; j < k; ++j) f += 0.5 * x[i] * a[i * k + j] * x[j];
    f -= b[i] * x[i];
    if (i >= 2 && i < n_cp + 2) f += lambda * std::fabs(x[i]);
  }
  return f;
}

// The comparison is bit for bit, so the solver must start from the exact solution, visit
// coordinates in the same order and stop by the same rule as the plain descent. Reordering its
// arithmetic can fail this test even if the minimum is just as good.
TEST(PiecewiseSolver, ADescentThatStopsWithinAHundredSweepsKeepsItsResult) {
  PiecewiseLinearSeasonalConfig c;
  c.weekly_fourier_order = 0;
  c.extra_regressors = {"x"};
  const PiecewiseLayout layout = PiecewiseLayout::make(c, 2);
  const System s = small_system();
  // Solved before a penalty or rule is set, so this is the free solution from which the descents
  // start.
  const auto exact = *solve_piecewise_normal_equations(s.a, s.b, 5, layout, c);
  struct Case {
    double lambda;
    int rule;
  };
  for (const Case& k : {Case{0.5, 0}, Case{2.0, 0}, Case{100.0, 0}, Case{0.5, 1}, Case{3.0, -1}, Case{0.0, 1},
                        Case{0.0, -1}}) {
    c.changepoint_l1_regularization = k.lambda;
    // A rule of 0 is a valid entry and leaves the coefficient free.
    c.extra_regressor_monotonic_constraints = {{"x", static_cast<std::int8_t>(k.rule)}};
    const Swept ref = plain_descent(s.a, s.b, exact, 2, k.lambda, {0, 0, 0, 0, k.rule}, 100);
    // Makes sure the case belongs here: a descent cut off at a hundred sweeps would not be
    // expected to match.
    ASSERT_LT(ref.change, 1e-10) << k.lambda;
    EXPECT_EQ(*solve_piecewise_normal_equations(s.a, s.b, 5, layout, c), ref.x) << k.lambda << " " << k.rule;
  }
}

// Intercept, slope, eleven changepoint ramps 50 days apart and one regressor
// held at or above zero, over 600 days: the ramps are so strongly correlated
// that a hundred sweeps of the descent stop far from the minimum.
TEST(PiecewiseSolver, TheL1MinimumOfLongRampsMeetsItsOptimalityConditions) {
  PiecewiseLinearSeasonalConfig c;
  c.weekly_fourier_order = 0;
  c.extra_regressors = {"x"};
  c.extra_regressor_monotonic_constraints = {{"x", 1}};
  // The three extra columns are intercept, slope and the regressor, which is last, at k - 1.
  const std::size_t n_cp = 11, k = n_cp + 3;
  const PiecewiseLayout layout = PiecewiseLayout::make(c, n_cp);
  ASSERT_EQ(layout.feature_count, k);
  std::vector<double> a(k * k, 0.0), b(k, 0.0), row(k);
  for (int t = 0; t < 600; ++t) {
    row[0] = 1.0;
    row[1] = t;
    // The ramps start at days 50, 100 and so on to 550, each zero until then.
    for (std::size_t j = 0; j < n_cp; ++j) row[2 + j] = std::max(t - 50.0 * static_cast<double>(j + 1), 0.0);
    row[k - 1] = std::sin(t / 10.0);
    // The target bends at day 300 (ramp 5) and day 450 (ramp 8), and its regressor effect is -0.5,
    // against the rule of staying at or above zero.
    const double y = 3.0 + 0.01 * t + 0.02 * row[2 + 5] - 0.03 * row[2 + 8] - 0.5 * row[k - 1] + 0.3 * std::sin(1.7 * t);
    for (std::size_t i = 0; i < k; ++i) {
      b[i] += row[i] * y;
      for (std::size_t j = 0; j < k; ++j) a[i * k + j] += row[i] * row[j];
    }
  }
  // A small ridge on each column but the intercept.
  for (std::size_t i = 1; i < k; ++i) a[i * k + i] += 0.05;
  const double lambda = 50.0;
  // The penalty is still unset in c, and the rule is cleared in the copy, so this solve gives the
  // free solution that serves as the starting point.
  PiecewiseLinearSeasonalConfig exact_config = c;
  exact_config.extra_regressor_monotonic_constraints.clear();
  const auto exact = *solve_piecewise_normal_equations(a, b, k, layout, exact_config);
  std::vector<int> rule(k, 0);
  rule[k - 1] = 1;
  const Swept hundred = plain_descent(a, b, exact, n_cp, lambda, rule, 100);
  ASSERT_GE(hundred.change, 1e-10);  // the case the hundred sweeps leave unfinished

  c.changepoint_l1_regularization = lambda;
  const auto x = solve_piecewise_normal_equations(a, b, k, layout, c);
  ASSERT_TRUE(x.has_value());
  double scale = 0.0;
  for (double v : b) scale = std::max(scale, std::fabs(v));
  // The gradient is a difference of sums as large as b, so the allowed error grows with the
  // largest entry of b; a fixed one would mean little here.
  const double tol = 1e-9 * scale;
  std::vector<double> g(k);
  for (std::size_t i = 0; i < k; ++i) {
    g[i] = -b[i];
    for (std::size_t j = 0; j < k; ++j) g[i] += a[i * k + j] * (*x)[j];
  }
  EXPECT_NEAR(g[0], 0.0, tol);
  EXPECT_NEAR(g[1], 0.0, tol);
  std::size_t zeros = 0;
  for (std::size_t i = 2; i < n_cp + 2; ++i) {
    if ((*x)[i] == 0.0) {
      // Counted so that the check after the loop can show that the penalty removed at least one
      // ramp; otherwise the zero branch might never have run.
      ++zeros;
      EXPECT_LE(std::fabs(g[i]), lambda + tol) << i;
    } else {
      EXPECT_NEAR(g[i], -lambda * std::copysign(1.0, (*x)[i]), tol) << i;
    }
  }
  EXPECT_GT(zeros, 0u);
  // The regressor's unconstrained coefficient is negative: held at zero, the
  // objective rises along +x.
  EXPECT_LT(exact[k - 1], 0.0);
  // Clipping assigns the bound itself, so zero is exact here.
  EXPECT_EQ((*x)[k - 1], 0.0);
  EXPECT_GE(g[k - 1], -tol);
  // A further sweep changes nothing by 1e-10, and the minimum lies below the
  // hundred sweeps' point.
  EXPECT_LT(plain_descent(a, b, *x, n_cp, lambda, rule, 1).change, 1e-10);
  EXPECT_LT(lasso_objective(a, b, *x, n_cp, lambda), lasso_objective(a, b, hundred.x, n_cp, lambda));
}

// The same long ramps without the penalty, the regressor held on the side
// its free coefficient does not take: the minimum lies on the bound, where
// the other coordinates solve their own system.
TEST(PiecewiseSolver, TheSignConstrainedMinimumOfLongRampsLiesOnTheBound) {
  // No ridge is added in this test, and the penalty stays off, so the sign rule is what sets the
  // constrained solve apart from the free one.
  PiecewiseLinearSeasonalConfig c;
  c.weekly_fourier_order = 0;
  c.extra_regressors = {"x"};
  const std::size_t n_cp = 11, k = n_cp + 3;
  const PiecewiseLayout layout = PiecewiseLayout::make(c, n_cp);
  std::vector<double> a(k * k, 0.0), b(k, 0.0), row(k);
  for (int t = 0; t < 600; ++t) {
    row[0] = 1.0;
    row[1] = t;
    for (std::size_t j = 0; j < n_cp; ++j) row[2 + j] = std::max(t - 50.0 * static_cast<double>(j + 1), 0.0);
    // The regressor follows the trend closely.
    row[k - 1] = t / 100.0 + 0.05 * std::sin(1.3 * t);
    const double y = 3.0 + 0.01 * t + 0.02 * row[2 + 5] - 0.03 * row[2 + 8] - 0.5 * row[k - 1] + 0.3 * std::sin(1.7 * t);
    for (std::size_t i = 0; i < k; ++i) {
      b[i] += row[i] * y;
      for (std::size_t j = 0; j < k; ++j) a[i * k + j] += row[i] * row[j];
    }
  }
  // Solved before the rule is set; the next line makes sure that the rule will really bind.
  const auto exact = *solve_piecewise_normal_equations(a, b, k, layout, c);
  ASSERT_LT(exact[k - 1], 0.0);
  c.extra_regressor_monotonic_constraints = {{"x", 1}};
  std::vector<int> rule(k, 0);
  rule[k - 1] = 1;
  const Swept hundred = plain_descent(a, b, exact, n_cp, 0.0, rule, 100);
  ASSERT_GE(hundred.change, 1e-10);  // the case the hundred sweeps leave unfinished

  const auto x = solve_piecewise_normal_equations(a, b, k, layout, c);
  ASSERT_TRUE(x.has_value());
  EXPECT_EQ((*x)[k - 1], 0.0);
  // The minimum on the bound, by elimination of the other coordinates' system.
  const std::size_t f = k - 1;
  // Leaving out the last row and column fixes the regressor at 0; b needs no correction, since the
  // dropped column would be multiplied by that 0.
  std::vector<double> m(f * f), r(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(f));
  for (std::size_t i = 0; i < f; ++i)
    for (std::size_t j = 0; j < f; ++j) m[i * f + j] = a[i * k + j];
  for (std::size_t d = 0; d < f; ++d) {
    std::size_t p = d;
    // The largest entry in the column becomes the pivot, which limits rounding on these strongly
    // correlated ramps.
    for (std::size_t i = d + 1; i < f; ++i)
      if (std::fabs(m[i * f + d]) > std::fabs(m[p * f + d])) p = i;
    for (std::size_t j = 0; j < f; ++j) std::swap(m[d * f + j], m[p * f + j]);
    // The right side has to follow the row swap, or its entries would belong to other equations.
    std::swap(r[d], r[p]);
    for (std::size_t i = d + 1; i < f; ++i) {
      const double h = m[i * f + d] / m[d * f + d];
      for (std::size_t j = d; j < f; ++j) m[i * f + j] -= h * m[d * f + j];
      r[i] -= h * r[d];
    }
  }
  std::vector<double> bound(k, 0.0);
  // The index is unsigned, so it is tested before it is lowered: the loop runs from f - 1 down to
  // 0. The last entry of bound is never written and stays at the regressor's 0.
  for (std::size_t d = f; d-- > 0;) {
    double v = r[d];
    for (std::size_t j = d + 1; j < f; ++j) v -= m[d * f + j] * bound[j];
    bound[d] = v / m[d * f + d];
  }
  const double best = lasso_objective(a, b, bound, n_cp, 0.0);
  // Objectives are compared, not coefficients: with such correlated columns, quite different
  // coefficients can give almost the same objective.
  EXPECT_NEAR(lasso_objective(a, b, *x, n_cp, 0.0), best, 1e-9 * std::fabs(best));
  EXPECT_LT(best, lasso_objective(a, b, hundred.x, n_cp, 0.0));
  // Along +x the objective rises: the bound holds the minimum.
  double g = -b[k - 1];
  for (std::size_t j = 0; j < k; ++j) g += a[(k - 1) * k + j] * (*x)[j];
  EXPECT_GE(g, 0.0);
}

TEST(PiecewiseIntervals, QuantilesShiftsAndLogisticBounds) {
  std::vector<double> v = {1.0, 2.0, 4.0, 8.0, 16.0};
  // The position is the level times n - 1: 0.25 * 4 = 1 is the second value, and 0.1 * 4 = 0.4
  // lies between the first two. Levels outside 0 to 1 take the end values.
  EXPECT_EQ(piecewise_empirical_quantile(v, 0.25), 2.0);
  EXPECT_EQ(piecewise_empirical_quantile(v, 0.1), 0.6 * 1.0 + 0.4 * 2.0);
  EXPECT_EQ(piecewise_empirical_quantile(v, -1.0), 1.0);
  EXPECT_EQ(piecewise_empirical_quantile(v, 2.0), 16.0);
  // The order has to place values that < cannot: negative NaN first, then -inf, -0.0, 0.0, 1 and
  // positive NaN. With plain < the NaNs would break the sort's requirements and the two zeros
  // would tie.
  std::vector<double> mixed = {0.0, -0.0, kNaN, -kInf, 1.0, -kNaN};
  sort_total_order(mixed);
  EXPECT_TRUE(std::isnan(mixed[0]) && std::signbit(mixed[0]));
  EXPECT_EQ(mixed[1], -kInf);
  EXPECT_TRUE(mixed[2] == 0.0 && std::signbit(mixed[2]));
  EXPECT_TRUE(mixed[3] == 0.0 && !std::signbit(mixed[3]));
  EXPECT_TRUE(std::isnan(mixed[5]) && !std::signbit(mixed[5]));

  const double z95 = normal_quantile(0.975);
  // With a single shift, its quantiles are that shift, so the interval is centred at 10.5. A level
  // of 0.95 leaves 0.025 on each side, hence the quantile at 0.975.
  auto one = sample_shifted_interval(10.0, 2.0, std::vector<double>{0.5}, 0.95);
  EXPECT_EQ(one.lower, 10.0 + 0.5 - z95 * 2.0);
  EXPECT_EQ(one.upper, 10.0 + 0.5 + z95 * 2.0);
  // Without shifts there is nothing to take a quantile of, and the result is NaN, not the
  // unshifted interval.
  EXPECT_TRUE(std::isnan(sample_shifted_interval(10.0, 2.0, {}, 0.95).lower));

  PiecewiseLinearSeasonalConfig c;
  ForecastPrediction p{"s", Timestamp{}, 1, "piecewise_linear_seasonal", 5.0};
  LogisticBounds none;
  auto rows = prepare_piecewise_intervals(p, 3.0, 4.0, 0, 0, 0, {}, {}, std::vector<double>{0.8}, none, c);
  ASSERT_TRUE(rows.has_value());
  // The two scales combine as the root of their squares, 3 and 4 giving 5, and level 0.8 uses the
  // quantile at 0.9.
  EXPECT_EQ((*rows)[0].upper, 5.0 + 5.0 * normal_quantile(0.9));
  // With no levels asked for, the negative scale goes unreported and the result is empty.
  EXPECT_TRUE(prepare_piecewise_intervals(p, -1.0, 0, 0, 0, 0, {}, {}, {}, none, c)->empty());
  // Negative zero counts as nonnegative, whereas the smallest step below zero is an error in the
  // next check.
  EXPECT_TRUE(prepare_piecewise_intervals(p, -0.0, -0.0, 0, 0, 0, {}, {}, std::vector<double>{0.8}, none, c).has_value());
  EXPECT_EQ(prepare_piecewise_intervals(p, -1e-300, 0, 0, 0, 0, {}, {}, std::vector<double>{0.8}, none, c).error().message(),
            "invalid input: piecewise seasonal residual scale must be finite and nonnegative");
  EXPECT_EQ(prepare_piecewise_intervals(p, 0, kNaN, 0, 0, 0, {}, {}, std::vector<double>{0.8}, none, c).error().message(),
            "invalid input: piecewise seasonal coefficient uncertainty scale must be finite and nonnegative");

  // Logistic growth: bounds strictly inside (floor, cap); a NaN bound stays
  // NaN instead of becoming the floor or the cap.
  c.growth = PiecewiseLinearGrowth::kLogistic;
  c.cap = 10.0;
  LogisticBounds b{true, 10.0, 0.0};
  PiecewiseStepSpread spread;
  spread.transformed_centre = 0.3;
  spread.transformed_std = 0.5;
  auto iv = piecewise_interval_bounds(0.9, p, spread, b, c);
  EXPECT_GT(iv.lower, 0.0);
  EXPECT_LT(iv.upper, 10.0);
  EXPECT_LT(iv.lower, iv.upper);
  spread.transformed_centre = kNaN;
  auto broken = piecewise_interval_bounds(0.9, p, spread, b, c);
  EXPECT_TRUE(std::isnan(broken.lower));
  EXPECT_TRUE(std::isnan(broken.upper));
  // A centre this far out saturates the curve at the cap, so the result is the cap less its
  // margin: the larger of 10 * 1e-12 and the double epsilon, here 1e-11.
  spread.transformed_centre = 1e300;
  spread.transformed_std = 0.0;
  auto q = piecewise_quantile_row(0.5, p, spread, b, c);
  EXPECT_EQ(q.find("prediction")->as_f64(), 10.0 - std::max(10.0 * 1e-12, 2.220446049250313e-16));
}

// The noise is fixed by seed, series hash, step and index, and changing the seed, the series or
// the step changes it. That is what lets threads draw their parts without sharing a generator.
TEST(PiecewiseDraws, PureFunctionsOfSeedSeriesStepAndIndex) {
  // Empty text leaves the hash at the standard 64-bit FNV-1a starting value. These hashes feed the
  // draws, so another hash function would change sampled intervals for the same seed.
  EXPECT_EQ(fnv1a_series_hash(""), 0xCBF29CE484222325ull);
  EXPECT_EQ(fnv1a_series_hash("a"), 0xAF63DC4C8601EC8Cull);
  PiecewiseLinearSeasonalConfig c;
  auto h = fnv1a_series_hash("s");
  auto first = sample_interval_noise(c, h, 3, 2.0, 0, 50);
  EXPECT_EQ(first, sample_interval_noise(c, h, 3, 2.0, 0, 50));
  EXPECT_NE(first, sample_interval_noise(c, h, 4, 2.0, 0, 50));
  EXPECT_NE(first, sample_interval_noise(c, fnv1a_series_hash("t"), 3, 2.0, 0, 50));
  // The last two arguments are a half-open index range: drawing 10 to 20 gives the same ten values
  // as that slice of the longer run, and 5 to 5 gives none.
  auto tail = sample_interval_noise(c, h, 3, 2.0, 10, 20);
  EXPECT_EQ(tail, std::vector<double>(first.begin() + 10, first.begin() + 20));
  EXPECT_TRUE(sample_interval_noise(c, h, 3, 2.0, 5, 5).empty());
  c.uncertainty_seed = 1;
  EXPECT_NE(first, sample_interval_noise(c, h, 3, 2.0, 0, 50));
  for (double d : first) EXPECT_TRUE(std::isfinite(d));
}

}  // namespace
}  // namespace venlora::forecasting::local
