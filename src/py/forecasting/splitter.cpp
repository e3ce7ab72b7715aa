// RollingOriginSplitter: cuts forecast frames into rolling-origin folds.
#include "py/forecasting/classes.hpp"
#include "py/forecasting/convert.hpp"
#include "py/runtime/errors.hpp"
#include "py/runtime/getters.hpp"
#include "py/runtime/registry.hpp"
#include "py/interface/forecasting.hpp"

namespace venlora::py {

namespace rolling_origin_splitter {
namespace {

using forecasting::RollingOriginSplitter;
namespace fc = forecasting;

// Arguments are converted one by one in the order written, and a failed conversion returns at
// once, so the first bad argument decides which error Python sees. The window text is matched
// after the conversions, and the numbers are passed on as given: no range check on them happens in
// this body.
Outcome construct(PyTypeObject* type, const Call& call) {
  using A = args::RollingOriginSplitter_new;
  VL_PY(horizon, call.required(A::horizon, to_u64));
  VL_PY(step, call.with_default(A::step, to_u64));
  VL_PY(min_train_size, call.with_default(A::min_train_size, to_u64));
  VL_PY(max_train_size, call.optional(A::max_train_size, to_u64));
  VL_PY(n_splits, call.optional(A::n_splits, to_u64));
  VL_PY(window_text, call.with_default(A::window, to_text));
  fc::ForecastWindow window;
  // The match is exact and case-sensitive: "sliding" selects kSliding, while "Sliding" or an empty
  // text falls through to the ValueError. Because that branch returns, `window` has a value
  // whenever create is reached.
  if (*window_text == "expanding") {
    window = fc::ForecastWindow::kExpanding;
  } else if (*window_text == "sliding") {
    window = fc::ForecastWindow::kSliding;
  } else {
    return value_error("forecast window must be 'expanding' or 'sliding'");
  }
  // max_train_size and n_splits go on as optionals, so an omitted limit stays distinct from a
  // limit of 0.
  VL_PY(splitter, RollingOriginSplitter::create(*horizon, *step, *min_train_size, *max_train_size, *n_splits, window));
  // The instance is made as the type Python asked for, so calling a Python subclass gives an
  // instance of that subclass.
  return into_py_object_of_type(std::move(*splitter), type);
}

// A named factory: the window kind follows from the function called, so no text is parsed, and
// step and n_splits are not accepted here.
Outcome expanding(PyObject*, const Call& call) {
  using A = args::RollingOriginSplitter_expanding;
  VL_PY(horizon, call.required(A::horizon, to_u64));
  VL_PY(min_train_size, call.required(A::min_train_size, to_u64));
  VL_PY(splitter, RollingOriginSplitter::expanding(*horizon, *min_train_size));
  return into_py_object(std::move(*splitter));
}

// Unlike in the constructor, max_train_size is required here.
Outcome sliding(PyObject*, const Call& call) {
  using A = args::RollingOriginSplitter_sliding;
  VL_PY(horizon, call.required(A::horizon, to_u64));
  VL_PY(min_train_size, call.required(A::min_train_size, to_u64));
  VL_PY(max_train_size, call.required(A::max_train_size, to_u64));
  VL_PY(splitter, RollingOriginSplitter::sliding(*horizon, *min_train_size, *max_train_size));
  return into_py_object(std::move(*splitter));
}

// The folds of the frame argument, split without the interpreter while the
// splitter and the frame stay borrowed.
PyResult<std::vector<fc::ForecastFold>> split_argument(PyObject* self, const Call& call, RequiredArg at) {
  VL_PY(splitter, extract_ref<RollingOriginSplitter>(self));
  VL_PY(frame, call.instance<fc::ForecastFrame>(at));
  // The lambda captures the borrowed references by reference, so both must outlive the call, as
  // these locals do. It must not touch Python objects, since other threads may run Python code
  // meanwhile.
  VL_PY(folds, detached([&] { return (*splitter)->split_frame(**frame); }));
  return std::move(*folds);
}

// Works in two phases: the whole split is computed first, then each fold is moved into its own
// Python object with the interpreter attached again, keeping the fold order.
Outcome split(PyObject* self, const Call& call) {
  using A = args::RollingOriginSplitter_split;
  VL_PY(folds, split_argument(self, call, A::frame));
  std::vector<Ref> objects;
  objects.reserve(folds->size());
  for (auto& fold : *folds) {
    // If wrapping the third fold fails, the return destroys `objects` and with it the references
    // to the first two.
    VL_PY(object, into_py_object(std::move(fold)));
    objects.push_back(std::move(*object));
  }
  return to_py(objects);
}

// Counts by doing the full split and discarding the folds, so it costs as much as the splitting in
// split and fails on the same inputs. A frame that yields 4 folds gives 4.
Outcome n_splits_for_frame(PyObject* self, const Call& call) {
  using A = args::RollingOriginSplitter_n_splits_for_frame;
  VL_PY(folds, split_argument(self, call, A::frame));
  return new_uint(folds->size());
}

// The reverse of the text match in construct. Anything but kSliding reads as "expanding", so a
// further window kind would need its own branch here as well as there.
std::string window(const RollingOriginSplitter& s) {
  return s.window == fc::ForecastWindow::kSliding ? "sliding" : "expanding";
}


}  // namespace
}  // namespace rolling_origin_splitter

void register_rolling_origin_splitter(Registrar& r) {
  using namespace rolling_origin_splitter;
  using Ids = ids::RollingOriginSplitter;
  r.constructor(Ids::constructor, construct);
  r.method(Ids::expanding, expanding);
  r.method(Ids::sliding, sliding);
  r.method(Ids::split, split);
  r.method(Ids::n_splits_for_frame, n_splits_for_frame);
  r.getter(Ids::horizon, member_getter<RollingOriginSplitter, &RollingOriginSplitter::horizon>);
  r.getter(Ids::step, member_getter<RollingOriginSplitter, &RollingOriginSplitter::step>);
  r.getter(Ids::min_train_size, member_getter<RollingOriginSplitter, &RollingOriginSplitter::min_train_size>);
  r.getter(Ids::max_train_size, member_getter<RollingOriginSplitter, &RollingOriginSplitter::max_train_size>);
  r.getter(Ids::n_splits, member_getter<RollingOriginSplitter, &RollingOriginSplitter::n_splits>);
  // The window is an enum inside the splitter, so it is read through a function that turns it into
  // text; the other getters point straight at their members.
  r.getter(Ids::window, computed_getter<RollingOriginSplitter, window>);
  r.klass(Ids::klass, class_entry_of<RollingOriginSplitter>());
}

}  // namespace venlora::py
