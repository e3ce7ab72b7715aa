#pragma once
// The method bodies the GraphSAGE-family classes share word for word: each
// class holds its configuration and encoder in `config` and `encoder`, and
// every encoder writes the one GraphSAGE artifact format.
#include <string>
#include <utility>
#include <vector>

#include "neural/artifact_file.hpp"
#include "neural/graphsage/encoder.hpp"
#include "neural/graphsage/records/artifact_json.hpp"
#include "py/graph/convert.hpp"
#include "py/runtime/interruptible.hpp"
#include "py/runtime/pool.hpp"
#include "py/runtime/registry.hpp"
#include "py/runtime/sequences.hpp"

namespace venlora::py::graph_sage {

// The fresh encoder trains on the graph; the instance's encoder is replaced
// only when training succeeded. Ctrl-C stops the training at the next epoch
// and leaves the instance as it was.
template <class Encoder, class Graph>
Outcome train_into(Encoder& slot, Encoder& fresh, const Graph& graph, const neural::graphsage::Rows& rows) {
  VL_PY(embeddings, interruptible_pooled_run(parallel::default_thread_count(),
                                             [&] { return fresh.train(graph, rows); }));
  VL_PY(trained, std::move(*embeddings));
  slot = std::move(fresh);
  return to_py(*trained);
}

template <class Native, class Ids>
Outcome encode(PyObject* self, const Call& call) {
  VL_PY(n, extract_ref<Native>(self));
  VL_PY(rows, call.required(Ids::encode_args::node_features, to_f32_rows));
  const auto& e = (*n)->encoder;
  VL_PY(embeddings, detached_on_default_pool([&] { return e.encode(*rows); }));
  return to_py(*embeddings);
}

// The losses by epoch of the last training (HinSAGE: of its inner encoder).
template <class Native>
std::vector<float> loss_curve(const Native& n) {
  if constexpr (requires { n.encoder.inner; })
    return n.encoder.inner.loss_curve;
  else
    return n.encoder.loss_curve;
}

template <class Native>
bool is_fitted(const Native& n) {
  return n.encoder.is_fitted();
}

template <class Native>
Outcome to_artifact_json(PyObject* self) {
  VL_PY(n, extract_ref<Native>(self));
  const auto& e = (*n)->encoder;
  std::string text = detached([&] { return neural::graphsage::write_graphsage_artifact(e.to_artifact()); });
  return new_str(text);
}

template <class Native, class Ids>
Outcome save_artifact_json(PyObject* self, const Call& call) {
  VL_PY(n, extract_ref<Native>(self));
  VL_PY(path, call.required(Ids::save_artifact_json_args::path, to_text_path));
  const auto& e = (*n)->encoder;
  VL_PY(saved, detached([&] { return neural::graphsage::save_graphsage_artifact(e.to_artifact(), *path); }));
  return none();
}

// Always the class of Native, whatever class the method is called on.
template <class Native, class Ids>
Outcome load_artifact_json(PyObject*, const Call& call) {
  using Encoder = decltype(Native::encoder);
  VL_PY(path, call.required(Ids::load_artifact_json_args::path, to_text_path));
  VL_PY(encoder, detached([&]() -> neural::NeuralResult<Encoder> {
    auto artifact = VL_TRY(neural::graphsage::load_graphsage_artifact(*path));
    // What encoding meets is reported first, then what saving again would refuse.
    const auto unsavable = neural::graphsage::non_finite_member(artifact);
    auto encoder = VL_TRY(Encoder::from_artifact(std::move(artifact)));
    VL_TRY(neural::check_finite_for_saving(unsavable));
    return encoder;
  }));
  decltype(Native::config) config = encoder->config;
  return into_py_object(Native{std::move(config), std::move(*encoder)});
}

}  // namespace venlora::py::graph_sage
