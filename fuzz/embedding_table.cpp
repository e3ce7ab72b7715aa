// Embedding-table artifacts: a file that reads and passes the table checks
// (object or array forms, the fallback in either member order) exports, and
// the exported file reads back to a table that exports the same bytes and
// answers the same lookups. An export may refuse a non-finite value, which
// could not be read back.
#include "artifact_round_trip.hpp"
#include "neural/artifact/artifact_json.hpp"

using namespace venlora;

namespace {

// The rows' own ids, their neighbours and two ids no table holds, looked up.
std::optional<std::vector<double>> lookups(const neural::EmbeddingTable& table) {
  std::vector<std::uint64_t> ids = {0, ~std::uint64_t{0}};
  for (const auto& row : table.rows) {
    ids.push_back(row.id);
    ids.push_back(row.id + 1);
  }
  const std::vector<float> values = neural::embed_ids(table, ids);
  return std::vector<double>(values.begin(), values.end());
}

neural::NeuralStatus export_table(const neural::EmbeddingTable& table, const std::string& path) {
  return neural::write_embedding_table_artifact(
      neural::make_embedding_table_artifact(table.dim(), table.rows, table.fallback), path);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string in = fuzz::scratch_path("embedding-table-in.json");
  static const std::string out = fuzz::scratch_path("embedding-table-out.json");
  return fuzz::check_artifact_round_trip(fuzz::as_text(data, size), "embedding table",
                                         fuzz::file_reader(in, neural::read_embedding_table_artifact),
                                         fuzz::file_writer(out, export_table), lookups);
}
