// ForecastResult: point predictions, with intervals and details when a model gave them.
#include "py/classes/forecast_classes.hpp"
#include "py/classes/forecast_convert.hpp"
#include "py/errors.hpp"

namespace venlora::py {

using core::forecasting::ForecastResult;

// Exposes forecast results to Python. The constructor builds one from a list of prediction tuples,
// and the methods return it as JSON text, column names or tuples again.
ClassTypeCell PyClass<ForecastResult>::cell;

namespace {

constexpr CallableSignature kNew{"ForecastResult", "__new__", "predictions"};

// The Python list is read into native tuples first, which lets the parsing and the building of the
// result run with the interpreter released.
Outcome construct(PyTypeObject* type, const Call& call) {
  VL_FORECAST_TRY(tuples, call.required(0, forecast::to_prediction_list));
  auto result = detached([&]() -> core::CoreResult<ForecastResult> {
    // A tuple that cannot be converted ends the lambda here with its core error, which becomes a
    // Python exception below.
    auto predictions = VL_TRY(forecast::convert_prediction_tuples(std::move(*tuples)));
    return ForecastResult::from_predictions(std::move(predictions));
  });
  if (!result) return std::unexpected(map_core_error(std::move(result.error())));
  return into_py_object_of_type(std::move(*result), type);
}

Outcome to_json(PyObject* self) {
  VL_FORECAST_TRY(result, extract_ref<ForecastResult>(self));
  // The text is produced while detached, and the Python string is made afterwards because that
  // needs the interpreter.
  std::string text = detached([&] { return (*result)->to_json(); });
  return new_str(text);
}

Outcome columns(PyObject* self) {
  VL_FORECAST_TRY(result, extract_ref<ForecastResult>(self));
  return forecast::text_list((*result)->columns());
}

// Timestamps in the tuples are written in the kSeconds text form.
Outcome predictions(PyObject* self) {
  VL_FORECAST_TRY(result, extract_ref<ForecastResult>(self));
  return forecast::prediction_tuples((*result)->predictions, forecast::TimestampText::kSeconds);
}

PyMethodDef methods[] = {
    {"to_json", noargs_method_entry<to_json>, METH_NOARGS, "to_json($self)\n--\n\n"},
    {"columns", noargs_method_entry<columns>, METH_NOARGS, "columns($self)\n--\n\n"},
    {"predictions", noargs_method_entry<predictions>, METH_NOARGS, "predictions($self)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

// The getter table is null because columns and predictions are methods and have to be called.
const ClassDefinition& PyClass<ForecastResult>::definition() {
  static const ClassDefinition def{
      "ForecastResult",
      "ForecastResult(predictions)\n--\n\n",
      constructor_entry<&kNew, construct>,
      dealloc_instance<ForecastResult>,
      sizeof(ClassInstance<ForecastResult>),
      methods,
      nullptr,
      nullptr,
  };
  return def;
}

}  // namespace venlora::py
