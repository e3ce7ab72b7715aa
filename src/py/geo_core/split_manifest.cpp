// SplitManifest: the folds of a split with its provenance; made only by the
// split functions and from_json.
#include "py/geo_core/classes.hpp"
#include "py/interface/geo_core.hpp"
#include "py/runtime/getters.hpp"
#include "py/runtime/registry.hpp"
#include "py/runtime/results.hpp"

namespace venlora::py {

using geo_core::SplitManifest;

namespace {

Outcome hash(const SplitManifest& manifest) { return geo::text_result(manifest.hash()); }

// One (fold_id, train, test) tuple per fold, the lists new copies.
Outcome folds(const SplitManifest& manifest) {
  const auto& folds = manifest.folds;
  PyObject* list = PyList_New(static_cast<Py_ssize_t>(folds.size()));
  if (!list) return std::unexpected(fetch_error());
  Ref out = Ref::steal(list);
  for (std::size_t i = 0; i < folds.size(); ++i) {
    Ref id = new_str(folds[i].fold_id);
    Ref train = list_of(std::span<const std::uint64_t>(folds[i].train_indices));
    Ref test = list_of(std::span<const std::uint64_t>(folds[i].test_indices));
    PyObject* tuple = PyTuple_Pack(3, id.get(), train.get(), test.get());
    if (!tuple) return std::unexpected(fetch_error());
    PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), tuple);
  }
  return out;
}

Outcome from_json(PyObject*, const Call& call) {
  using A = args::SplitManifest_from_json;
  VL_PY(text, call.required(A::value, to_text));
  VL_PY(manifest, geo::geo_value(SplitManifest::from_json(*text)));
  return into_py_object(std::move(*manifest));
}

}  // namespace

void register_split_manifest(Registrar& r) {
  using Ids = ids::SplitManifest;
  r.noargs(Ids::hash, computed_getter<SplitManifest, hash>);
  r.noargs(Ids::to_json, computed_getter<SplitManifest, geo::json_text_of<SplitManifest>>);
  r.noargs(Ids::folds, computed_getter<SplitManifest, folds>);
  r.method(Ids::from_json, from_json);
  r.klass(Ids::klass, class_entry_of<SplitManifest>());
}

}  // namespace venlora::py
