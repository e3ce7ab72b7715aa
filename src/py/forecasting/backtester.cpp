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

namespace fc = forecasting;

template <>
struct PyClass<local::RollingOriginBacktester> {
  static constexpr const char* name = "RollingOriginBacktester";
  static constexpr bool thread_bound = false;
  static inline ClassTypeCell cell;
};

template <>
struct PyClass<fc::BacktestResult> {
  static constexpr const char* name = "BacktestResult";
  static constexpr bool thread_bound = false;
  static inline ClassTypeCell cell;
};

template <>
struct PyClass<fc::BacktestFoldResult> {
  static constexpr const char* name = "BacktestFoldResult";
  static constexpr bool thread_bound = false;
  static inline ClassTypeCell cell;
};

namespace {

using local::RollingOriginBacktester;

Outcome construct(PyTypeObject* type, const Call& call) {
  using A = args::RollingOriginBacktester_new;
  VL_PY(splitter, extract_arg<fc::RollingOriginSplitter>(call.slots[A::splitter.index], call.spec.parameters[A::splitter.index]));
  fc::RollingOriginSplitter copy = **splitter;
  VL_PY(seasonality, call.optional(A::mase_seasonality, to_u64));
  auto built = RollingOriginBacktester::with_mase_seasonality(std::move(copy), *seasonality);
  if (!built) return std::unexpected(map_core_error(std::move(built.error())));
  return into_py_object_of_type(std::move(*built), type);
}

// The model every fold copies: the caller's own, or for the automatic
// forecaster an unfitted copy of it.
template <class F>
F backtest_model(const F& model) {
  return model;
}
fc::AutoForecastModel backtest_model(const fc::AutoForecastModel& model) { return model.clone_unfitted(); }

template <class F, RequiredArg Model, RequiredArg Frame>
Outcome run(PyObject* self, const Call& call) {
  VL_PY(backtester, extract_ref<RollingOriginBacktester>(self));
  VL_PY(model, extract_arg<F>(call.slots[Model.index], call.spec.parameters[Model.index]));
  VL_PY(frame, extract_arg<fc::ForecastFrame>(call.slots[Frame.index], call.spec.parameters[Frame.index]));
  auto result = detached([&] {
    return run_in_default_pool([&] {
      const F copy = backtest_model(**model);
      return local::run_rolling_origin_backtest(**backtester, copy, **frame);
    });
  });
  if (!result) return std::unexpected(map_core_error(std::move(result.error())));
  return into_py_object(std::move(*result));
}

Outcome splitter(PyObject* self) {
  VL_PY(b, extract_ref<RollingOriginBacktester>(self));
  return into_py_object(fc::RollingOriginSplitter((*b)->splitter));
}

Outcome metric_object(const std::optional<fc::ForecastMetricSet>& m) {
  if (!m) return none();
  return into_py_object(fc::ForecastMetricSet(*m));
}

Outcome result_folds(PyObject* self) {
  VL_PY(r, extract_ref<fc::BacktestResult>(self));
  std::vector<Ref> items;
  items.reserve((*r)->folds.size());
  for (const auto& fold : (*r)->folds) {
    VL_PY(item, into_py_object(fc::BacktestFoldResult(fold)));
    items.push_back(std::move(*item));
  }
  return forecast::list_of_objects(std::move(items));
}

Outcome result_metrics(PyObject* self) {
  VL_PY(r, extract_ref<fc::BacktestResult>(self));
  return metric_object((*r)->metrics);
}

Outcome result_json(PyObject* self) {
  VL_PY(r, extract_ref<fc::BacktestResult>(self));
  return new_str(fc::write_backtest_result(**r));
}

Outcome fold_fold(PyObject* self) {
  VL_PY(f, extract_ref<fc::BacktestFoldResult>(self));
  return into_py_object(fc::ForecastFold((*f)->fold));
}

Outcome fold_metrics(PyObject* self) {
  VL_PY(f, extract_ref<fc::BacktestFoldResult>(self));
  return into_py_object(fc::ForecastMetricSet((*f)->metrics));
}

Outcome fold_predictions(PyObject* self) {
  VL_PY(f, extract_ref<fc::BacktestFoldResult>(self));
  return forecast::prediction_tuples((*f)->predictions, forecast::TimestampText::kDisplay);
}

Outcome fold_json(PyObject* self) {
  VL_PY(f, extract_ref<fc::BacktestFoldResult>(self));
  return new_str(fc::write_backtest_fold_result(**f));
}

}  // namespace

void register_backtester(Registrar& r) {
  {
    using Ids = ids::BacktestFoldResult;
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
  r.method(Ids::run_naive, run<local::NaiveForecaster, A::model, A::frame>);
  r.method(Ids::run_seasonal_naive, run<local::SeasonalNaiveForecaster, args::RollingOriginBacktester_run_seasonal_naive::model,
                                        args::RollingOriginBacktester_run_seasonal_naive::frame>);
  r.method(Ids::run_theta, run<local::ThetaForecaster, args::RollingOriginBacktester_run_theta::model,
                               args::RollingOriginBacktester_run_theta::frame>);
  r.method(Ids::run_optimized_theta, run<local::OptimizedThetaForecaster, args::RollingOriginBacktester_run_optimized_theta::model,
                                         args::RollingOriginBacktester_run_optimized_theta::frame>);
  r.method(Ids::run_ets, run<local::ETSForecaster, args::RollingOriginBacktester_run_ets::model,
                             args::RollingOriginBacktester_run_ets::frame>);
  r.method(Ids::run_arima, run<local::ArimaForecaster, args::RollingOriginBacktester_run_arima::model,
                               args::RollingOriginBacktester_run_arima::frame>);
  r.method(Ids::run_auto_arima, run<local::AutoARIMAForecaster, args::RollingOriginBacktester_run_auto_arima::model,
                                    args::RollingOriginBacktester_run_auto_arima::frame>);
  r.method(Ids::run_auto_forecast, run<fc::AutoForecastModel, args::RollingOriginBacktester_run_auto_forecast::model,
                                       args::RollingOriginBacktester_run_auto_forecast::frame>);
  r.method(Ids::run_venlora_lag, run<fc::VenloraLagForecaster, args::RollingOriginBacktester_run_venlora_lag::model,
                                     args::RollingOriginBacktester_run_venlora_lag::frame>);
  r.getter(Ids::splitter, splitter);
  r.getter(Ids::mase_seasonality,
           member_getter<RollingOriginBacktester, &RollingOriginBacktester::mase_seasonality>);
  r.klass(Ids::klass, class_entry_of<RollingOriginBacktester>());
}

}  // namespace venlora::py
