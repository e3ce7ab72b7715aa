// RollingOriginSplitter: cuts forecast frames into rolling-origin folds.
#include "py/forecasting/classes.hpp"
#include "py/forecasting/convert.hpp"
#include "py/runtime/errors.hpp"
#include "py/runtime/registry.hpp"

namespace venlora::py {

using core::forecasting::RollingOriginSplitter;
namespace fc = core::forecasting;

namespace {

Outcome construct(PyTypeObject* type, const Call& call) {
  VL_FORECAST_TRY(horizon, call.required(0, to_u64));
  VL_FORECAST_TRY(step, call.with_default(1, to_u64, std::uint64_t{1}));
  VL_FORECAST_TRY(min_train_size, call.with_default(2, to_u64, std::uint64_t{1}));
  VL_FORECAST_TRY(max_train_size, call.optional(3, to_u64));
  VL_FORECAST_TRY(n_splits, call.optional(4, to_u64));
  VL_FORECAST_TRY(window_text, call.with_default(5, to_text, std::string("expanding")));
  fc::ForecastWindow window;
  if (*window_text == "expanding") {
    window = fc::ForecastWindow::kExpanding;
  } else if (*window_text == "sliding") {
    window = fc::ForecastWindow::kSliding;
  } else {
    return value_error("forecast window must be 'expanding' or 'sliding'");
  }
  auto splitter = RollingOriginSplitter::create(*horizon, *step, *min_train_size, *max_train_size, *n_splits, window);
  if (!splitter) return std::unexpected(map_core_error(std::move(splitter.error())));
  return into_py_object_of_type(std::move(*splitter), type);
}

Outcome expanding(PyObject*, const Call& call) {
  VL_FORECAST_TRY(horizon, call.required(0, to_u64));
  VL_FORECAST_TRY(min_train_size, call.required(1, to_u64));
  auto splitter = RollingOriginSplitter::expanding(*horizon, *min_train_size);
  if (!splitter) return std::unexpected(map_core_error(std::move(splitter.error())));
  return into_py_object(std::move(*splitter));
}

Outcome sliding(PyObject*, const Call& call) {
  VL_FORECAST_TRY(horizon, call.required(0, to_u64));
  VL_FORECAST_TRY(min_train_size, call.required(1, to_u64));
  VL_FORECAST_TRY(max_train_size, call.required(2, to_u64));
  auto splitter = RollingOriginSplitter::sliding(*horizon, *min_train_size, *max_train_size);
  if (!splitter) return std::unexpected(map_core_error(std::move(splitter.error())));
  return into_py_object(std::move(*splitter));
}

// The folds of the frame argument, split without the interpreter while the
// splitter and the frame stay borrowed.
PyResult<std::vector<fc::ForecastFold>> split_argument(PyObject* self, const Call& call) {
  VL_FORECAST_TRY(splitter, extract_ref<RollingOriginSplitter>(self));
  VL_FORECAST_TRY(frame, extract_arg<fc::ForecastFrame>(call.slots[0], call.spec.parameters[0]));
  auto folds = detached([&] { return (*splitter)->split_frame(**frame); });
  if (!folds) return std::unexpected(map_core_error(std::move(folds.error())));
  return std::move(*folds);
}

Outcome split(PyObject* self, const Call& call) {
  VL_FORECAST_TRY(folds, split_argument(self, call));
  std::vector<Ref> objects;
  objects.reserve(folds->size());
  for (auto& fold : *folds) {
    VL_FORECAST_TRY(object, into_py_object(std::move(fold)));
    objects.push_back(std::move(*object));
  }
  return forecast::list_of_objects(std::move(objects));
}

Outcome n_splits_for_frame(PyObject* self, const Call& call) {
  VL_FORECAST_TRY(folds, split_argument(self, call));
  return new_uint(folds->size());
}

template <std::uint64_t RollingOriginSplitter::*Field>
Outcome count(PyObject* self) {
  VL_FORECAST_TRY(splitter, extract_ref<RollingOriginSplitter>(self));
  return new_uint((**splitter).*Field);
}

template <std::optional<std::uint64_t> RollingOriginSplitter::*Field>
Outcome optional_count(PyObject* self) {
  VL_FORECAST_TRY(splitter, extract_ref<RollingOriginSplitter>(self));
  const auto& value = (**splitter).*Field;
  if (!value) return none();
  return new_uint(*value);
}

Outcome window(PyObject* self) {
  VL_FORECAST_TRY(splitter, extract_ref<RollingOriginSplitter>(self));
  return new_str((*splitter)->window == fc::ForecastWindow::kSliding ? "sliding" : "expanding");
}


}  // namespace

void register_rolling_origin_splitter(Registrar& r) {
  const char* c = "RollingOriginSplitter";
  r.constructor(c, construct);
  r.method(c, "expanding", expanding);
  r.method(c, "sliding", sliding);
  r.method(c, "split", split);
  r.method(c, "n_splits_for_frame", n_splits_for_frame);
  r.getter(c, "horizon", count<&RollingOriginSplitter::horizon>);
  r.getter(c, "step", count<&RollingOriginSplitter::step>);
  r.getter(c, "min_train_size", count<&RollingOriginSplitter::min_train_size>);
  r.getter(c, "max_train_size", optional_count<&RollingOriginSplitter::max_train_size>);
  r.getter(c, "n_splits", optional_count<&RollingOriginSplitter::n_splits>);
  r.getter(c, "window", window);
  r.klass(c, class_entry_of<RollingOriginSplitter>());
}

}  // namespace venlora::py
