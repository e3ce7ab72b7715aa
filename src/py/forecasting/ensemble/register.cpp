// The ensemble and reconciliation share of the forecasting family.
#include "py/forecasting/ensemble/ensemble.hpp"
#include "py/runtime/registry.hpp"

namespace venlora::py {

void register_ensemble(Registrar& r) {
  register_weighted_ensemble_forecaster(r);
  register_hierarchy_functions(r);
}

}  // namespace venlora::py
