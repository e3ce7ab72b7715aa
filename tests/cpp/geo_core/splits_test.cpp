#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "geo_core/splits/block_cv.hpp"
#include "geo_core/splits/temporal_splits.hpp"
#include "test_util.hpp"

namespace vg = venlora::geo_core;
using vg::testing::error_text;
using vg::testing::metadata;
using Rows = std::vector<std::uint64_t>;
using FoldList = std::vector<std::tuple<std::string, Rows, Rows>>;

namespace {

FoldList folds_of(const vg::SplitManifest& m) {
  FoldList out;
  for (const auto& f : m.folds) out.emplace_back(f.fold_id, f.train_indices, f.test_indices);
  return out;
}

vg::CoordinateMatrix coords(std::vector<double> x, std::vector<double> y = {}) {
  if (y.empty()) y.assign(x.size(), 0.0);
  return *vg::CoordinateMatrix::make(std::move(x), std::move(y), std::nullopt, std::nullopt);
}

vg::TimeIndex times(std::vector<std::string> texts) { return *vg::TimeIndex::make(texts, std::nullopt, std::nullopt); }

}  // namespace

TEST(SpatialBlockCv, OrdersByTotalOrderAndCutsFloorBoundaries) {
  auto m = vg::spatial_block_cv(coords({3, 1, 2}), 3, metadata(3), "b");
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(folds_of(*m), (FoldList{{"block_0", {2, 0}, {1}}, {"block_1", {1, 0}, {2}}, {"block_2", {1, 2}, {0}}}));
  EXPECT_EQ(m->split_kind, "spatial_block_cv");
  EXPECT_EQ(m->split_id, "b");
  EXPECT_EQ(m->row_count, 3u);

  // Sizes of floor(k n / K) cuts: n = 7, K = 3 gives 2, 2, 3; n = 5, K = 2 gives 2, 3.
  auto seven = *vg::spatial_block_cv(coords({0, 1, 2, 3, 4, 5, 6}), 3, metadata(7), "b");
  EXPECT_EQ(folds_of(seven), (FoldList{{"block_0", {2, 3, 4, 5, 6}, {0, 1}},
                                       {"block_1", {0, 1, 4, 5, 6}, {2, 3}},
                                       {"block_2", {0, 1, 2, 3}, {4, 5, 6}}}));
  auto five = *vg::spatial_block_cv(coords({4, 3, 2, 1, 0}), 2, metadata(5), "b");
  EXPECT_EQ(folds_of(five), (FoldList{{"block_0", {2, 1, 0}, {3, 4}}, {"block_1", {4, 3}, {0, 1, 2}}}));

  // Equal x by y; equal in both by row; -0.0 and +0.0 are one x, so y
  // orders them. Rows 1 and 4 are one point, so the cut between them moves on.
  auto ties = *vg::spatial_block_cv(coords({1, 1, 0.0, -0.0, 1}, {5, 2, -9, 9, 2}), 4, metadata(5), "b");
  EXPECT_EQ(folds_of(ties), (FoldList{{"block_0", {3, 1, 4, 0}, {2}},
                                      {"block_1", {2, 1, 4, 0}, {3}},
                                      {"block_2", {2, 3, 0}, {1, 4}},
                                      {"block_3", {2, 3, 1, 4}, {0}}}));
}

