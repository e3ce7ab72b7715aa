#pragma once
// The forecast-choice module functions: candidate forecasts, guards, choices,
// weights, the candidate vocabulary, validation cutoffs and reconciliation.
#include "py/runtime/registry.hpp"

namespace venlora::py {

void register_candidate_rules(Registrar& r);

}  // namespace venlora::py
