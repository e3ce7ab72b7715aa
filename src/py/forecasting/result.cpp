// ForecastResult: point predictions, with intervals and details when a model gave them.
#include "py/forecasting/classes.hpp"
#include "py/forecasting/convert.hpp"
#include "py/runtime/errors.hpp"
#include "py/runtime/registry.hpp"
#include "py/interface/forecasting.hpp"

namespace venlora::py {

namespace forecast_result {
namespace {

using forecasting::ForecastResult;

// Works in two stages: the Python argument becomes plain tuples first, then the tuples become
// predictions and a result in the detached step. A failure in either detached call leaves through
// the same CoreResult.
Outcome construct(PyTypeObject* type, const Call& call) {
  using A = args::ForecastResult_new;
  VL_PY(tuples, call.required(A::predictions, forecast::to_prediction_list));
  VL_PY(result, detached([&]() -> core::CoreResult<ForecastResult> {
    auto predictions = VL_TRY(forecast::convert_prediction_tuples(std::move(*tuples)));
    return ForecastResult::from_predictions(std::move(predictions));
  }));
  // Passes on the type the constructor was called with, so a call through a subclass is not
  // reduced to the base class. from_json has no such type to pass.
  return into_py_object_of_type(std::move(*result), type);
}

Outcome from_json(PyObject*, const Call& call) {
  using A = args::ForecastResult_from_json;
  VL_PY(text, call.required(A::value, to_text));
  VL_PY(result, detached([&] { return ForecastResult::from_json(*text); }));
  return into_py_object(std::move(*result));
}

Outcome to_json(PyObject* self) {
  // The result is borrowed from self, not taken over. The text is built detached, and the Python
  // str is made only once that has finished.
  VL_PY(result, extract_ref<ForecastResult>(self));
  std::string text = detached([&] { return (*result)->to_json(); });
  return new_str(text);
}

Outcome columns(PyObject* self) {
  VL_PY(result, extract_ref<ForecastResult>(self));
  return to_py((*result)->columns());
}

// Rebuilds Python tuples from the stored predictions on each call, with timestamps written in the
// kSeconds form.
Outcome predictions(PyObject* self) {
  VL_PY(result, extract_ref<ForecastResult>(self));
  return forecast::prediction_tuples((*result)->predictions, forecast::TimestampText::kSeconds);
}

}  // namespace
}  // namespace forecast_result

void register_forecast_result(Registrar& r) {
  using namespace forecast_result;
  using Ids = ids::ForecastResult;
  r.constructor(Ids::constructor, construct);
  r.method(Ids::from_json, from_json);
  r.noargs(Ids::to_json, to_json);
  r.noargs(Ids::columns, columns);
  r.noargs(Ids::predictions, predictions);
  r.klass(Ids::klass, class_entry_of<ForecastResult>());
}

}  // namespace venlora::py
