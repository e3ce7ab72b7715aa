#pragma once
// Thresholds between the bins of one binned column.
#include <array>
#include <cstdint>
#include <string_view>

namespace venlora::core {

struct AxisHistogramSplitter {
  std::uint64_t bins = 512;

  static constexpr std::string_view kPythonName = "axis_histogram";
  // Other spellings the Python option accepts.
  static constexpr std::array<std::string_view, 2> kPythonAliases{{"axis_hist", "histogram"}};
  // The option's plain name means this many bins; "axis_histogram:<bins>"
  // (or "axis_hist:<bins>") chooses them.
  static constexpr std::uint64_t kPythonBins = 64;
  static constexpr std::array<std::string_view, 2> kPythonPrefixes{{"axis_hist:", "axis_histogram:"}};
  static constexpr std::string_view kJsonTag = "AxisHistogram";
};

}  // namespace venlora::core
