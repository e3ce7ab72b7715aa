#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/data/category_codes.hpp"
#include "core/data/numeric_cells.hpp"
#include "core/data/spatial_helpers.hpp"

using namespace venlora::core;

namespace {

std::string parse_error(const std::string& cell) {
  auto r = parse_numeric_cells(std::vector<std::string>{cell}, "x");
  return r ? std::string("ok") : r.error().message();
}

}  // namespace

TEST(DataNumericCells, GrammarAcceptsAndRefuses) {
  struct Case {
    const char* text;
    double value;  // NaN: expect NaN
  };
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case accepted[] = {{"1e3", 1000.0},     {"-0.5", -0.5},  {".5", 0.5},      {"5.", 5.0},    {"+7", 7.0},
                           {"NaN", nan},        {"-nan", nan},   {"inf", inf},     {"-Infinity", -inf},
                           {"INF", inf},        {"1E+2", 100.0}, {"2.5e-1", 0.25}, {"007", 7.0},  {"1e400", inf},
                           {"-1e400", -inf},    {"1e-400", 0.0}, {"0.1", 0.1}};
  for (const auto& c : accepted) {
    auto r = parse_numeric_cells(std::vector<std::string>{c.text}, "x");
    ASSERT_TRUE(r) << c.text;
    if (std::isnan(c.value))
      EXPECT_TRUE(std::isnan((*r)[0])) << c.text;
    else
      EXPECT_EQ((*r)[0], c.value) << c.text;
  }
  EXPECT_TRUE(std::signbit((*parse_numeric_cells(std::vector<std::string>{"-0"}, "x"))[0]));
  const char* refused[] = {"",    " 1",  "1 ",  "1,5",  "0x10", "+",    "-",     ".",   "e5",   "1e",
                           "1e+", "1.2.3", "--1", "+-1", "infin", "nana", "1_000", "١",   "1e5.0", "inf1",
                           "\t2", "1d",  "0b1"};
  for (const char* text : refused)
    EXPECT_EQ(parse_error(text), "invalid input: feature 'x' must be numeric or marked categorical") << text;
}

TEST(DataNumericCells, FirstBadCellAndFiniteness) {
  const std::vector<std::string> cells{"1", "two", "nan"};
  EXPECT_EQ(parse_numeric_cells(cells, "size").error().message(),
            "invalid input: feature 'size' must be numeric or marked categorical");
  const std::vector<std::string> nonfinite{"1", "inf"};
  EXPECT_TRUE(parse_numeric_cells(nonfinite, "size"));
  EXPECT_EQ(parse_numeric_column(nonfinite, "size").error().message(),
            "invalid input: feature 'size' must contain finite numeric values");
  const std::vector<std::string> names{"a", "b"};
  const auto positions = name_positions(names, 5);
  ASSERT_EQ(positions.size(), 2u);
  EXPECT_EQ(positions[1].first, "b");
  EXPECT_EQ(positions[1].second, 6u);
}

TEST(DataCategoryCodes, LookupsByDistinctText) {
  const std::vector<std::string> column{"b", "z", "a"};
  const CodedColumn coded = code_cells(column);
  EXPECT_EQ(ordinal_codes({{"a", 0.0}, {"b", 1.0}}, coded), (std::vector<double>{1.0, -1.0, 0.0}));
  const std::vector<std::string> means{"a", "c"};
  EXPECT_EQ(target_mean_values({{"a", 2.5}}, 1.75, code_cells(means)), (std::vector<double>{2.5, 1.75}));
  const std::vector<std::string> cells{"y", "w", "x"};
  const std::vector<std::string> group{"x", "y", "x"};
  EXPECT_EQ(partition_indicator(group, code_cells(cells)), (std::vector<double>{1.0, 0.0, 1.0}));
  EXPECT_EQ(partition_indicator({}, code_cells(cells)), (std::vector<double>{0.0, 0.0, 0.0}));
  const std::vector<std::string> mixed{"b", "a", "ab", "B", "a", "\xc3\xa9", "b"};
  EXPECT_EQ(sorted_unique_strings(mixed), (std::vector<std::string>{"B", "a", "ab", "b", "\xc3\xa9"}));
  EXPECT_NEAR(smoothed_category_mean(3.0, 4.0, 10.0, 0.5), 8.0 / 14.0, 1e-15);
  EXPECT_EQ(smoothed_category_mean(0.0, 0.0, 0.0, 0.5), 0.5);
}

