// VenloraDirectForecaster and RectifiedRecursiveForecaster: twins that differ
// only in their core forecaster. Each keeps the horizon fit trains for;
// refit_horizon records a new one only when its fit succeeded.
#include "py/forecasting/global/global_classes.hpp"
#include "py/forecasting/global/options.hpp"
#include "py/forecasting/local_forecasters.hpp"
#include "py/interface/forecasting.hpp"
#include "py/runtime/registry.hpp"

namespace venlora::py {

namespace horizon_forecasters {
namespace {

namespace fc = forecasting;

// The constructor's options into the core forecaster: target lags and
// rolling means only, the booster defaults with four overrides.
template <class Native, class A>
Outcome construct(PyTypeObject* type, const Call& call) {
  // The body serves both classes: Native picks the core forecaster and A the argument table, which
  // must offer the same argument names for each class.
  VL_PY(fit_horizon, call.with_default(A::fit_horizon, to_u64));
  VL_PY(lags, call.optional(A::lags, to_u64_list));
  VL_PY(rolling, call.optional(A::rolling_windows, to_u64_list));
  VL_PY(n_estimators, call.optional(A::n_estimators, to_u64));
  VL_PY(learning_rate, call.optional(A::learning_rate, to_f64));
  VL_PY(max_depth, call.optional(A::max_depth, to_u64));
  VL_PY(min_samples_leaf, call.optional(A::min_samples_leaf, to_u64));
  VL_PY(backend, call.with_default(A::backend, to_text));
  // Checked after all conversions, so a wrong type in any argument is reported before a zero
  // horizon.
  if (*fit_horizon == 0) return value_error("fit_horizon must be positive");
  fc::LagFeatureConfig lag;
  // Omitted lags mean the single lag 1, and omitted windows mean no rolling means. An explicit
  // empty list is not replaced by the default and goes to create as it is.
  lag.lags = lags->value_or(std::vector<std::uint64_t>{1});
  lag.rolling_mean_windows = rolling->value_or(std::vector<std::uint64_t>{});
  core::BoosterConfig booster;
  // Only options that were given overwrite the booster's defaults. Presence decides, not value:
  // max_depth=0 is written into the tree settings and left for create to judge.
  if (*n_estimators) booster.n_estimators = **n_estimators;
  if (*learning_rate) booster.learning_rate = **learning_rate;
  if (*max_depth) booster.tree.max_depth = **max_depth;
  if (*min_samples_leaf) booster.tree.min_samples_leaf = **min_samples_leaf;
  using F = decltype(Native::forecaster);
  VL_PY(built, F::create(std::move(lag), std::move(booster), *backend));
  // The braces fill the struct in field order, forecaster first and fit_horizon second, so
  // reordering its fields would break this line.
  return into_py_object_of_type(Native{std::move(*built), *fit_horizon}, type);
}

// Trains for the stored horizon, which is 1 or more after construction, and leaves that number
// unchanged.
template <class Native, RequiredArg Frame>
Outcome fit(PyObject* self, const Call& call) {
  // Fitting changes the forecaster, so it takes a mutable borrow; predict and metadata_json only
  // read and take a shared one.
  VL_PY(native, extract_mut<Native>(self));
  VL_PY(frame, call.instance<fc::ForecastFrame>(Frame));
  const std::uint64_t horizon = (*native)->fit_horizon;
  // The lambdas capture by reference, so the borrows of the forecaster and the frame must stay in
  // scope until the fit has ended. The name fitted is there only so that a failure can return
  // early.
  VL_PY(fitted, detached([&] { return run_in_default_pool([&] { return (*native)->forecaster.fit(**frame, horizon); }); }));
  return none();
}

// Trains for the given horizon and makes it the one that later fit calls use. With a stored 1, a
// successful refit_horizon(frame, 7) makes the next fit train for 7; after a failed one the next
// fit still uses 1.
template <class Native, RequiredArg Frame, RequiredArg Horizon>
Outcome refit_horizon(PyObject* self, const Call& call) {
  VL_PY(native, extract_mut<Native>(self));
  VL_PY(frame, call.instance<fc::ForecastFrame>(Frame));
  VL_PY(horizon, call.required(Horizon, to_u64));
  // Must come before the assignment below: a failure returns from this line, so the stored horizon
  // stays as it was.
  VL_PY(fitted, detached([&] { return run_in_default_pool([&] { return (*native)->forecaster.fit(**frame, *horizon); }); }));
  (*native)->fit_horizon = *horizon;
  return none();
}

// The horizon asked for is passed straight to the core forecaster and is not compared here with
// the stored fit_horizon.
template <class Native, RequiredArg Horizon>
Outcome predict(PyObject* self, const Call& call) {
  VL_PY(native, extract_ref<Native>(self));
  VL_PY(horizon, call.required(Horizon, to_u64));
  VL_PY(result, detached([&] { return run_in_default_pool([&] { return (*native)->forecaster.predict(*horizon); }); }));
  // The result has its own Python class, so no type is passed on as in the constructor.
  return into_py_object(std::move(*result));
}

// Covers the core forecaster alone; the fit_horizon kept beside it is not added here.
template <class Native>
Outcome metadata_json(PyObject* self) {
  VL_PY(native, extract_ref<Native>(self));
  return new_str(json::write_compact((*native)->forecaster.metadata_json()));
}

}  // namespace
}  // namespace horizon_forecasters

void register_horizon_forecasters(Registrar& r) {
  using namespace horizon_forecasters;
  {
    using Ids = ids::VenloraDirectForecaster;
    using N = NativeDirectForecaster;
    // The inner block keeps its Ids and N apart from the second pair below. Both classes register
    // the same set of methods, so a method added to one needs its line in the other to keep them
    // alike.
    r.constructor(Ids::constructor, construct<N, args::VenloraDirectForecaster_new>);
    r.method(Ids::fit, fit<N, Ids::fit_args::frame>);
    r.method(Ids::refit_horizon, refit_horizon<N, Ids::refit_horizon_args::frame,
                                               Ids::refit_horizon_args::horizon>);
    r.method(Ids::predict, predict<N, Ids::predict_args::horizon>);
    r.noargs(Ids::metadata_json, metadata_json<N>);
    r.klass(Ids::klass, class_entry_of<N>());
  }
  using Ids = ids::RectifiedRecursiveForecaster;
  using N = NativeRectifiedForecaster;
  r.constructor(Ids::constructor, construct<N, args::RectifiedRecursiveForecaster_new>);
  r.method(Ids::fit, fit<N, Ids::fit_args::frame>);
  r.method(Ids::refit_horizon, refit_horizon<N, Ids::refit_horizon_args::frame,
                                             Ids::refit_horizon_args::horizon>);
  r.method(Ids::predict, predict<N, Ids::predict_args::horizon>);
  r.noargs(Ids::metadata_json, metadata_json<N>);
  r.klass(Ids::klass, class_entry_of<N>());
}

}  // namespace venlora::py
