// GraphWaveNetForecaster over the closed-form Graph WaveNet model.
#include <optional>
#include <string>

#include "geo_st/graph/backend.hpp"
#include "geo_st/networks/graph_wavenet_json.hpp"
#include "py/geo_st/classes.hpp"
#include "py/geo_st/network_methods.hpp"
#include "py/runtime/args.hpp"
#include "py/runtime/artifacts.hpp"
#include "py/runtime/getters.hpp"
#include "py/runtime/interruptible.hpp"
#include "py/runtime/registry.hpp"
#include "py/runtime/results.hpp"

namespace venlora::py {
namespace graph_wave_net_forecaster {
namespace {

using Native = NativeGraphWaveNet;
using Ids = ids::GraphWaveNetForecaster;
using Model = geo_st::GraphWaveNetForecaster;
// The same wrapper serves load and from_json, which both produce a bare model that has to become a
// Native before Python can hold it.
constexpr auto from_model = geo_st_bodies::from_model<Native>;

// Every argument converted, then the backend, then the configuration rules.
Outcome construct(PyTypeObject* type, const Call& call) {
  using A = Ids::new_args;
  geo_st::GraphWaveNetConfig c;
  // Kept apart from c because the argument is a name, while the configuration stores the selection
  // made from it.
  std::optional<std::string> backend;
  VL_PY(read, call.read(Into{A::lookback, to_u64, c.lookback}, Into{A::dilation_depth, to_u64, c.dilation_depth},
                        Into{A::hidden_size, to_u64, c.hidden_size}, Into{A::epochs, to_u64, c.epochs},
                        Into{A::learning_rate, to_f64, c.learning_rate}, Into{A::ridge, to_f64, c.ridge},
                        Into{A::backend, to_text, backend}));
  // The requested name is resolved together with this model's own list of operations. This happens
  // before create, so a backend error is reported ahead of a bad numeric setting.
  VL_PY(selection, geo_st::from_backend_argument(backend, geo_st::kGraphWaveNetOperations));
  c.backend = std::move(*selection);
  // The configuration is moved in and must be complete by now. Only a model that create accepted
  // is wrapped in the Python type the caller asked for.
  VL_PY(model, Model::create(std::move(c)));
  return into_py_object_of_type(Native{std::move(*model)}, type);
}

}  // namespace
}  // namespace graph_wave_net_forecaster

void register_graph_wavenet(Registrar& r) {
  using namespace graph_wave_net_forecaster;
  r.constructor(Ids::constructor, construct);
  // The three shared templates are instantiated with this class's Native and Ids. Without a third
  // argument they use the default pool's worker count.
  r.method(Ids::fit, geo_st_bodies::fit<Native, Ids>);
  r.method(Ids::predict, geo_st_bodies::predict<Native, Ids>);
  r.method(Ids::score, geo_st_bodies::score<Native, Ids>);
  // The path and text writers read the model member directly, while their counterparts load and
  // from_json pass their result through from_model.
  r.method(Ids::save, save_method<Native, &Native::model, geo_st::save_graph_wavenet, Ids::save_args::path>);
  r.method(Ids::load, load_method<geo_st::load_graph_wavenet, from_model, Ids::load_args::path>);
  r.noargs(Ids::to_json, to_json_method<Native, &Native::model, geo_st::graph_wavenet_to_json>);
  r.method(Ids::from_json, from_json_method<geo_st::graph_wavenet_from_json, from_model, Ids::from_json_args::value>);
  // Reads through the configuration to the selected backend, so the answer is the outcome of the
  // selection made at construction or held by a loaded model.
  r.noargs(Ids::backend, member_getter<Native, &Native::model, &Model::config, &geo_st::GraphWaveNetConfig::backend,
                                       &accelerator::BackendSelection::selected>);
  r.klass(Ids::klass, class_entry_of<Native>());
}

}  // namespace venlora::py
