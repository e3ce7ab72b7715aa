/*
 * Checks buffered spatial splits against a slow float64 filter written here, both on the CPU and
 * through a fake device that counts its dense calls. The two sides start from the same block
 * folds: spatial_block_cv picks the test rows, and the buffer then removes training rows too close
 * to them. Small helpers build coordinates, run the split under test and reduce a manifest to its
 * training lists, so the two sides compare as lists of rows. Further cases cover thread counts,
 * the order of refusals, the row count at which the device is used and what a device failure does.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "available_list.hpp"
#include "accelerator/cpu/operations.hpp"
#include "fake_device.hpp"
#include "geo_core/splits/block_cv.hpp"
#include "geo_core/splits/buffered_cv.hpp"
#include "support/parallel.hpp"
#include "test_util.hpp"

namespace va = venlora::accelerator;
namespace vg = venlora::geo_core;
using vg::testing::error_text;
using vg::testing::metadata;
using Rows = std::vector<std::uint64_t>;

namespace {

// The result of make is dereferenced unchecked, so callers pass two columns of equal length that
// it accepts.
vg::CoordinateMatrix xy_coords(std::vector<double> x, std::vector<double> y) {
  return *vg::CoordinateMatrix::make(std::move(x), std::move(y), std::nullopt, std::nullopt);
}

// The definition read literally: every (training row, test row) pair of the
// block folds compared in float64.
std::vector<Rows> brute_force(const vg::CoordinateMatrix& c, std::uint64_t k, double buffer) {
  // Takes the same coordinates and fold count as the split under test, because callers compare the
  // two fold by fold at equal positions.
  auto base = *vg::spatial_block_cv(c, k, metadata(c.len()), "b");
  std::vector<Rows> out;
  for (const auto& f : base.folds) {
    Rows kept;
    for (auto a : f.train_indices) {
      bool far = true;
      for (auto t : f.test_indices) {
        double d = std::sqrt((c.y[a] - c.y[t]) * (c.y[a] - c.y[t]) + (c.x[a] - c.x[t]) * (c.x[a] - c.x[t]));
        // The comparison is strict: a row at exactly the buffer is dropped, so with buffer 1 a
        // pair at distance 1 goes and one at sqrt(2) stays. The negated form also drops a row
        // whose distance is NaN, while an infinite distance counts as far.
        if (!(d > buffer)) {
          far = false;
          break;
        }
      }
      if (far) kept.push_back(a);
    }
    // A fold left without training rows is still recorded, as an empty list; the first test looks
    // for one to know that a refusal is due.
    out.push_back(kept);
  }
  return out;
}

std::vector<Rows> trains_of(const vg::SplitManifest& m) {
  std::vector<Rows> out;
  for (const auto& f : m.folds) out.push_back(f.train_indices);
  return out;
}

// Returns the result unopened, so a test can read either the manifest or the refusal text.
vg::GeoResult<vg::SplitManifest> buffered(const vg::CoordinateMatrix& c, std::uint64_t k, double buffer,
                                          std::string_view backend = "cpu") {
  return vg::buffered_spatial_cv(c, k, buffer, metadata(c.len()), "buf", backend);
}

}  // namespace

// Training rows must match brute_force exactly, order included. There is no tolerance, because one
// pair judged differently at the buffer changes a fold.
TEST(BufferedSpatialCv, EqualsTheBruteForceFilter) {
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  struct Data {
    vg::CoordinateMatrix c;
    std::uint64_t k;
    double buffer;
    // The reference reads the points and buffer times this power of two,
    // which moves no fold, where their squares would leave double's range.
    int reference_exponent = 0;
  };
  std::vector<Data> sets;
  {  // Uniform points at several buffers, zero included.
    // Buffer 0 removes just the training rows that coincide with a test row, since any positive
    // distance is greater than 0.
    std::vector<double> x(600), y(600);
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = unit(rng) * 100, y[i] = unit(rng) * 50;
    for (double b : {0.0, 0.5, 3.0, 12.0}) sets.push_back({xy_coords(x, y), 5, b});
  }
  {  // An integer grid with repeats: many pairs at exactly the buffer.
    // The 600 rows fall on 10 x 7 = 70 places, so coincident rows are common. Buffers 1 and 2
    // equal axis distances and sqrt(2) equals the diagonal step, which puts many pairs exactly on
    // the boundary, where they must be dropped.
    std::vector<double> x, y;
    for (int i = 0; i < 30; ++i)
      for (int j = 0; j < 20; ++j) x.push_back(i % 10), y.push_back(j % 7);
    for (double b : {0.0, 1.0, 2.0, std::sqrt(2.0)}) sets.push_back({xy_coords(x, y), 4, b});
  }
  {  // Large magnitudes with small offsets, and offsets whose squares underflow.
    // Doubles near 5e15 are 1 apart, so the whole-number offsets are still exact. In tx and ty,
    // 1e-170 squared would be 1e-340, below the smallest double, and a plain squared distance
    // would become 0.
    std::vector<double> x, y, tx, ty;
    for (int i = 0; i < 300; ++i) {
      x.push_back(5e15 + (i % 37)), y.push_back(-3e15 + (i % 11) * 2.0);
      tx.push_back((i % 13) * 1e-200), ty.push_back((i % 5) * 1e-170);
    }
    sets.push_back({xy_coords(x, y), 3, 4.0});
    sets.push_back({xy_coords(x, y), 3, 0.0});
    // Times 2^600, about 4e180, a step of 1e-170 becomes about 4e10 and its square is an ordinary
    // number, so brute_force can judge these pairs without underflow.
    sets.push_back({xy_coords(tx, ty), 3, 0.0, 600});
    sets.push_back({xy_coords(tx, ty), 3, 1e-170, 600});
    sets.push_back({xy_coords(tx, ty), 3, 2.5e-170, 600});
  }
  {  // Offsets whose squares overflow, about a buffer of the same size.
    // A step of 1e300 squares to 1e600, beyond double. The reference sees it times 2^-1000, about
    // 0.093.
    std::vector<double> x, y;
    for (int i = 0; i < 300; ++i) x.push_back((i % 37) * 1e300), y.push_back((i % 11) * 2e299);
    sets.push_back({xy_coords(x, y), 3, 1.5e300, -1000});
    sets.push_back({xy_coords(x, y), 3, 0.0, -1000});
  }
  {  // Distances that overflow to infinity.
    std::vector<double> x, y;
    // Opposite sides differ by 3.4e308, which overflows to infinity and still counts as farther
    // than the buffer; rows on one side are at most 39 apart and count as near.
    for (int i = 0; i < 40; ++i) x.push_back(i % 2 ? 1.7e308 : -1.7e308), y.push_back(i);
    sets.push_back({xy_coords(x, y), 2, 1e308});
  }
  for (const auto& s : sets) {
    auto m = buffered(s.c, s.k, s.buffer);
    // Only the reference reads the scaled copy; the split under test gets the raw values. The
    // buffer is scaled by the same power of two, so the comparison keeps its outcome.
    auto scaled = s.c;
    for (double& v : scaled.x) v = std::ldexp(v, s.reference_exponent);
    for (double& v : scaled.y) v = std::ldexp(v, s.reference_exponent);
    auto expected = brute_force(scaled, s.k, std::ldexp(s.buffer, s.reference_exponent));
    bool empty_fold = false;
    for (const auto& rows : expected) empty_fold = empty_fold || rows.empty();
    // One fold without training rows refuses the whole manifest, so there are no lists to compare
    // for this set.
    if (empty_fold) {
      EXPECT_EQ(error_text(m), "invalid split fold") << s.buffer;
      continue;
    }
    ASSERT_TRUE(m.has_value()) << m.error().message();
    EXPECT_EQ(trains_of(*m), expected) << "buffer " << s.buffer << " rows " << s.c.len();
  }
}

TEST(BufferedSpatialCv, FoldsKeepTheBlockTestsAndTrainingOrder) {
  std::vector<double> x, y;
  for (int i = 0; i < 200; ++i) x.push_back((i * 37) % 101), y.push_back((i * 13) % 29);
  auto c = xy_coords(x, y);
  auto m = *buffered(c, 4, 2.5);
  auto base = *vg::spatial_block_cv(c, 4, metadata(200), "b");
  ASSERT_EQ(m.folds.size(), base.folds.size());
  for (std::size_t k = 0; k < m.folds.size(); ++k) {
    EXPECT_EQ(m.folds[k].fold_id, base.folds[k].fold_id);
    EXPECT_EQ(m.folds[k].test_indices, base.folds[k].test_indices);
    // A subsequence, in order, of the block fold's training rows.
    std::size_t j = 0;
    // j does not move back between rows, so a row that is absent from the block fold, or out of
    // order, runs j to the end and fails the assertion.
    for (auto r : m.folds[k].train_indices) {
      while (j < base.folds[k].train_indices.size() && base.folds[k].train_indices[j] != r) ++j;
      ASSERT_LT(j, base.folds[k].train_indices.size());
    }
  }
  EXPECT_EQ(m.split_kind, "buffered_spatial_cv");
  EXPECT_EQ(m.split_id, "buf");
  EXPECT_EQ(m.row_count, 200u);
  // -0.0 acts as 0; "CPU" is matched without regard to case.
  EXPECT_EQ(buffered(c, 4, -0.0)->folds, buffered(c, 4, 0.0)->folds);
  EXPECT_EQ(buffered(c, 4, 2.5, "CPU")->folds, m.folds);
}

TEST(BufferedSpatialCv, SameFoldsOnOneAndEightThreads) {
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> unit(0.0, 1000.0);
  std::vector<double> x(5000), y(5000);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = unit(rng), y[i] = unit(rng);
  auto c = xy_coords(x, y);
  // The same split runs inside a pool of one thread and a pool of eight; both the manifests and
  // their JSON text must be equal, so the work split may not affect row order.
  auto one = venlora::parallel::cached_pool(1).run([&] { return *buffered(c, 5, 10.0); });
  auto eight = venlora::parallel::cached_pool(8).run([&] { return *buffered(c, 5, 10.0); });
  EXPECT_EQ(one, eight);
  EXPECT_EQ(*one.to_json(), *eight.to_json());
}

TEST(BufferedSpatialCv, RefusalsInOrder) {
  auto c = xy_coords({0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::uint64_t k;
    double buffer;
    std::string id;
    std::string backend;
    std::string message;
  };
  // Several entries carry more than one fault, and the message shows which check comes first:
  // buffer, then fold count, then ids, then backend. The first entry has both a NaN buffer and 1
  // fold and reports the buffer. In the last, the points span 0 to 9, so a buffer of 100 removes
  // all training rows.
  const Case cases[] = {
      {1, nan, "buf", "cpu", "buffer_distance must be finite and non-negative"},
      {2, -1e-320, "buf", "cpu", "buffer_distance must be finite and non-negative"},
      {2, std::numeric_limits<double>::infinity(), "buf", "nope", "buffer_distance must be finite and non-negative"},
      {1, 1.0, "buf", "nope", "n_folds must be between 2 and row count"},
      {2, 1.0, " ", "nope", "split manifests require ids and at least one fold"},
      {2, 1.0, "buf", "nope", ""},
      {2, 1.0, "buf", "cuda", venlora::testing::unavailable_message("cuda")},
      {2, 100.0, "buf", "cpu", "invalid split fold"},
  };
  for (const auto& c2 : cases) {
    auto m = vg::buffered_spatial_cv(c, c2.k, c2.buffer, metadata(10), c2.id, c2.backend);
    std::string expected = c2.message;
    // The text for an unknown backend is taken from the selector itself, so this test checks that
    // the error is passed on unchanged rather than its wording.
    if (expected.empty()) expected = va::select_backend_for_operation(std::string_view("nope"),
                                                                      va::AcceleratorOperation::PairwiseDistance)
                                         .error()
                                         .message;
    EXPECT_EQ(error_text(m), expected) << c2.backend;
  }
  EXPECT_EQ(error_text(vg::select_pairwise_distance_backend("nope")),
            va::select_backend_for_operation(std::string_view("nope"), va::AcceleratorOperation::PairwiseDistance)
                .error()
                .message);
}

TEST(BufferedSpatialCv, AcceleratedPathFromOneHundredTwentyEightRows) {
  venlora::testing::FakeDevice device;
  // The two sizes sit on either side of the threshold: 127 rows stay on the CPU although "webgpu"
  // was asked for. Grid distances go 1, 1.41, 2, so buffer 1.5 has no pair on its edge.
  for (std::size_t n : {127u, 128u}) {
    std::vector<double> x, y;
    for (std::size_t i = 0; i < n; ++i) x.push_back(static_cast<double>(i % 16)), y.push_back(static_cast<double>(i / 16));
    auto c = xy_coords(x, y);
    int before = device.state->dense_calls;
    auto m = buffered(c, 4, 1.5, "webgpu");
    ASSERT_TRUE(m.has_value()) << m.error().message();
    // The count is per split, not per fold: four folds at 128 rows make one dense call.
    EXPECT_EQ(device.state->dense_calls - before, n == 128 ? 1 : 0) << n;
    EXPECT_EQ(trains_of(*m), brute_force(c, 4, 1.5));
    // "cpu" never touches the device.
    before = device.state->dense_calls;
    EXPECT_EQ(buffered(c, 4, 1.5, "cpu")->folds, m->folds);
    EXPECT_EQ(device.state->dense_calls - before, 0);
  }
}

// Projected coordinates (x ~ 5e5, y ~ 5e6 metres) on a 100 m grid: float32
// squared norms of the raw points would be off by kilometres; moved to their
// mean first, the float32 folds equal the float64 ones.
TEST(BufferedSpatialCv, AcceleratedPathCentresProjectedCoordinates) {
  venlora::testing::FakeDevice device;
  std::vector<double> x, y;
  for (int i = 0; i < 20; ++i)
    for (int j = 0; j < 15; ++j) x.push_back(512'345.0 + 100.0 * i), y.push_back(5'123'456.0 + 100.0 * j);
  auto c = xy_coords(x, y);
  // Grid distances run 100, 141, 200, 224, 283, so none of the buffers falls on one. Uncentred,
  // 5.12e6 squared is about 2.6e13, where float32 steps are 2^21, about 2.1e6 square metres,
  // against 2.25e4 for the 150 m buffer squared.
  for (double buffer : {50.0, 150.0, 250.0}) {
    auto accelerated = buffered(c, 5, buffer, "webgpu");
    ASSERT_TRUE(accelerated.has_value()) << accelerated.error().message();
    EXPECT_EQ(trains_of(*accelerated), brute_force(c, 5, buffer)) << buffer;
  }
  EXPECT_GT(device.state->dense_calls.load(), 0);
}

TEST(BufferedSpatialCv, DeviceFailureIsReportedNotRetried) {
  venlora::testing::FakeDevice device;
  device.state->fail = true;
  std::vector<double> x, y;
  for (int i = 0; i < 200; ++i) x.push_back(i), y.push_back(0);
  auto c = xy_coords(x, y);
  EXPECT_EQ(error_text(buffered(c, 2, 1.0, "webgpu")), "fake device lost");
  // One call and an error: the device was neither asked again nor replaced by the CPU.
  EXPECT_EQ(device.state->dense_calls.load(), 1);
  // A coordinate beyond float32 goes scaled by a power of two, and the pairs
  // that scale leaves near the buffer are measured in double: the CPU's folds.
  device.state->fail = false;
  // Float32 ends near 3.4e38. The other rows stay 1 apart, exactly at the buffer, so the device
  // path must still settle those ties as the CPU does.
  x[0] = 1e39;
  auto wide = buffered(xy_coords(x, y), 2, 1.0, "webgpu");
  auto wide_cpu = buffered(xy_coords(x, y), 2, 1.0, "cpu");
  ASSERT_TRUE(wide.has_value() && wide_cpu.has_value());
  EXPECT_EQ(trains_of(*wide), trains_of(*wide_cpu));
}
