#pragma once
// JSON form of VariogramBin: its members in field order, a non-finite value
// written as null. Include only where bins are read or written.
#include <tuple>

#include "geostats/variogram/bin.hpp"
#include "support/json/record.hpp"

template <>
struct venlora::json::RecordTraits<venlora::geostats::VariogramBin> {
  using Bin = venlora::geostats::VariogramBin;
  static constexpr std::string_view name = "VariogramBin";
  static constexpr auto fields = std::tuple{
      json::required("lag_start", &Bin::lag_start),
      json::required("lag_end", &Bin::lag_end),
      json::required("lag_center", &Bin::lag_center),
      json::required("semivariance", &Bin::semivariance),
      json::required<json::U64Codec>("pair_count", &Bin::pair_count),
  };
};
