#pragma once
// The Python classes of the global forecasters. The lag forecaster's object
// holds the core forecaster itself; the direct and rectified objects hold
// theirs beside the horizon that fit trains for.
#include <cstdint>

#include "forecasting/direct/direct_forecaster.hpp"
#include "forecasting/direct/rectified_forecaster.hpp"
#include "forecasting/global/lag_forecaster.hpp"
#include "py/interface/forecasting.hpp"
#include "py/runtime/classes.hpp"

namespace venlora::py {

struct Registrar;

template <class F>
struct NativeHorizonForecaster {
  F forecaster;
  std::uint64_t fit_horizon = 1;  // replaced only by a successful refit_horizon
};
using NativeDirectForecaster = NativeHorizonForecaster<forecasting::VenloraDirectForecaster>;
using NativeRectifiedForecaster = NativeHorizonForecaster<forecasting::RectifiedRecursiveForecaster>;

template <>
struct PyClass<forecasting::VenloraLagForecaster> : TableClass<ids::VenloraLagForecaster> {};

template <>
struct PyClass<NativeDirectForecaster> : TableClass<ids::VenloraDirectForecaster> {};

template <>
struct PyClass<NativeRectifiedForecaster> : TableClass<ids::RectifiedRecursiveForecaster> {};

void register_lag_forecaster(Registrar& r);
void register_horizon_forecasters(Registrar& r);
void register_global_forecasters(Registrar& r);

}  // namespace venlora::py
