// STAEformerForecaster over the closed-form STAEformer model.
#include <optional>
#include <string>

#include "geo_st/graph/backend.hpp"
#include "geo_st/networks/staeformer_json.hpp"
#include "py/geo_st/classes.hpp"
#include "py/geo_st/network_methods.hpp"
#include "py/runtime/args.hpp"
#include "py/runtime/artifacts.hpp"
#include "py/runtime/getters.hpp"
#include "py/runtime/interruptible.hpp"
#include "py/runtime/registry.hpp"
#include "py/runtime/results.hpp"

namespace venlora::py {
namespace staeformer_forecaster {
namespace {

using Native = NativeSTAEformer;
using Ids = ids::STAEformerForecaster;
using Model = geo_st::STAEformerForecaster;
// Wraps a bare model in its native holder, the last step of both load and from_json.
constexpr auto from_model = geo_st_bodies::from_model<Native>;

// Every argument converted, then the backend, then the configuration rules.
Outcome construct(PyTypeObject* type, const Call& call) {
  using A = Ids::new_args;
  geo_st::STAEformerConfig c;
  // Read as optional text apart from the configuration, because c.backend holds a resolved
  // selection and not a name.
  std::optional<std::string> backend;
  VL_PY(read, call.read(Into{A::lookback, to_u64, c.lookback}, Into{A::attention_heads, to_u64, c.attention_heads},
                        Into{A::hidden_size, to_u64, c.hidden_size}, Into{A::epochs, to_u64, c.epochs},
                        Into{A::learning_rate, to_f64, c.learning_rate}, Into{A::ridge, to_f64, c.ridge},
                        Into{A::backend, to_text, backend}));
  // The operations list passed here is this model's own, so the backend is resolved against what
  // STAEformer asks for.
  VL_PY(selection, geo_st::from_backend_argument(backend, geo_st::kSTAEformerOperations));
  c.backend = std::move(*selection);
  // Consumes the configuration, so its fields must all be set by now; a rule it breaks is returned
  // as an error and no object is made.
  VL_PY(model, Model::create(std::move(c)));
  // The type comes from the caller, which keeps a Python subclass intact.
  return into_py_object_of_type(Native{std::move(*model)}, type);
}

}  // namespace
}  // namespace staeformer_forecaster

// Binds the class to the shared templates. No worker function is named for fit, predict and score,
// so the templates' default applies, unlike in the propagation delay forecaster.
void register_staeformer(Registrar& r) {
  using namespace staeformer_forecaster;
  r.constructor(Ids::constructor, construct);
  r.method(Ids::fit, geo_st_bodies::fit<Native, Ids>);
  r.method(Ids::predict, geo_st_bodies::predict<Native, Ids>);
  r.method(Ids::score, geo_st_bodies::score<Native, Ids>);
  // The save and load entries must name a matching pair of core functions, since a saved file is
  // read back through the other one; the same holds for to_json and from_json.
  r.method(Ids::save, save_method<Native, &Native::model, geo_st::save_staeformer, Ids::save_args::path>);
  r.method(Ids::load, load_method<geo_st::load_staeformer, from_model, Ids::load_args::path>);
  r.noargs(Ids::to_json, to_json_method<Native, &Native::model, geo_st::staeformer_to_json>);
  r.method(Ids::from_json, from_json_method<geo_st::staeformer_from_json, from_model, Ids::from_json_args::value>);
  // Reads the resolved backend through the chain model, config, backend, selected.
  r.noargs(Ids::backend, member_getter<Native, &Native::model, &Model::config, &geo_st::STAEformerConfig::backend,
                                       &accelerator::BackendSelection::selected>);
  r.klass(Ids::klass, class_entry_of<Native>());
}

}  // namespace venlora::py
