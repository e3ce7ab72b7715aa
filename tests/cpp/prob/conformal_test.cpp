/*
 * Checks conformal residual quantiles: the rank rule, then the split, weighted, grouped, rolling
 * and nearest-neighbour variants built around it. Expected values come from short lists that can
 * be worked out by hand, and the validation tests pin which message wins when several inputs are
 * bad. The last test uses a fake device that counts its calls, to show when the neighbour search
 * leaves the CPU and that the quantiles are the same on both paths.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "fake_device.hpp"
#include "numbers.hpp"
#include "prob/conformal/nearest.hpp"
#include "prob/conformal/window.hpp"
#include "result_text.hpp"

using namespace venlora::prob;
using venlora::testing::FakeDevice;

namespace {

using venlora::testing::error_or_ok;

// The fields are the end of training, the start and end of calibration, and the start of the test
// rows. Neighbouring splits may touch, as they do here at 1 and at 2, but training and calibration
// may not be empty.
const ConformalRowWindow kWindow{1, 1, 2, 2};
using venlora::testing::kInf;

// Residuals r as actual r against prediction 0.
std::vector<double> zeros_like(const std::vector<double>& v) { return std::vector<double>(v.size(), 0.0); }

// Both ends are included, so iota(1, 9) has nine values; from above to gives an empty list.
std::vector<double> iota(int from, int to) {
  std::vector<double> v;
  for (int i = from; i <= to; ++i) v.push_back(i);
  return v;
}

}  // namespace

TEST(ProbConformal, RankRuleTable) {
  struct Case {
    std::size_t n;
    double alpha;
    std::size_t position;
  };
  // The positions follow ceil((n + 1) * (1 - alpha)) - 1, capped at n - 1. For n = 4 and alpha 0.5
  // that is ceil(2.5) - 1 = 2; for alpha 0.1 it is ceil(4.5) - 1 = 4, capped to 3.
  const Case cases[] = {{1, 0.01, 0}, {1, 0.99, 0}, {4, 0.5, 2}, {4, 0.1, 3}, {9, 0.1, 8}, {19, 0.1, 17}, {10, 0.01, 9}};
  for (const auto& c : cases) {
    // The list holds 0 to n - 1 in order, so the value returned is itself the position chosen.
    auto values = iota(0, static_cast<int>(c.n) - 1);
    EXPECT_EQ(conformal_rank_value(values, c.alpha), static_cast<double>(c.position)) << c.n << " " << c.alpha;
  }
}

TEST(ProbConformal, QuantileExamples) {
  // The list is unsorted on purpose. Sorted it is 0.5, 1, 2, 3, and alpha 0.5 picks position 2,
  // the value 2.
  const std::vector<double> r{0.5, 3, 1, 2};
  EXPECT_EQ(*split_conformal_residual_quantile(r, zeros_like(r), 0.5, kWindow), 2.0);
  EXPECT_EQ(*split_conformal_residual_quantile(r, zeros_like(r), 0.1, kWindow), 3.0);
  // For nine values the rank is 10 * 0.9 = 9, the last one; for nineteen it is 20 * 0.9 = 18, the
  // last but one.
  auto nine = iota(1, 9), nineteen = iota(1, 19);
  EXPECT_EQ(*split_conformal_residual_quantile(nine, zeros_like(nine), 0.1, kWindow), 9.0);
  EXPECT_EQ(*split_conformal_residual_quantile(nineteen, zeros_like(nineteen), 0.1, kWindow), 18.0);
  // Residuals are absolute; a single row gives its residual for any alpha.
  EXPECT_EQ(*split_conformal_residual_quantile(std::vector<double>{-3}, std::vector<double>{1}, 0.9, kWindow), 4.0);
  // The window selects no rows, even far beyond them.
  EXPECT_EQ(*split_conformal_residual_quantile(r, zeros_like(r), 0.5, {100, 200, 300, 400}), 2.0);
  // The difference of the two values overflows double. This function hands the infinity on instead
  // of refusing it.
  EXPECT_EQ(*split_conformal_residual_quantile(std::vector<double>{1e308}, std::vector<double>{-1e308}, 0.5, kWindow),
            kInf);

  const std::vector<double> w4{1, 2, 3, 4};
  // The weighted rule takes the first value at which the running weight reaches (1 - alpha) times
  // the total. Here that is 0.5 * 4 = 2, reached at the value 2. The split rule, which counts n +
  // 1, would give 3 for the same list.
  EXPECT_EQ(*weighted_conformal_residual_quantile(w4, zeros_like(w4), std::vector<double>(4, 1.0), 0.5, kWindow), 2.0);
  // The total is 8 and the level 4. The running weights are 1, 2, 3 and 8, so only the last value
  // gets there.
  EXPECT_EQ(*weighted_conformal_residual_quantile(w4, zeros_like(w4), std::vector<double>{1, 1, 1, 5}, 0.5, kWindow), 4.0);
  auto ten = iota(1, 10);
  EXPECT_EQ(*weighted_conformal_residual_quantile(ten, zeros_like(ten), std::vector<double>(10, 1.0), 0.1, kWindow), 9.0);

  // Each group is ranked on its own rows. "b" has the residuals 1 and 3 and rank ceil(3 * 0.5) =
  // 2, which gives 3.
  auto groups = group_conformal_residual_quantiles(std::vector<double>{1, 5, 3}, std::vector<double>(3, 0.0),
                                                   {"b", "a", "b"}, 0.5, kWindow);
  ASSERT_TRUE(groups);
  EXPECT_EQ(write_group_quantiles_json(*groups), R"({"a":5.0,"b":3.0})");  // "b" holds rows 0 and 2
  // Keys come out in byte order, upper case first and "a" before "aa", and a quote inside a key is
  // escaped.
  auto order = group_conformal_residual_quantiles(std::vector<double>{1, 2, 3, 4}, std::vector<double>(4, 0.0),
                                                  {"aa", "a", "B", "q\""}, 0.5, kWindow);
  EXPECT_EQ(write_group_quantiles_json(*order), R"({"B":3.0,"a":2.0,"aa":1.0,"q\"":4.0})");
  auto single = group_conformal_residual_quantiles(std::vector<double>{2}, std::vector<double>{0}, {"x"}, 0.5, kWindow);
  EXPECT_EQ(write_group_quantiles_json(*single), R"({"x":2.0})");
  // JSON has no infinity, so the overflowed residual of this group is written as null.
  auto infinite = group_conformal_residual_quantiles(std::vector<double>{1e308}, std::vector<double>{-1e308}, {"x"}, 0.5,
                                                     kWindow);
  EXPECT_EQ(write_group_quantiles_json(*infinite), R"({"x":null})");

  // Each cutoff uses the rows before it: the first 2 rows give 2, all 4 give 3, and the first 3
  // give 2. Results follow the order of the cutoffs, which need not be sorted.
  const std::vector<std::uint64_t> cutoffs{2, 4, 3};
  EXPECT_EQ(*rolling_origin_conformal_residual_quantiles(w4, zeros_like(w4), cutoffs, 0.5),
            (std::vector<double>{2.0, 3.0, 2.0}));
}

TEST(ProbConformal, ChecksFireInTheirDocumentedOrder) {
  const std::vector<double> y{1, 2}, p{1, 2}, nan2{1, std::nan("")}, none{};
  struct Case {
    const char* what;
    std::function<std::string()> run;
    std::string expected;
  };
  // Cases with two mistakes fix the order. "window train" also has alpha 2, so the window is
  // judged before alpha, and "alpha before inputs" also has empty inputs. A weight of -0.0
  // compares equal to zero and is therefore not positive.
  const Case cases[] = {
      {"window train", [&] { return error_or_ok(split_conformal_residual_quantile(y, p, 2.0, {0, 1, 2, 3})); },
       "training split must contain at least one row"},
      {"window order", [&] { return error_or_ok(split_conformal_residual_quantile(y, p, 0.5, {2, 1, 3, 4})); },
       "training rows must end before calibration rows start"},
      {"window calibration", [&] { return error_or_ok(split_conformal_residual_quantile(y, p, 0.5, {1, 3, 3, 4})); },
       "calibration split must contain at least one row"},
      {"window test", [&] { return error_or_ok(split_conformal_residual_quantile(y, p, 0.5, {1, 2, 4, 3})); },
       "calibration rows must end before test rows start"},
      {"alpha before inputs", [&] { return error_or_ok(split_conformal_residual_quantile(none, none, 1.0, kWindow)); },
       "alpha must be finite and in (0, 1)"},
      {"empty", [&] { return error_or_ok(split_conformal_residual_quantile(none, none, 0.5, kWindow)); },
       "actual and prediction must contain at least one value"},
      {"weights nan", [&] { return error_or_ok(weighted_conformal_residual_quantile(y, p, nan2, 0.5, kWindow)); },
       "weights must contain only finite values"},
      {"weights length",
       [&] { return error_or_ok(weighted_conformal_residual_quantile(y, p, std::vector<double>{1}, 0.5, kWindow)); },
       "actual and weights must have the same length"},
      {"weights negative zero",
       [&] { return error_or_ok(weighted_conformal_residual_quantile(y, p, std::vector<double>{1, -0.0}, 0.5, kWindow)); },
       "weights must be positive"},
      {"groups length", [&] { return error_or_ok(group_conformal_residual_quantiles(y, p, {"a"}, 0.5, kWindow)); },
       "groups length must match actual length"},
      {"rolling alpha first",
       [&] { return error_or_ok(rolling_origin_conformal_residual_quantiles(none, none, {}, 0.0)); },
       "alpha must be finite and in (0, 1)"},
      {"rolling no cutoffs", [&] { return error_or_ok(rolling_origin_conformal_residual_quantiles(y, p, {}, 0.5)); },
       "cutoffs must contain at least one cutoff"},
      {"rolling beyond", [&] {
         // The history has two rows, so a cutoff of 3 lies beyond it; a cutoff of 2 is still
         // allowed.
         const std::vector<std::uint64_t> c{3};
         return error_or_ok(rolling_origin_conformal_residual_quantiles(y, p, c, 0.5)); },
       "each cutoff must be inside the calibration history"},
      {"rolling zero after a value", [&] {
         // The first cutoff is valid, yet the bad second one fails the whole call, and no partial
         // result comes back.
         const std::vector<std::uint64_t> c{2, 0};
         return error_or_ok(rolling_origin_conformal_residual_quantiles(y, p, c, 0.5)); },
       "each cutoff must be inside the calibration history"},
      {"rolling one", [&] {
         // A cutoff needs at least one training row and one calibration row before it, so 1 leaves
         // the calibration part empty.
         const std::vector<std::uint64_t> c{1};
         return error_or_ok(rolling_origin_conformal_residual_quantiles(y, p, c, 0.5)); },
       "calibration split must contain at least one row"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.run(), c.expected) << c.what;
}

TEST(ProbConformal, NearestNeighbourQuantiles) {
  NearestConformalInputs in;
  const std::vector<double> actual{1, 2, 3}, zero(3, 0.0), cx{0, 1, 5}, cy(3, 0.0), qx{0.9, 5}, qy{0, 0};
  in.actual = actual;
  in.prediction = zero;
  in.calibration_x = cx;
  in.calibration_y = cy;
  in.query_x = qx;
  in.query_y = qy;
  // With two neighbours and alpha 0.5 the rank is ceil(3 * 0.5) = 2, the larger of the two
  // residuals.
  in.neighbor_count = 2;
  in.alpha = 0.5;
  in.window = kWindow;
  // Rows 1 and 0 are nearest to 0.9; rows 2 and 1 to 5.
  EXPECT_EQ(*nearest_conformal_residual_quantiles(in, std::nullopt), (std::vector<double>{2.0, 3.0}));
  in.neighbor_count = 1;
  // The second query is a tie as well: 3 is at distance 2 from row 1 at x = 1 and from row 2 at x
  // = 5, so row 1 wins with residual 2.
  const std::vector<double> mid{0.5, 3};
  in.query_x = mid;
  in.query_y = qy;
  // 0.5 is as far from row 0 as from row 1: the lower row wins.
  EXPECT_EQ(*nearest_conformal_residual_quantiles(in, std::nullopt), (std::vector<double>{1.0, 2.0}));
  // Asking for more neighbours than there are rows is not an error; the count is cut to the three
  // rows present.
  in.neighbor_count = 10;
  // All rows: level 0.5 * 4 = 2 picks the second smallest residual.
  EXPECT_EQ(*nearest_conformal_residual_quantiles(in, std::string("cpu")), (std::vector<double>{2.0, 2.0}));

  // An infinite residual fails only when it is among the nearest rows.
  const std::vector<double> big{1, 2, 1e308}, neg{0, 0, -1e308};
  in.actual = big;
  in.prediction = neg;
  in.neighbor_count = 1;
  EXPECT_EQ(*nearest_conformal_residual_quantiles(in, std::nullopt), (std::vector<double>{1.0, 2.0}));
  in.neighbor_count = 3;
  // With three neighbours the overflowed residual of row 2 takes part, and the call is refused,
  // whereas the split quantile above returns infinity for such a row.
  EXPECT_EQ(error_or_ok(nearest_conformal_residual_quantiles(in, std::nullopt)), "residuals must contain only finite values");

  struct Case {
    const char* what;
    std::function<void(NearestConformalInputs&)> change;
    std::optional<std::string> backend;
    std::string expected;
  };
  const std::vector<double> five{0, 1, 2, 3, 4}, empty{};
  // The first two cases each carry a later mistake as well, which places the backend name ahead of
  // the window and the window ahead of alpha. Queries and calibration rows may differ in number,
  // but each calibration row needs its own location.
  const Case cases[] = {
      {"backend before window", [](auto& c) { c.window = {0, 0, 0, 0}; }, "tpu",
       "unknown compute backend tpu; expected auto, cpu, cuda, directml, rocm (or hip), metal, or webgpu"},
      {"window before alpha", [](auto& c) { c.window = {0, 0, 0, 0}; c.alpha = 2; }, std::nullopt,
       "training split must contain at least one row"},
      {"locations per row", [&](auto& c) { c.calibration_x = five; c.calibration_y = five; }, std::nullopt,
       "calibration_x and actual must have the same length"},
      {"no queries", [&](auto& c) { c.query_x = empty; c.query_y = empty; }, std::nullopt,
       "query_x and query_y must contain at least one value"},
      {"neighbours last", [](auto& c) { c.neighbor_count = 0; }, std::nullopt, "neighbor_count must be positive"},
  };
  for (const auto& c : cases) {
    // Every case changes its own copy, so one mistake can't leak into the next. The residuals that
    // overflow are swapped for finite ones first, as they could otherwise cause an error of their
    // own.
    NearestConformalInputs copy = in;
    copy.actual = actual;
    copy.prediction = zero;
    c.change(copy);
    EXPECT_EQ(error_or_ok(nearest_conformal_residual_quantiles(copy, c.backend)), c.expected) << c.what;
  }
}

TEST(ProbConformal, NearestOffloadThresholdAndSinglePrecisionFailures) {
  // The calls below ask for "webgpu" by name and are counted by this object, so it has to live as
  // long as they do.
  FakeDevice fake;
  // m * n = 129 * 127 = 16383 stays on the CPU; 128 * 128 goes to the device.
  auto grid = [](std::size_t n, double step) {
    std::vector<double> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<double>(i) * step;
    return v;
  };
  for (auto [m, n, device] : {std::tuple{129u, 127u, 0}, std::tuple{128u, 128u, 1}}) {
    auto cx = grid(n, 1.0), cy = grid(n, 0.5), qx = grid(m, 0.75), qy = grid(m, 0.25), actual = grid(n, 0.1);
    std::vector<double> zero(n, 0.0);
    NearestConformalInputs in{actual, zero, cx, cy, qx, qy, 5, 0.2, kWindow};
    fake.state->dense_calls = 0;
    auto cpu = nearest_conformal_residual_quantiles(in, std::nullopt);
    auto gpu = nearest_conformal_residual_quantiles(in, std::string("webgpu"));
    ASSERT_TRUE(cpu && gpu);
    // The counter covers both calls above, so the one without a backend must add nothing even at
    // 128 * 128.
    EXPECT_EQ(fake.state->dense_calls, device);
    EXPECT_EQ(*cpu, *gpu);  // well separated points: the same neighbours in single precision
  }
  auto cx = grid(128, 1.0), cy = grid(128, 0.0), actual = grid(128, 1.0), zero = std::vector<double>(128, 0.0);
  NearestConformalInputs in{actual, zero, cx, cy, cx, cy, 2, 0.2, kWindow};
  // The device answers where one power of two (0 or not) holds every squared
  // distance in single precision, the CPU where it does not; the quantiles
  // are the CPU's either way.
  auto with_far = [](std::vector<double> v, std::size_t row, double far) {
    v[row] = far;
    return v;
  };
  // Builds the four axes with different steps, so that queries do not simply repeat the
  // calibration points. A far value of 0 means that no point is replaced; otherwise one
  // calibration x is, while the queries stay as they are.
  auto scaled = [&grid](double step, std::size_t far_row = 0, double far = 0.0) {
    std::vector<std::vector<double>> axes{grid(128, step), grid(128, 0.5 * step), grid(128, 0.75 * step),
                                          grid(128, 0.25 * step)};
    if (far != 0.0) axes[0][far_row] = far;
    return axes;
  };
  struct DeviceCase {
    const char* what;
    std::vector<std::vector<double>> axes;  // calibration x, y; query x, y
    std::uint64_t neighbours;
    int dense_calls;
  };
  // Float ends just below 2^128, so 2^130 can't be stored in it without scaling.
  const double two_130 = std::ldexp(1.0, 130);
  // What counts is the range of the squares. 1e20 fits in float but its square, 1e40, does not. At
  // the other end 1e-24 squares to 1e-48, below the smallest float above zero (about 1.4e-45),
  // while 2^-20 squares to 2^-40, which is held exactly.
  const DeviceCase device_cases[] = {
      // One point far beyond the rest: no one power of two holds its squared
      // distances and the others'.
      {"one point at 1e39", {with_far(cx, 3, 1e39), cy, with_far(cx, 3, 1e39), cy}, 2, 0},
      {"one point at 1e20", {with_far(cx, 3, 1e20), cy, with_far(cx, 3, 1e20), cy}, 2, 0},
      // Every coordinate beyond the range goes scaled, exactly: the grids at
      // 2^130 (1.4e39) times their steps keep their neighbours.
      {"every coordinate at 2^130", scaled(two_130), 5, 1},
      // Tiny coordinates beside one inside the range: their squares flush to
      // zero in single precision although the largest needs no scaling.
      {"coordinates x 1e-30 beside one of 1e3", scaled(1e-30, 5, 1e3), 5, 0},
      {"coordinates x 1e-24 beside one of 1e3", scaled(1e-24, 5, 1e3), 5, 0},
      // Small ones whose squares single precision holds stay on the device
      // (at 2^-20, whose grid single precision holds exactly, ties and all).
      {"coordinates x 2^-20 beside one of 1e3", scaled(std::ldexp(1.0, -20), 5, 1e3), 5, 1},
  };
  for (const auto& c : device_cases) {
    NearestConformalInputs case_in{actual, zero, c.axes[0], c.axes[1], c.axes[2], c.axes[3], c.neighbours, 0.2, kWindow};
    // The counter is cleared per case, so the expected number is that of this case alone.
    fake.state->dense_calls = 0;
    auto gpu = nearest_conformal_residual_quantiles(case_in, std::string("webgpu"));
    auto cpu = nearest_conformal_residual_quantiles(case_in, std::nullopt);
    ASSERT_TRUE(gpu && cpu) << c.what << ": " << error_or_ok(gpu);
    // Equality is required whether or not the device took part; the count on the next line tells
    // which path ran.
    EXPECT_EQ(*gpu, *cpu) << c.what;
    EXPECT_EQ(fake.state->dense_calls, c.dense_calls) << c.what;
  }
  cx[3] = 3;
  fake.state->dense_calls = 0;
  // The 128 by 128 input is large enough for the device. The call is counted and then fails, and
  // the device's message is returned: a lost device does not lead to a silent second try on the
  // CPU.
  fake.state->fail = true;
  EXPECT_EQ(error_or_ok(nearest_conformal_residual_quantiles(in, std::string("webgpu"))), "fake device lost");
  EXPECT_EQ(fake.state->dense_calls, 1);
  fake.state->fail = false;
}