namespace {

// Rotated-axis coordinates computed apart from the routine under test.
std::vector<std::vector<float>> squared_distance_rows(const std::vector<ObservationPoint>& p, double angle,
                                                      double scaling) {
  const double t = angle * M_PI / 180.0;
  std::vector<double> u, v;
  for (const auto& q : p) {
    u.push_back(q.x * std::cos(t) + q.y * std::sin(t));
    v.push_back((q.y * std::cos(t) - q.x * std::sin(t)) / scaling);
  }
  std::vector<std::vector<float>> rows(p.size(), std::vector<float>(p.size()));
  for (std::size_t i = 0; i < p.size(); ++i)
    for (std::size_t j = 0; j < p.size(); ++j)
      rows[i][j] = static_cast<float>((u[i] - u[j]) * (u[i] - u[j]) + (v[i] - v[j]) * (v[i] - v[j]));
  return rows;
}

std::vector<std::vector<float>> squared_difference_rows(const std::vector<ObservationPoint>& p) {
  std::vector<std::vector<float>> rows(p.size(), std::vector<float>(p.size()));
  for (std::size_t i = 0; i < p.size(); ++i)
    for (std::size_t j = 0; j < p.size(); ++j)
      rows[i][j] = static_cast<float>((p[i].value - p[j].value) * (p[i].value - p[j].value));
  return rows;
}

}  // namespace

TEST(DataSemivariogramPairs, WorkedDistancesOrderAndMaximum) {
  // Angle 90, scaling 2: (0,2) lies along the first rotated axis, (2,0) along the second.
  const std::vector<ObservationPoint> p{{0, 0, 1}, {0, 2, 3}, {2, 0, 4}};
  const auto pairs = semivariogram_pairs(p, 90.0, 2.0, std::nullopt);
  ASSERT_EQ(pairs.size(), 3u);  // (0,1), (0,2), (1,2)
  EXPECT_NEAR(pairs[0].distance, 2.0, 1e-12);
  EXPECT_NEAR(pairs[1].distance, 1.0, 1e-12);
  EXPECT_NEAR(pairs[2].distance, std::hypot(2.0, 1.0), 1e-12);  // rotated (2,-2) with the second axis halved
  EXPECT_EQ(pairs[0].semivariance, 2.0);
  EXPECT_EQ(pairs[1].semivariance, 4.5);
  EXPECT_EQ(pairs[2].semivariance, 0.5);
  const auto plain = semivariogram_pairs(p, 0.0, 1.0, std::nullopt);
  EXPECT_EQ(plain[2].distance, std::sqrt(8.0));
  const std::vector<ObservationPoint> line{{0, 0, 0}, {1, 0, 0}, {1.0000001, 0, 0}};
  const auto near = semivariogram_pairs(line, 0.0, 1.0, 1.0);
  ASSERT_EQ(near.size(), 2u);  // (0,1) at exactly 1 and (1,2); (0,2) beyond
  EXPECT_EQ(near[0].distance, 1.0);
  EXPECT_TRUE(semivariogram_pairs(std::vector<ObservationPoint>{{1, 1, 1}}, 0.0, 1.0, std::nullopt).empty());
}