TEST(SpatialBlockCv, CutsMoveToTheNearestBoundaryBetweenPoints) {
  // Sorted rows 2 | 1 3 4 | 0 5: the cut at 3 lies two rows into the point
  // x = 1 and one row before its end, so it moves forward to 4.
  auto forward = *vg::spatial_block_cv(coords({2, 1, 0, 1, 1, 2}), 2, metadata(6), "b");
  EXPECT_EQ(folds_of(forward), (FoldList{{"block_0", {0, 5}, {1, 2, 3, 4}}, {"block_1", {2, 1, 3, 4}, {0, 5}}}));
  // Halfway through a point the cut moves back.
  auto back = *vg::spatial_block_cv(coords({0, 0, 1, 1, 2, 2}), 2, metadata(6), "b");
  EXPECT_EQ(folds_of(back), (FoldList{{"block_0", {2, 3, 4, 5}, {0, 1}}, {"block_1", {0, 1}, {2, 3, 4, 5}}}));
  // Two cuts inside one large point go to the boundaries on either side of
  // it, or on to the next ones, so that no block is empty.
  auto large = *vg::spatial_block_cv(coords({0, 0, 0, 0, 0, 0, 0, 0, 1, 2}), 3, metadata(10), "b");
  std::vector<Rows> tested;
  for (const auto& f : large.folds) tested.push_back(f.test_indices);
  EXPECT_EQ(tested, (std::vector<Rows>{{0, 1, 2, 3, 4, 5, 6, 7}, {8}, {9}}));
  // Fewer distinct points than folds cannot keep every point whole.
  EXPECT_EQ(error_text(vg::spatial_block_cv(coords({0, 1, 0, 1}), 3, metadata(4), "b")),
            "n_folds must fit the number of distinct points");
  EXPECT_EQ(error_text(vg::spatial_block_cv(coords({0, 1, 0, 1}), 5, metadata(4), "b")),
            "n_folds must be between 2 and row count");
}

TEST(SpatialBlockCv, BothZerosAreOneValue) {
  // One site written as -0.0 on five rows and 0.0 on three: one block.
  std::vector<double> x{-0.0, 0.0, 10, -0.0, -0.0, 10, 0.0, -0.0, 10, 0.0, -0.0, 10};
  auto m = *vg::spatial_block_cv(coords(x), 2, metadata(12), "b");
  EXPECT_EQ(folds_of(m), (FoldList{{"block_0", {2, 5, 8, 11}, {0, 1, 3, 4, 6, 7, 9, 10}},
                                   {"block_1", {0, 1, 3, 4, 6, 7, 9, 10}, {2, 5, 8, 11}}}));
  // The same in y, and in both coordinates at once.
  EXPECT_EQ(error_text(vg::spatial_block_cv(coords({1, 1, 1}, {-0.0, 0.0, -0.0}), 2, metadata(3), "b")),
            "n_folds must fit the number of distinct points");
  EXPECT_EQ(error_text(vg::spatial_block_cv(coords({-0.0, 0.0, 0.0}, {0.0, -0.0, 0.0}), 2, metadata(3), "b")),
            "n_folds must fit the number of distinct points");
  // One kind of zero keeps its place between the negatives and the positives.
  auto one = *vg::spatial_block_cv(coords({1e-300, -0.0, -1e-300}), 3, metadata(3), "b");
  std::vector<Rows> tested;
  for (const auto& f : one.folds) tested.push_back(f.test_indices);
  EXPECT_EQ(tested, (std::vector<Rows>{{2}, {1}, {0}}));
}

TEST(SpatialBlockCv, RefusalsInOrder) {
  for (std::uint64_t k : {0, 1, 4})
    EXPECT_EQ(error_text(vg::spatial_block_cv(coords({0, 1, 2}), k, metadata(3), "b")),
              "n_folds must be between 2 and row count");
  EXPECT_EQ(error_text(vg::spatial_block_cv(coords({0}), 2, metadata(1), "b")), "n_folds must be between 2 and row count");
  EXPECT_EQ(error_text(vg::spatial_block_cv(coords({0, 1}), 2, metadata(2), " \t")),
            "split manifests require ids and at least one fold");
  // The seed is recorded and changes no fold.
  auto a = *vg::spatial_block_cv(coords({0, 1, 2}), 3, metadata(3, 1), "b");
  auto b = *vg::spatial_block_cv(coords({0, 1, 2}), 3, metadata(3, 99), "b");
  EXPECT_EQ(a.folds, b.folds);
  EXPECT_EQ(a.random_seed, 1u);
}

