// PropagationDelayGraphForecaster over the delay-aware graph model.
#include <optional>
#include <string>
#include <vector>

#include "geo_st/graph/backend.hpp"
#include "geo_st/networks/delay_aware_json.hpp"
#include "py/geo_st/classes.hpp"
#include "py/geo_st/network_methods.hpp"
#include "py/runtime/args.hpp"
#include "py/runtime/artifacts.hpp"
#include "py/runtime/getters.hpp"
#include "py/runtime/registry.hpp"

namespace venlora::py {
namespace propagation_delay_graph_forecaster {
namespace {

using Native = NativePropagationDelay;
using Ids = ids::PropagationDelayGraphForecaster;
using Model = geo_st::DelayAwareGraphTransformer;
// Shared by load and from_json, which both end with a bare model that still needs its native
// wrapper; constexpr lets it serve as a template argument.
constexpr auto from_model = geo_st_bodies::from_model<Native>;

// The model's arithmetic is sequential; one worker keeps Ctrl-C responsive.
std::optional<std::size_t> one_worker() { return 1; }

// Gives the list conversion a plain function name that can be passed to Into.
PyResult<std::vector<std::uint64_t>> to_u64_list(PyObject* o) { return to_list(o, to_u64); }

// Every argument converted, then the backend, then the configuration rules.
Outcome construct(PyTypeObject* type, const Call& call) {
  using A = Ids::new_args;
  geo_st::DelayAwareGraphConfig c;
  // Optional, so that an omitted prior can be read at all; the configuration itself holds a plain
  // vector.
  std::optional<std::vector<std::uint64_t>> prior;
  std::optional<std::string> backend;
  VL_PY(read, call.read(Into{A::horizon, to_u64, c.horizon}, Into{A::edge_delay_prior, to_u64_list, prior},
                        Into{A::ridge, to_f64, c.ridge}, Into{A::backend, to_text, backend}));
  // An omitted prior and an empty list both become an empty vector, so Model::create can't tell
  // them apart.
  c.edge_delay_prior = prior.value_or(std::vector<std::uint64_t>{});
  VL_PY(selection, geo_st::from_backend_argument(backend, geo_st::kDelayAwareOperations));
  // The backend must be in place before the configuration is moved into create on the next step; c
  // is not to be used after that.
  c.backend = std::move(*selection);
  VL_PY(model, Model::create(std::move(c)));
  // Passing the requested type lets a Python subclass get an instance of its own class.
  return into_py_object_of_type(Native{std::move(*model)}, type);
}

// Adapts the two core calls, compute and write as text, to the one-function shape that
// computed_getter takes.
std::string edge_delay_sensitivity(const Native& n) {
  return geo_st::write_edge_delay_sensitivity(n.model.edge_delay_sensitivity());
}

}  // namespace
}  // namespace propagation_delay_graph_forecaster

// Binds the class. The fit, predict and score bodies are the shared templates, here given
// one_worker as their worker count, while saving and loading are assembled from the core's
// functions.
void register_propagation_delay(Registrar& r) {
  using namespace propagation_delay_graph_forecaster;
  r.constructor(Ids::constructor, construct);
  r.method(Ids::fit, geo_st_bodies::fit<Native, Ids, one_worker>);
  r.method(Ids::predict, geo_st_bodies::predict<Native, Ids, one_worker>);
  r.method(Ids::score, geo_st_bodies::score<Native, Ids, one_worker>);
  r.noargs(Ids::edge_delay_sensitivity, computed_getter<Native, edge_delay_sensitivity>);
  r.method(Ids::save, save_method<Native, &Native::model, geo_st::save_delay_aware, Ids::save_args::path>);
  r.method(Ids::load, load_method<geo_st::load_delay_aware, from_model, Ids::load_args::path>);
  r.noargs(Ids::to_json, to_json_method<Native, &Native::model, geo_st::delay_aware_to_json>);
  r.method(Ids::from_json, from_json_method<geo_st::delay_aware_from_json, from_model, Ids::from_json_args::value>);
  // The member pointers are followed in turn, model, config, backend, selected, so the value
  // reported is the resolved selection and not the text the caller passed.
  r.noargs(Ids::backend, member_getter<Native, &Native::model, &Model::config, &geo_st::DelayAwareGraphConfig::backend,
                                       &accelerator::BackendSelection::selected>);
  r.klass(Ids::klass, class_entry_of<Native>());
}

}  // namespace venlora::py
