#pragma once
// Rows far from the rest of a point set. A device kernel takes its rows about
// one frame (a centre or level and a power of two) that the rows' extremes or
// mean set, so one row far from the others drags that frame out and every
// ordinary row loses its share of single precision. Such rows are found
// against the bulk, which they cannot move: each axis's median, and the
// median offset of the rows from it (the lower middle values, so that of two
// equal groups far apart one is the bulk).
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "accelerator/routing/level.hpp"
#include "geo_core/features/points.hpp"

namespace venlora::geo_core {

struct FarRows {
  std::vector<std::uint8_t> far;  // 1 for a far row, by row
  std::size_t count = 0;
  // The median offset of the rows from the bulk's centre, the larger of the
  // two axes' offsets taken per row; where most rows sit on the centre, the
  // median of the other rows' offsets (0 only where every row sits on it).
  double spread = 0.0;
};

// A row is far where its offset from the bulk's centre costs `use` more than
// the level rule allows against the spread: (offset / spread)^k >
// kLevelCostBound, k = 1 for a difference and 2 for a product. Rows with a
// non-finite coordinate mark none far.
FarRows far_rows(std::span<const PlanarPoint> rows, accelerator::NarrowedUse use);

// Whether moving a frame's reference by `shift` costs the bulk of `rows` more
// than the level rule allows, by the same measure.
bool frame_shift_costs_precision(const FarRows& rows, double shift, accelerator::NarrowedUse use);

// The rows of `list` whose flag in `far` is `far_value`, in order.
std::vector<PlanarPoint> rows_where(std::span<const PlanarPoint> list, std::span<const std::uint8_t> far,
                                    std::uint8_t far_value);

}  // namespace venlora::geo_core