TEST(GroupSpatialCv, DealsSortedLabelsToFolds) {
  std::vector<std::string> groups{"b", "a", "b", "c"};
  auto m = *vg::group_spatial_cv(groups, 2, metadata(4), "g");
  EXPECT_EQ(folds_of(m), (FoldList{{"group_0", {0, 2}, {1, 3}}, {"group_1", {1, 3}, {0, 2}}}));
  EXPECT_EQ(m.split_kind, "group_spatial_cv");

  // Case, trailing blanks and prefixes make distinct labels, in byte order.
  std::vector<std::string> distinct{"a ", "A", "a", "ab", "\xc3\xa9"};
  auto d = *vg::group_spatial_cv(distinct, 5, metadata(5), "g");
  Rows held;
  for (const auto& f : d.folds) held.push_back(f.test_indices[0]);
  EXPECT_EQ(held, (Rows{1, 2, 0, 3, 4}));

  EXPECT_EQ(error_text(vg::group_spatial_cv(groups, 4, metadata(4), "g")), "n_folds must fit the number of groups");
  EXPECT_EQ(error_text(vg::group_spatial_cv(groups, 1, metadata(4), "g")), "n_folds must fit the number of groups");
  EXPECT_EQ(error_text(vg::group_spatial_cv(groups, 2, metadata(5), "g")), "groups length must match row_count");
  std::vector<std::string> none;
  EXPECT_EQ(error_text(vg::group_spatial_cv(none, 2, metadata(0), "g")), "n_folds must fit the number of groups");
}

TEST(RollingOriginPanelSplit, WorkedExamples) {
  auto panel = *vg::PanelIndex::make({"a", "a", "b", "a", "b", "b", "a"}, std::nullopt);
  auto m = *vg::rolling_origin_panel_split(panel, 1, 1, 1, metadata(7), "r");
  EXPECT_EQ(folds_of(m), (FoldList{{"origin_1", {0, 2}, {1, 4}}, {"origin_2", {0, 1, 2, 4}, {3, 5}}}));
  EXPECT_EQ(m.split_kind, "rolling_origin_panel_split");
  EXPECT_EQ(m.row_count, 7u);

  auto one = *vg::PanelIndex::make({"e", "e", "e", "e", "e"}, std::nullopt);
  EXPECT_EQ(folds_of(*vg::rolling_origin_panel_split(one, 3, 2, 1, metadata(5), "r")),
            (FoldList{{"origin_3", {0, 1, 2}, {3, 4}}}));
  // A step beyond the remaining rows gives one fold; the number of folds is
  // floor((L - min_train - horizon) / step) + 1.
  EXPECT_EQ(vg::rolling_origin_panel_split(one, 1, 1, 100, metadata(5), "r")->folds.size(), 1u);
  EXPECT_EQ(vg::rolling_origin_panel_split(one, 1, 1, 2, metadata(5), "r")->folds.size(), 2u);
  EXPECT_EQ(vg::rolling_origin_panel_split(one, 1, 1, UINT64_MAX, metadata(5), "r")->folds.size(), 1u);
  // The time index is not consulted.
  auto timed = *vg::PanelIndex::make({"e", "e", "e", "e", "e"},
                                     times({"2024-01-05", "2024-01-01", "2024-01-04", "2024-01-02", "2024-01-03"}));
  EXPECT_EQ(vg::rolling_origin_panel_split(timed, 3, 2, 1, metadata(5), "r")->folds,
            vg::rolling_origin_panel_split(one, 3, 2, 1, metadata(5), "r")->folds);
}

