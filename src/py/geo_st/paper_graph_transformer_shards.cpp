// PaperGraphTransformerForecaster's shard rounds and diagnostics: the
// reduction of shard rounds (a static method that touches no instance), the
// conformal bands and the three reports on a fitted model.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "geo_st/transformer/reports/diagnostics.hpp"
#include "geo_st/transformer/reports/reports_json.hpp"
#include "geo_st/transformer/shards/files.hpp"
#include "geo_st/transformer/shards/round.hpp"
#include "geo_st/transformer/shards/shared_state.hpp"
#include "py/geo_st/classes.hpp"
#include "py/geo_st/network_methods.hpp"
#include "py/runtime/args.hpp"
#include "py/runtime/interruptible.hpp"
#include "py/runtime/registry.hpp"
#include "py/runtime/results.hpp"

namespace venlora::py {
namespace paper_graph_transformer_shards {
namespace {

using Native = NativePaperGraphTransformer;
using Ids = ids::PaperGraphTransformerForecaster;
using Model = geo_st::PaperGraphTransformerForecaster;

// Converts three levels of nesting, block, row and value: [[[1.0, 2.0]], [[3.0, 4.0]]] becomes two
// blocks of one row each.
PyResult<std::vector<geo_st::Rows>> to_float_blocks(PyObject* o) {
  return to_list(o, geo_st_bodies::to_f64_rows);
}

// Runs with the interpreter held: the merge is one pass over texts already
// in memory.
Outcome reduce_shard_rounds(PyObject*, const Call& call) {
  using A = Ids::reduce_shard_rounds_args;
  VL_PY(rounds, call.required(A::rounds, to_text_list));
  VL_PY(hash, call.required(A::expected_base_hash, to_u64));
  // The core receives both the texts and the expected hash, so an error it returns ends the call
  // before a result object is built.
  VL_PY(merged, geo_st::reduce_shard_rounds(*rounds, *hash));
  return to_py(*merged);
}

// One shard round: trains a copy from the instance's current state and
// installs it once the fit driver has replaced the record, so a refused
// round leaves the instance as it was.
Outcome fit_shard_round(PyObject* self, const Call& call) {
  using A = Ids::fit_shard_round_args;
  // Mutable access is needed because a replaced model is moved back into the instance at the end;
  // the reports and saves below take read access.
  VL_PY(n, extract_mut<Native>(self));
  VL_PY(frame, call.instance<NativeGraphTemporalFrame>(A::frame));
  geo_st::ShardRoundRequest request;
  // Held outside the request so that a half-supplied pair can be told from an absent one before
  // the two are joined.
  std::optional<double> mean, scale;
  VL_PY(read, call.read(Into{A::shared_state_path, to_path, request.shared_state_path},
                        Into{A::checkpoint_path, to_path, request.checkpoint_path},
                        Into{A::identity_json, to_text, request.identity_json},
                        Into{A::objective_weight, to_f64, request.objective_weight},
                        Into{A::phase, to_text, request.phase}, Into{A::normalization_mean, to_f64, mean},
                        Into{A::normalization_scale, to_f64, scale}));
  // True when exactly one of the two is present: a mean of 0.5 without a scale is refused, while
  // both or neither pass. After this check, testing the mean alone is enough to know that the
  // scale is there too.
  if (mean.has_value() != scale.has_value())
    return value_error("normalization_mean and normalization_scale must be supplied together");
  if (mean) request.normalization = std::pair{*mean, *scale};
  // The run works on this copy through a reference, so the instance's own model stays untouched
  // while training goes on.
  Model next = (*n)->model;
  bool replaced = false;
  // The outcome is nested. This unwraps the outer layer, the pooled run itself; the round's own
  // result or error stays inside done and is unwrapped further down.
  VL_PY(done, interruptible_pooled_run(geo_st_bodies::workers(), [&] {
          return geo_st::run_fit_shard_round(next, (*frame)->frame, request, &replaced);
        }));
  // This must come before the inner result is unwrapped. If the run sets the flag and then still
  // returns an error, the instance takes the new model before that error is raised; with the two
  // steps swapped, the early return would leave it on the old state although the record had been
  // replaced.
  if (replaced) (*n)->model = std::move(next);
  VL_PY(round, std::move(*done));
  return to_py(*round);
}

// Resets the optimiser of a fitted shard for its next run; refused, leaving
// the model as it was, unless the identity's policy is the one of its fit.
Outcome prepare_shard_warm_start(PyObject* self, const Call& call) {
  VL_PY(n, extract_mut<Native>(self));
  VL_PY(text, call.required(Ids::prepare_shard_warm_start_args::identity_json, to_text));
  // The identity text is parsed before the fitted state is looked at, so a malformed identity on
  // an unfitted model reports the parse error and not the missing fit. The state is changed in
  // place, which is why the instance was taken as mutable.
  VL_PY(reset, detached([&]() -> geo_st::GeoStStatus {
          const geo_st::LsttnShardIdentity identity = VL_TRY(geo_st::parse_shard_identity(*text));
          if (!(*n)->model.trainable_state) return std::unexpected(geo_st::GeoStError::not_fit());
          return geo_st::prepare_warm_start_state(*(*n)->model.trainable_state, identity);
        }));
  return none();
}

// Gathers the calibration blocks while attached, computes the bands in an interruptible run over
// the stored model, and returns them as text. The instance is read and not changed.
Outcome predict_conformal_json(PyObject* self, const Call& call) {
  using A = Ids::predict_conformal_json_args;
  VL_PY(n, extract_ref<Native>(self));
  VL_PY(horizon, call.required(A::horizon, to_u64));
  VL_PY(actual, call.required(A::calibration_actual, to_float_blocks));
  VL_PY(median, call.required(A::calibration_median, to_float_blocks));
  VL_PY(alpha, call.get(A::alpha, to_f64));
  // The profile is refused for a non-zero horizon before a run is started. A horizon of 0 skips
  // this test whatever the profile is, so predict_conformal decides what such a call gives; a
  // horizon of 3 with LongShortFusion ends here.
  if (*horizon != 0 && (*n)->model.config.profile == geo_st::PaperGraphTransformerProfile::LongShortFusion)
    return value_error("long_short_fusion training is not built yet");
  VL_PY(done, interruptible_pooled_run(geo_st_bodies::workers(), [&] {
          return geo_st::predict_conformal((*n)->model, *horizon, *actual, *median, *alpha);
        }));
  // Second unwrapping, as in fit_shard_round: the first covered the run, this one covers the error
  // of the prediction itself.
  VL_PY(bands, std::move(*done));
  return to_py(geo_st::write_conformal_forecast(*bands));
}

// Computed directly on the stored model with no detached run, as are the two reports below; an
// error from the core takes the place of the text.
Outcome parameter_inventory_json(PyObject* self) {
  VL_PY(n, extract_ref<Native>(self));
  VL_PY(entries, geo_st::parameter_inventory((*n)->model));
  return to_py(geo_st::write_parameter_inventory(*entries));
}

Outcome memory_telemetry_json(PyObject* self) {
  VL_PY(n, extract_ref<Native>(self));
  VL_PY(telemetry, geo_st::memory_telemetry((*n)->model));
  return to_py(geo_st::write_memory_telemetry(*telemetry));
}

Outcome edge_diagnostics_json(PyObject* self) {
  VL_PY(n, extract_ref<Native>(self));
  VL_PY(rows, geo_st::edge_diagnostics((*n)->model));
  return to_py(geo_st::write_edge_diagnostics(*rows));
}

// The path is converted first, while Python objects may still be touched; the detached part then
// uses just the native model and the native path.
Outcome save_local(PyObject* self, const Call& call) {
  VL_PY(n, extract_ref<Native>(self));
  VL_PY(path, call.required(Ids::save_local_args::path, to_path));
  VL_PY(saved, detached([&] { return geo_st::run_save_local((*n)->model, *path); }));
  return none();
}

Outcome save_shard_pair(PyObject* self, const Call& call) {
  using A = Ids::save_shard_pair_args;
  VL_PY(n, extract_ref<Native>(self));
  VL_PY(local, call.required(A::local_path, to_path));
  VL_PY(shared, call.required(A::shared_path, to_path));
  VL_PY(manifest, call.required(A::manifest_path, to_path));
  // The order local, shared, manifest is also the one run_load_shard_pair takes. If the three
  // paths share one type, a swap would compile unnoticed.
  VL_PY(saved, detached([&] { return geo_st::run_save_shard_pair((*n)->model, *local, *shared, *manifest); }));
  return none();
}

// Needs no instance: the first parameter is ignored and a new object is built around the model
// that was read. No type is handed to into_py_object, unlike in the constructors of the
// forecasters.
Outcome load_shard(PyObject*, const Call& call) {
  using A = Ids::load_shard_args;
  VL_PY(local, call.required(A::local_path, to_path));
  VL_PY(shared, call.required(A::shared_state_path, to_path));
  VL_PY(model, detached([&] { return geo_st::run_load_shard(*local, *shared); }));
  // The model is moved into its wrapper, so the local result must not be read after this.
  return into_py_object(Native{std::move(*model)});
}

// Counterpart of save_shard_pair, taking the same three paths and likewise returning a new object.
Outcome load_shard_pair(PyObject*, const Call& call) {
  using A = Ids::load_shard_pair_args;
  VL_PY(local, call.required(A::local_path, to_path));
  VL_PY(shared, call.required(A::shared_path, to_path));
  VL_PY(manifest, call.required(A::manifest_path, to_path));
  VL_PY(model, detached([&] { return geo_st::run_load_shard_pair(*local, *shared, *manifest); }));
  return into_py_object(Native{std::move(*model)});
}

}  // namespace
}  // namespace paper_graph_transformer_shards

// Binds the bodies above to their declared ids. The registration call has to fit the body's
// signature: bodies that take a Call go through method, and the three reports that take nothing
// but self go through noargs.
void register_paper_graph_transformer_shards(Registrar& r) {
  using namespace paper_graph_transformer_shards;
  r.method(Ids::reduce_shard_rounds, reduce_shard_rounds);
  r.method(Ids::fit_shard_round, fit_shard_round);
  r.method(Ids::prepare_shard_warm_start, prepare_shard_warm_start);
  r.method(Ids::save_local, save_local);
  r.method(Ids::save_shard_pair, save_shard_pair);
  r.method(Ids::load_shard, load_shard);
  r.method(Ids::load_shard_pair, load_shard_pair);
  r.method(Ids::predict_conformal_json, predict_conformal_json);
  r.noargs(Ids::parameter_inventory_json, parameter_inventory_json);
  r.noargs(Ids::memory_telemetry_json, memory_telemetry_json);
  r.noargs(Ids::edge_diagnostics_json, edge_diagnostics_json);
}

}  // namespace venlora::py
