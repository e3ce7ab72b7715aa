// PaperGraphTransformerForecaster over the graph transformer on the scalar
// tape: construction, whole-model and checkpointed fits, forecasts, scores,
// reports, its JSON text and artifact files.
#include <optional>
#include <string>
#include <tuple>

#include "geo_st/transformer/forecaster.hpp"
#include "py/runtime/artifacts.hpp"
#include "py/geo_st/classes.hpp"
#include "py/geo_st/network_methods.hpp"
#include "py/runtime/args.hpp"
#include "py/runtime/getters.hpp"
#include "py/runtime/interruptible.hpp"
#include "py/runtime/registry.hpp"
#include "py/runtime/results.hpp"
#include "support/text.hpp"

namespace venlora::py {
namespace paper_graph_transformer_forecaster {
namespace {

using Native = NativePaperGraphTransformer;
using Ids = ids::PaperGraphTransformerForecaster;
using Model = geo_st::PaperGraphTransformerForecaster;
// Wraps what run_load and from_json return, so the Python object is built the same way for both.
constexpr auto from_model = geo_st_bodies::from_model<Native>;
using Profile = geo_st::PaperGraphTransformerProfile;

// The operations handed to the backend selection along with the requested name. The list belongs
// with the model: a change in what training or forecasting runs on the backend should be reflected
// here.
constexpr geo_st::AcceleratorOperation kTransformerOperations[] = {
    geo_st::AcceleratorOperation::AdamW,        geo_st::AcceleratorOperation::Dense,
    geo_st::AcceleratorOperation::LayerNorm,    geo_st::AcceleratorOperation::CsrRowSoftmax,
    geo_st::AcceleratorOperation::ScalarGraph,  geo_st::AcceleratorOperation::ScalarGraphTraining};

Outcome construct(PyTypeObject* type, const Call& call) {
  using A = Ids::new_args;
  geo_st::PaperGraphTransformerConfig c;
  // The profile arrives as a name and is stored as a Profile value, so it needs a text of its own
  // until the lookup below.
  std::string profile;
  std::optional<std::string> backend;
  VL_PY(read, call.read(Into{A::profile, to_text, profile}, Into{A::lookback, to_u64, c.lookback},
                        Into{A::hidden_size, to_u64, c.hidden_size},
                        Into{A::attention_heads, to_u64, c.attention_heads},
                        Into{A::graph_order, to_u64, c.graph_order}, Into{A::experts, to_u64, c.experts},
                        Into{A::periodicity, to_u64, c.periodicity},
                        Into{A::recent_window, to_u64, c.recent_window}, Into{A::epochs, to_u64, c.epochs},
                        Into{A::learning_rate, to_f64, c.learning_rate},
                        Into{A::weight_decay, to_f64, c.weight_decay}, Into{A::batch_size, to_u64, c.batch_size},
                        Into{A::backend, to_text, backend}));
  // The flag is needed because c.profile has a value even when no name matches. Without it, an
  // unknown name would go on silently with that value.
  bool known = false;
  // Compares the exact constructor name, so case and spacing matter. The loop runs to the end, so
  // if two entries shared a name the later one would win.
  for (const auto& names : geo_st::kProfileNames)
    if (names.constructor_name == profile) {
      c.profile = names.profile;
      known = true;
    }
  // Tested before the backend is resolved, so a call with both a wrong profile and a wrong backend
  // reports the profile.
  if (!known)
    return value_error("unknown graph transformer profile " + text::debug_quote_text(profile));
  VL_PY(selection, geo_st::from_backend_argument(backend, kTransformerOperations));
  c.backend = std::move(*selection);
  // Moves the finished configuration in. The profile and the backend selection must both be set by
  // now, as c is spent afterwards.
  VL_PY(model, Model::create(std::move(c)));
  return into_py_object_of_type(Native{std::move(*model)}, type);
}

// Trains a copy with the stored configuration and installs it when the fit
// replaced its record, so a failed or interrupted fit keeps the previous
// one; a fit whose only failure is the last checkpoint write keeps what it
// trained and still raises.
template <class Args, bool kPathRequired>
Outcome fit(PyObject* self, const Call& call) {
  VL_PY(n, extract_mut<Native>(self));
  VL_PY(frame, call.instance<NativeGraphTemporalFrame>(Args::frame));
  std::optional<std::string> path;
  // The choice is made at compile time, one branch for each instantiation. Both leave their result
  // in the same optional, so the code below does not depend on which method was called: fit may
  // leave it empty, fit_checkpointed has always filled it.
  if constexpr (kPathRequired) {
    VL_PY(given, call.required(Args::checkpoint_path, to_path));
    path = std::move(*given);
  } else {
    VL_PY(given, call.optional(Args::checkpoint_path, to_path));
    path = std::move(*given);
  }
  // Copies the whole model with its current record, where the shared fit template copies just the
  // configuration. Training changes this copy, so the original stays usable as the fallback.
  Model next = (*n)->model;
  bool replaced = false;
  // The fit reports through two channels: its result, and the flag set through the pointer. If the
  // run itself fails, this returns at once and the copy is dropped, whatever the flag says.
  VL_PY(done, interruptible_pooled_run(geo_st_bodies::workers(),
                                       [&] { return next.fit((*frame)->frame, path, &replaced); }));
  // Must come before the result is unwrapped. With replaced true and a failed checkpoint write,
  // the trained copy is installed here and the next line raises. With replaced false and an error,
  // the old model stays and the next line raises as well.
  if (replaced) (*n)->model = std::move(next);
  // The value is not used; the line is there to turn an error from the fit into a Python
  // exception.
  VL_PY(fitted, std::move(*done));
  return none();
}

// One body for the three forecasts. The member function is a template argument, so a method fits
// only if it takes a horizon, is const and returns rows or an error.
template <geo_st::GeoStResult<geo_st::Rows> (Model::*Forecast)(std::uint64_t) const, class Args>
Outcome forecast_rows(PyObject* self, const Call& call) {
  VL_PY(n, extract_ref<Native>(self));
  VL_PY(horizon, call.required(Args::horizon, to_u64));
  // The parentheses around the member access are required, because a call binds tighter than the
  // pointer-to-member operator.
  VL_PY(done, interruptible_pooled_run(geo_st_bodies::workers(), [&] { return ((*n)->model.*Forecast)(*horizon); }));
  VL_PY(rows, std::move(*done));
  return to_py(list_of_lists(*rows));
}

Outcome score(PyObject* self, const Call& call) {
  VL_PY(n, extract_ref<Native>(self));
  // The rows are converted to native values before the run, so the scoring itself works on no
  // Python object.
  VL_PY(actual, call.required(Ids::score_args::actual, geo_st_bodies::to_f64_rows));
  VL_PY(done, interruptible_pooled_run(geo_st_bodies::workers(), [&] { return (*n)->model.score(*actual); }));
  VL_PY(rmse, std::move(*done));
  return to_py(*rmse);
}

Outcome historical_fits(PyObject* self) {
  VL_PY(n, extract_ref<Native>(self));
  VL_PY(done, interruptible_pooled_run(geo_st_bodies::workers(), [&] { return (*n)->model.historical_fits(); }));
  VL_PY(fits, std::move(*done));
  // Builds a pair of an integer and the rows for Python. The rows are moved out of the result,
  // which is not used again.
  return to_py(std::tuple<std::uint64_t, geo_st::Rows>(fits->first, std::move(fits->second)));
}

// Describes the architecture directly in the calling thread, with no pool run and no result to
// unwrap.
Outcome architecture_json(PyObject* self) {
  VL_PY(n, extract_ref<Native>(self));
  return to_py((*n)->model.architecture().write_json());
}

}  // namespace
}  // namespace paper_graph_transformer_forecaster

void register_paper_graph_transformer(Registrar& r) {
  using namespace paper_graph_transformer_forecaster;
  r.constructor(Ids::constructor, construct);
  // The same template serves both methods: false makes the checkpoint path optional, true makes
  // leaving it out an error.
  r.method(Ids::fit, fit<Ids::fit_args, false>);
  r.method(Ids::fit_checkpointed, fit<Ids::fit_checkpointed_args, true>);
  // Saving, loading and the JSON text are members of the model class here, so member pointers
  // stand where the graph networks pass free functions.
  r.method(Ids::save, save_method<Native, &Native::model, &Model::run_save, Ids::save_args::path>);
  r.method(Ids::load, load_method<&Model::run_load, from_model, Ids::load_args::path>);
  r.noargs(Ids::to_json, to_json_method<Native, &Native::model, &Model::to_json>);
  r.method(Ids::from_json, from_json_method<&Model::from_json, from_model, Ids::from_json_args::value>);
  r.method(Ids::predict, forecast_rows<&Model::predict, Ids::predict_args>);
  r.method(Ids::predict_owned, forecast_rows<&Model::predict_owned, Ids::predict_owned_args>);
  r.method(Ids::predict_median, forecast_rows<&Model::predict_median, Ids::predict_median_args>);
  r.noargs(Ids::historical_fits, historical_fits);
  r.method(Ids::score, score);
  // Ends at the selected backend inside the stored selection, so it can be read before and after a
  // fit alike.
  r.noargs(Ids::backend, member_getter<Native, &Native::model, &Model::config,
                                       &geo_st::PaperGraphTransformerConfig::backend,
                                       &accelerator::BackendSelection::selected>);
  r.noargs(Ids::architecture_json, architecture_json);
  r.klass(Ids::klass, class_entry_of<Native>());
}

}  // namespace venlora::py
