/*
 * Builds folds whose test rows come after their training rows, by row order within an entity or by
 * timestamp rank over the whole table. The panel split moves an origin along the entities' rows.
 * The blocked split takes its spatial folds from spatial_block_cv and keeps the rows that fall in
 * one time window. Both compare sizes by subtraction, so that no unsigned sum wraps, list row
 * indices in ascending order and end in SplitManifest::make.
 */
#include "geo_core/splits/temporal_splits.hpp"

#include <algorithm>
#include <map>
#include <string_view>

#include "geo_core/splits/block_cv.hpp"

namespace venlora::geo_core {

GeoResult<SplitManifest> rolling_origin_panel_split(const PanelIndex& panel, std::uint64_t min_train_size,
                                                    std::uint64_t horizon, std::uint64_t step,
                                                    SplitMetadata metadata, std::string split_id) {
  const std::uint64_t n = panel.entity_ids.size();
  if (min_train_size == 0 || horizon == 0 || step == 0 || metadata.row_count != n)
    return invalid_input("invalid rolling panel split sizes");
  // The keys are views into panel.entity_ids, which outlives the map. Each entity's list is
  // ascending, as rows are visited in order, and entities need not be stored contiguously.
  std::map<std::string_view, std::vector<std::uint64_t>> rows_of;
  for (std::uint64_t r = 0; r < n; ++r) rows_of[panel.entity_ids[r]].push_back(r);
  std::uint64_t shortest = UINT64_MAX;
  for (const auto& [id, rows] : rows_of) shortest = std::min<std::uint64_t>(shortest, rows.size());
  // shortest >= min_train_size + horizon, without wrap-around.
  if (min_train_size > shortest || horizon > shortest - min_train_size)
    return invalid_input("not enough panel rows for requested horizon");

  std::vector<SplitFold> folds;
  // origin never exceeds shortest, so the subtraction cannot wrap. With shortest 10,
  // min_train_size 4, horizon 3 and step 2, origins 4 and 6 give folds; at 8 only two rows remain
  // and the loop ends.
  for (std::uint64_t origin = min_train_size; horizon <= shortest - origin;) {
    SplitFold fold;
    fold.fold_id = "origin_" + std::to_string(origin);
    for (const auto& [id, rows] : rows_of) {
      fold.train_indices.insert(fold.train_indices.end(), rows.begin(), rows.begin() + origin);
      fold.test_indices.insert(fold.test_indices.end(), rows.begin() + origin, rows.begin() + origin + horizon);
    }
    // Rows were appended entity by entity, so interleaved entities leave them out of row order
    // until sorted.
    std::sort(fold.train_indices.begin(), fold.train_indices.end());
    std::sort(fold.test_indices.begin(), fold.test_indices.end());
    folds.push_back(std::move(fold));
    if (step > shortest - origin) break;  // also ends a sum beyond the 64-bit range
    origin += step;
  }
  return SplitManifest::make(std::move(split_id), "rolling_origin_panel_split", n, std::move(folds),
                             std::move(metadata));
}

GeoResult<SplitManifest> spatial_temporal_blocked_split(const CoordinateMatrix& coords, const TimeIndex& time,
                                                        std::uint64_t n_spatial_folds, std::uint64_t min_train_time,
                                                        std::uint64_t horizon, SplitMetadata metadata,
                                                        std::string split_id) {
  const std::uint64_t n = coords.x.size();
  if (time.timestamps.size() != n || metadata.row_count != n || min_train_time > n || horizon > n - min_train_time)
    return invalid_input("coordinate, time, and temporal split sizes are inconsistent");
  auto spatial = VL_TRY(spatial_block_cv(coords, n_spatial_folds, metadata, split_id));

  // Row numbers ranked by time. The cut counts rows, not time units, and the stable sort leaves
  // equal timestamps in row order. Timestamps 30, 10, 20, 10 rank as rows 1, 3, 2, 0; with
  // min_train_time 2 and horizon 1, rows 1 and 3 train, row 2 tests and row 0 is in neither
  // window.
  std::vector<std::uint64_t> order(n);
  for (std::uint64_t i = 0; i < n; ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::uint64_t a, std::uint64_t b) { return time.timestamps[a] < time.timestamps[b]; });
  enum : std::uint8_t { kNeither, kTrainWindow, kTestWindow };
  std::vector<std::uint8_t> window(n, kNeither);
  for (std::uint64_t p = 0; p < min_train_time; ++p) window[order[p]] = kTrainWindow;
  for (std::uint64_t p = min_train_time; p < min_train_time + horizon; ++p) window[order[p]] = kTestWindow;

  // One mask serves all folds: each fold marks its block's rows and must clear them again before
  // the next.
  std::vector<std::uint8_t> in_block(n, 0);
  std::vector<SplitFold> folds;
  folds.reserve(spatial.folds.size());
  for (const auto& base : spatial.folds) {
    for (std::uint64_t r : base.test_indices) in_block[r] = 1;
    SplitFold fold;
    fold.fold_id = base.fold_id;
    // Rows of the block in the training window, and rows outside it in the test window, go to
    // neither side.
    for (std::uint64_t r = 0; r < n; ++r) {
      if (window[r] == kTestWindow && in_block[r]) fold.test_indices.push_back(r);
      if (window[r] == kTrainWindow && !in_block[r]) fold.train_indices.push_back(r);
    }
    for (std::uint64_t r : base.test_indices) in_block[r] = 0;
    folds.push_back(std::move(fold));
  }
  return SplitManifest::make(std::move(split_id), "spatial_temporal_blocked_split", n, std::move(folds),
                             std::move(metadata));
}

}  // namespace venlora::geo_core
