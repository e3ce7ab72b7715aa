// SplitManifest: the folds of a split with its provenance; made only by the
// split functions and from_json.
#include <tuple>

#include "py/geo_core/classes.hpp"
#include "py/interface/geo_core.hpp"
#include "py/runtime/artifacts.hpp"
#include "py/runtime/getters.hpp"
#include "py/runtime/registry.hpp"
#include "py/runtime/results.hpp"

namespace venlora::py {
namespace split_manifest {
namespace {

using geo_core::SplitManifest;

Outcome hash(const SplitManifest& manifest) { return to_py(manifest.hash()); }

// One (fold_id, train, test) tuple per fold, the lists new copies.
Outcome folds(const SplitManifest& manifest) {
  std::vector<std::tuple<std::string, std::vector<std::uint64_t>, std::vector<std::uint64_t>>> out;
  out.reserve(manifest.folds.size());
  for (const auto& f : manifest.folds) out.emplace_back(f.fold_id, f.train_indices, f.test_indices);
  return to_py(out);
}

}  // namespace
}  // namespace split_manifest

void register_split_manifest(Registrar& r) {
  using namespace split_manifest;
  using Ids = ids::SplitManifest;
  r.noargs(Ids::hash, computed_getter<SplitManifest, hash>);
  r.noargs(Ids::to_json, to_json_method<SplitManifest, kWhole, &SplitManifest::to_json>);
  r.noargs(Ids::folds, computed_getter<SplitManifest, folds>);
  r.method(Ids::from_json, from_json_method<&SplitManifest::from_json, kWhole, Ids::from_json_args::value>);
  r.klass(Ids::klass, class_entry_of<SplitManifest>());
}

}  // namespace venlora::py
