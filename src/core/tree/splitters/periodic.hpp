#pragma once
// Arcs of a periodic column of period `period`.
#include <array>
#include <string_view>

namespace venlora::core {

struct PeriodicSplitter {
  double period = 0.0;

  static constexpr std::string_view kPythonName = "periodic_time";
  // Other spellings the Python option accepts.
  static constexpr std::array<std::string_view, 1> kPythonAliases{{"periodic_24"}};
  // The option's plain name means this period; "periodic:<period>" chooses it.
  static constexpr double kPythonPeriod = 24.0;
  static constexpr std::array<std::string_view, 1> kPythonPrefixes{{"periodic:"}};
  static constexpr std::string_view kJsonTag = "Periodic";
};

}  // namespace venlora::core
