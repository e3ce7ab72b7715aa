/*
 * Checks the calibration report through its JSON text and its error messages. One test groups
 * interval coverage and width by horizon and by spatial block and compares the complete output, so
 * key order and number format are pinned along with the values. The other feeds inputs with one or
 * more mistakes and expects the message of the check that comes first.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "prob/calibration/report_fields.hpp"
#include "result_text.hpp"

using namespace venlora::prob;

namespace {

using venlora::testing::error_or_ok;

// The writer fills a string passed to it, so each call starts with a fresh one.
std::string text_of(const CalibrationReportFields& f) {
  std::string out;
  write_calibration_report_fields_json(f, out);
  return out;
}

}  // namespace

TEST(ProbCalibration, GroupsInKeyOrder) {
  const std::vector<double> actual{1, 2, 3, 4, 5}, lower{0, 2, 4, 3, 4}, upper{2, 3, 5, 5, 5.5};
  const std::vector<std::uint64_t> horizons{3, 1, 3, 10, 2};
  const std::vector<std::string> blocks{"b", "B", "a", "aa", "b"};
  // Row 1 sits exactly on its lower bound (2 in [2, 3]) and counts as covered. Horizons sort as
  // numbers, so 10 comes after 3, while blocks sort by bytes, with "B" ahead of "a".
  auto r = benchmark_calibration_report_fields(actual, lower, upper, horizons, blocks, std::nullopt);
  ASSERT_TRUE(r) << r.error().message();
  // Horizon 3 holds rows 0 and 2: row 0 covered, row 2 (3 below 4) not; widths 2 and 1.
  EXPECT_EQ(text_of(*r),
            R"({"coverage_by_horizon":{"1":1.0,"2":1.0,"3":0.5,"10":1.0},)"
            R"("coverage_by_spatial_block":{"B":1.0,"a":0.0,"aa":1.0,"b":1.0},)"
            R"("width_by_horizon":{"1":1.0,"2":1.5,"3":1.5,"10":2.0},"residual_morans_i_after_calibration":null})");
  // A width of 1e308 is still finite and is written as a number. The last argument shows that a
  // given value of 0.0 is kept apart from an absent one, which is written as null.
  auto zero = benchmark_calibration_report_fields(std::vector<double>{1}, std::vector<double>{1},
                                                  std::vector<double>{1e308}, std::vector<std::uint64_t>{0},
                                                  {""}, 0.0);
  EXPECT_EQ(text_of(*zero),
            R"({"coverage_by_horizon":{"0":1.0},"coverage_by_spatial_block":{"":1.0},)"
            R"("width_by_horizon":{"0":1e+308},"residual_morans_i_after_calibration":0.0})");
}

TEST(ProbCalibration, ChecksFireInTheirDocumentedOrder) {
  const std::vector<double> one{1}, two{1, 2}, none{};
  const std::vector<std::uint64_t> h1{1}, h2{1, 2};
  struct Case {
    const char* what;
    std::function<std::string()> run;
    std::string expected;
  };
  auto run = [](std::span<const double> a, std::span<const double> l, std::span<const double> u,
                std::span<const std::uint64_t> h, std::vector<std::string> b, std::optional<double> m) {
    return error_or_ok(benchmark_calibration_report_fields(a, l, u, h, b, m));
  };
  // Several cases hold a later mistake too. "horizons before blocks" also has a short block list
  // and a NaN, and "blocks" keeps the NaN, so the length checks must come before the check of the
  // Moran value. In "crossed" row 1 has lower 3 above upper 2.
  const Case cases[] = {
      {"empty", [&] { return run(none, none, none, {}, {}, std::nullopt); }, "actual and lower must contain at least one value"},
      {"upper", [&] { return run(two, two, one, h2, {"a", "b"}, std::nullopt); }, "actual and upper must have the same length"},
      {"horizons before blocks", [&] { return run(two, two, two, h1, {"a"}, std::nan("")); },
       "horizons length must match actual length"},
      {"blocks", [&] { return run(two, two, two, h2, {"a"}, std::nan("")); }, "spatial_blocks length must match actual length"},
      {"moran", [&] { return run(two, two, two, h2, {"a", "b"}, INFINITY); },
       "residual_morans_i_after_calibration must be finite when provided"},
      {"crossed", [&] { return run(two, std::vector<double>{1, 3}, two, h2, {"a", "b"}, std::nullopt); },
       "lower bounds must be less than or equal to upper bounds"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.run(), c.expected) << c.what;
}
