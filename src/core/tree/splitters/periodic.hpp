#pragma once
// Arcs of a periodic column of period `period`.
#include <string_view>

namespace venlora::core {

struct PeriodicSplitter {
  double period = 0.0;

  static constexpr std::string_view kPythonName = "periodic_time";
  static constexpr std::string_view kJsonTag = "Periodic";
};

}  // namespace venlora::core
