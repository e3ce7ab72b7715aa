#pragma once
// Per-step and per-weekday means over [time][lane] rows, shared by the market
// fit and the graph transformer. Each visits its index range in ascending
// order and adds the selected values from -0.0 in ascending time (or lane)
// order, then divides by their count.
#include <cstdint>
#include <optional>
#include <vector>

namespace venlora::geo_st {

using ValueRows = std::vector<std::vector<double>>;
using FlagRows = std::vector<std::vector<bool>>;

// The Euclidean remainder modulo 7: -1 is 6, -7 is 0.
inline std::uint32_t weekday_class(std::int64_t ts) {
  const std::int64_t r = ts % 7;
  return static_cast<std::uint32_t>(r < 0 ? r + 7 : r);
}

// For each step t < min(rows, masks): the mean of the row's masked values,
// absent when none is masked in.
std::vector<std::optional<double>> observed_step_means(const ValueRows& rows, const FlagRows& masks);

// For each lane of [lane_begin, lane_end): the mean over the steps of weekday
// class w, 0.0 when there is none.
std::vector<double> weekday_lane_means(const ValueRows& rows, const std::vector<std::int64_t>& timestamps,
                                       std::uint32_t w, std::size_t lane_begin, std::size_t lane_end);

// The same over the steps where the lane is also masked in.
std::vector<double> observed_weekday_lane_means(const ValueRows& rows, const FlagRows& masks,
                                                const std::vector<std::int64_t>& timestamps, std::uint32_t w,
                                                std::size_t lane_begin, std::size_t lane_end);

}  // namespace venlora::geo_st
