// The Python class NeuralEmbeddingFeatures over the entity-embedding trainer
// and the sealed embedding tables.
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "neural/artifact/artifact_json.hpp"
#include "neural/artifact/table.hpp"
#include "neural/trainer/trainer.hpp"
#include "py/graph/convert.hpp"
#include "py/interface/graph.hpp"
#include "py/runtime/getters.hpp"
#include "py/runtime/interruptible.hpp"
#include "py/runtime/numpy.hpp"
#include "py/runtime/pool.hpp"
#include "py/runtime/registry.hpp"
#include "support/parallel.hpp"

namespace venlora::py {

// The settings as constructed (or as taken from a loaded table) and the table
// that a fit, a fit-transform or a load gives; a later fit replaces it only
// when training has succeeded.
struct NativeNeuralEmbeddingFeatures {
  // Zero only until it is read; construct refuses a zero given by the caller.
  std::uint64_t dim = 0;
  neural::ArtifactFallbackKind fallback;
  // Kept signed, as the caller gave it, for the getter; train turns it into the unsigned seed.
  // Empty means that no seed was given.
  std::optional<std::int64_t> random_state;
  std::optional<std::uint8_t> parent_resolution;
  double support_prior_strength = 1.0;
  std::string backend;
  // Empty until the first successful fit, fit_transform or load. Transform, export_table and
  // artifact_rows test it before use.
  std::optional<neural::EmbeddingTable> table;
};
template <>
struct PyClass<NativeNeuralEmbeddingFeatures> : TableClass<ids::NeuralEmbeddingFeatures> {};

namespace neural_embedding_features {
namespace {

namespace na = neural;
using Ids = ids::NeuralEmbeddingFeatures;
using Native = NativeNeuralEmbeddingFeatures;

// Converts all arguments in signature order and only then checks their values, so a backend of the
// wrong type is reported even when dim is 0. The backend name is just stored here and goes to the
// trainer at fit.
Outcome construct(PyTypeObject* type, const Call& call) {
  using A = Ids::new_args;
  Native n;
  std::string fallback;
  VL_PY(read, call.read(Into{A::dim, to_u64, n.dim}, Into{A::fallback, to_text, fallback}));
  // The two optional arguments are read separately, between the two groups, to keep that order.
  VL_PY(seed, call.optional(A::random_state, to_i64));
  VL_PY(resolution, call.optional(A::parent_resolution, to_u8));
  VL_PY(rest, call.read(Into{A::support_prior_strength, to_f64, n.support_prior_strength},
                        Into{A::backend, to_text, n.backend}));
  if (n.dim == 0) return value_error("dim must be positive");
  // The finite test refuses NaN and infinity, the comparison zero and negatives: 0.5 passes, 0.0
  // and -1.0 do not.
  if (!std::isfinite(n.support_prior_strength) || !(n.support_prior_strength > 0.0))
    return value_error("support_prior_strength must be positive and finite");
  // The resolution is passed with the name because a parent-cell fallback carries it as a
  // parameter.
  VL_PY(kind, parse_embedding_fallback(fallback, *resolution));
  n.fallback = *kind;
  n.random_state = *seed;
  n.parent_resolution = *resolution;
  return into_py_object_of_type(std::move(n), type);
}

// The element kind is part of the request: the raw copy below depends on the array holding exactly
// 64-bit unsigned ids, or 64-bit floats for the targets.
PyResult<ArrayView> to_id_array(PyObject* o) { return to_array(o, ArrayElement::UInt64, 1); }
PyResult<ArrayView> to_target_array(PyObject* o) { return to_array(o, ArrayElement::Float64, 1); }

// Copies the array's bytes as they lie, so the caller must have checked contiguity and T must
// match the element type. The copy lets later work run with the interpreter released, whatever
// Python code does to the array meanwhile.
template <class T>
std::vector<T> copy_values(const ArrayView& a) {
  std::vector<T> out(a.size());
  // An empty vector may have a null data pointer, which memcpy must not be given even for zero
  // bytes. Three doubles copy 24 bytes.
  if (!out.empty()) std::memcpy(out.data(), a.data, out.size() * sizeof(T));
  return out;
}

// The training input as owned native data; ids[i] belongs with target[i].
struct Samples {
  std::vector<std::uint64_t> ids;
  std::vector<float> target;
};

// Both arrays checked for their kind, then each copied after its contiguity
// check, the targets narrowed to 32-bit about their mean.
template <class Args>
PyResult<Samples> read_samples(const Call& call) {
  VL_PY(ids, call.required(Args::ids, to_id_array));
  VL_PY(target, call.required(Args::target, to_target_array));
  VL_PY(ids_ok, require_contiguous(*ids));
  Samples s;
  s.ids = copy_values<std::uint64_t>(*ids);
  VL_PY(target_ok, require_contiguous(*target));
  // Kept in 64-bit until the mean is known. Narrowed directly, 100000000 and 100000001 would round
  // to the same 32-bit float, although they lie 0.5 on either side of their mean.
  const std::vector<double> wide = copy_values<double>(*target);
  s.target = na::trainer::narrow_embedding_targets(wide);
  return s;
}

// Runs with the interpreter released, so it must touch no Python object. Failures come back as a
// value for the caller to unwrap.
na::NeuralResult<na::EmbeddingTable> train(const Native& n, const Samples& s) {
  std::optional<std::uint64_t> seed;
  // The cast wraps modulo 2^64, so a random_state of -1 gives the seed 18446744073709551615. An
  // empty one stays empty.
  if (n.random_state) seed = static_cast<std::uint64_t>(*n.random_state);
  return na::trainer::train_embedding_table(n.dim, s.ids, s.target, n.fallback, seed, n.support_prior_strength,
                                            n.backend);
}

// The rows of every id, in order, as the named block of the table's width.
na::NeuralResult<na::EmbeddingBlock> embed(const na::EmbeddingTable& table, std::span<const std::uint64_t> ids) {
  // The width comes from the table itself, so the block fits the rows even if the settings were to
  // differ.
  return na::build_embedding_table(std::string(na::kEmbeddingBlockName), table.dim(), na::embed_ids(table, ids));
}

// Cuts the block's flat values into rows of dim and converts them to Python. The width must not be
// zero, since it is the divisor, and the values are taken to be a whole number of rows.
Outcome block_rows(const na::EmbeddingBlock& block) {
  const std::size_t dim = static_cast<std::size_t>(block.dim);
  std::vector<std::vector<float>> rows(block.values.size() / dim);
  // With dim 3 and six values there are two rows: row 0 takes positions 0 to 2, row 1 takes 3 to
  // 5. No values give no rows.
  for (std::size_t i = 0; i < rows.size(); ++i)
    rows[i].assign(block.values.begin() + static_cast<std::ptrdiff_t>(i * dim),
                   block.values.begin() + static_cast<std::ptrdiff_t>((i + 1) * dim));
  return to_py(rows);
}

// Trains on owned copies of the arrays with the interpreter released, holding the instance's
// mutable borrow until the new table is stored.
Outcome fit(PyObject* self, const Call& call) {
  VL_PY(n, extract_mut<Native>(self));
  VL_PY(samples, read_samples<Ids::fit_args>(call));
  const Native& settings = **n;
  VL_PY(run, interruptible_pooled_run(parallel::default_thread_count(), [&] { return train(settings, *samples); }));
  // There are two layers of failure: the line above returns if the run was interrupted, this one
  // if training itself failed. Both come before the assignment, so the earlier table survives.
  VL_PY(table, std::move(*run));
  (*n)->table = std::move(*table);
  return none();
}

// Trains and embeds the same ids in a single pooled run. The new table stays a local until
// training, embedding and conversion to Python have all succeeded.
Outcome fit_transform(PyObject* self, const Call& call) {
  VL_PY(n, extract_mut<Native>(self));
  VL_PY(samples, read_samples<Ids::fit_transform_args>(call));
  const Native& settings = **n;
  using Done = std::pair<na::EmbeddingTable, na::EmbeddingBlock>;
  // The return type is spelled out because the lambda returns both an error wrapper and a finished
  // pair, from which no single type could be deduced.
  VL_PY(run, interruptible_pooled_run(parallel::default_thread_count(), [&]() -> na::NeuralResult<Done> {
          auto table = train(settings, *samples);
          if (!table) return std::unexpected(std::move(table.error()));
          // Embeds with the table just trained, not with the one the instance still holds.
          auto block = embed(*table, samples->ids);
          if (!block) return std::unexpected(std::move(block.error()));
          return Done{std::move(*table), std::move(*block)};
        }));
  VL_PY(done, std::move(*run));
  // Converted before the table is stored, so a failure to build the Python rows also leaves the
  // instance as it was.
  Outcome rows = block_rows(done->second);
  if (!rows) return rows;
  (*n)->table = std::move(done->first);
  return rows;
}

// Looks up rows for the given ids without changing the instance. The type of ids is checked before
// the fitted state and contiguity after it, which decides the error reported when several apply.
Outcome transform(PyObject* self, const Call& call) {
  VL_PY(n, extract_ref<Native>(self));
  VL_PY(ids, call.required(Ids::transform_args::ids, to_id_array));
  if (!(*n)->table) return runtime_error("transform called before fit or load");
  VL_PY(ok, require_contiguous(*ids));
  const std::vector<std::uint64_t> values = copy_values<std::uint64_t>(*ids);
  // Refers into the borrowed instance, so n has to stay in scope until the run ends.
  const na::EmbeddingTable& table = *(*n)->table;
  VL_PY(block, detached_on_default_pool([&] { return embed(table, values); }));
  return block_rows(*block);
}

// Tests for a table while the interpreter is still held, as the error raised is a Python one, then
// builds and writes the artifact detached.
Outcome export_table(PyObject* self, const Call& call) {
  VL_PY(n, extract_ref<Native>(self));
  VL_PY(path, call.required(Ids::export_args::path, to_text_path));
  if (!(*n)->table) return runtime_error("export called before fit or load");
  const Native& settings = **n;
  VL_PY(written, detached([&] {
          // The artifact is given only the width, rows and fallback. The seed, prior strength and
          // backend are not passed on, which is why from_artifact fills them in itself.
          const na::EmbeddingTable& t = *settings.table;
          // Sealed afresh from a copy of the rows.
          auto artifact = na::make_embedding_table_artifact(settings.dim, t.rows, t.fallback);
          return na::write_embedding_table_artifact(artifact, *path);
        }));
  return none();
}

// Always a NeuralEmbeddingFeatures, whatever class the method is called on.
Outcome from_artifact(PyObject*, const Call& call) {
  VL_PY(path, call.required(Ids::from_artifact_args::path, to_text_path));
  VL_PY(table, detached([&] { return na::read_embedding_table_artifact(*path); }));
  Native n;
  // The settings are taken from the table here, before it is moved into n below.
  n.dim = table->dim();
  n.fallback = table->fallback;
  // The pointer is null for a fallback without parent-cell parameters, and parent_resolution then
  // stays empty.
  if (const auto* parent = table->fallback.parent_cell_params()) n.parent_resolution = parent->parent_resolution;
  // This value and the backend are fixed defaults, not read from the artifact, and random_state
  // stays empty. A later fit on the loaded object trains with them.
  n.support_prior_strength = 1.0;
  n.backend = "cpu";
  n.table = std::move(*table);
  return into_py_object(std::move(n));
}

// Gives the stored ids with their vectors in table order, whereas transform answers for ids the
// caller names.
Outcome artifact_rows(PyObject* self) {
  VL_PY(n, extract_ref<Native>(self));
  if (!(*n)->table) return runtime_error("artifact_rows called before fit or load");
  std::vector<std::tuple<std::uint64_t, std::vector<float>>> rows;
  rows.reserve((*n)->table->rows.size());
  for (const auto& row : (*n)->table->rows) rows.emplace_back(row.id, row.values);
  return to_py(rows);
}

std::string fallback_name(const Native& n) { return std::string(n.fallback.name()); }
// Widens the 8-bit value to 64 bits for the getter, 7 remaining 7, and passes an empty one on as
// empty.
std::optional<std::uint64_t> parent_resolution(const Native& n) {
  if (!n.parent_resolution) return std::nullopt;
  return *n.parent_resolution;
}
// Also true right after from_artifact, since a loaded table counts as fitted.
bool is_fitted(const Native& n) { return n.table.has_value(); }

}  // namespace
}  // namespace neural_embedding_features

// Binds the bodies to their names in Ids. The settings getters read the fields of Native, not the
// table, so they answer before any fit.
void register_neural_embedding_features(Registrar& r) {
  using namespace neural_embedding_features;
  r.constructor(Ids::constructor, construct);
  r.method(Ids::fit, fit);
  r.method(Ids::fit_transform, fit_transform);
  r.method(Ids::transform, transform);
  // The trailing underscore is needed because export is a C++ keyword.
  r.method(Ids::export_, export_table);
  r.method(Ids::from_artifact, from_artifact);
  r.noargs(Ids::artifact_rows, artifact_rows);
  r.getter(Ids::dim, member_getter<Native, &Native::dim>);
  r.getter(Ids::fallback, computed_getter<Native, fallback_name>);
  r.getter(Ids::random_state, member_getter<Native, &Native::random_state>);
  r.getter(Ids::parent_resolution, computed_getter<Native, parent_resolution>);
  r.getter(Ids::support_prior_strength, member_getter<Native, &Native::support_prior_strength>);
  r.getter(Ids::is_fitted, computed_getter<Native, is_fitted>);
  r.klass(Ids::klass, class_entry_of<Native>());
}

}  // namespace venlora::py
