#pragma once
// The conversions of the graph family that no other family shares, and the
// graph-building step the encoder bodies run before detaching.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "accelerator/routing/backend.hpp"
#include "neural/artifact/fallback_kind.hpp"
#include "neural/graphsage/encoder.hpp"
#include "neural/graphsage/graphs/hetero_graph.hpp"
#include "py/neural/errors.hpp"
#include "py/runtime/args.hpp"

namespace venlora::py {

// A path given as a str and nothing else (no path objects, no bytes); a NUL
// inside is refused, as the C library would cut the name there.
PyResult<std::string> to_text_path(PyObject* o);

// The graph of node_count and edges, checked first, then the number of
// feature rows (so a node count only typed by the caller never sizes an
// allocation), then built.
PyResult<neural::graphsage::HomogeneousGraph> homogeneous_graph_for_rows(
    const neural::graphsage::GraphSageEncoder& encoder, std::uint64_t node_count,
    const std::vector<std::pair<std::uint64_t, std::uint64_t>>& edges, const neural::graphsage::Rows& rows);

// The backend of the GraphSAGE-family encoders: the named one (automatic
// when absent) for the dense step, CSR aggregation and its backward pass.
PyResult<accelerator::BackendSelection> graph_encoder_backend(const std::optional<std::string>& name);

// A sequence of (source, target, relation) 3-tuples.
PyResult<std::vector<neural::graphsage::HeteroTypedEdge>> to_typed_edges(PyObject* o);

// Rows of float64 values (a sequence of sequences, no str at either level).
PyResult<std::vector<std::vector<double>>> to_dense_rows(PyObject* o);

// The fallback a constructor's text names, matched exactly; parent_cell
// needs its resolution.
PyResult<neural::ArtifactFallbackKind> parse_embedding_fallback(const std::string& name,
                                                                std::optional<std::uint8_t> parent_resolution);

}  // namespace venlora::py
