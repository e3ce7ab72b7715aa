// The split functions: each converts its arguments in signature order, builds
// the provenance before any splitting and returns a SplitManifest.
#include "geo_core/splits/block_cv.hpp"
#include "geo_core/splits/buffered_cv.hpp"
#include "geo_core/splits/temporal_splits.hpp"
#include "py/geo_core/classes.hpp"
#include "py/interface/geo_core.hpp"
#include "py/runtime/pool.hpp"
#include "py/runtime/registry.hpp"

namespace venlora::py {
namespace geo_splits {
namespace {

namespace gc = geo_core;

// The provenance arguments, shared by name by every split function.
struct Provenance {
  // metadata_of moves these three strings and the dependency map away, so after that call only the
  // seed and split_id may still be read.
  std::string dataset_fingerprint, coordinate_crs_note, model_version;
  gc::DependencyVersions dependency_versions;
  std::optional<std::uint64_t> random_seed;
  // Kept out of the metadata and handed to the split function as an argument of its own.
  std::string split_id;
};

// A is the args struct of the calling function. The argument names are the same across the split
// functions, but the descriptors belong to each function's own struct, so the caller must pass its
// own.
template <class A>
PyResult<Provenance> provenance_args(const Call& call) {
  VL_PY(fingerprint, call.required(A::dataset_fingerprint, to_text));
  VL_PY(crs, call.required(A::coordinate_crs_note, to_text));
  VL_PY(model, call.required(A::model_version, to_text));
  VL_PY(dependencies, call.required(A::dependency_versions, geo::to_text_map));
  // A seed that was not given stays an empty optional, which keeps it distinct from a seed of 0.
  VL_PY(seed, call.optional(A::random_seed, to_u64));
  VL_PY(split_id, call.with_default(A::split_id, to_text));
  return Provenance{std::move(*fingerprint), std::move(*crs),  std::move(*model),
                    std::move(*dependencies), *seed,           std::move(*split_id)};
}

// Takes the provenance by reference and empties it, so it may be called once per Provenance.
// geo_value carries a failure of the core call over into a Python-side result.
PyResult<gc::SplitMetadata> metadata_of(Provenance& p, std::uint64_t row_count) {
  return geo::geo_value(gc::build_split_metadata(std::move(p.dataset_fingerprint), std::move(p.coordinate_crs_note),
                                                 std::move(p.model_version), std::move(p.dependency_versions),
                                                 p.random_seed, row_count));
}

// Taken by value so that the manifest can be moved on into its Python object without copying the
// folds.
Outcome manifest_result(gc::GeoResult<gc::SplitManifest> manifest) {
  VL_PY(value, std::move(manifest));
  return into_py_object(std::move(*value));
}

Outcome spatial_block_cv(PyObject*, const Call& call) {
  using A = args::geo_spatial_block_cv;
  VL_PY(coords, call.instance<gc::CoordinateMatrix>(A::coords));
  VL_PY(n_folds, call.required(A::n_folds, to_u64));
  VL_PY(provenance, provenance_args<A>(call));
  // The row count comes from the coordinates, so the metadata describes the very dataset that is
  // split next.
  VL_PY(metadata, metadata_of(*provenance, (*coords)->len()));
  // split_id is still intact here because metadata_of leaves it alone, while metadata itself is
  // used up by this call.
  return manifest_result(gc::spatial_block_cv(**coords, *n_folds, std::move(*metadata), provenance->split_id));
}

Outcome group_spatial_cv(PyObject*, const Call& call) {
  using A = args::geo_group_spatial_cv;
  VL_PY(groups, call.required(A::groups, to_text_list));
  VL_PY(n_folds, call.required(A::n_folds, to_u64));
  VL_PY(provenance, provenance_args<A>(call));
  // The row count is the number of labels, not of distinct groups: ["a", "a", "b"] gives 3.
  VL_PY(metadata, metadata_of(*provenance, groups->size()));
  return manifest_result(gc::group_spatial_cv(*groups, *n_folds, std::move(*metadata), provenance->split_id));
}

Outcome rolling_origin_panel_split(PyObject*, const Call& call) {
  using A = args::geo_rolling_origin_panel_split;
  VL_PY(panel, call.instance<gc::PanelIndex>(A::panel));
  // The three sizes are plain unsigned counts and get no check against the panel length here; a
  // refusal comes from the split itself, through manifest_result.
  VL_PY(min_train_size, call.required(A::min_train_size, to_u64));
  VL_PY(horizon, call.required(A::horizon, to_u64));
  VL_PY(step, call.required(A::step, to_u64));
  VL_PY(provenance, provenance_args<A>(call));
  VL_PY(metadata, metadata_of(*provenance, (*panel)->len()));
  return manifest_result(gc::rolling_origin_panel_split(**panel, *min_train_size, *horizon, *step,
                                                        std::move(*metadata), provenance->split_id));
}

Outcome spatial_temporal_blocked_split(PyObject*, const Call& call) {
  using A = args::geo_spatial_temporal_blocked_split;
  VL_PY(coords, call.instance<gc::CoordinateMatrix>(A::coords));
  VL_PY(time, call.instance<gc::TimeIndex>(A::time));
  VL_PY(n_spatial_folds, call.required(A::n_spatial_folds, to_u64));
  VL_PY(min_train_time, call.required(A::min_train_time, to_u64));
  VL_PY(horizon, call.required(A::horizon, to_u64));
  VL_PY(provenance, provenance_args<A>(call));
  // The row count is taken from the coordinates; the time index goes to the split alone and does
  // not enter the metadata.
  VL_PY(metadata, metadata_of(*provenance, (*coords)->len()));
  return manifest_result(gc::spatial_temporal_blocked_split(**coords, **time, *n_spatial_folds, *min_train_time,
                                                            *horizon, std::move(*metadata), provenance->split_id));
}

// Runs detached on its own copies, so other threads may use the coordinate
// object meanwhile; the filter's loops run on the default pool.
PyResult<gc::SplitManifest> run_buffered_spatial_cv_detached(gc::CoordinateMatrix coords, std::uint64_t n_folds,
                                                             double buffer_distance, gc::SplitMetadata metadata,
                                                             std::string split_id, std::string backend) {
  // The lambda moves metadata and split_id out of the parameters, so it can run just once. It
  // touches no Python object, as detached code requires.
  auto manifest = detached_on_default_pool([&] {
    return gc::buffered_spatial_cv(coords, n_folds, buffer_distance, std::move(metadata), std::move(split_id), backend);
  });
  // The conversion to a Python-side result waits until the detached run has returned.
  return geo::geo_value(std::move(manifest));
}

Outcome buffered_spatial_cv(PyObject*, const Call& call) {
  using A = args::geo_buffered_spatial_cv;
  // Declared outside the block so that the copy outlives the borrow, which ends at the closing
  // brace, before the remaining arguments are converted.
  gc::CoordinateMatrix coords;
  {
    VL_PY(borrowed, call.instance<gc::CoordinateMatrix>(A::coords));
    coords = **borrowed;
  }
  VL_PY(n_folds, call.required(A::n_folds, to_u64));
  VL_PY(buffer_distance, call.required(A::buffer_distance, to_f64));
  VL_PY(provenance, provenance_args<A>(call));
  VL_PY(backend, call.with_default(A::backend, to_text));
  // This has to come before the next statement, which moves coords away and takes split_id out of
  // the provenance.
  VL_PY(metadata, metadata_of(*provenance, coords.len()));
  VL_PY(manifest, run_buffered_spatial_cv_detached(std::move(coords), *n_folds, *buffer_distance,
                                                   std::move(*metadata), std::move(provenance->split_id),
                                                   std::move(*backend)));
  return into_py_object(std::move(*manifest));
}

}  // namespace
}  // namespace geo_splits

// The split functions share one signature, so a wrong id and body pair would still compile; keep
// the names matching.
void register_geo_splits(Registrar& r) {
  using namespace geo_splits;
  r.function(ids::geo_spatial_block_cv, spatial_block_cv);
  r.function(ids::geo_buffered_spatial_cv, buffered_spatial_cv);
  r.function(ids::geo_group_spatial_cv, group_spatial_cv);
  r.function(ids::geo_rolling_origin_panel_split, rolling_origin_panel_split);
  r.function(ids::geo_spatial_temporal_blocked_split, spatial_temporal_blocked_split);
}

}  // namespace venlora::py
