// DCRNNForecaster over the closed-form DCRNN model.
#include <optional>
#include <string>

#include "geo_st/graph/backend.hpp"
#include "geo_st/graph/backtest_report_json.hpp"
#include "geo_st/networks/dcrnn_json.hpp"
#include "py/geo_st/classes.hpp"
#include "py/geo_st/network_methods.hpp"
#include "py/runtime/args.hpp"
#include "py/runtime/artifacts.hpp"
#include "py/runtime/getters.hpp"
#include "py/runtime/interruptible.hpp"
#include "py/runtime/registry.hpp"
#include "py/runtime/results.hpp"

namespace venlora::py {
namespace dcrnn_forecaster {
namespace {

using Native = NativeDcrnn;
using Ids = ids::DCRNNForecaster;
using Model = geo_st::DcrnnForecaster;
// Passed to both load and from_json, so a model read from a file and one parsed from text are
// wrapped in Native in the same way.
constexpr auto from_model = geo_st_bodies::from_model<Native>;

// Every argument converted, then the backend, then the configuration rules.
Outcome construct(PyTypeObject* type, const Call& call) {
  using A = Ids::new_args;
  geo_st::DcrnnConfig c;
  // The backend name is read into its own optional because c.backend holds a selection, not text.
  // The name becomes that selection only after the other arguments have converted.
  std::optional<std::string> backend;
  VL_PY(read, call.read(Into{A::diffusion_steps, to_u64, c.diffusion_steps}, Into{A::hidden_size, to_u64, c.hidden_size},
                        Into{A::epochs, to_u64, c.epochs}, Into{A::learning_rate, to_f64, c.learning_rate},
                        Into{A::teacher_forcing_start, to_f64, c.teacher_forcing_start},
                        Into{A::teacher_forcing_end, to_f64, c.teacher_forcing_end}, Into{A::ridge, to_f64, c.ridge},
                        Into{A::backend, to_text, backend}));
  VL_PY(selection, geo_st::from_backend_argument(backend, geo_st::kDcrnnOperations));
  c.backend = std::move(*selection);
  // create takes the configuration by move, so every field, the backend included, must be in place
  // before this call. A rejected configuration returns here, before a Python object exists.
  VL_PY(model, Model::create(std::move(c)));
  return into_py_object_of_type(Native{std::move(*model)}, type);
}

Outcome backtest(PyObject* self, const Call& call) {
  VL_PY(n, extract_ref<Native>(self));
  VL_PY(frame, call.instance<NativeGraphTemporalFrame>(Ids::backtest_args::frame));
  VL_PY(train_size, call.required(Ids::backtest_args::train_size, to_u64));
  // Two results are nested here: the outer one tells whether the run itself completed, the inner
  // one is what backtest returned. The lambda borrows n, frame and train_size by reference, so
  // these locals must outlive the run.
  VL_PY(done, interruptible_pooled_run(geo_st_bodies::workers(),
                                       [&] { return (*n)->model.backtest((*frame)->frame, *train_size); }));
  // Unwraps the inner result, so an error from backtest is raised here and the report is written
  // only for a backtest that succeeded.
  VL_PY(report, std::move(*done));
  return to_py(geo_st::write_graph_backtest_report(*report));
}

}  // namespace
}  // namespace dcrnn_forecaster

void register_dcrnn(Registrar& r) {
  using namespace dcrnn_forecaster;
  r.constructor(Ids::constructor, construct);
  // fit and predict are the shared templates; backtest is this class's own body, run under a
  // shared borrow, so it leaves the stored model unchanged.
  r.method(Ids::fit, geo_st_bodies::fit<Native, Ids>);
  r.method(Ids::predict, geo_st_bodies::predict<Native, Ids>);
  r.method(Ids::backtest, backtest);
  r.method(Ids::save, save_method<Native, &Native::model, geo_st::save_dcrnn, Ids::save_args::path>);
  r.method(Ids::load, load_method<geo_st::load_dcrnn, from_model, Ids::load_args::path>);
  r.noargs(Ids::to_json, to_json_method<Native, &Native::model, geo_st::dcrnn_to_json>);
  r.method(Ids::from_json, from_json_method<geo_st::dcrnn_from_json, from_model, Ids::from_json_args::value>);
  // Follows model, config, backend and selected in turn, so Python sees the backend that was
  // chosen, not the text passed to the constructor.
  r.noargs(Ids::backend, member_getter<Native, &Native::model, &Model::config, &geo_st::DcrnnConfig::backend,
                                       &accelerator::BackendSelection::selected>);
  r.klass(Ids::klass, class_entry_of<Native>());
}

}  // namespace venlora::py
