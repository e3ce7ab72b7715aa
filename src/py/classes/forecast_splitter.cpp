// RollingOriginSplitter: cuts forecast frames into rolling-origin folds.
#include "py/classes/forecast_classes.hpp"
#include "py/classes/forecast_convert.hpp"
#include "py/errors.hpp"

namespace venlora::py {

using core::forecasting::RollingOriginSplitter;
namespace fc = core::forecasting;

// Exposes the rolling-origin splitter to Python. Splitters come from the general constructor or
// from the static expanding and sliding shortcuts, and each route leaves validation of the sizes
// to the core factory it calls. Both split and n_splits_for_frame run the same helper, which cuts
// a frame into native folds with the interpreter released; the first wraps the folds as Python
// objects and the second only counts them.
ClassTypeCell PyClass<RollingOriginSplitter>::cell;

namespace {

// The defaults appear here as text and again as values in construct, so a change has to be made in
// both places, and in the docstring of the class definition.
constexpr CallableSignature kNew{"RollingOriginSplitter", "__new__",
                                 "horizon, step=1, min_train_size=1, max_train_size=None, n_splits=None, "
                                 "window=\"expanding\""};
constexpr CallableSignature kExpanding{"RollingOriginSplitter", "expanding", "horizon, min_train_size"};
constexpr CallableSignature kSliding{"RollingOriginSplitter", "sliding", "horizon, min_train_size, max_train_size"};
constexpr CallableSignature kSplit{"RollingOriginSplitter", "split", "frame"};
constexpr CallableSignature kNSplits{"RollingOriginSplitter", "n_splits_for_frame", "frame"};

// Only horizon is required. max_train_size and n_splits remain optional values, so the core can
// tell a missing limit from a given number.
Outcome construct(PyTypeObject* type, const Call& call) {
  VL_FORECAST_TRY(horizon, call.required(0, to_u64));
  VL_FORECAST_TRY(step, call.with_default(1, to_u64, std::uint64_t{1}));
  VL_FORECAST_TRY(min_train_size, call.with_default(2, to_u64, std::uint64_t{1}));
  VL_FORECAST_TRY(max_train_size, call.optional(3, to_u64));
  VL_FORECAST_TRY(n_splits, call.optional(4, to_u64));
  VL_FORECAST_TRY(window_text, call.with_default(5, to_text, std::string("expanding")));
  fc::ForecastWindow window;
  // The comparison is exact, so "Sliding" with a capital raises the ValueError below.
  if (*window_text == "expanding") {
    window = fc::ForecastWindow::kExpanding;
  } else if (*window_text == "sliding") {
    window = fc::ForecastWindow::kSliding;
  } else {
    return value_error("forecast window must be 'expanding' or 'sliding'");
  }
  // The core factory reports unusable sizes as an error result, which is mapped to a Python
  // exception before any object exists.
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

// All three sizes are required here, whereas the constructor accepts a sliding window with
// max_train_size left out and passes that on to the core.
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
  // Both borrows are taken before detaching, because reading the receiver and the argument needs
  // the interpreter.
  VL_FORECAST_TRY(splitter, extract_ref<RollingOriginSplitter>(self));
  VL_FORECAST_TRY(frame, extract_arg<fc::ForecastFrame>(call.slots[0], call.spec.parameters[0]));
  auto folds = detached([&] { return (*splitter)->split_frame(**frame); });
  if (!folds) return std::unexpected(map_core_error(std::move(folds.error())));
  return std::move(*folds);
}

// Each native fold is moved into its own Python object, in the order the core returned them. If
// wrapping one fails, the error is returned at once and no partial list reaches the caller.
Outcome split(PyObject* self, const Call& call) {
  VL_FORECAST_TRY(folds, split_argument(self, call));
  std::vector<Ref> objects;
  objects.reserve(folds->size());
  for (auto& fold : *folds) {
    VL_FORECAST_TRY(object, into_py_object(std::move(fold)));
    objects.push_back(std::move(*object));
  }
  return forecast::list_of(std::move(objects));
}

// Performs the full split and counts the folds, so the number agrees with the length of the list
// from split, but it costs the same splitting work and can raise the same errors.
Outcome n_splits_for_frame(PyObject* self, const Call& call) {
  VL_FORECAST_TRY(folds, split_argument(self, call));
  return forecast::new_int(folds->size());
}

template <std::uint64_t RollingOriginSplitter::*Field>
Outcome count(PyObject* self) {
  VL_FORECAST_TRY(splitter, extract_ref<RollingOriginSplitter>(self));
  return forecast::new_int((**splitter).*Field);
}

// Serves the two limits that may be unset, which read as None instead of a number.
template <std::optional<std::uint64_t> RollingOriginSplitter::*Field>
Outcome optional_count(PyObject* self) {
  VL_FORECAST_TRY(splitter, extract_ref<RollingOriginSplitter>(self));
  const auto& value = (**splitter).*Field;
  if (!value) return Ref::borrow(Py_None);
  return forecast::new_int(*value);
}

Outcome window(PyObject* self) {
  VL_FORECAST_TRY(splitter, extract_ref<RollingOriginSplitter>(self));
  // Every value other than kSliding reads as "expanding". A third window kind would need its own
  // text here and in construct.
  return new_str((*splitter)->window == fc::ForecastWindow::kSliding ? "sliding" : "expanding");
}

// The static flag lets expanding and sliding be called on the class itself, and they ignore their
// first parameter. split and n_splits_for_frame need the receiver and so use the flags without it.
constexpr int kStatic = METH_FASTCALL | METH_KEYWORDS | METH_STATIC;
constexpr int kVector = METH_FASTCALL | METH_KEYWORDS;

PyMethodDef methods[] = {
    {"expanding", as_cfunction(method_entry<&kExpanding, expanding>), kStatic,
     "expanding(horizon, min_train_size)\n--\n\n"},
    {"sliding", as_cfunction(method_entry<&kSliding, sliding>), kStatic,
     "sliding(horizon, min_train_size, max_train_size)\n--\n\n"},
    {"split", as_cfunction(method_entry<&kSplit, split>), kVector, "split($self, frame)\n--\n\n"},
    {"n_splits_for_frame", as_cfunction(method_entry<&kNSplits, n_splits_for_frame>), kVector,
     "n_splits_for_frame($self, frame)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

// No row has a setter, so a splitter's sizes and window cannot be reassigned from Python once the
// core has accepted them.
PyGetSetDef getters[] = {
    {"horizon", getter_entry<count<&RollingOriginSplitter::horizon>>, nullptr, nullptr, nullptr},
    {"step", getter_entry<count<&RollingOriginSplitter::step>>, nullptr, nullptr, nullptr},
    {"min_train_size", getter_entry<count<&RollingOriginSplitter::min_train_size>>, nullptr, nullptr, nullptr},
    {"max_train_size", getter_entry<optional_count<&RollingOriginSplitter::max_train_size>>, nullptr, nullptr,
     nullptr},
    {"n_splits", getter_entry<optional_count<&RollingOriginSplitter::n_splits>>, nullptr, nullptr, nullptr},
    {"window", getter_entry<window>, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

// Built on first use and shared afterwards. The instance size and the deallocator must name the
// same native type as this specialisation, since both depend on its layout.
const ClassDefinition& PyClass<RollingOriginSplitter>::definition() {
  static const ClassDefinition def{
      "RollingOriginSplitter",
      "RollingOriginSplitter(horizon, step=1, min_train_size=1, max_train_size=None, n_splits=None, "
      "window=\"expanding\")\n--\n\n",
      constructor_entry<&kNew, construct>,
      dealloc_instance<RollingOriginSplitter>,
      sizeof(ClassInstance<RollingOriginSplitter>),
      methods,
      getters,
      nullptr,
  };
  return def;
}

}  // namespace venlora::py
