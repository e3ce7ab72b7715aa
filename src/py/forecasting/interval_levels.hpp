#pragma once
// The check of prediction-interval levels shared by the classical local
// forecasters' constructors and the piecewise forecaster's constructor and
// prediction methods.
#include <optional>
#include <vector>

#include "py/runtime/runtime.hpp"

namespace venlora::py {

// Every level finite and strictly between 0 and 1.
PyResult<void> check_interval_levels(const std::optional<std::vector<double>>& levels);

}  // namespace venlora::py
