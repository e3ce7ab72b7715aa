#pragma once
// One mean and one scale for a whole series: the neural forecasters fit it on
// their training targets, train on standardised values and map outputs back.
#include <span>

#include "neural/error.hpp"

namespace venlora::neural {

struct StandardScaler {
  double mean = 0.0;
  // The population deviation, never below kMinScale.
  double scale = 1.0;

  static constexpr double kMinScale = 1e-12;

  static NeuralResult<StandardScaler> fit(std::span<const double> values);
  double transform(double v) const { return (v - mean) / scale; }
  double inverse(double v) const { return v * scale + mean; }

  bool operator==(const StandardScaler&) const = default;
};

}  // namespace venlora::neural
