#include "geo_core/features/far_rows.hpp"

#include <algorithm>
#include <cmath>

namespace venlora::geo_core {

namespace {

// The lower middle value (0 for none); the order statistic alone decides, so
// the partial sort's own order of work cannot change it.
double lower_median(std::vector<double> values) {
  if (values.empty()) return 0.0;
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>((values.size() - 1) / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

double offset_cost(double offset, double spread, accelerator::NarrowedUse use) {
  if (!(spread > 0.0) || !std::isfinite(spread)) return 0.0;
  const double ratio = std::fabs(offset) / spread;
  return use == accelerator::NarrowedUse::product ? ratio * ratio : ratio;
}

}  // namespace

FarRows far_rows(std::span<const PlanarPoint> rows, accelerator::NarrowedUse use) {
  FarRows out;
  out.far.assign(rows.size(), 0);
  // Non-finite rows go to the kernel as they are, which refuses them.
  if (rows.empty() || !std::ranges::all_of(rows, [](PlanarPoint p) { return finite_coordinates(p); })) return out;
  std::vector<double> xs(rows.size()), ys(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) xs[i] = rows[i].x, ys[i] = rows[i].y;
  const double mx = lower_median(xs), my = lower_median(ys);
  std::vector<double> offsets(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i)
    offsets[i] = std::max(std::fabs(rows[i].x - mx), std::fabs(rows[i].y - my));
  // The lower middle, so that of two equal groups far apart one is the bulk;
  // where most rows sit on the centre, the middle of the others' offsets.
  out.spread = lower_median(offsets);
  if (out.spread == 0.0) {
    std::vector<double> off_centre;
    for (double d : offsets)
      if (d != 0.0) off_centre.push_back(d);
    out.spread = lower_median(std::move(off_centre));
  }
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (offset_cost(offsets[i], out.spread, use) > accelerator::kLevelCostBound) {
      out.far[i] = 1;
      ++out.count;
    }
  return out;
}

bool frame_shift_costs_precision(const FarRows& rows, double shift, accelerator::NarrowedUse use) {
  return offset_cost(shift, rows.spread, use) > accelerator::kLevelCostBound;
}

std::vector<PlanarPoint> rows_where(std::span<const PlanarPoint> list, std::span<const std::uint8_t> far,
                                    std::uint8_t far_value) {
  std::vector<PlanarPoint> out;
  for (std::size_t i = 0; i < list.size(); ++i)
    if (far[i] == far_value) out.push_back(list[i]);
  return out;
}

}  // namespace venlora::geo_core
