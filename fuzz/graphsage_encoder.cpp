// GraphSAGE-family encoder artifacts: a file that reads (any of the three
// kinds, the tagged model kept and read afterwards) saves, and the saved file
// reads and saves to the same bytes. A save may refuse a non-finite number,
// which could not be read back. Either record, made an encoder, encodes a
// three-node ring with the same bits (or both are refused): damaged layers
// are refused by the forward pass, never read past.
#include <variant>

#include "artifact_round_trip.hpp"
#include "neural/graphsage/encoder.hpp"
#include "neural/graphsage/hetero/hetero_encoder.hpp"
#include "neural/graphsage/hetero/hin_sage.hpp"
#include "neural/graphsage/records/artifact_json.hpp"

using namespace venlora;
namespace ng = venlora::neural::graphsage;

namespace {

// Small enough that the probe stays quick whatever the record claims.
constexpr std::uint64_t kProbeWidth = 64;
constexpr std::uint64_t kProbeRelations = 8;
constexpr std::uint64_t kNodes = 3;

ng::Rows probe_rows(std::uint64_t width) {
  ng::Rows rows(kNodes, std::vector<float>(width));
  for (std::uint64_t v = 0; v < kNodes; ++v)
    for (std::uint64_t j = 0; j < width; ++j)
      rows[v][j] = 0.25f * static_cast<float>(v + 1) - 0.125f * static_cast<float>(j);
  return rows;
}

std::optional<std::vector<double>> flat(const neural::NeuralResult<ng::Rows>& rows) {
  if (!rows) return std::nullopt;
  std::vector<double> out;
  for (const auto& r : *rows) out.insert(out.end(), r.begin(), r.end());
  return out;
}

std::optional<std::vector<double>> encode_hetero(const ng::HeteroGraphSageEncoder& e) {
  if (e.input_dim == 0 || e.input_dim > kProbeWidth || e.relation_count == 0 || e.relation_count > kProbeRelations)
    return std::nullopt;
  std::vector<ng::HeteroTypedEdge> edges;
  for (std::uint64_t v = 0; v < kNodes; ++v)
    for (std::uint64_t r = 0; r < e.relation_count; ++r) edges.push_back({v, (v + 1 + r) % kNodes, r});
  auto graph = ng::build_heterogeneous_graph(kNodes, e.relation_count, edges);
  if (!graph) return std::nullopt;
  return flat(e.encode_graph(*graph, probe_rows(e.input_dim)));
}

std::optional<std::vector<double>> encode(const ng::GraphSageEncoderArtifact& artifact) {
  switch (artifact.model.value.index()) {
    case 0: {
      auto e = ng::GraphSageEncoder::from_artifact(artifact);
      if (!e || e->input_dim == 0 || e->input_dim > kProbeWidth) return std::nullopt;
      const ng::Edge ring[] = {{0, 1}, {1, 2}, {2, 0}, {0, 2}};
      auto graph = ng::build_homogeneous_graph(kNodes, ring);
      if (!graph) return std::nullopt;
      return flat(e->encode_graph(*graph, probe_rows(e->input_dim)));
    }
    case 1: {
      auto e = ng::HeteroGraphSageEncoder::from_artifact(artifact);
      if (!e) return std::nullopt;
      return encode_hetero(*e);
    }
    default: {
      auto e = ng::HinSageEncoder::from_artifact(artifact);
      if (!e) return std::nullopt;
      return encode_hetero(e->inner);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string in = fuzz::scratch_path("graphsage-in.json");
  static const std::string out = fuzz::scratch_path("graphsage-out.json");
  return fuzz::check_artifact_round_trip(fuzz::as_text(data, size), "graphsage encoder",
                                         fuzz::file_reader(in, neural::graphsage::load_graphsage_artifact),
                                         fuzz::file_writer(out, neural::graphsage::save_graphsage_artifact), encode);
}
