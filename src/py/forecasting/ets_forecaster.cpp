// ETSForecaster: additive exponential smoothing with trend and optional
// season; the fitted components of a series are readable by its identifier.
#include <fmt/format.h>

#include "py/forecasting/local_forecasters.hpp"
#include "py/interface/forecasting.hpp"
#include "py/runtime/registry.hpp"

namespace venlora::py {

namespace ets_forecaster {
namespace {

using local::ETSForecaster;

// Checks types only; the values and their combinations are left to create. An omitted gamma or
// season_length is passed as an empty optional, so create can tell it from an explicit 0.
Outcome construct(PyTypeObject* type, const Call& call) {
  using A = args::ETSForecaster_new;
  VL_PY(alpha, call.with_default(A::alpha, to_f64));
  VL_PY(beta, call.with_default(A::beta, to_f64));
  VL_PY(gamma, call.optional(A::gamma, to_f64));
  VL_PY(season_length, call.optional(A::season_length, to_u64));
  VL_PY(model, ETSForecaster::create(*alpha, *beta, *gamma, *season_length));
  // Passing on the requested type lets a Python subclass get an instance of itself.
  return into_py_object_of_type(std::move(*model), type);
}

using Component = std::optional<std::span<const double>> (ETSForecaster::*)(std::string_view) const;

// One getter per component: the stored values as a new list, or the error
// naming the series when it was not fitted.
template <Component Get, const char* Words, RequiredArg SeriesId>
Outcome component(PyObject* self, const Call& call) {
  // The borrow must outlive the span read below, which points to memory it does not own. The
  // values are copied into the list before model goes out of scope.
  VL_PY(model, extract_ref<ETSForecaster>(self));
  VL_PY(series_id, call.required(SeriesId, to_text));
  // The first star opens the conversion's result and the second the borrow; Get then selects the
  // component. An empty optional means there is nothing for this series, whereas an empty span is
  // a valid answer and becomes an empty list.
  auto values = ((**model).*Get)(*series_id);
  // With kResiduals and the series 'B' the message begins "ETS residuals are unavailable for
  // series 'B'".
  if (!values)
    return value_error(fmt::format("ETS {} are unavailable for series '{}'; fit the model and check the series id",
                                   Words, *series_id));
  return list_of(*values);
}

// These are named arrays because a string literal cannot itself be a template argument. Each text
// must read well after "ETS" and before "are unavailable".
constexpr char kFitted[] = "fitted values";
constexpr char kResiduals[] = "residuals";
constexpr char kLevels[] = "level values";
constexpr char kTrends[] = "trend values";
constexpr char kSeasonals[] = "seasonal values";

}  // namespace
}  // namespace ets_forecaster

void register_ets_forecaster(Registrar& r) {
  using namespace ets_forecaster;
  using Ids = ids::ETSForecaster;
  r.constructor(Ids::constructor, construct);
  r.method(Ids::fit, local_fit<ETSForecaster, Ids::fit_args::frame>);
  r.method(Ids::predict, local_predict<ETSForecaster, Ids::predict_args::horizon>);
  r.noargs(Ids::metadata_json, local_metadata_json<ETSForecaster>);
  // Each line pairs a core getter with its wording and its own series_id argument. The compiler
  // cannot tell when the wording belongs to another component, so change the three together.
  r.method(Ids::fitted_values, component<&ETSForecaster::series_fitted_values, kFitted, Ids::fitted_values_args::series_id>);
  r.method(Ids::residuals, component<&ETSForecaster::series_residuals, kResiduals, Ids::residuals_args::series_id>);
  r.method(Ids::level_values, component<&ETSForecaster::series_levels, kLevels, Ids::level_values_args::series_id>);
  r.method(Ids::trend_values, component<&ETSForecaster::series_trends, kTrends, Ids::trend_values_args::series_id>);
  r.method(Ids::seasonal_values,
           component<&ETSForecaster::series_seasonals, kSeasonals, Ids::seasonal_values_args::series_id>);
  r.klass(Ids::klass, class_entry_of<ETSForecaster>());
}

}  // namespace venlora::py
