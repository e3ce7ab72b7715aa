// The kinds of Python forecaster an ensemble member can be copied from.
#include <optional>

#include "core/forecasting/local/forecasters/local_forecaster.hpp"
#include "py/forecasting/ensemble/ensemble.hpp"
#include "py/forecasting/intermittent_forecasters.hpp"
#include "py/forecasting/local_forecasters.hpp"

namespace venlora::py {

namespace {

namespace fc = core::forecasting;

// What one kind makes of an object: nothing when the object is not of the
// kind or cannot be borrowed for reading at this moment (the conversion
// never waits on a borrowed object), else the member or the kind's refusal.
using MemberKind = std::optional<PyResult<fc::ForecastExpert>> (*)(PyObject*);

// The whole native value: configuration and, when fitted, fitted state.
template <class Native>
std::optional<PyResult<fc::ForecastExpert>> copy_local(PyObject* o) {
  auto borrowed = extract_ref<Native>(o);
  if (!borrowed) return std::nullopt;
  return PyResult<fc::ForecastExpert>(local::as_forecast_expert(local::LocalForecaster(**borrowed)));
}

std::optional<PyResult<fc::ForecastExpert>> refuse_auto_stats_bank(PyObject* o) {
  auto borrowed = extract_ref<local::AutoStatsBank>(o);
  if (!borrowed) return std::nullopt;
  return PyResult<fc::ForecastExpert>(value_error("AutoStatsBank cannot be cloned into WeightedEnsembleForecaster"));
}

// The member kinds, in the order in which an object is tried. The classes
// still to come take their places in this order, one row each:
//   PiecewiseLinearSeasonalForecaster   after OptimizedThetaForecaster
//   VenloraLagForecaster                after KalmanForecaster
//   VenloraDirectForecaster             then (the core forecaster; its member fits a horizon of 1)
//   RectifiedRecursiveForecaster        last (likewise)
constexpr MemberKind kMemberKinds[] = {
    copy_local<local::NaiveForecaster>,
    copy_local<local::SeasonalNaiveForecaster>,
    copy_local<local::ThetaForecaster>,
    copy_local<local::OptimizedThetaForecaster>,
    copy_local<local::ETSForecaster>,
    copy_local<local::ArimaForecaster>,
    copy_local<local::AutoARIMAForecaster>,
    refuse_auto_stats_bank,
    copy_local<local::KalmanForecaster>,
};

}  // namespace

PyResult<fc::ForecastExpert> convert_ensemble_member(PyObject* object) {
  for (MemberKind kind : kMemberKinds)
    if (auto member = kind(object)) return std::move(*member);
  return value_error("WeightedEnsembleForecaster members must be native forecasting models");
}

}  // namespace venlora::py
