// RollingOriginBacktester, BacktestResult and BacktestFoldResult: rolling-origin
// backtests of the classical forecasters. A run copies the model after
// detaching, under the shared borrow, so the caller's instance never changes.
#include "forecasting/local/backtest/rolling_origin_backtest.hpp"
#include "py/forecasting/auto/auto_forecast.hpp"
#include "py/forecasting/convert.hpp"
#include "py/forecasting/global/global_classes.hpp"
#include "py/forecasting/intermittent_forecasters.hpp"
#include "py/interface/forecasting.hpp"
#include "py/runtime/getters.hpp"
#include "py/runtime/registry.hpp"

namespace venlora::py {

template <>
struct PyClass<local::RollingOriginBacktester> : TableClass<ids::RollingOriginBacktester> {};

template <>
struct PyClass<forecasting::BacktestResult> : TableClass<ids::BacktestResult> {};

template <>
struct PyClass<forecasting::BacktestFoldResult> : TableClass<ids::BacktestFoldResult> {};

namespace rolling_origin_backtester {
namespace {

namespace fc = forecasting;

using local::RollingOriginBacktester;

// The splitter must be an instance of the splitter class; the seasonality may be absent, and that
// absence is handed on to with_mase_seasonality, which can refuse the combination.
Outcome construct(PyTypeObject* type, const Call& call) {
  using A = args::RollingOriginBacktester_new;
  VL_PY(splitter, call.instance<fc::RollingOriginSplitter>(A::splitter));
  // The splitter still belongs to its Python object, so it is copied here and the copy is moved
  // into the backtester.
  fc::RollingOriginSplitter copy = **splitter;
  VL_PY(seasonality, call.optional(A::mase_seasonality, to_u64));
  VL_PY(built, RollingOriginBacktester::with_mase_seasonality(std::move(copy), *seasonality));
  return into_py_object_of_type(std::move(*built), type);
}

// The model every fold copies: the caller's own, or for the automatic
// forecaster an unfitted copy of it.
template <class F>
F backtest_model(const F& model) {
  return model;
}
// For an automatic model this non-template overload wins over the template above, so fitted state
// is left behind. Removing it would still compile and would silently pass a full copy.
fc::AutoForecastModel backtest_model(const fc::AutoForecastModel& model) { return model.clone_unfitted(); }

// One body serves the run methods: F fixes the model class that is accepted, and Model and Frame
// name the argument descriptors of the method being registered. A model of another class is
// refused at conversion, before the backtest starts.
template <class F, RequiredArg Model, RequiredArg Frame>
Outcome run(PyObject* self, const Call& call) {
  VL_PY(backtester, extract_ref<RollingOriginBacktester>(self));
  VL_PY(model, call.instance<F>(Model));
  VL_PY(frame, call.instance<fc::ForecastFrame>(Frame));
  // The pool is entered from inside detached, so waiting for its work does not hold the
  // interpreter. The lambdas touch C++ values only; creating or reading Python objects in here
  // would break that rule.
  VL_PY(result, detached([&] {
    return run_in_default_pool([&] {
      // The copy is made inside the detached section because a model can be large, and it is
      // const, so the run has to make its own copies to fit.
      const F copy = backtest_model(**model);
      return local::run_rolling_origin_backtest(**backtester, copy, **frame);
    });
  }));
  // Back under the interpreter, the finished result is moved into a new Python object rather than
  // copied.
  return into_py_object(std::move(*result));
}

// Returns a fresh copy, so what a caller does with the returned object does not reach the
// backtester.
Outcome splitter(PyObject* self) {
  VL_PY(b, extract_ref<RollingOriginBacktester>(self));
  return into_py_object(fc::RollingOriginSplitter((*b)->splitter));
}

// Absent metrics become None; present ones are copied into an object that does not depend on the
// result it came from.
Outcome metric_object(const std::optional<fc::ForecastMetricSet>& m) {
  if (!m) return none();
  return into_py_object(fc::ForecastMetricSet(*m));
}

// The list and its fold objects are built anew on each read, so two reads give distinct objects.
// Callers that loop over many folds do better to keep the list than to read the attribute again.
Outcome result_folds(PyObject* self) {
  VL_PY(r, extract_ref<fc::BacktestResult>(self));
  return list_by((*r)->folds, [](const auto& fold) { return into_py_object(fc::BacktestFoldResult(fold)); });
}

// Metrics of a whole result are optional, so this goes through metric_object and can give None.
Outcome result_metrics(PyObject* self) {
  VL_PY(r, extract_ref<fc::BacktestResult>(self));
  return metric_object((*r)->metrics);
}

Outcome result_json(PyObject* self) {
  VL_PY(r, extract_ref<fc::BacktestResult>(self));
  return new_str(fc::write_backtest_result(**r));
}

// Copies the fold description out, so it stays valid after the fold result is gone.
Outcome fold_fold(PyObject* self) {
  VL_PY(f, extract_ref<fc::BacktestFoldResult>(self));
  return into_py_object(fc::ForecastFold((*f)->fold));
}

// A single fold holds its metrics directly rather than as an optional, so there is no None case
// here, unlike in result_metrics.
Outcome fold_metrics(PyObject* self) {
  VL_PY(f, extract_ref<fc::BacktestFoldResult>(self));
  return into_py_object(fc::ForecastMetricSet((*f)->metrics));
}

// The display form keeps the timestamp as the general writer prints it, without the cut to whole
// seconds that the kSeconds form makes. Rows are tuples of series, timestamp, horizon, model and
// mean.
Outcome fold_predictions(PyObject* self) {
  VL_PY(f, extract_ref<fc::BacktestFoldResult>(self));
  return forecast::prediction_tuples((*f)->predictions, forecast::TimestampText::kDisplay);
}

Outcome fold_json(PyObject* self) {
  VL_PY(f, extract_ref<fc::BacktestFoldResult>(self));
  return new_str(fc::write_backtest_fold_result(**f));
}

}  // namespace
}  // namespace rolling_origin_backtester

void register_backtester(Registrar& r) {
  using namespace rolling_origin_backtester;
  {
    using Ids = ids::BacktestFoldResult;
    // The two result classes sit in their own blocks because each needs its own meaning of Ids,
    // which is declared again below for the backtester.
    r.noargs(Ids::to_json, fold_json);
    r.getter(Ids::fold, fold_fold);
    r.getter(Ids::metrics, fold_metrics);
    r.getter(Ids::predictions, fold_predictions);
    r.klass(Ids::klass, class_entry_of<fc::BacktestFoldResult>());
  }
  {
    using Ids = ids::BacktestResult;
    r.noargs(Ids::to_json, result_json);
    r.getter(Ids::folds, result_folds);
    r.getter(Ids::metrics, result_metrics);
    r.klass(Ids::klass, class_entry_of<fc::BacktestResult>());
  }
  using Ids = ids::RollingOriginBacktester;
  using A = args::RollingOriginBacktester_run_naive;
  r.constructor(Ids::constructor, construct);
  // A stands for the arguments of run_naive alone; the methods below spell out their own
  // descriptors, since a descriptor from another method would look up the wrong argument.
  r.method(Ids::run_naive, run<local::NaiveForecaster, A::model, A::frame>);
  r.method(Ids::run_seasonal_naive, run<local::SeasonalNaiveForecaster, Ids::run_seasonal_naive_args::model,
                                        Ids::run_seasonal_naive_args::frame>);
  r.method(Ids::run_theta, run<local::ThetaForecaster, Ids::run_theta_args::model,
                               Ids::run_theta_args::frame>);
  r.method(Ids::run_optimized_theta, run<local::OptimizedThetaForecaster, Ids::run_optimized_theta_args::model,
                                         Ids::run_optimized_theta_args::frame>);
  r.method(Ids::run_ets, run<local::ETSForecaster, Ids::run_ets_args::model,
                             Ids::run_ets_args::frame>);
  r.method(Ids::run_arima, run<local::ArimaForecaster, Ids::run_arima_args::model,
                               Ids::run_arima_args::frame>);
  r.method(Ids::run_auto_arima, run<local::AutoARIMAForecaster, Ids::run_auto_arima_args::model,
                                    Ids::run_auto_arima_args::frame>);
  // This instantiation takes the automatic forecaster, and so the overload that clones it
  // unfitted.
  r.method(Ids::run_auto_forecast, run<fc::AutoForecastModel, Ids::run_auto_forecast_args::model,
                                       Ids::run_auto_forecast_args::frame>);
  r.method(Ids::run_venlora_lag, run<fc::VenloraLagForecaster, Ids::run_venlora_lag_args::model,
                                     Ids::run_venlora_lag_args::frame>);
  r.getter(Ids::splitter, splitter);
  // The getter is generated from the member pointer, so no hand-written body is needed for this
  // field.
  r.getter(Ids::mase_seasonality,
           member_getter<RollingOriginBacktester, &RollingOriginBacktester::mase_seasonality>);
  r.klass(Ids::klass, class_entry_of<RollingOriginBacktester>());
}

}  // namespace venlora::py
