// WeightedEnsembleForecaster: owned copies of existing forecasters, refitted
// together and combined by normalised weights. Bound to its creating thread.
#include <string>
#include <vector>

#include "py/forecasting/ensemble/ensemble.hpp"
#include "py/forecasting/local_forecasters.hpp"
#include "py/interface/forecasting.hpp"
#include "py/runtime/registry.hpp"

namespace venlora::py {

namespace weighted_ensemble_forecaster {
namespace {

namespace ens = forecasting::ensemble;
using Ensemble = ens::WeightedEnsembleForecaster;

// (name, forecaster object, weight); the object is converted once every
// argument has been.
struct MemberTriple {
  std::string name;
  Ref object;
  double weight = 0.0;
};

// Only the tuple's length, the name and the weight are checked here. The object is stored
// unexamined, so ("a", 5, 1.0) passes this step and is refused later by convert_ensemble_member.
PyResult<MemberTriple> to_member_triple(PyObject* o) {
  VL_PY(items, to_tuple(o, 3));
  VL_PY(name, to_text((*items)[0]));
  Ref object = Ref::borrow((*items)[1]);
  VL_PY(weight, to_f64((*items)[2]));
  return MemberTriple{std::move(*name), std::move(object), *weight};
}

PyResult<std::vector<MemberTriple>> to_member_list(PyObject* o) { return to_list(o, to_member_triple); }

// Converts the whole member list and the backend before copying any forecaster, so a backend of
// the wrong type is reported ahead of an unsuitable member.
Outcome construct(PyTypeObject* type, const Call& call) {
  using A = args::WeightedEnsembleForecaster_new;
  VL_PY(triples, call.required(A::members, to_member_list));
  VL_PY(backend, call.with_default(A::backend, to_text));
  std::vector<ens::WeightedEnsembleMember> members;
  members.reserve(triples->size());
  for (auto& t : *triples) {
    // Each turn makes its own copy, so refitting the ensemble leaves the caller's forecaster as it
    // was, and one object listed twice gives two separate members. The first refusal ends the
    // construction, and the copies already made are dropped.
    VL_PY(forecaster, convert_ensemble_member(t.object.get()));
    members.push_back({std::move(t.name), std::move(*forecaster), t.weight});
  }
  // Names and weights go on as given, because this call is the first to see the list as a whole.
  // An empty list reaches it too.
  VL_PY(ensemble, ens::validate_weighted_ensemble_members(std::move(members), *backend));
  return into_py_object_of_type(std::move(*ensemble), type);
}

}  // namespace
}  // namespace weighted_ensemble_forecaster

void register_weighted_ensemble_forecaster(Registrar& r) {
  using namespace weighted_ensemble_forecaster;
  using Ids = ids::WeightedEnsembleForecaster;
  r.constructor(Ids::constructor, construct);
  // Uses the same fit, predict and metadata templates as the local forecasters, with the ensemble
  // as the native type.
  r.method(Ids::fit, local_fit<Ensemble, Ids::fit_args::frame>);
  r.method(Ids::predict, local_predict<Ensemble, Ids::predict_args::horizon>);
  r.noargs(Ids::metadata_json, local_metadata_json<Ensemble>);
  r.klass(Ids::klass, class_entry_of<Ensemble>());
}

}  // namespace venlora::py