TEST(RollingOriginPanelSplit, RefusalsInOrder) {
  auto one = *vg::PanelIndex::make({"e", "e", "e", "e", "e"}, std::nullopt);
  struct Case {
    std::uint64_t train, horizon, step, rows;
    std::string id;
    const char* message;
  };
  const Case cases[] = {
      {0, 1, 1, 5, "r", "invalid rolling panel split sizes"},
      {1, 0, 1, 5, "r", "invalid rolling panel split sizes"},
      {1, 1, 0, 5, "r", "invalid rolling panel split sizes"},
      {1, 1, 1, 4, "r", "invalid rolling panel split sizes"},
      {4, 2, 1, 5, "r", "not enough panel rows for requested horizon"},
      {UINT64_MAX, 2, 1, 5, "r", "not enough panel rows for requested horizon"},
      {2, UINT64_MAX, 1, 5, "r", "not enough panel rows for requested horizon"},
      {1, 1, 1, 5, "  ", "split manifests require ids and at least one fold"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(error_text(vg::rolling_origin_panel_split(one, c.train, c.horizon, c.step, metadata(c.rows), c.id)),
              c.message);
}

TEST(SpatialTemporalBlockedSplit, WorkedExampleAndWindows) {
  // Time order: row 2, row 0, row 3, row 1.
  auto t = times({"2024-01-02", "2024-01-04", "2024-01-01", "2024-01-03"});
  auto m = *vg::spatial_temporal_blocked_split(coords({0, 1, 2, 3}), t, 2, 2, 2, metadata(4), "st");
  EXPECT_EQ(folds_of(m), (FoldList{{"block_0", {2}, {1}}, {"block_1", {0}, {3}}}));
  EXPECT_EQ(m.split_kind, "spatial_temporal_blocked_split");

  // Equal timestamps keep row order: row 0 stays in the training window,
  // row 1 (the same instant) falls in the test window.
  auto tied = times({"2024-01-02", "2024-01-02", "2024-01-01", "2024-01-03"});
  EXPECT_EQ(folds_of(*vg::spatial_temporal_blocked_split(coords({0, 10, 11, 1}), tied, 2, 2, 2, metadata(4), "st")),
            (FoldList{{"block_0", {2}, {3}}, {"block_1", {0}, {1}}}));

  // Reverse chronological input: the training window holds the last rows.
  auto reverse = times({"2024-01-04", "2024-01-03", "2024-01-02", "2024-01-01"});
  EXPECT_EQ(folds_of(*vg::spatial_temporal_blocked_split(coords({0, 2, 1, 3}), reverse, 2, 2, 2, metadata(4), "st")),
            (FoldList{{"block_0", {3}, {0}}, {"block_1", {2}, {1}}}));
}

TEST(SpatialTemporalBlockedSplit, RefusalsInOrder) {
  auto t4 = times({"2024-01-01", "2024-01-02", "2024-01-03", "2024-01-04"});
  auto t5 = times({"2024-01-01", "2024-01-02", "2024-01-03", "2024-01-04", "2024-01-05"});
  auto c4 = coords({0, 1, 2, 3});
  const std::string sizes = "coordinate, time, and temporal split sizes are inconsistent";
  struct Case {
    const vg::TimeIndex* time;
    std::uint64_t folds, train, horizon, rows;
    std::string id;
    std::string message;
  };
  const Case cases[] = {
      {&t5, 2, 1, 1, 4, "st", sizes},
      {&t4, 2, 1, 1, 5, "st", sizes},
      {&t4, 2, 2, 3, 4, "st", sizes},
      {&t4, 2, UINT64_MAX, 2, 4, "st", sizes},
      {&t4, 2, 2, UINT64_MAX, 4, "st", sizes},
      {&t4, 1, 2, 2, 4, "st", "n_folds must be between 2 and row count"},
      {&t4, 5, 2, 2, 4, "st", "n_folds must be between 2 and row count"},
      {&t4, 2, 2, 2, 4, " ", "split manifests require ids and at least one fold"},
      {&t4, 2, 2, 0, 4, "st", "invalid split fold"},
      {&t4, 2, 0, 2, 4, "st", "invalid split fold"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(error_text(vg::spatial_temporal_blocked_split(c4, *c.time, c.folds, c.train, c.horizon, metadata(c.rows), c.id)),
              c.message);
  // Both windows together may use every row.
  auto all = *vg::spatial_temporal_blocked_split(coords({0, 3, 1, 2}), t4, 2, 2, 2, metadata(4), "st");
  EXPECT_EQ(folds_of(all), (FoldList{{"block_0", {1}, {2}}, {"block_1", {0}, {3}}}));
}