TEST(DataSemivariogramPairs, DistanceRowsAgreeAndRangesConcatenate) {
  std::mt19937_64 gen(7);
  std::uniform_real_distribution<double> unit(0.0, 10.0);
  std::vector<ObservationPoint> p(40);
  for (auto& q : p) q = {unit(gen), unit(gen), unit(gen)};
  struct Case {
    double angle, scaling;
    std::optional<double> max;
  };
  for (const Case& c : {Case{0.0, 1.0, std::nullopt}, Case{0.0, 1.0, 4.3}, Case{30.0, 2.5, std::nullopt},
                        Case{30.0, 2.5, 3.1}}) {
    const auto cpu = semivariogram_pairs(p, c.angle, c.scaling, c.max);
    const auto d = squared_distance_rows(p, c.angle, c.scaling);
    const auto v = squared_difference_rows(p);
    const auto rows = semivariogram_pairs_from_distances(d, v, c.max);
    ASSERT_EQ(cpu.size(), rows.size()) << c.angle;
    for (std::size_t k = 0; k < cpu.size(); ++k) {
      EXPECT_NEAR(cpu[k].distance, rows[k].distance, 1e-5 * (1.0 + cpu[k].distance));
      EXPECT_NEAR(cpu[k].semivariance, rows[k].semivariance, 1e-5 * (1.0 + cpu[k].semivariance));
    }
    // Ranges of i concatenated in order give the sequential run.
    std::vector<SemivariogramPair> joined;
    for (std::size_t b = 0; b < p.size(); b += 7) {
      const auto part = semivariogram_pairs(p, c.angle, c.scaling, c.max, b, b + 7);
      joined.insert(joined.end(), part.begin(), part.end());
    }
    EXPECT_EQ(joined, cpu);
    std::vector<SemivariogramPair> joined_rows;
    for (std::size_t b = 0; b < p.size(); b += 9) {
      const auto part = semivariogram_pairs_from_distances(d, v, c.max, b, b + 9);
      joined_rows.insert(joined_rows.end(), part.begin(), part.end());
    }
    EXPECT_EQ(joined_rows, rows);
  }
  // NaN and negative squared distances count as 0.
  std::vector<std::vector<float>> d{{0.0f, std::nanf(""), -1.0f}, {0, 0, 4}, {0, 0, 0}};
  std::vector<std::vector<float>> v{{0, 2, 8}, {0, 0, 2}, {0, 0, 0}};
  const auto pairs = semivariogram_pairs_from_distances(d, v, 1.5);
  ASSERT_EQ(pairs.size(), 2u);
  EXPECT_EQ(pairs[0], (SemivariogramPair{0.0, 1.0}));
  EXPECT_EQ(pairs[1], (SemivariogramPair{0.0, 4.0}));
}

TEST(DataSpatialHelpers, CellRowsAndGathers) {
  const std::vector<std::vector<std::uint64_t>> parents{{1, 4}, {2, 9}, {3, 4}};
  EXPECT_EQ(sparse_cell_row(1, 9, parents), (std::vector<std::uint64_t>{4, 9}));
  EXPECT_THROW((void)sparse_cell_row(2, 9, parents), venlora::InternalFailure);
  const std::vector<ObservationPoint> points{{0, 0, 1}, {1, 1, 2}, {2, 2, 3}};
  const std::vector<std::size_t> idx{2, 0, 2};
  const auto gathered = gather_points(points, idx);
  ASSERT_EQ(gathered.size(), 3u);
  EXPECT_EQ(gathered[0].value, 3.0);
  EXPECT_EQ(gathered[1].value, 1.0);
  const std::vector<std::vector<double>> columns{{1, 2, 3}, {10, 20, 30}};
  EXPECT_EQ(gather_column_at_rows(columns, 1, idx), (std::vector<double>{30, 10, 30}));
  const std::vector<double> values{5, 6};
  const std::vector<std::size_t> beyond{2};
  EXPECT_THROW((void)gather_at(values, beyond), venlora::InternalFailure);
}
