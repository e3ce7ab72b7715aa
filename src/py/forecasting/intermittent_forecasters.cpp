// CrostonForecaster, SbaForecaster and TsbForecaster: flat forecasts of
// intermittent demand at one fitted level per series.
#include "py/forecasting/intermittent_forecasters.hpp"
#include "py/interface/forecasting.hpp"
#include "py/runtime/registry.hpp"

namespace venlora::py {

namespace intermittent_forecasters {
namespace {

using local::CrostonForecaster;
using local::SbaForecaster;
using local::TsbForecaster;

// The common tail of the three constructors. A failed create becomes a Python exception, and a
// good model is moved into an object of the type handed to the constructor, not of a class fixed
// here. The model type F is deduced from the result of create.
template <class F>
Outcome built(core::CoreResult<F> model, PyTypeObject* type) {
  if (!model) return fail(model);
  return into_py_object_of_type(std::move(*model), type);
}

// Only the argument conversion happens here. Whether the value is accepted is decided by create,
// whose error passes through the shared tail.
Outcome construct_croston(PyTypeObject* type, const Call& call) {
  VL_PY(alpha, call.with_default(args::CrostonForecaster_new::alpha, to_f64));
  return built(CrostonForecaster::create(*alpha), type);
}

// Reads alpha from this class's own argument table, so its default is independent of the one for
// Croston.
Outcome construct_sba(PyTypeObject* type, const Call& call) {
  VL_PY(alpha, call.with_default(args::SbaForecaster_new::alpha, to_f64));
  return built(SbaForecaster::create(*alpha), type);
}

// The one constructor of the three with a second parameter. Both are plain doubles, so swapping
// them in the create call would still compile.
Outcome construct_tsb(PyTypeObject* type, const Call& call) {
  VL_PY(alpha, call.with_default(args::TsbForecaster_new::alpha, to_f64));
  VL_PY(beta, call.with_default(args::TsbForecaster_new::beta, to_f64));
  return built(TsbForecaster::create(*alpha, *beta), type);
}

}  // namespace
}  // namespace intermittent_forecasters

// Each class is registered in its own block so that the alias Ids can be reused. When copying a
// block, change the model type in every template argument as well as the alias, since the two are
// named separately on each line.
void register_intermittent_forecasters(Registrar& r) {
  using namespace intermittent_forecasters;
  {
    using Ids = ids::CrostonForecaster;
    r.constructor(Ids::constructor, construct_croston);
    r.method(Ids::fit, local_fit<CrostonForecaster, Ids::fit_args::frame>);
    r.method(Ids::predict, local_predict<CrostonForecaster, Ids::predict_args::horizon>);
    r.noargs(Ids::metadata_json, local_metadata_json<CrostonForecaster>);
    r.klass(Ids::klass, class_entry_of<CrostonForecaster>());
  }
  {
    using Ids = ids::SbaForecaster;
    r.constructor(Ids::constructor, construct_sba);
    r.method(Ids::fit, local_fit<SbaForecaster, Ids::fit_args::frame>);
    r.method(Ids::predict, local_predict<SbaForecaster, Ids::predict_args::horizon>);
    r.noargs(Ids::metadata_json, local_metadata_json<SbaForecaster>);
    r.klass(Ids::klass, class_entry_of<SbaForecaster>());
  }
  {
    using Ids = ids::TsbForecaster;
    r.constructor(Ids::constructor, construct_tsb);
    r.method(Ids::fit, local_fit<TsbForecaster, Ids::fit_args::frame>);
    r.method(Ids::predict, local_predict<TsbForecaster, Ids::predict_args::horizon>);
    r.noargs(Ids::metadata_json, local_metadata_json<TsbForecaster>);
    r.klass(Ids::klass, class_entry_of<TsbForecaster>());
  }
}

}  // namespace venlora::py
