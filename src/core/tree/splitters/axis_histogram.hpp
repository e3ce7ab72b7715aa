#pragma once
// Thresholds between the bins of one binned column.
#include <cstdint>
#include <string_view>

namespace venlora::core {

struct AxisHistogramSplitter {
  std::uint64_t bins = 512;

  static constexpr std::string_view kPythonName = "axis_histogram";
  static constexpr std::string_view kJsonTag = "AxisHistogram";
};

}  // namespace venlora::core
