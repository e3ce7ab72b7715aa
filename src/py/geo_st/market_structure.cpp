// MarketStructureForecaster: the market-structure model fitted on a
// MarketPanelFrame, answering forecasts, nowcasts, relationships, an explorer
// object and weekly roll-ups as compact JSON.
#include <optional>
#include <string>
#include <vector>

#include "geo_st/market/fit/driver.hpp"
#include "geo_st/market/records/model_json.hpp"
#include "geo_st/market/views/explorer.hpp"
#include "geo_st/market/views/forecast.hpp"
#include "py/geo_st/classes.hpp"
#include "py/geo_st/network_methods.hpp"
#include "py/runtime/args.hpp"
#include "py/runtime/artifacts.hpp"
#include "py/runtime/getters.hpp"
#include "py/runtime/interruptible.hpp"
#include "py/runtime/registry.hpp"
#include "py/runtime/results.hpp"
#include "support/json/write.hpp"

namespace venlora::py {
namespace market_structure_forecaster {
namespace {

using Native = NativeMarketStructure;
using Ids = ids::MarketStructureForecaster;
using Model = geo_st::MarketStructureForecaster;
// Wraps the model that load or from_json produced; a fitted model does not pass through it, since
// fit assigns to the existing object.
constexpr auto from_model = geo_st_bodies::from_model<Native>;
using geo_st::MarketRows;

// None, or rows of numbers (a str refused at either level).
PyResult<std::optional<MarketRows>> to_future_calendar(PyObject* o) {
  // None is a success with no value, while an empty list becomes a present calendar with zero
  // rows. The two stay distinguishable for the forecast code.
  if (o == Py_None) return std::optional<MarketRows>{};
  auto rows = geo_st_bodies::to_f64_rows(o);
  if (!rows) return std::unexpected(std::move(rows.error()));
  return std::optional<MarketRows>(std::move(*rows));
}

// Every argument converted in signature order; then the core checks the
// backend, the numbers and the quantile levels, in that order.
Outcome construct(PyTypeObject* type, const Call& call) {
  using A = Ids::new_args;
  geo_st::MarketStructureConfig c;
  // Read into an optional so that levels the caller left out can be told from an empty list.
  std::optional<std::vector<double>> levels;
  // The backend goes into the configuration as plain text, without the separate selection step of
  // the graph network classes.
  VL_PY(read, call.read(Into{A::top_k, to_u64, c.top_k}, Into{A::neural_hidden_dim, to_u64, c.neural_hidden_dim},
                        Into{A::neural_epochs, to_u64, c.neural_epochs}, Into{A::head_epochs, to_u64, c.head_epochs},
                        Into{A::head_learning_rate, to_f64, c.head_learning_rate},
                        Into{A::huber_delta, to_f64, c.huber_delta}, Into{A::quantile_levels, to_f64_list, levels},
                        Into{A::graph_strength, to_f64, c.graph_strength},
                        Into{A::local_strength, to_f64, c.local_strength},
                        Into{A::correlation_floor, to_f64, c.correlation_floor},
                        Into{A::shift_zscore, to_f64, c.shift_zscore},
                        Into{A::calibrate_intervals, to_bool, c.calibrate_intervals},
                        Into{A::backend, to_text, c.backend}));
  // Unset levels become 0.1, 0.5 and 0.9. An explicit empty list is present, so it is passed on
  // unchanged and gets no default.
  c.quantile_levels = levels ? std::move(*levels) : std::vector<double>{0.1, 0.5, 0.9};
  VL_PY(model, Model::create(std::move(c)));
  return into_py_object_of_type(Native{std::move(*model)}, type);
}

// The new state is built aside; the model changes only when the fit succeeded.
Outcome fit(PyObject* self, const Call& call) {
  // The mutable borrow is held for the whole fit, because the model is replaced at the end.
  VL_PY(n, extract_mut<Native>(self));
  VL_PY(frame, call.instance<NativeMarketPanelFrame>(Ids::fit_args::frame));
  // The fit works from a copy of the configuration, so the worker code does not touch the stored
  // model while it runs.
  const geo_st::MarketStructureConfig config = (*n)->model.config;
  VL_PY(done, interruptible_pooled_run(geo_st_bodies::workers(),
                                       [&] { return geo_st::fit_market_model(config, (*frame)->frame); }));
  // Both the run and the fit must have succeeded to get past this line. An error returns before
  // the assignment that follows, which is what keeps the old model in place.
  VL_PY(fitted, std::move(*done));
  (*n)->model = std::move(*fitted);
  return none();
}

// Shared tail of the JSON views. The work yields text or a model error and runs in the pool; the
// Python string is made only after the run has ended.
template <class Work>
Outcome run_view(Work&& work) {
  // Fails when the run itself did not complete; an error returned by the work is still inside done
  // and is raised by the next unwrapping.
  VL_PY(done, interruptible_pooled_run(geo_st_bodies::workers(), std::forward<Work>(work)));
  VL_PY(text, std::move(*done));
  return to_py(*text);
}

Outcome predict_json(PyObject* self, const Call& call) {
  VL_PY(n, extract_ref<Native>(self));
  VL_PY(horizon, call.required(Ids::predict_json_args::horizon, to_u64));
  // Although None is accepted, the argument is required, so a caller without a calendar has to
  // pass None. Conversion happens before the run because it reads Python objects.
  VL_PY(calendar, call.required(Ids::predict_json_args::future_calendar, to_future_calendar));
  // The return type is spelled out because the body has two kinds of return, an error from VL_TRY
  // and a plain string, which must share one type. The captured locals outlive the run, since
  // run_view returns only with its result.
  return run_view([&]() -> geo_st::GeoStResult<std::string> {
    auto rows = VL_TRY(geo_st::checked_market_forecast((*n)->model, *horizon, *calendar));
    return geo_st::forecast_rows_json(rows);
  });
}

Outcome weekly_rollups_json(PyObject* self, const Call& call) {
  VL_PY(n, extract_ref<Native>(self));
  VL_PY(horizon, call.required(Ids::weekly_rollups_json_args::horizon, to_u64));
  VL_PY(calendar, call.required(Ids::weekly_rollups_json_args::future_calendar, to_future_calendar));
  // Takes the same inputs as predict_json, but the rows come from the weekly roll-up and have
  // their own writer.
  return run_view([&]() -> geo_st::GeoStResult<std::string> {
    auto rows = VL_TRY(geo_st::market_weekly_rollups((*n)->model, *horizon, *calendar));
    return geo_st::weekly_rollups_json(rows);
  });
}

Outcome nowcast_json(PyObject* self) {
  VL_PY(n, extract_ref<Native>(self));
  // Needs no arguments, so everything it uses comes from the stored model.
  return run_view([&]() -> geo_st::GeoStResult<std::string> {
    auto rows = VL_TRY(geo_st::market_nowcast((*n)->model));
    return geo_st::nowcast_rows_json(rows);
  });
}

Outcome explorer_json(PyObject* self, const Call& call) {
  VL_PY(n, extract_ref<Native>(self));
  VL_PY(horizon, call.required(Ids::explorer_json_args::horizon, to_u64));
  // Unlike the other views, this one gets a JSON value back and writes it in compact form within
  // the same run.
  return run_view([&]() -> geo_st::GeoStResult<std::string> {
    auto value = VL_TRY(geo_st::market_explorer((*n)->model, *horizon));
    return json::write_compact(value);
  });
}

Outcome relationships_json(PyObject* self) {
  VL_PY(n, extract_ref<Native>(self));
  // Called directly, without run_view, so the list is computed in the calling thread and a model
  // error is unwrapped in a single step.
  VL_PY(list, geo_st::market_relationships((*n)->model));
  return to_py(geo_st::relationships_json(*list));
}

}  // namespace
}  // namespace market_structure_forecaster

void register_market_structure(Registrar& r) {
  using namespace market_structure_forecaster;
  r.constructor(Ids::constructor, construct);
  r.method(Ids::fit, fit);
  // The chain ends at the configuration's backend, one member shorter than for the graph networks,
  // because the field is already text.
  r.noargs(Ids::backend, member_getter<Native, &Native::model, &Model::config, &geo_st::MarketStructureConfig::backend>);
  r.method(Ids::predict_json, predict_json);
  r.method(Ids::weekly_rollups_json, weekly_rollups_json);
  r.noargs(Ids::nowcast_json, nowcast_json);
  r.noargs(Ids::relationships_json, relationships_json);
  r.method(Ids::explorer_json, explorer_json);
  r.method(Ids::save, save_method<Native, &Native::model, geo_st::save_market_model, Ids::save_args::path>);
  r.method(Ids::load, load_method<geo_st::load_market_model, from_model, Ids::load_args::path>);
  // Uses the checked writer, which can refuse a model; the forecasts and views above have their
  // own writers.
  r.noargs(Ids::to_json, to_json_method<Native, &Native::model, geo_st::checked_market_model_json>);
  r.method(Ids::from_json,
           from_json_method<geo_st::market_model_from_json, from_model, Ids::from_json_args::value>);
  r.klass(Ids::klass, class_entry_of<Native>());
}

}  // namespace venlora::py
