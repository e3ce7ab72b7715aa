#pragma once
#include "core/objectives/binary_logloss.hpp"
#include "core/objectives/multiclass_logloss.hpp"
#include "core/objectives/objective_choice.hpp"

namespace venlora::core {

// The classifier's objectives; one more is its header and one entry here.
using ClassifierObjective = ObjectiveChoice<BinaryLogLossObjective, MulticlassLogLossObjective>;

}  // namespace venlora::core
