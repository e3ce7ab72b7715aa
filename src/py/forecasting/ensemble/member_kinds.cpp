// The kinds of Python forecaster an ensemble member can be copied from.
#include <optional>

#include "forecasting/local/forecasters/local_forecaster.hpp"
#include "py/forecasting/ensemble/ensemble.hpp"
#include "py/forecasting/global/global_classes.hpp"
#include "py/forecasting/intermittent_forecasters.hpp"
#include "py/forecasting/local_forecasters.hpp"
#include "py/forecasting/piecewise/piecewise_class.hpp"

namespace venlora::py {

namespace ensemble_member_kinds {
namespace {

namespace fc = forecasting;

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

// Forecasters outside the local family are held as they are.
template <class Native>
std::optional<PyResult<fc::ForecastExpert>> copy_forecaster(PyObject* o) {
  auto borrowed = extract_ref<Native>(o);
  if (!borrowed) return std::nullopt;
  return PyResult<fc::ForecastExpert>(fc::ForecastExpert(**borrowed));
}

// The core forecaster without the object's fit_horizon: as a member its fit
// trains one horizon.
template <class Native>
std::optional<PyResult<fc::ForecastExpert>> copy_horizon_forecaster(PyObject* o) {
  auto borrowed = extract_ref<Native>(o);
  if (!borrowed) return std::nullopt;
  return PyResult<fc::ForecastExpert>(fc::ForecastExpert((*borrowed)->forecaster));
}

std::optional<PyResult<fc::ForecastExpert>> refuse_auto_stats_bank(PyObject* o) {
  auto borrowed = extract_ref<local::AutoStatsBank>(o);
  if (!borrowed) return std::nullopt;
  return PyResult<fc::ForecastExpert>(value_error("AutoStatsBank cannot be cloned into WeightedEnsembleForecaster"));
}

// The member kinds, in the order in which an object is tried.
constexpr MemberKind kMemberKinds[] = {
    copy_local<local::NaiveForecaster>,
    copy_local<local::SeasonalNaiveForecaster>,
    copy_local<local::ThetaForecaster>,
    copy_local<local::OptimizedThetaForecaster>,
    copy_forecaster<pw::PiecewiseLinearSeasonalForecaster>,
    copy_local<local::ETSForecaster>,
    copy_local<local::ArimaForecaster>,
    copy_local<local::AutoARIMAForecaster>,
    refuse_auto_stats_bank,
    copy_local<local::KalmanForecaster>,
    copy_forecaster<fc::VenloraLagForecaster>,
    copy_horizon_forecaster<NativeDirectForecaster>,
    copy_horizon_forecaster<NativeRectifiedForecaster>,
};
}  // namespace
}  // namespace ensemble_member_kinds

PyResult<forecasting::ForecastExpert> convert_ensemble_member(PyObject* object) {
  using namespace ensemble_member_kinds;
  for (MemberKind kind : kMemberKinds)
    if (auto member = kind(object)) return std::move(*member);
  return value_error("WeightedEnsembleForecaster members must be native forecasting models");
}

}  // namespace venlora::py
